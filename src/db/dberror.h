#ifndef KESTREL_DB_DBERROR_H
#define KESTREL_DB_DBERROR_H

#include <exception>
#include <string>

namespace db {

// Failure reported by SQLite through the database layer. Like the program's
// fatal-error type, constructing one writes "Error : " + description() and two
// line ends to standard error and ends the process (once, whatever the thread);
// it is never thrown or caught. Not the program-wide ::Error.
class Error : public std::exception {
 public:
  // source: the operation that failed; dbFile: the database file name;
  // code: the SQLite result code; sql: the statement text or "(unknown)".
  [[noreturn]] Error(const std::string& source, const std::string& dbFile, int code, const std::string& sql);
  ~Error() noexcept override = default;
  const char* what() const noexcept override { return "db::Error"; }

  // The code's text, then " (using BGEN index file '" + dbFile + "')!".
  std::string description() const;

 private:
  std::string source_;
  std::string dbFile_;
  int code_;
  std::string sql_;
};

class TransactionError : public Error {
 public:
  using Error::Error;
  ~TransactionError() noexcept override = default;
  const char* what() const noexcept override { return "db::TransactionError"; }
};

class StatementStepError : public Error {
 public:
  using Error::Error;
};

// A value could not be bound; parameter is the 1-based position in digits.
class ValueBindError : public Error {
 public:
  [[noreturn]] ValueBindError(const std::string& source, const std::string& dbFile, int code,
                              const std::string& parameter);
  ~ValueBindError() noexcept override = default;
  const char* what() const noexcept override { return "db::ValueBindError"; }

 private:
  std::string parameter_;
};

// Text of an SQLite result code ("" for codes the layer does not name).
std::string describe_result_code(int code);

}  // namespace db

#endif
