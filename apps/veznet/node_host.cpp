/*
 * Gives the node its access to the host: usable local addresses, the exchange of public addresses
 * with the configuration server, and the end of the process. GetLocalIP filters the interface list
 * for both start-up and ProcessHost. Server calls are submitted as jobs to the worker pool, while
 * a failed socket reset and stopNode end the process at once.
 */
#include "apps/veznet/node_host.hpp"

#include <cstdio>
#include <cstdlib>

#include "apps/veznet/host_platform.hpp"
#include "base/logger.hpp"
#include "net/ip_address.hpp"
#include "rpc/config_client.hpp"

namespace vez::veznet {

namespace {
// rfind from position 0 matches only at the start of the name: docker0 is skipped, mydocker0 is
// not.
bool skippedInterface(const std::string& name) {
  for (const char* prefix : {"docker", "tap", "tun", "utun", "virbr0"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Version 10 takes both families, 4 takes IPv4, and any other value takes only IPv6.
bool wanted(int version, const net::IPAddress& ip) {
  if (version == 10) return true;
  return version == 4 ? ip.isV4() : !ip.isV4();
}
}  // namespace

std::vector<std::string> GetLocalIP(int version, const std::vector<std::string>& excluded) {
  std::vector<std::string> out;
  auto addresses = platform::interfaceAddresses();
  if (!addresses) {
    base::logItems(addresses.message());
    return out;
  }
  std::vector<net::IPAddress> excludedIps;
  for (const auto& text : excluded) {
    if (auto ip = net::IPAddress::parse(text)) excludedIps.push_back(*ip);
  }
  for (const auto& a : *addresses) {
    if (!a.up || skippedInterface(a.interfaceName)) continue;
    auto ip = net::IPAddress::parse(a.address);
    if (!ip || !ip->isGlobalUnicast() || !wanted(version, *ip)) continue;
    auto network = net::IPNet::parse(a.address + "/" + std::to_string(a.prefix));
    bool clash = false;
    for (const auto& ex : excludedIps) clash = clash || ex == *ip || (network.ok() && network->contains(ex));
    if (!clash) out.push_back(ip->String());
  }
  return out;
}

void UdpPort::reset() {
  auto st = dev_.Reset();
  if (!st.ok()) {
    platform::udp::logUdpInitFailed(st.error());
    std::fflush(nullptr);
    std::_Exit(1);
  }
}

void ProcessHost::reportPublicIP(const std::string& ipA, const std::string& ipB) {
  if (configServer_.empty()) return;
  (void)pool_.submit([server = configServer_, ipA, ipB]() -> base::Task {
    (void)rpc::ReportPublicIP(server, ipA, ipB);  // logs its own errors
    return {};
  });
}

void ProcessHost::getPublicIPList(const std::string& ip,
                                  std::function<void(base::Result<nat::CompanionIPs>)> done) {
  // Here done runs before this call returns, so a caller must be ready for an immediate answer.
  if (configServer_.empty()) {
    done(base::makeError("no configuration server"));
    return;
  }
  // A refused job must still answer: the scan that asked holds its slot and
  // its marker until it hears back.
  auto refused = [done] { done(base::makeError("worker pool full")); };
  (void)pool_.submit(
      [server = configServer_, ip, done]() -> base::Task {
        auto list = rpc::GetPublicIPList(server, ip);  // logs its own errors
        // done is called from this returned task, not from the job itself.
        return [list = std::move(list), done]() mutable {
          if (!list) {
            done(list.error());
            return;
          }
          done(nat::CompanionIPs{std::move(list->IPs), list->PreciseNum});
        };
      },
      std::move(refused));
}

// _Exit runs no destructors, so the lock file, the reason and the buffers are dealt with first.
void ProcessHost::stopNode(int status, const std::string& exitReason) {
  (void)inv_.files.remove(inv_.lockPath());
  inv_.writeExitReason(exitReason);
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vez::veznet
