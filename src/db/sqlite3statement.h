#ifndef KESTREL_DB_SQLITE3STATEMENT_H
#define KESTREL_DB_SQLITE3STATEMENT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct sqlite3_stmt;

namespace db {

class SQLite3Connection;

// A prepared SQL statement. Parameter positions count from 1, columns from 0.
// Values are always bound as parameters, never written into the SQL text.
// Every failure ends the program through db::Error.
class SQLStatement {
 public:
  virtual ~SQLStatement() = default;
  // Runs to the next row: true while a row is ready, false once done.
  virtual bool step() = 0;
  // True before the first row and after the step that finished the statement.
  virtual bool empty() const = 0;
  virtual bool is_null(int column) const = 0;
  virtual std::size_t get_number_of_columns() const = 0;
  virtual std::string get_name_of_column(std::size_t i) const = 0;
  virtual SQLStatement& bind(std::size_t index, int value) = 0;
  virtual SQLStatement& bind(std::size_t index, unsigned int value) = 0;  // bit for bit as signed 32-bit
  virtual SQLStatement& bind(std::size_t index, long long value) = 0;
  virtual SQLStatement& bind(std::size_t index, unsigned long long value) = 0;  // bit for bit as signed 64-bit
  virtual SQLStatement& bind(std::size_t index, double value) = 0;
  virtual SQLStatement& bind(std::size_t index, const std::string& value) = 0;
  virtual SQLStatement& bind(std::size_t index, const char* begin, const char* end) = 0;  // as a BLOB
  virtual SQLStatement& bind(std::size_t index, const unsigned char* begin, const unsigned char* end) = 0;
  virtual SQLStatement& bind_NULL(std::size_t index) = 0;
  // Rewinds for another run; bound values stay bound.
  virtual SQLStatement& reset() = 0;
  virtual std::string get_sql() const = 0;
  virtual int get_column_int(int column) const = 0;
  virtual std::int64_t get_column_int64(int column) const = 0;
  virtual double get_column_double(int column) const = 0;
  // Text up to its first NUL byte; "" for a NULL value.
  virtual std::string get_column_string(int column) const = 0;
  // First byte of the text; '\0' for an empty text or a NULL value.
  virtual char get_column_char(int column) const = 0;
  virtual std::vector<unsigned char> get_column_blob(int column) const = 0;

  // NUL-terminated characters, bound as text.
  SQLStatement& bind(std::size_t index, const char* value) { return bind(index, std::string(value)); }
  template <typename T>
  T get_column(int column) const;
};

template <>
inline int SQLStatement::get_column<int>(int column) const { return get_column_int(column); }
template <>
inline long long SQLStatement::get_column<long long>(int column) const { return get_column_int64(column); }
template <>
inline double SQLStatement::get_column<double>(int column) const { return get_column_double(column); }
template <>
inline std::string SQLStatement::get_column<std::string>(int column) const { return get_column_string(column); }
template <>
inline char SQLStatement::get_column<char>(int column) const { return get_column_char(column); }
template <>
inline std::vector<unsigned char> SQLStatement::get_column<std::vector<unsigned char>>(int column) const {
  return get_column_blob(column);
}

// SQLite implementation. Prepared by (and referring to) one SQLite3Connection,
// which must outlive it; finalised when destroyed.
class SQLite3Statement : public SQLStatement {
 public:
  SQLite3Statement(SQLite3Connection* connection, const std::string& sql);
  ~SQLite3Statement() override;
  SQLite3Statement(const SQLite3Statement&) = delete;
  SQLite3Statement& operator=(const SQLite3Statement&) = delete;

  using SQLStatement::bind;
  bool step() override;
  bool empty() const override { return !have_row_; }
  bool is_null(int column) const override;
  std::size_t get_number_of_columns() const override;
  std::string get_name_of_column(std::size_t i) const override;
  SQLite3Statement& bind(std::size_t index, int value) override;
  SQLite3Statement& bind(std::size_t index, unsigned int value) override;
  SQLite3Statement& bind(std::size_t index, long long value) override;
  SQLite3Statement& bind(std::size_t index, unsigned long long value) override;
  SQLite3Statement& bind(std::size_t index, double value) override;
  SQLite3Statement& bind(std::size_t index, const std::string& value) override;
  SQLite3Statement& bind(std::size_t index, const char* begin, const char* end) override;
  SQLite3Statement& bind(std::size_t index, const unsigned char* begin, const unsigned char* end) override;
  SQLite3Statement& bind_NULL(std::size_t index) override;
  SQLite3Statement& reset() override;
  std::string get_sql() const override;
  int get_column_int(int column) const override;
  std::int64_t get_column_int64(int column) const override;
  double get_column_double(int column) const override;
  std::string get_column_string(int column) const override;
  char get_column_char(int column) const override;
  std::vector<unsigned char> get_column_blob(int column) const override;

  int get_column_count() const;

 private:
  // Ends the program with the bind error of parameter `index` unless result is 0.
  SQLite3Statement& check_bind(int result, std::size_t index);

  sqlite3_stmt* statement_;
  SQLite3Connection* connection_;
  bool have_row_ = false;
};

}  // namespace db

#endif
