/*
 * Keeps unordered address pairs in one SQLite table and answers which addresses are linked to a
 * given one. open() connects, sets up the schema and hands the connection to a new store.
 * addPair() counts a report and then trims the table to its cap. companions() builds its answer
 * from directCompanions(), queried once for the address and then for its direct companions until
 * the list is full. addPair() and companions() hold mutex_ for their whole run; directCompanions()
 * takes no lock and relies on its caller holding it.
 */
#include "companion_store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace vez::servers {

namespace {

// The primary key gives each pair one row and also serves lookups by ip_low. ip_pairs_high serves
// the other half of kDirect, and ip_pairs_age the ordering in kTrim. IF NOT EXISTS lets open() run
// this on a database that already has data.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS ip_pairs ("
    " ip_low TEXT NOT NULL, ip_high TEXT NOT NULL,"
    " reports INTEGER NOT NULL, last_seen INTEGER NOT NULL,"
    " PRIMARY KEY (ip_low, ip_high));"
    "CREATE INDEX IF NOT EXISTS ip_pairs_high ON ip_pairs (ip_high);"
    "CREATE INDEX IF NOT EXISTS ip_pairs_age ON ip_pairs (last_seen);";

// The conflict clause depends on the primary key: the first report inserts a row with reports = 1,
// the third brings it to 3.
constexpr const char* kUpsert =
    "INSERT INTO ip_pairs (ip_low, ip_high, reports, last_seen) VALUES (?1, ?2, 1, ?3)"
    " ON CONFLICT (ip_low, ip_high) DO UPDATE SET reports = reports + 1, last_seen = ?3;";

// With 200,001 rows and ?1 = 200,000 the limit is 1, so the row with the oldest last_seen goes.
// max(0, ...) is essential: SQLite takes a negative LIMIT as no limit, which would empty a table
// still below the cap.
constexpr const char* kTrim =
    "DELETE FROM ip_pairs WHERE rowid IN (SELECT rowid FROM ip_pairs ORDER BY last_seen ASC"
    " LIMIT max(0, (SELECT count(*) FROM ip_pairs) - ?1));";

// The address may stand in either column, so both are searched. UNION ALL repeats nothing, since a
// pair of two different addresses matches only one half.
constexpr const char* kDirect =
    "SELECT other FROM ("
    " SELECT ip_high AS other, reports, last_seen FROM ip_pairs WHERE ip_low = ?1"
    " UNION ALL SELECT ip_low, reports, last_seen FROM ip_pairs WHERE ip_high = ?1)"
    " ORDER BY reports DESC, last_seen DESC LIMIT ?2;";

// A prepared statement finalized on every path.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return rc_ == SQLITE_OK; }
  sqlite3_stmt* get() { return stmt_; }
  void bind(int index, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive this call.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// Callers return this while the failed Statement still exists, so the message is read before
// finalizing it can touch the connection's error state.
base::Error dbError(sqlite3* db, const char* what) {
  return base::makeError(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

}  // namespace

void CompanionStore::DbCloser::operator()(sqlite3* db) const { sqlite3_close(db); }

base::Result<std::unique_ptr<CompanionStore>> CompanionStore::open(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  DbPtr db(raw);  // sqlite hands out a handle even when opening fails
  if (rc != SQLITE_OK) {
    // SQLite leaves the handle null only when it cannot allocate one; the text then comes from the
    // code alone. It is copied here because db closes the handle on return.
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return base::makeError(fmt::format("cannot open database \"{}\": {}", path, message));
  }
  char* error = nullptr;
  if (sqlite3_exec(raw, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    return base::makeError(fmt::format("cannot set up database \"{}\": {}", path, message));
  }
  return std::make_unique<CompanionStore>(std::move(db));
}

base::Status CompanionStore::addPair(const std::string& a, const std::string& b, std::int64_t unixSeconds) {
  std::lock_guard lock(mutex_);
  Statement upsert(db_.get(), kUpsert);
  if (!upsert.ok()) return dbError(db_.get(), "prepare");
  upsert.bind(1, std::min(a, b));
  upsert.bind(2, std::max(a, b));
  upsert.bind(3, unixSeconds);
  if (sqlite3_step(upsert.get()) != SQLITE_DONE) return dbError(db_.get(), "store pair");
  // The upsert has committed by itself at this point, so an error from trimming does not undo the
  // stored pair.
  Statement trim(db_.get(), kTrim);
  if (!trim.ok()) return dbError(db_.get(), "prepare");
  trim.bind(1, kMaxStoredPairs);
  if (sqlite3_step(trim.get()) != SQLITE_DONE) return dbError(db_.get(), "trim pairs");
  return {};
}

base::Result<std::vector<std::string>> CompanionStore::directCompanions(const std::string& ip,
                                                                        std::size_t limit) {
  Statement query(db_.get(), kDirect);
  if (!query.ok()) return dbError(db_.get(), "prepare");
  query.bind(1, ip);
  query.bind(2, static_cast<std::int64_t>(limit));
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
    // The column pointer is valid only until the next step, so the text is copied into the vector
    // at once.
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query.get(), 0)));
  }
  if (rc != SQLITE_DONE) return dbError(db_.get(), "read pairs");
  return out;
}

base::Result<rpc::PublicIPList> CompanionStore::companions(const std::string& ip) {
  std::lock_guard lock(mutex_);
  const std::size_t limit = rpc::kMaxPublicIPEntries;
  auto precise = directCompanions(ip, limit);
  if (!precise) return precise.error();
  rpc::PublicIPList list;
  list.IPs = *precise;
  // Taken before the loop below appends possible companions, so it counts the precise ones only.
  list.PreciseNum = static_cast<int>(list.IPs.size());
  std::set<std::string> seen(list.IPs.begin(), list.IPs.end());
  // Each companion's own list names ip again, so ip must count as seen. If A is paired with B and
  // C, and B with D, the list starts as B, C with PreciseNum 2; B's companions are A, skipped, and
  // D, appended, which gives B, C, D.
  seen.insert(ip);
  for (const auto& companion : *precise) {
    if (list.IPs.size() >= limit) break;
    auto further = directCompanions(companion, limit);
    if (!further) return further.error();
    for (const auto& candidate : *further) {
      if (list.IPs.size() >= limit) break;
      if (seen.insert(candidate).second) list.IPs.push_back(candidate);
    }
  }
  return list;
}

}  // namespace vez::servers
