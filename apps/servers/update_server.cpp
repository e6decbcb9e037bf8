/*
 * Turns command-line options into a checked option set and starts two listeners from it, one for
 * gRPC and one for HTTP downloads. The HTTP port is bound first, because the store is opened with
 * the download address, and the gRPC service is built on that store. Downloads are served only
 * once every other step has succeeded. A failure on the way returns an error and drops what was
 * built so far.
 */
#include "update_server.hpp"

#include <charconv>

#include "base/logger.hpp"
#include "platform/posix/posix_files.hpp"

namespace vez::servers {

namespace {

struct HostPort {
  std::string host;
  int port = 0;
};

// The option name serves only the error texts.
base::Result<HostPort> splitHostPort(const std::string& option, const std::string& text) {
  // The last colon separates the port, so an IPv6 host may contain colons: [::]:8032 gives host
  // [::] and port 8032. A missing colon or an empty host is an error.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    return base::makeError("--" + option + " must be HOST:PORT, got \"" + text + "\"");
  }
  auto port = parsePort(option, text.substr(colon + 1));
  if (!port) return port.error();
  return HostPort{text.substr(0, colon), *port};
}

// The address DownloadURL names: the one given, else the public or the listening host with the bound port.
std::string downloadHost(const UpdateServerOptions& options, const std::string& listenHost, int port) {
  // publicHttp is used as given, including its port. The other two hosts get the bound port
  // appended: host files and port 8032 give files:8032.
  if (!options.publicHttp.empty()) return options.publicHttp;
  return (options.publicHost.empty() ? listenHost : options.publicHost) + ":" + std::to_string(port);
}

}  // namespace

// Each option is looked up under prefix plus name, and the errors repeat that full name, so the
// user sees the option as typed.
base::Result<UpdateServerOptions> updateServerOptionsFrom(const ParsedOptions& parsed,
                                                          const std::string& prefix,
                                                          const std::string& publicHost) {
  UpdateServerOptions out;
  out.publicHost = publicHost;
  out.listen = parsed.get(prefix + "listen");
  out.httpListen = parsed.get(prefix + "http-listen");
  if (parsed.has(prefix + "public-http")) out.publicHttp = parsed.get(prefix + "public-http");
  out.dataDir = parsed.get(prefix + "data-dir");
  if (!parsed.has(prefix + "pubkey")) {
    return base::makeError("pass --" + prefix +
                           "pubkey with the publisher's public key (vezserver keygen writes it)");
  }
  out.pubkeyFile = parsed.get(prefix + "pubkey");
  if (parsed.has(prefix + "max-size")) {
    const std::string& text = parsed.get(prefix + "max-size");
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out.maxProgramBytes);
    // The whole text must be digits: 12x stops before the x and is refused. A value too large for
    // 64 bits sets ec, and 0 is refused as well.
    if (ec != std::errc() || end != text.data() + text.size() || out.maxProgramBytes == 0) {
      return base::makeError("--" + prefix + "max-size must be a positive number of bytes");
    }
  }
  // Only the form is checked here and the parts are dropped; start splits the HTTP address again.
  for (const auto& [option, value] :
       {std::pair{prefix + "listen", out.listen}, {prefix + "http-listen", out.httpListen}}) {
    if (auto hp = splitHostPort(option, value); !hp) return hp.error();
  }
  const std::string httpHost = out.httpListen.substr(0, out.httpListen.rfind(':'));
  // A wildcard host can be listened on but is no address a node could connect to, so without a
  // public address the URL would be useless.
  if (out.publicHttp.empty() && out.publicHost.empty() &&
      (httpHost == "0.0.0.0" || httpHost == "::" || httpHost == "[::]")) {
    return base::makeError("pass --" + prefix + "public-http with the HOST:PORT nodes download from (--" +
                           prefix + "http-listen is " + out.httpListen + ")");
  }
  return out;
}

base::Result<std::unique_ptr<UpdateServer>> UpdateServer::start(const UpdateServerOptions& options) {
  platform::PosixFiles files;
  auto key = files.read(options.pubkeyFile);
  if (!key) return base::makeError("cannot read the publisher's public key: " + key.message());
  auto server = std::unique_ptr<UpdateServer>(new UpdateServer());
  auto http = splitHostPort("http-listen", options.httpListen);
  if (!http) return http.error();
  // The store needs the download address, known once the HTTP port is bound.
  auto fileServer = std::make_unique<platform::ProgramFileServer>(options.dataDir + "/programs");
  // Uses the same folder that the file server was given.
  if (auto st = files.makeDirs(options.dataDir + "/programs", 0755); !st) {
    return base::makeError("cannot create " + options.dataDir + "/programs: " + st.message());
  }
  auto httpPort = fileServer->listen(http->host, http->port);
  if (!httpPort) return base::makeError(httpPort.message() + "; pass another address with --http-listen");
  server->httpPort_ = *httpPort;
  // Built from the bound port, so a requested port 0 still yields a usable address. The key is
  // moved, as it is not needed here afterwards.
  UpdateStoreOptions storeOptions{options.dataDir, std::move(*key),
                                  downloadHost(options, http->host, *httpPort), options.maxProgramBytes};
  auto store = UpdateStore::open(std::move(storeOptions));
  if (!store) return store.error();
  server->store_ = std::move(*store);
  // The service refers to the store, so the store is already in its final owner at this point.
  server->host_.addService(rpc::makeUpdateService(*server->store_));
  // Set before the host starts, so the limit holds from the first request.
  server->host_.setMaxRequestBytes(rpc::kMaxPublishMessageBytes);
  auto port = server->host_.start(options.listen);
  if (!port) return base::makeError(port.message() + "; pass another address with --listen");
  server->port_ = *port;
  fileServer->serveInBackground();
  server->files_ = std::move(fileServer);
  return server;
}

// Ends the gRPC side first, then the downloads. files_ is empty when start did not finish.
void UpdateServer::stop() {
  host_.shutdown();
  if (files_) files_->stop();
}

}  // namespace vez::servers
