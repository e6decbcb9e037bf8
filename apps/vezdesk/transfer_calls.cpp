#include "apps/vezdesk/transfer_calls.hpp"

#include <future>
#include <memory>

#include "base/logger.hpp"

namespace vez::desk::app {

namespace {

using nlohmann::json;

// A descriptor the page hands back (it had it from an event), checked again
// before anything is fetched for it.
base::Result<FileDescriptor> descriptorArg(const json& args) {
  if (!args.is_array() || args.empty()) return base::makeError("argument 1 must be a file descriptor");
  auto d = fileDescriptorFromJson(args[0]);
  if (!d) return d.error();
  if (auto checked = checkOffer(*d); !checked) return checked.error();
  d->FileName = lastPathElement(d->FileName);
  return d;
}

BoundCall sendFile(TransferRuntime& rt) {
  return [&rt](App& app, const json& args) -> base::Result<json> {
    auto peer = textArg(args, 0);
    if (!peer) return peer.error();
    std::string sender = textArg(args, 1).valueOr("");
    FileDialogRequest request;
    request.title = "选择要发送的文件";
    std::string path = app.OpenFileDialog(request);
    if (path.empty()) return json(nullptr);
    std::string own = app.lastVirtualIP();
    own = own.substr(0, own.find('/'));
    // Hashing a large file takes a while: here, not on the transfer loop.
    auto d = rt.transfer().GetFileDescriptor(own, sender, path);
    if (!d) {
      base::logItems("GetFileDescriptor", d.message());
      app.ShowErrorMessage("文件错误", d.message());
      return json(nullptr);
    }
    rt.post([&rt, peer = *peer, d = *d] { rt.transfer().SendFile(peer, d, [](const SendFailure*) {}); });
    return json(nullptr);
  };
}

// Starts an operation of the transfer on its loop and waits for the bool it
// hands to its callback.
template <class Start>
bool onLoop(TransferRuntime& rt, Start start) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto result = answer->get_future();
  rt.post([&rt, start = std::move(start), answer] {
    start(rt.transfer(), [answer](bool value) { answer->set_value(value); });
  });
  return result.get();
}

// Whether the sender still offers d.
bool stillOffered(TransferRuntime& rt, const FileDescriptor& d) {
  return onLoop(rt, [d](FileTransfer& t, auto done) { t.CheckOffer(d, std::move(done)); });
}

BoundCall receiveFile(TransferRuntime& rt) {
  return [&rt](App& app, const json& args) -> base::Result<json> {
    auto d = descriptorArg(args);
    if (!d) return d.error();
    // A withdrawn offer is not taken: asked before the save dialog, and
    // again after it (the sender may withdraw while the user chooses), so
    // no empty file is left for a file that never comes.
    if (!stillOffered(rt, *d)) return json(false);
    FileDialogRequest request;
    request.fileName = d->FileName;
    request.title = "保存 " + d->Sender + " 发来的文件";
    // Choosing a file that exists resumes into it: slices already there are kept.
    request.confirmOverwrite = false;
    std::string target = app.OpenSaveFileDialog(request);
    if (target.empty() || !stillOffered(rt, *d)) return json(false);
    return json(onLoop(
        rt, [d = *d, target](FileTransfer& t, auto done) { t.ReceiveFile(d, target, std::move(done)); }));
  };
}

// CancelSend, CancelReceive: a descriptor in, nothing out.
BoundCall onDescriptor(TransferRuntime& rt, void (FileTransfer::*operation)(const FileDescriptor&)) {
  return [&rt, operation](App&, const json& args) -> base::Result<json> {
    auto d = descriptorArg(args);
    if (!d) return d.error();
    rt.post([&rt, operation, d = *d] { (rt.transfer().*operation)(d); });
    return json(nullptr);
  };
}

BoundCall testConnection(TransferRuntime& rt) {
  return [&rt](App&, const json& args) -> base::Result<json> {
    auto peer = textArg(args, 0);
    if (!peer) return peer.error();
    rt.post([&rt, peer = *peer] { rt.transfer().TestConnection(peer); });
    return json(nullptr);
  };
}

}  // namespace

BoundTable withTransferCalls(const BoundTable& base, TransferRuntime& runtime) {
  BoundTable table = base;
  table["SendFile"] = sendFile(runtime);
  table["ReceiveFile"] = receiveFile(runtime);
  table["CancelSend"] = onDescriptor(runtime, &FileTransfer::CancelSend);
  table["CancelReceive"] = onDescriptor(runtime, &FileTransfer::CancelReceive);
  table["TestConnection"] = testConnection(runtime);
  return table;
}

}  // namespace vez::desk::app
