// App operations that tell the user what the running node knows about its
// network: the NAT test, the NAT type the routers reported, and the peers
// with the path each takes.
#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "base/logger.hpp"
#include "desk/app.hpp"
#include "desk/start_output.hpp"
#include "status/path_reason.hpp"
#include "stun/server_list.hpp"

namespace vez::desk {

using nlohmann::json;

namespace {

// The daemon's reason texts (veznet peers) in the page's language.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kReasons{{
    {status::kReasonBothSymmetric, "双方都是对称型NAT"},
    {status::kReasonScanning, "正在打洞"},
    {status::kReasonHideMe, "已设置hide_me"},
    {status::kReasonNoAnswer, "对方地址尚无应答"},
    {status::kReasonCertificate, "对方证书未登记"},
    {status::kReasonDirectSilent, "直连已600秒无通信"},
    {status::kReasonNotFresh, "路由服务器180秒未确认对方"},
    {status::kReasonNoRouter, "路由服务器300秒无应答"},
}};

// The keys come from pathText itself, so they follow its wording. The table keeps views, not
// copies, so that text must live as long as the program.
const std::array<std::pair<std::string_view, std::string_view>, 4> kPaths{{
    {status::pathText(status::PeerPath::kLan), "局域网"},
    {status::pathText(status::PeerPath::kDirect), "直连"},
    {status::pathText(status::PeerPath::kRouter), "中转"},
    {status::pathText(status::PeerPath::kNone), "不通"},
}};

// Matches whole texts only. A text without an entry comes back unchanged, so an unknown reason or
// path is still shown, just untranslated.
template <std::size_t N>
std::string translated(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                       std::string_view text) {
  for (const auto& [from, to] : table) {
    if (text == from) return std::string(to);
  }
  return std::string(text);
}

// "a; b" with each part translated.
std::string reasonText(std::string_view reason) {
  std::string out;
  while (!reason.empty()) {
    // For "a; b" the first round takes "a" and leaves "b"; the second finds no separator, so
    // substr(0, npos) takes the rest and the loop ends. A trailing "; " adds no empty part.
    auto end = reason.find("; ");
    std::string_view part = reason.substr(0, end);
    out += (out.empty() ? "" : "；") + translated(kReasons, part);
    reason = end == std::string_view::npos ? std::string_view() : reason.substr(end + 2);
  }
  return out;
}

// A missing key or a value that is not a string gives an empty string, where a plain get would
// throw.
std::string textField(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string natLine(const json& nat) {
  // Null must be handled first, since value() throws on anything but an object. It means that no
  // usable answer came from the node, while from_router false means that the node answered but its
  // routers have not.
  if (nat.is_null()) return "接入专线网络后，这里会显示路由服务器报告的本机NAT类型。";
  if (!nat.value("from_router", false)) return "路由服务器还没有应答本机，尚不知道本机的NAT类型。";
  return fmt::format("路由服务器报告的本机NAT类型：{}（{}）", textField(nat, "name_cn"),
                     textField(nat, "name"));
}

}  // namespace

// The NAT type of the node of group as its routers reported it, or null
// while no node of that group answers.
json App::routerNat(const std::string& group) {
  auto reply = askStatus(group, "/nattype");
  if (!reply || reply->status != 200) return nullptr;
  // With exceptions switched off, a malformed body yields a discarded value, which the is_object
  // test below turns into null.
  json nat = json::parse(reply->body, nullptr, false);
  if (!nat.is_object() || !nat.contains("type") || !nat["type"].is_number_integer()) return nullptr;
  // Built anew from four fields, so whatever else the reply holds does not reach the page.
  return json{{"type", nat["type"]},
              {"name", textField(nat, "name")},
              {"name_cn", textField(nat, "name_cn")},
              {"from_router", nat.value("from_router", false)}};
}

// On success the program's output is returned as it is. On failure the text is put together from
// the reason, what the routers reported and, when no STUN server is configured, a hint on how to
// set one.
std::string App::TestNatType(const std::string& group) {
  base::CommandLine argv{veznetPath(), "nattype"};
  auto out = deps_.runner.run(argv);
  if (out) return *out;
  base::logItems(fmt::format("execute {} error:{}", base::commandText(argv), out.message()));
  std::string why = failureReason(withoutExitStatus(out.message()));
  // When no reason can be drawn from the message, the whole message is shown, so the user never
  // gets a blank one.
  std::string text = "NAT类型检测未能进行：\n" + (why.empty() ? out.message() : why) + "\n\n";
  text += natLine(routerNat(group.empty() ? lastGroup_.get() : group));
  // Searched in the full message, because the shortened reason may no longer contain this text.
  if (out.message().find(stun::kNoServerConfigured) != std::string::npos) {
    text +=
        "\n\n完整的NAT检测需要STUN服务器：请网络管理员在配置文档中填写stun_server（vezserver all "
        "在主机有第二个IP地址时自动运行一个，也可用--stun-alt指定），或在启动vezdesk前设置环境变量" +
        std::string(stun::kStunServersEnv) + "=主机:端口。";
  }
  return text;
}

json App::GetNodeInfo(const std::string& group) {
  // The result starts out complete, so each early return below still gives the page all three
  // keys.
  json info{{"nat", routerNat(group)}, {"peers", json::array()}, {"peerCount", 0}};
  // Without an NAT answer the node is taken as not running, and the second request is spared.
  if (info["nat"].is_null()) return info;
  auto reply = askStatus(group, "/peers.json", kMaxPeerListBody);
  if (!reply || reply->status != 200) return info;
  json doc = json::parse(reply->body, nullptr, false);
  if (!doc.is_object() || !doc.contains("peers") || !doc["peers"].is_array()) return info;
  const json& peers = doc["peers"];
  // Counts the whole list, including entries the loop leaves out, so it can be larger than the
  // number of peers returned.
  info["peerCount"] = peers.size();
  for (const auto& p : peers) {
    // The limit applies to the entries taken; skipped ones do not use it up.
    if (info["peers"].size() >= kShownPeers) break;
    if (!p.is_object()) continue;
    std::string path = textField(p, "path");
    info["peers"].push_back({{"ip", textField(p, "ip")},
                             {"path", path},
                             {"pathText", translated(kPaths, path)},
                             {"reason", reasonText(textField(p, "reason"))}});
  }
  return info;
}

}  // namespace vez::desk
