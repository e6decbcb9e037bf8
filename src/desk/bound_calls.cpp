/*
 * Maps operation names to closures that check JSON arguments, run an App operation and turn its
 * outcome into JSON. callBound finds the entry and invokes it; the entry reads its arguments
 * through textArg or integerArg and gives up at a bad required one before App is touched. Entries
 * that take only texts share the texts adapter, while optional, numeric or dialog arguments are
 * read by lambdas of their own.
 */
#include "desk/bound_calls.hpp"

#include <charconv>

namespace vez::desk {

using nlohmann::json;

// i counts from 0 but the message counts from 1: a missing first argument reads "argument 1 must
// be text". Numbers and null are refused, not converted.
base::Result<std::string> textArg(const json& args, std::size_t i) {
  if (!args.is_array() || i >= args.size() || !args[i].is_string()) {
    return base::makeError("argument " + std::to_string(i + 1) + " must be text");
  }
  return args[i].get<std::string>();
}

// Takes a JSON integer or a text holding one. The text must be consumed to its end: "12" gives 12,
// while "12a", "" and a number too large for long are errors, as is 3.0, which JSON parses as
// floating point.
base::Result<long> integerArg(const json& args, std::size_t i) {
  if (args.is_array() && i < args.size() && args[i].is_number_integer()) return args[i].get<long>();
  auto text = textArg(args, i);
  long value = 0;
  if (text) {
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec == std::errc() && end == text->data() + text->size() && !text->empty()) return value;
  }
  return base::makeError("argument " + std::to_string(i + 1) + " must be a whole number");
}

namespace {

// Filters arrive as [{"DisplayName": ..., "Pattern": ...}]; anything else is ignored.
FileDialogRequest dialogRequest(const json& args) {
  FileDialogRequest r;
  // A missing or non-text folder, name or title reads as "", so the dialog still opens instead of
  // the call being rejected.
  r.folder = textArg(args, 0).valueOr("");
  r.fileName = textArg(args, 1).valueOr("");
  r.title = textArg(args, 2).valueOr("");
  if (args.is_array() && args.size() > 3 && args[3].is_array()) {
    for (const auto& f : args[3]) {
      if (!f.is_object()) continue;
      r.filters.push_back({f.value("DisplayName", ""), f.value("Pattern", "")});
    }
  }
  return r;
}

// Entries taking texts only: fn receives the checked texts.
template <std::size_t N, class Fn>
BoundCall texts(Fn fn) {
  // Checks all N texts before fn runs, so an operation never starts with half its arguments.
  // Surplus arguments are ignored, and with N = 0 args is not looked at. std::apply spreads the
  // array into N parameters, so an entry whose lambda takes a different number does not compile.
  return [fn](App& app, const json& args) -> base::Result<json> {
    std::array<std::string, N> values;
    for (std::size_t i = 0; i < N; ++i) {
      auto v = textArg(args, i);
      if (!v) return v.error();
      values[i] = std::move(*v);
    }
    return std::apply([&](auto&... v) -> json { return fn(app, v...); }, values);
  };
}

// The JSON null that stands for the result of void operations; entries reach it through a comma
// expression after the call.
json none() { return nullptr; }

}  // namespace

const BoundTable& appCalls() {
  // Built on the first call, which the language makes thread-safe for a local static, and const
  // afterwards, so threads can share it without a lock.
  static const BoundTable table{
      {"StartVeznet", texts<5>([](App& a, auto& g, auto& ip, auto& enc, auto& tcp, auto& udp) {
         return json(a.StartVeznet(g, ip, enc, tcp, udp));
       })},
      {"StopVeznet", texts<1>([](App& a, auto& g) { return json(a.StopVeznet(g)); })},
      {"StatusVeznet", texts<1>([](App& a, auto& g) { return json(a.StatusVeznet(g)); })},
      {"IsPulseRunning", texts<1>([](App& a, auto& g) { return json(a.IsPulseRunning(g)); })},
      {"GetVirtualIP", texts<1>([](App& a, auto& g) { return json(a.GetVirtualIP(g)); })},
      {"ClearIP", texts<1>([](App& a, auto& g) { return a.ClearIP(g), none(); })},
      {"GetpidFromLockFile", texts<1>([](App& a, auto& g) { return json(a.GetpidFromLockFile(g)); })},
      {"SaveGroupName", texts<1>([](App& a, auto& g) { return a.SaveGroupName(g), none(); })},
      {"GetLastGroupName", texts<0>([](App& a) { return json(a.GetLastGroupName()); })},
      {"CreateGUID", texts<0>([](App& a) { return json(a.CreateGUID()); })},
      // The page of older versions passes no group: the last one is asked.
      {"TestNatType",
       [](App& a, const json& args) -> base::Result<json> {
         return json(a.TestNatType(textArg(args, 0).valueOr("")));
       }},
      {"GetNodeInfo", texts<1>([](App& a, auto& g) { return a.GetNodeInfo(g); })},
      {"ShowLog",
       [](App& a, const json& args) -> base::Result<json> {
         // The arguments are read in order, so with two bad ones the error names the first.
         auto group = textArg(args, 0);
         if (!group) return group.error();
         auto lines = integerArg(args, 1);
         if (!lines) return lines.error();
         return json(a.ShowLog(*group, *lines));
       }},
      {"ExportCert", texts<0>([](App& a) { return a.ExportCert(), none(); })},
      {"LoadIniDat", texts<0>([](App& a) { return a.LoadIniDat(), none(); })},
      {"ScanQR", texts<0>([](App& a) { return a.ScanQR(), none(); })},
      {"SetAdvURL", texts<1>([](App& a, auto& t) { return a.SetAdvURL(t), none(); })},
      {"SetAdvImg", texts<1>([](App& a, auto& t) { return a.SetAdvImg(t), none(); })},
      {"ShowErrorMessage", texts<2>([](App& a, auto& t, auto& m) { return json(a.ShowErrorMessage(t, m)); })},
      {"ShowInfoMessage", texts<2>([](App& a, auto& t, auto& m) { return json(a.ShowInfoMessage(t, m)); })},
      {"OpenFileDialog",
       [](App& a, const json& args) -> base::Result<json> {
         return json(a.OpenFileDialog(dialogRequest(args)));
       }},
      {"OpenSaveFileDialog",
       [](App& a, const json& args) -> base::Result<json> {
         return json(a.OpenSaveFileDialog(dialogRequest(args)));
       }},
  };
  return table;
}

base::Result<json> callBound(const BoundTable& table, App& app, std::string_view name, const json& args) {
  // The table's std::less<> comparator lets find take the string_view directly, without building a
  // std::string.
  auto it = table.find(name);
  if (it == table.end()) return base::makeError("no such operation: " + std::string(name));
  return it->second(app, args);
}

}  // namespace vez::desk
