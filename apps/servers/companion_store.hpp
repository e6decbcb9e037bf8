// Which public IPs were seen together for one node, kept in SQLite so that the
// knowledge survives restarts. A report (new IP, previous IP) from one node
// records that pair once more.
//
// The list for an IP (the rule nodes get from OnGetPublicIP):
//   precise  - IPs reported in one pair with it, most often reported first
//              (then most recently seen): addresses one node really moved between;
//   possible - IPs paired with a precise companion but not with the IP itself,
//              taken companion by companion in the precise order, each one's
//              own companions by the same order: likely other addresses of the
//              same NAT pool.
// The answer is the precise list then the possible list, at most
// rpc::kMaxPublicIPEntries entries, and PreciseNum is the precise count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "rpc/config_client.hpp"

struct sqlite3;

namespace vez::servers {

// Oldest pairs are dropped beyond this many, so reports cannot grow the file without bound.
inline constexpr std::int64_t kMaxStoredPairs = 200'000;

class CompanionStore {
 public:
  struct DbCloser {
    void operator()(sqlite3* db) const;
  };
  using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

  // Takes an open connection whose schema is set up; use open().
  explicit CompanionStore(DbPtr db) : db_(std::move(db)) {}

  // Opens or creates the database file.
  static base::Result<std::unique_ptr<CompanionStore>> open(const std::string& path);
  CompanionStore(const CompanionStore&) = delete;
  CompanionStore& operator=(const CompanionStore&) = delete;

  // Records one report of a and b seen together at unixSeconds. a != b.
  base::Status addPair(const std::string& a, const std::string& b, std::int64_t unixSeconds);

  base::Result<rpc::PublicIPList> companions(const std::string& ip);

 private:
  base::Result<std::vector<std::string>> directCompanions(const std::string& ip, std::size_t limit);

  std::mutex mutex_;  // one connection, shared by gRPC's threads
  DbPtr db_;
};

}  // namespace vez::servers
