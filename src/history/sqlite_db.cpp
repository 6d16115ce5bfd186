/*
 * Wraps one SQLite connection. Db opens the file in one of three access modes and caches prepared
 * statements, keyed by the address of their SQL literal. Every bind, step and exec sends its
 * result code to note(), which keeps only the first failure. Query is a short-lived handle on one
 * cached statement, and its destructor resets the statement so the next query() of the same text
 * starts clean. Callers run a series of statements, check failed() once, then call clear_failure()
 * before the next series, because later failures are dropped while one is kept.
 */
#include "history/sqlite_db.h"

namespace meterlo::history::sqlite {

// Extended result codes are switched on in open(), so the primary code sits in the low 8 bits;
// masking with 0xff matches every extended variant of NOTADB or CORRUPT.
bool Failure::damaged() const {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// LOCKED (a conflict inside this process) is counted together with BUSY (another connection holds
// the lock).
bool Failure::busy() const {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Only the primary code is compared, so any generic SQL error reports true, such as a missing
// table or column or a table that already exists.
bool Failure::schema() const {
  return (code & 0xff) == SQLITE_ERROR;
}

// Prints the full extended code, not just its low byte.
std::string Failure::to_string() const {
  return message + " (" + std::to_string(code) + ")";
}

// A null statement comes from a failed prepare and needs nothing. Otherwise, resetting and
// unbinding returns the cached statement to its start state and ends its hold on the database, so
// the cache can hand it out again.
Query::~Query() {
  if (statement_ == nullptr) return;
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

// A failing bind shows only later, through Db::failed(); the chained calls go on regardless.
Query& Query::bind(int index, std::int64_t value) {
  if (statement_ != nullptr) db_->note(sqlite3_bind_int64(statement_, index, value));
  return *this;
}

Query& Query::bind(int index, double value) {
  if (statement_ != nullptr) db_->note(sqlite3_bind_double(statement_, index, value));
  return *this;
}

Query& Query::bind(int index, std::string_view value) {
  if (statement_ != nullptr) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed string may end before the
    // statement is stepped.
    db_->note(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  return *this;
}

Query& Query::bind(int index, const std::optional<std::int64_t>& value) {
  if (statement_ == nullptr) return *this;
  // An empty optional binds SQL NULL.
  db_->note(value ? sqlite3_bind_int64(statement_, index, *value) : sqlite3_bind_null(statement_, index));
  return *this;
}

// A null statement reads as "no row" because query() already noted its failure. SQLITE_DONE ends
// the rows without being a failure; any other code is noted.
bool Query::step() {
  if (statement_ == nullptr) return false;
  const int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) db_->note(rc);
  return false;
}

// Rows are discarded, so this suits statements whose rows do not matter; it stops early on the
// first failure.
void Query::run() {
  while (step()) {
  }
}

// The column getters count from 0, unlike bind, and are meaningful only after step() returned
// true.
std::int64_t Query::int64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double Query::real(int column) const {
  return sqlite3_column_double(statement_, column);
}

// The length comes from sqlite3_column_bytes after the text call, so embedded zero bytes are kept;
// a NULL column gives an empty string.
std::string Query::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  if (bytes == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::int64_t> Query::optional_int64(int column) const {
  // The type is checked first because sqlite3_column_int64 returns 0 for NULL, which could not be
  // told apart from a stored zero.
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement_, column);
}

namespace {

// "file:/a%20b/c.sqlite3?immutable=1": the path percent-encoded where a URI
// would read it otherwise.
std::string immutable_uri(const std::filesystem::path& file) {
  // Every byte outside letters, digits and "/-._~" becomes %XX in upper-case hex. For example, a
  // space (0x20) becomes %20 and '?' becomes %3F, so SQLite's URI parser cannot mistake part of
  // the path for a query or fragment. A non-ASCII UTF-8 path is escaped one byte at a time.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : file.string()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       std::string_view("/-._~").find(c) != std::string_view::npos;
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xf];
    }
  }
  // immutable=1 makes SQLite read without locks and without looking for -wal or -shm, for a folder
  // where those cannot be created.
  return uri + "?immutable=1";
}

}  // namespace

Db::~Db() {
  close();
}

// The source is left without a handle, statements or failure, so its destructor closes nothing.
Db::Db(Db&& other) noexcept
    : db_(other.db_), statements_(std::move(other.statements_)), failure_(std::move(other.failure_)) {
  other.db_ = nullptr;
  other.statements_.clear();
  other.failure_.reset();
}

Db& Db::operator=(Db&& other) noexcept {
  if (this != &other) {
    // This object's own connection is closed first so it is not leaked.
    close();
    db_ = other.db_;
    statements_ = std::move(other.statements_);
    failure_ = std::move(other.failure_);
    other.db_ = nullptr;
    other.statements_.clear();
    other.failure_.reset();
  }
  return *this;
}

bool Db::open(const std::filesystem::path& file, Access access) {
  // Any earlier connection and its cached statements go first.
  close();
  int rc = SQLITE_OK;
  switch (access) {
    case Access::read_write:
      // FULLMUTEX gives a serialised connection, usable from several threads.
      rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
      break;
    case Access::read_only:
      rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
      break;
    case Access::immutable:
      rc = sqlite3_open_v2(immutable_uri(file).c_str(), &db_,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);
      break;
  }
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 may return a handle even on failure, and that handle's message is more
    // specific than errstr's. Unlike note(), this assignment replaces any failure already kept.
    failure_ = Failure{rc, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)};
    // A handle returned on failure must still be closed.
    close();
    return false;
  }
  // Extended codes let Failure's messages tell variants apart; its checks mask them back to
  // primary codes.
  sqlite3_extended_result_codes(db_, 1);
  return true;
}

