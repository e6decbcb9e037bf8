#include "config_logic.hpp"

#include <arpa/inet.h>

#include "base/logger.hpp"
#include "net/ip_address.hpp"
#include "rpc/report_cipher.hpp"

namespace vez::servers {

namespace {

using rpc::FailureCode;

// Longest IPv6 text with a zone would still fit; anything longer is not an address.
constexpr std::size_t kMaxIPTextBytes = 64;

const char* kBadReport =
    "the report does not hold two enciphered IP addresses; node and server must be built with the same "
    "report key";

const char* kNotTheirs = "a public-IP report is taken only from one of the two addresses it pairs";

// Whether the call came from one of the report's two addresses, compared as
// values (an IPv4 caller of an IPv6 listener shows as ::ffff:a.b.c.d).
bool fromOneOf(const std::string& caller, const std::string& a, const std::string& b) {
  auto from = net::IPAddress::parse(caller);
  if (!from) return false;
  auto ipA = net::IPAddress::parse(a);
  auto ipB = net::IPAddress::parse(b);
  return (ipA && *ipA == *from) || (ipB && *ipB == *from);
}

// Network text made safe for one log line: control bytes become '?', long text is cut.
std::string loggable(const std::string& text) {
  std::string out = text.substr(0, kMaxRequestPathBytes);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

}  // namespace

bool isIPAddress(const std::string& text) {
  if (text.empty() || text.size() > kMaxIPTextBytes) return false;
  unsigned char buf[16];
  return ::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

ConfigLogic::ConfigLogic(const ConfigDocuments& documents, CompanionStore& store, NowFn now)
    : documents_(documents), store_(store), now_(std::move(now)) {}

rpc::Reply<base::Bytes> ConfigLogic::onGetConfig(const rpc::ConfigQuery& query) {
  auto reply = documents_.read(query.Path);
  base::logItems("OnGetConfig", "path=" + loggable(query.Path), "guid=" + loggable(query.Guid),
                 reply.failure ? "refused: " + loggable(reply.failure->message) : std::string("served"));
  return reply;
}

rpc::Reply<bool> ConfigLogic::onReportPublicIP(base::ByteView ipA, base::ByteView ipB,
                                               const std::string& caller) {
  auto a = rpc::decipherReport(ipA);
  auto b = rpc::decipherReport(ipB);
  // Undecipherable padding hands back the ciphertext, so the address check is what rejects a wrong key.
  if (!a || !b || !isIPAddress(*a) || !isIPAddress(*b)) {
    base::logItems("OnReportPublicIP refused:", kBadReport);
    return rpc::Reply<bool>::fail(FailureCode::kInvalidArgument, kBadReport);
  }
  // Every node's scans probe the IPs paired here, and the report key is no
  // secret of anyone's: only a node that holds one of the two may pair them.
  if (!fromOneOf(caller, *a, *b)) {
    base::logItems("OnReportPublicIP", *a, "<-", *b, "refused: from", loggable(caller));
    return rpc::Reply<bool>::fail(FailureCode::kPermissionDenied, kNotTheirs);
  }
  if (*a == *b) return {true, std::nullopt};
  if (auto st = store_.addPair(*a, *b, now_()); !st) {
    base::logItems("OnReportPublicIP", *a, *b, "not stored:", st.message());
    return rpc::Reply<bool>::fail(FailureCode::kInternal, "the server could not store the report");
  }
  base::logItems("OnReportPublicIP", *a, "<-", *b);
  return {true, std::nullopt};
}

rpc::Reply<rpc::PublicIPList> ConfigLogic::onGetPublicIP(const std::string& ip) {
  if (!isIPAddress(ip)) {
    return rpc::Reply<rpc::PublicIPList>::fail(
        FailureCode::kInvalidArgument,
        "\"" + loggable(ip.substr(0, kMaxIPTextBytes)) + "\" is not an IP address");
  }
  auto list = store_.companions(ip);
  if (!list) {
    base::logItems("OnGetPublicIP", ip, "failed:", list.message());
    return rpc::Reply<rpc::PublicIPList>::fail(FailureCode::kInternal,
                                               "the server could not read its IP pairs");
  }
  base::logItems("OnGetPublicIP", ip, "->", list->IPs.size(), "entries,", list->PreciseNum, "precise");
  return {*list, std::nullopt};
}

}  // namespace vez::servers
