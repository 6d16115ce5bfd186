// A small holder of one SQLite connection for the history store: prepared
// statements cached by their text, and the first failure of a run of
// statements kept (like json::ErrorSink), so that a transaction's steps are
// written straight on and checked once before the commit.
//
// Not thread-safe on its own: the store serialises every use.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace meterlo::history::sqlite {

// An SQLite result code (extended) with its message.
struct Failure {
  int code = SQLITE_OK;
  std::string message;
  // SQLITE_NOTADB or SQLITE_CORRUPT: the file is not a sound database.
  bool damaged() const;
  // SQLITE_BUSY or SQLITE_LOCKED: another connection held the lock too long.
  bool busy() const;
  // SQLITE_ERROR: a statement does not fit the file's tables (no such table
  // or column, a table already there): another program's schema.
  bool schema() const;
  // "database disk image is malformed (11)".
  std::string to_string() const;
};

class Db;

// One use of a cached statement: bound, stepped, and reset when it goes.
class Query {
 public:
  Query(Db& db, sqlite3_stmt* statement) : db_(&db), statement_(statement) {}
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // Parameters count from 1, as in SQLite.
  Query& bind(int index, std::int64_t value);
  Query& bind(int index, double value);
  Query& bind(int index, std::string_view value);
  Query& bind(int index, const std::optional<std::int64_t>& value);

  // Whether a row is ready; false when done or on a failure (kept in the Db).
  bool step();
  // Steps to the end.
  void run();

  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;

 private:
  Db* db_;
  sqlite3_stmt* statement_;
};

// How a connection opens its file.
enum class Access {
  read_write,  // created when missing
  read_only,   // never written (SQLite may still create the -shm of a WAL file)
  immutable,   // read as it is, without locks, -wal or -shm (a read-only folder)
};

class Db {
 public:
  Db() = default;
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  // Takes the other's connection and statements (this one's are closed).
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;

  // Opens `file` (a serialised connection). A handle that failed to open is
  // closed again.
  bool open(const std::filesystem::path& file, Access access = Access::read_write);
  void close();
  bool is_open() const { return db_ != nullptr; }
  // SQLite fell back to reading only (a write-protected file).
  bool read_only() const;

  // Runs statements without results; false on a failure (kept).
  bool exec(const char* sql);
  // The first column of the first row of a statement without parameters.
  std::optional<std::string> single_text(const char* sql);
  // Rows changed by the last statement.
  int changes() const { return db_ != nullptr ? sqlite3_changes(db_) : 0; }

  // A cached statement of this text (a literal: the pointer is the key).
  // A statement that fails to prepare gives a query that fails at once.
  Query query(const char* sql);

  // The first failure since the last clear().
  bool failed() const { return failure_.has_value(); }
  const Failure& failure() const { return *failure_; }
  void clear_failure() { failure_.reset(); }
  void note(int code);

  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  std::optional<Failure> failure_;
};

}  // namespace meterlo::history::sqlite
