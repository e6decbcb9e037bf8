// Calls to the configuration server. Each call opens its own channel with the
// shared client settings, waits at most 10 s and closes it again; they block,
// so the node runs them on its worker pool, never on its loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/result.hpp"

namespace vez::rpc {

// A list answer is cut at this many entries: every entry costs a full port
// scan, so a longer list from a faulty server would only waste time and memory.
inline constexpr std::size_t kMaxPublicIPEntries = 256;

struct PublicIPList {
  std::vector<std::string> IPs;
  int PreciseNum = 0;  // within [0, IPs.size()]
};

// The YAML document stored under path ("<record path>.yaml").
base::Result<base::Bytes> GetConfigFromServer(const std::string& address, const std::string& path,
                                              const std::string& programId, std::uint64_t identity);

// Reports that a node saw its public IP change from ipB to ipA. Both texts are
// enciphered with the report key; both must be non-empty.
base::Result<bool> ReportPublicIP(const std::string& server, const std::string& ipA, const std::string& ipB);

// The IPs the server relates to ip, the precise ones first.
base::Result<PublicIPList> GetPublicIPList(const std::string& server, const std::string& ip);

// The split list answer, cut and with PreciseNum clamped; exposed for tests.
PublicIPList splitPublicIPList(const std::string& joined, int preciseNum);

}  // namespace vez::rpc