void Db::close() {
  // Statements are finalized before the connection; sqlite3_close_v2 would otherwise keep the
  // connection alive until they are.
  for (auto& [text, statement] : statements_) {
    if (statement != nullptr) sqlite3_finalize(statement);
  }
  statements_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool Db::read_only() const {
  // sqlite3_db_readonly returns 1 for read-only, 0 for writable and -1 for no such database, so
  // only 1 counts here.
  return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1;
}

void Db::note(int code) {
  // Success codes, and any code after the first failure, are ignored, so the kept failure is the
  // first of the run.
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE || failure_) return;
  failure_ = Failure{code, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code)};
}

bool Db::exec(const char* sql) {
  if (db_ == nullptr) return false;
  // sqlite3_exec runs every statement in a semicolon-separated text, stopping at the first that
  // fails.
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  note(rc);
  return rc == SQLITE_OK;
}

// Prepared and finalized on each call rather than cached. A row whose column is NULL gives "", and
// no row gives nullopt.
std::optional<std::string> Db::single_text(const char* sql) {
  if (db_ == nullptr) return std::nullopt;
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr);
  std::optional<std::string> value;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const auto* bytes = sqlite3_column_text(statement, 0);
      value = bytes != nullptr ? reinterpret_cast<const char*>(bytes) : "";
    }
  }
  note(rc);
  // Finalizing a null statement, after a failed prepare, does nothing.
  sqlite3_finalize(statement);
  return value;
}

Query Db::query(const char* sql) {
  // The key is the pointer: two equal texts at different addresses get two statements, while one
  // call site's literal always finds its own.
  auto found = statements_.find(sql);
  if (found == statements_.end()) {
    sqlite3_stmt* statement = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells SQLite the statement will be kept and reused.
    const int rc = db_ != nullptr ? sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
                                  : SQLITE_MISUSE;
    if (rc != SQLITE_OK) {
      note(rc);
      return Query(*this, nullptr);  // not cached: a later try may succeed
    }
    found = statements_.emplace(sql, statement).first;
  }
  return Query(*this, found->second);
}

}  // namespace meterlo::history::sqlite
