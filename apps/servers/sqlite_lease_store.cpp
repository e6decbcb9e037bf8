/*
 * Stores the router's address leases in one SQLite table, keyed by group and IP. open creates the
 * file and the table if needed, loadAll reads the rows back, and save and remove each pass one
 * statement through run. Statements are prepared and finalized within a single call, so the
 * database handle is the only state kept between calls.
 */
#include "sqlite_lease_store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdlib>
#include <functional>

namespace vez::servers {

namespace {

// Group identifiers are unsigned 64-bit; SQLite integers are signed, so the
// identifier is kept as its decimal text.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS leases ("
    " group_id TEXT NOT NULL, ip TEXT NOT NULL, program_id TEXT NOT NULL, updated INTEGER NOT NULL,"
    " PRIMARY KEY (group_id, ip));";
constexpr const char* kSelect = "SELECT group_id, ip, program_id, updated FROM leases;";
// A lease with the same group and IP replaces the earlier row, so saving again updates the program
// and the time instead of failing on the primary key.
constexpr const char* kUpsert =
    "INSERT OR REPLACE INTO leases (group_id, ip, program_id, updated) VALUES (?1, ?2, ?3, ?4);";
constexpr const char* kDelete = "DELETE FROM leases WHERE group_id = ?1 AND ip = ?2;";

std::string columnText(sqlite3_stmt* stmt, int column) {
  const auto* text = sqlite3_column_text(stmt, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// SQLITE_TRANSIENT makes SQLite copy the text at once. That is needed because save and remove bind
// the temporary from std::to_string, which is gone before the statement is stepped.
void bindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

base::Result<std::unique_ptr<SqliteLeaseStore>> SqliteLeaseStore::open(const std::string& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it must still be closed;
  // closing a null handle does nothing.
  std::unique_ptr<SqliteLeaseStore> store(new SqliteLeaseStore(raw));  // closes the handle on every path
  if (rc != SQLITE_OK) {
    return base::makeError(fmt::format("cannot open lease database \"{}\": {}", path,
                                       raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  if (auto st = store->run(kSchema, nullptr); !st) {
    return base::makeError(fmt::format("cannot set up lease database \"{}\": {}", path, st.message()));
  }
  return store;
}

SqliteLeaseStore::~SqliteLeaseStore() { sqlite3_close(db_); }

// Runs one statement that returns no rows, so SQLITE_DONE is the only success. A null bind means
// there are no parameters to fill.
base::Status SqliteLeaseStore::run(const char* sql, const std::function<void(sqlite3_stmt*)>& bind) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
    return base::makeError(sqlite3_errmsg(db_));
  if (bind) bind(stmt);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return base::makeError(sqlite3_errmsg(db_));
  return base::okStatus();
}

base::Result<std::vector<router::Lease>> SqliteLeaseStore::loadAll() {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, kSelect, -1, &stmt, nullptr) != SQLITE_OK)
    return base::makeError(sqlite3_errmsg(db_));
  std::vector<router::Lease> out;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    router::Lease lease;
    // The full unsigned range survives the text form: 18446744073709551615 would not fit SQLite's
    // signed integer but is read back here unchanged.
    lease.group = std::strtoull(columnText(stmt, 0).c_str(), nullptr, 10);
    lease.ip = columnText(stmt, 1);
    lease.programID = columnText(stmt, 2);
    lease.updated = sqlite3_column_int64(stmt, 3);
    out.push_back(std::move(lease));
  }
  sqlite3_finalize(stmt);
  // The loop ends on any code but SQLITE_ROW, so an error part way looks like the end of the rows
  // until this check. The partial list is then dropped.
  if (rc != SQLITE_DONE) return base::makeError(sqlite3_errmsg(db_));
  return out;
}

base::Status SqliteLeaseStore::save(const router::Lease& lease) {
  return run(kUpsert, [&](sqlite3_stmt* stmt) {
    bindText(stmt, 1, std::to_string(lease.group));
    bindText(stmt, 2, lease.ip);
    bindText(stmt, 3, lease.programID);
    sqlite3_bind_int64(stmt, 4, lease.updated);
  });
}

// Removing a lease that is not stored succeeds too, since a DELETE that matches no row still ends
// in SQLITE_DONE.
base::Status SqliteLeaseStore::remove(std::uint64_t group, const std::string& ip) {
  return run(kDelete, [&](sqlite3_stmt* stmt) {
    bindText(stmt, 1, std::to_string(group));
    bindText(stmt, 2, ip);
  });
}

}  // namespace vez::servers
