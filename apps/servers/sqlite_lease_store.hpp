// Address leases of the router in an SQLite file, so that nodes keep their
// virtual addresses across router restarts. The caller serialises calls.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "router/lease_store.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vez::servers {

class SqliteLeaseStore final : public router::LeaseStore {
 public:
  static base::Result<std::unique_ptr<SqliteLeaseStore>> open(const std::string& path);
  ~SqliteLeaseStore() override;
  SqliteLeaseStore(const SqliteLeaseStore&) = delete;
  SqliteLeaseStore& operator=(const SqliteLeaseStore&) = delete;

  base::Result<std::vector<router::Lease>> loadAll() override;
  base::Status save(const router::Lease& lease) override;
  base::Status remove(std::uint64_t group, const std::string& ip) override;

 private:
  explicit SqliteLeaseStore(sqlite3* db) : db_(db) {}
  base::Status run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind);

  sqlite3* db_;
};

}  // namespace vez::servers
