#ifndef KESTREL_DB_SQLITE3CONNECTION_H
#define KESTREL_DB_SQLITE3CONNECTION_H

#include <cstdint>
#include <memory>
#include <string>

#include "db/sqlite3statement.h"

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// Begun when built, committed when destroyed; no rollback.
class Transaction {
 public:
  virtual ~Transaction() = default;
};

// An open database. Statements and transactions it hands out refer to it and
// must be destroyed before it.
class Connection {
 public:
  using UniquePtr = std::unique_ptr<Connection>;
  using StatementPtr = std::unique_ptr<SQLStatement>;
  using TransactionPtr = std::unique_ptr<Transaction>;

  // Opens an SQLite database; mode "r" read-only, "rw" read-write (created if
  // absent); any other mode is refused by SQLite ("Library used incorrectly").
  static UniquePtr create(const std::string& filename, const std::string& mode);

  virtual ~Connection() = default;
  virtual StatementPtr get_statement(const std::string& sql) = 0;
  // Prepares, steps once and discards a statement that yields no rows.
  virtual void run_statement(const std::string& sql);
  virtual std::string get_spec() const = 0;
  virtual std::int64_t get_last_insert_row_id() const = 0;
  virtual TransactionPtr open_transaction(double timeout_seconds) = 0;
};

// Retries a locked database right away, at most ten times.
int sqlite3_busy_callback(void* data, int count);
// Writes SQLite3 trace: SQL = "<sql>". and a line end to standard error.
void sqlite3_trace_callback(void* data, const char* sql);

// The SQLite connection. Opened by the constructor; closed by the destructor,
// which first finalises any statement still prepared on it.
class SQLite3Connection : public Connection {
 public:
  class Transaction : public db::Transaction {
   public:
    explicit Transaction(SQLite3Connection* connection);
    ~Transaction() override;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    SQLite3Connection* connection_;
  };

  SQLite3Connection(const std::string& filename, bool create, const std::string& mode);
  ~SQLite3Connection() override;
  SQLite3Connection(const SQLite3Connection&) = delete;
  SQLite3Connection& operator=(const SQLite3Connection&) = delete;

  StatementPtr get_statement(const std::string& sql) override;
  std::string get_spec() const override { return spec_; }
  std::int64_t get_last_insert_row_id() const override;
  TransactionPtr open_transaction(double timeout_seconds) override;

  sqlite3_stmt* prepare_sql(const std::string& sql) const;
  // True when a row is ready, false when the statement is done.
  bool step_statement(sqlite3_stmt* statement);
  void finalise_statement(sqlite3_stmt* statement);
  void finalise_prepared_statements();
  void close_db_connection_if_necessary();

 private:
  void open_db_connection(const std::string& filename, bool create, const std::string& mode);

  std::string spec_;
  sqlite3* db_ = nullptr;
  bool managed_ = true;
};

}  // namespace db

#endif
