/*
 * Wraps one prepared sqlite3_stmt per SQLite3Statement. The connection prepares it in the
 * constructor and finalises it in the destructor. step runs it through the connection and records
 * in have_row_ whether a row is current, so empty() follows the last step. Every bind passes its
 * result through check_bind, which turns a nonzero code into a fatal ValueBindError. The column
 * getters read the current row using SQLite's own type conversions.
 */
#include "db/sqlite3statement.h"

#include <sqlite3.h>

#include "db/dberror.h"
#include "db/sqlite3connection.h"

namespace db {

SQLite3Statement::SQLite3Statement(SQLite3Connection* connection, const std::string& sql)
    : statement_(connection->prepare_sql(sql)), connection_(connection) {}

SQLite3Statement::~SQLite3Statement() { connection_->finalise_statement(statement_); }

bool SQLite3Statement::step() {
  have_row_ = connection_->step_statement(statement_);
  return have_row_;
}

bool SQLite3Statement::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::size_t SQLite3Statement::get_number_of_columns() const {
  return static_cast<std::size_t>(sqlite3_column_count(statement_));
}

int SQLite3Statement::get_column_count() const { return sqlite3_column_count(statement_); }

std::string SQLite3Statement::get_name_of_column(std::size_t i) const {
  const char* name = sqlite3_column_name(statement_, static_cast<int>(i));
  // sqlite3_column_name gives null for a column out of range or when memory runs out, and that
  // becomes "".
  return name != nullptr ? name : "";
}

SQLite3Statement& SQLite3Statement::check_bind(int result, std::size_t index) {
  if (result != SQLITE_OK) {
    // Example: position 0, or one past the last parameter, yields code 25, reported as "2nd
    // parameter to sqlite3_bind out of range".
    ValueBindError("SQLite3Statement::bind()", connection_->get_spec(), result, std::to_string(index));
  }
  return *this;
}

SQLite3Statement& SQLite3Statement::bind(std::size_t index, int value) {
  return check_bind(sqlite3_bind_int(statement_, static_cast<int>(index), value), index);
}

SQLite3Statement& SQLite3Statement::bind(std::size_t index, unsigned int value) {
  // The cast keeps the bits, so 4294967295 is stored as -1. The 64-bit overload below does the
  // same for 18446744073709551615.
  return check_bind(sqlite3_bind_int(statement_, static_cast<int>(index), static_cast<int>(value)), index);
}

SQLite3Statement& SQLite3Statement::bind(std::size_t index, long long value) {
  return check_bind(sqlite3_bind_int64(statement_, static_cast<int>(index), value), index);
}

SQLite3Statement& SQLite3Statement::bind(std::size_t index, unsigned long long value) {
  return check_bind(sqlite3_bind_int64(statement_, static_cast<int>(index), static_cast<sqlite3_int64>(value)),
                    index);
}

SQLite3Statement& SQLite3Statement::bind(std::size_t index, double value) {
  return check_bind(sqlite3_bind_double(statement_, static_cast<int>(index), value), index);
}

SQLite3Statement& SQLite3Statement::bind(std::size_t index, const std::string& value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so value may be destroyed
  // afterwards. The explicit size keeps any embedded NUL bytes.
  return check_bind(sqlite3_bind_text64(statement_, static_cast<int>(index), value.data(), value.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8),
                    index);
}

SQLite3Statement& SQLite3Statement::bind(std::size_t index, const char* begin, const char* end) {
  // A null begin binds SQL NULL instead of a BLOB. A non-null begin equal to end binds an empty
  // BLOB.
  return check_bind(sqlite3_bind_blob64(statement_, static_cast<int>(index), begin,
                                        static_cast<sqlite3_uint64>(end - begin), SQLITE_TRANSIENT),
                    index);
}

SQLite3Statement& SQLite3Statement::bind(std::size_t index, const unsigned char* begin, const unsigned char* end) {
  return check_bind(sqlite3_bind_blob64(statement_, static_cast<int>(index), begin,
                                        static_cast<sqlite3_uint64>(end - begin), SQLITE_TRANSIENT),
                    index);
}

SQLite3Statement& SQLite3Statement::bind_NULL(std::size_t index) {
  return check_bind(sqlite3_bind_null(statement_, static_cast<int>(index)), index);
}

SQLite3Statement& SQLite3Statement::reset() {
  // sqlite3_reset leaves bindings in place, so a rerun needs only the changed values rebound.
  const int result = sqlite3_reset(statement_);
  if (result != SQLITE_OK) Error("SQLite3Statement::reset()", connection_->get_spec(), result, "(unknown)");
  return *this;
}

std::string SQLite3Statement::get_sql() const {
  const char* sql = sqlite3_sql(statement_);
  return sql != nullptr ? sql : "";
}

int SQLite3Statement::get_column_int(int column) const { return sqlite3_column_int(statement_, column); }

std::int64_t SQLite3Statement::get_column_int64(int column) const { return sqlite3_column_int64(statement_, column); }

double SQLite3Statement::get_column_double(int column) const { return sqlite3_column_double(statement_, column); }

std::string SQLite3Statement::get_column_string(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  // The std::string is built from a C string, so it stops at the first NUL in the value.
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

char SQLite3Statement::get_column_char(int column) const {
  const unsigned char* text = sqlite3_column_text(statement_, column);
  // An empty text comes back as a pointer to a NUL, so text[0] is '\0' then too.
  return text != nullptr ? static_cast<char>(text[0]) : '\0';
}

std::vector<unsigned char> SQLite3Statement::get_column_blob(int column) const {
  // The pointer is fetched before the size, the order SQLite needs for the byte count to describe
  // those bytes. A zero-length BLOB comes back as null and gives an empty vector.
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  if (bytes == nullptr || size <= 0) return {};
  return std::vector<unsigned char>(bytes, bytes + size);
}

}  // namespace db
