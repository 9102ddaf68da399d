/*
 * Opens one SQLite database and is the path through which its statements are prepared, stepped and
 * finalised, and its transactions begun and committed. SQLite3Statement calls back into
 * prepare_sql, step_statement and finalise_statement. A Transaction sends BEGIN when built and
 * COMMIT when destroyed through run_statement. Each SQLite failure goes to db::Error, which ends
 * the process.
 */
#include "db/sqlite3connection.h"

#include <sqlite3.h>

#include <cstdlib>
#include <iostream>

#include "db/dberror.h"

namespace db {

// SQLite passes how many times the handler already ran for this lock. Returning 1 retries at once;
// past 10, returning 0 makes the call fail with SQLITE_BUSY, which becomes fatal.
int sqlite3_busy_callback(void*, int count) { return count <= 10 ? 1 : 0; }

void sqlite3_trace_callback(void*, const char* sql) {
  std::cerr << "SQLite3 trace: SQL = \"" << sql << "\".\n";
}

Connection::UniquePtr Connection::create(const std::string& filename, const std::string& mode) {
  // create is always true here, so mode "rw" creates a missing file.
  return std::make_unique<SQLite3Connection>(filename, true, mode);
}

void Connection::run_statement(const std::string& sql) {
  // The statement is finalised when it leaves scope, so any row it yields is dropped.
  StatementPtr statement = get_statement(sql);
  statement->step();
}

SQLite3Connection::SQLite3Connection(const std::string& filename, bool create, const std::string& mode)
    : spec_(filename) {
  open_db_connection(filename, create, mode);
}

SQLite3Connection::~SQLite3Connection() { close_db_connection_if_necessary(); }

void SQLite3Connection::open_db_connection(const std::string& filename, bool create, const std::string& mode) {
  int flags = 0;
  // Any other mode leaves flags at 0, which sqlite3_open_v2 rejects, ending the process below.
  if (mode == "r") {
    flags = SQLITE_OPEN_READONLY;
  } else if (mode == "rw") {
    flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READWRITE;
  }
  const int result = sqlite3_open_v2(filename.c_str(), &db_, flags, nullptr);
  if (result != SQLITE_OK) Error("SQLite3Connection::open_db_connection()", get_spec(), result, "(unknown)");
  sqlite3_busy_handler(db_, sqlite3_busy_callback, nullptr);
}

Connection::StatementPtr SQLite3Connection::get_statement(const std::string& sql) {
  return std::make_unique<SQLite3Statement>(this, sql);
}

std::int64_t SQLite3Connection::get_last_insert_row_id() const { return sqlite3_last_insert_rowid(db_); }

Connection::TransactionPtr SQLite3Connection::open_transaction(double /*timeout_seconds*/) {
  return std::make_unique<Transaction>(this);
}

sqlite3_stmt* SQLite3Connection::prepare_sql(const std::string& sql) const {
  sqlite3_stmt* statement = nullptr;
  // The length includes the NUL terminator, and no tail pointer is asked for, so only the first
  // statement in sql is compiled.
  const int result = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size() + 1), &statement, nullptr);
  if (result != SQLITE_OK) Error("SQLite3Connection::prepare_sql()", get_spec(), result, "(unknown)");
  return statement;
}

bool SQLite3Connection::step_statement(sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  Error("SQLite3Connection::step_statement()", get_spec(), result, "(unknown)");
  std::abort();  // never reached
}

void SQLite3Connection::finalise_statement(sqlite3_stmt* statement) { sqlite3_finalize(statement); }

// Finalising a statement unlinks it, so fetching the first again walks the list until none remain.
// Statement objects still alive would be left holding finalised handles.
void SQLite3Connection::finalise_prepared_statements() {
  while (sqlite3_stmt* statement = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(statement);
}

void SQLite3Connection::close_db_connection_if_necessary() {
  if (managed_ && db_ != nullptr) {
    finalise_prepared_statements();
    sqlite3_close(db_);
    // Clearing the handle makes a later call, such as the destructor's, do nothing.
    db_ = nullptr;
  }
}

SQLite3Connection::Transaction::Transaction(SQLite3Connection* connection) : connection_(connection) {
  // IMMEDIATE takes the write lock at once, so a locked database is met, and retried, here rather
  // than at a later write.
  connection_->run_statement("BEGIN IMMEDIATE TRANSACTION");
}

SQLite3Connection::Transaction::~Transaction() { connection_->run_statement("COMMIT"); }

}  // namespace db
