#ifndef KESTREL_TESTS_SUPPORT_SQLITE_FIXTURE_H
#define KESTREL_TESTS_SUPPORT_SQLITE_FIXTURE_H

// Writes small SQLite databases for tests straight through the SQLite C
// API, independent of the program's database layer.

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Creates (replacing) the database at path and runs the SQL script on it.
inline void writeDatabase(const std::string& path, const std::string& script) {
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int result = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(result, SQLITE_OK) << (message != nullptr ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// The first column of the first row of a query, as text ("" without a row).
inline std::string queryText(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  std::string text;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(statement, 0);
    if (value != nullptr) text = reinterpret_cast<const char*>(value);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return text;
}

}  // namespace testsupport

#endif
