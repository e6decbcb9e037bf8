/*
 * Makes blocking calls to the configuration server, each over a stub and channel of its own. A
 * call opens the stub, fills the request, sets the deadline and turns a failed gRPC status into a
 * logged error carrying the status text. Reports are enciphered before anything is sent, and list
 * answers are split and bounded before the caller sees them.
 */
#include "rpc/config_client.hpp"

#include <algorithm>

#include "base/logger.hpp"
#include "config.grpc.pb.h"
#include "rpc/channel.hpp"
#include "rpc/report_cipher.hpp"
#include "rpc/status_text.hpp"

namespace vez::rpc {

namespace {

constexpr const char* kConnectFailed = "连接失败，错误：";

// One stub on a fresh channel, or the logged creation error.
base::Result<std::unique_ptr<protos::ConfigService::Stub>> openStub(const std::string& address) {
  auto channel = makeChannel(address);
  if (!channel) {
    base::logItems(address, kConnectFailed, channel.message());
    return channel.error();
  }
  // The stub shares ownership of the channel, so the connection lasts until the caller's stub goes
  // out of scope.
  return protos::ConfigService::NewStub(*channel);
}

}  // namespace

base::Result<base::Bytes> GetConfigFromServer(const std::string& address, const std::string& path,
                                              const std::string& programId, std::uint64_t identity) {
  auto stub = openStub(address);
  if (!stub) return stub.error();
  protos::ConfigRequest request;
  request.set_path(path);
  request.set_guid(programId);
  request.set_randomnum(identity);
  protos::ConfigData answer;
  grpc::ClientContext context;
  // The deadline is absolute and counts from here, so set it just before the call; time spent
  // resolving the host is not covered.
  setCallDeadline(context);
  grpc::Status status = (*stub)->OnGetConfig(&context, request, &answer);
  if (!status.ok()) {
    std::string text = statusText(status);
    base::logItems("url=", address, "OnGetConfig error: ", text);
    return base::makeError(text);
  }
  return base::toBytes(answer.data());
}

base::Result<bool> ReportPublicIP(const std::string& server, const std::string& ipA, const std::string& ipB) {
  // Bad input and cipher errors return before openStub, so they cost no name lookup or connection.
  if (ipA.empty() || ipB.empty()) return base::makeError("report Public IP，IP地址不能为空");
  auto encA = encipherReport(ipA);
  auto encB = encipherReport(ipB);
  if (!encA) return encA.error();
  if (!encB) return encB.error();
  auto stub = openStub(server);
  if (!stub) return stub.error();
  protos::ReportPublicIPRequest request;
  request.set_ipa(base::toString(*encA));
  request.set_ipb(base::toString(*encB));
  protos::ReportPublicIPResponse answer;
  grpc::ClientContext context;
  setCallDeadline(context);
  grpc::Status status = (*stub)->OnReportPublicIP(&context, request, &answer);
  if (!status.ok()) {
    std::string text = statusText(status);
    base::logItems("ReportPublicIP error: ", text);
    return base::makeError(text);
  }
  // A false here is the server's own answer within a successful call; transport failures have
  // returned as errors above.
  return answer.success();
}

base::Result<PublicIPList> GetPublicIPList(const std::string& server, const std::string& ip) {
  auto stub = openStub(server);
  if (!stub) return stub.error();
  protos::GetPublicIPRequest request;
  request.set_ip(ip);
  protos::GetPublicIPResponse answer;
  grpc::ClientContext context;
  setCallDeadline(context);
  grpc::Status status = (*stub)->OnGetPublicIP(&context, request, &answer);
  if (!status.ok()) {
    std::string text = statusText(status);
    base::logItems("GetPublicIPList error: ", text);
    return base::makeError(text);
  }
  // Splitting an empty text would give one empty entry, which would pass for an IP, so it is
  // turned away here.
  if (answer.iplists().empty()) return base::makeError("IP Lists is empty");
  return splitPublicIPList(answer.iplists(), answer.precisenum());
}

// For example "a,b,c" with a count of 2 gives three entries, the first two precise; with a count
// of 9 PreciseNum becomes 3. Empty entries are kept, so positions still match the server's count.
PublicIPList splitPublicIPList(const std::string& joined, int preciseNum) {
  PublicIPList list;
  std::size_t start = 0;
  // The size check comes before each push, so entry 257 and everything after it is never copied.
  while (list.IPs.size() < kMaxPublicIPEntries) {
    std::size_t comma = joined.find(',', start);
    list.IPs.push_back(joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A negative count means no precise entry; a count past the end means all.
  list.PreciseNum = std::clamp(preciseNum, 0, static_cast<int>(list.IPs.size()));
  return list;
}

}  // namespace vez::rpc
