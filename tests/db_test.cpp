/*
 * Exercises the database layer against SQLite index files, using fixtures from the test data
 * directory and a fresh TempDir per test. Death tests check that failures at open, prepare, step
 * and bind each end the process with kFatalExitStatus and a message naming the index file. One
 * test binds every supported value type into a table, reads it back with the typed column getters,
 * and checks how step, reset and empty() interact. Others check that leaving a transaction's scope
 * commits it, and what the busy and trace callbacks return and print.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/dberror.h"
#include "db/sqlite3connection.h"
#include "fatal.h"
#include "support/fatal_regex.h"
#include "support/sqlite_fixture.h"

namespace {

using testsupport::fatalRegex;
using testsupport::TempDir;

// The trailing slash lets a fixture file name be appended directly, as in kDir + "notadb.bgi".
const std::string kDir = std::string(KESTREL_TEST_DATA_DIR) + "/bgen/";

// Every database error ends with the index file in quotes and "!", so callers only pass the text;
// fatalRegex turns the whole expected line into the pattern EXPECT_EXIT matches.
std::string dbMessage(const std::string& text, const std::string& file) {
  return fatalRegex(text + " (using BGEN index file '" + file + "')!");
}

TEST(DbDeathTest, OpenPrepareAndBindFailures) {
  const TempDir dir;
  const std::string absent = dir.file("absent.bgi");
  // The file does not exist, so opening read-only fails at open, before any statement is prepared.
  EXPECT_EXIT(db::Connection::create(absent, "r"), testing::ExitedWithCode(kFatalExitStatus),
              dbMessage("Unable to open the database file", absent));
  // Mode "w" fails too, with the library's misuse message, even though the directory exists.
  EXPECT_EXIT(db::Connection::create(dir.file("mode.bgi"), "w"), testing::ExitedWithCode(kFatalExitStatus),
              dbMessage("Library used incorrectly", dir.file("mode.bgi")));
  // Not a database: the open succeeds, the first statement fails.
  const std::string notDb = kDir + "notadb.bgi";
  // create() returns a connection pointer, so the prepare can be chained in the same expression
  // inside the death-test child.
  EXPECT_EXIT(db::Connection::create(notDb, "r")->get_statement("SELECT * FROM sqlite_master"),
              testing::ExitedWithCode(kFatalExitStatus), dbMessage("File opened that is not a database file", notDb));
  const std::string index = kDir + "f_v12_b8.bgen.bgi";
  // The index is a valid database, so this failure comes from preparing a query on a table it
  // lacks.
  EXPECT_EXIT(db::Connection::create(index, "r")->get_statement("SELECT * FROM Missing"),
              testing::ExitedWithCode(kFatalExitStatus), dbMessage("SQL error or missing database", index));
  // Read-only: a write fails when stepped.
  EXPECT_EXIT(db::Connection::create(index, "r")->run_statement("CREATE TABLE x (i INT)"),
              testing::ExitedWithCode(kFatalExitStatus), dbMessage("Attempt to write a readonly database", index));
  // "SELECT ?" has one parameter and positions are 1-based: 0 is below the range and 2 above it,
  // and both give the same range message.
  for (std::size_t position : {std::size_t{0}, std::size_t{2}}) {
    EXPECT_EXIT(
        {
          auto connection = db::Connection::create(index, "r");
          connection->get_statement("SELECT ?")->bind(position, 1);
        },
        testing::ExitedWithCode(kFatalExitStatus), dbMessage("2nd parameter to sqlite3_bind out of range", index));
  }
  // A code the layer does not name leaves two blanks after the colon.
  EXPECT_EXIT(db::Error("s", "f.bgi", 999, "(unknown)"), testing::ExitedWithCode(kFatalExitStatus),
              "^Error :  \\(using BGEN index file 'f\\.bgi'\\)!\n\n$");
}

// Round-trips each bind overload through a fresh read-write file, then checks the cursor rules:
// empty() holds before the first row and after the last, and reset restarts a query.
TEST(DbTest, BindStepResetAndColumns) {
  const TempDir dir;
  const std::string path = dir.file("values.bgi");
  auto connection = db::Connection::create(path, "rw");
  // Nine columns, one for each bind call below, so the position passed to bind equals the 1-based
  // column number.
  connection->run_statement("CREATE TABLE t (i INT, u INT, l INT, ul INT, d REAL, s TEXT, b BLOB, c BLOB, n INT)");
  auto insert = connection->get_statement("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  EXPECT_TRUE(insert->empty());
  // The text holds a quote and SQL keywords; reading it back unchanged shows it travelled as a
  // bound value.
  const std::string chars = "x'); DROP TABLE t; --";
  // The BLOB covers a zero byte and the top byte value, so neither is cut off nor changed on the
  // way through.
  const unsigned char bytes[] = {0, 1, 255};
  // Each bind returns the statement, so the calls chain; the unsigned maxima check how values
  // above the signed range are stored.
  insert->bind(1, -7)
      .bind(2, 4294967295u)
      .bind(3, -9000000000LL)
      .bind(4, 18446744073709551615ULL)
      .bind(5, 2.5)
      .bind(6, chars)
      .bind(7, chars.data(), chars.data() + chars.size())
      .bind(8, bytes, bytes + 3)
      .bind_NULL(9);
  EXPECT_FALSE(insert->step());  // an INSERT yields no row
  // A step that yields no row leaves the statement empty, just as before it was stepped.
  EXPECT_TRUE(insert->empty());
  // The table is new, so the first inserted row gets rowid 1.
  EXPECT_EQ(connection->get_last_insert_row_id(), 1);
  // Again after a reset, with two values rebound and the rest kept.
  insert->reset().bind(6, "").bind(8, bytes, bytes).step();

  // ORDER BY rowid makes row 1 the first insert and row 2 the one made after the reset.
  auto select = connection->get_statement("SELECT i, u, l, ul, d, s, b, c, n FROM t ORDER BY rowid");
  EXPECT_EQ(select->get_sql(), "SELECT i, u, l, ul, d, s, b, c, n FROM t ORDER BY rowid");
  EXPECT_EQ(select->get_number_of_columns(), 9u);
  // Column indexes here are 0-based, unlike the bind positions: index 5 is s, bound at position 6.
  EXPECT_EQ(select->get_name_of_column(5), "s");
  EXPECT_TRUE(select->empty());
  ASSERT_TRUE(select->step());
  EXPECT_FALSE(select->empty());
  EXPECT_EQ(select->get_column<int>(0), -7);
  EXPECT_EQ(select->get_column<int>(1), -1);  // 2^32 - 1 stored bit for bit
  EXPECT_EQ(select->get_column<long long>(2), -9000000000LL);
  // 18446744073709551615 is 2^64 - 1; read back as a signed 64-bit value the same bits give -1.
  EXPECT_EQ(select->get_column<long long>(3), -1);
  EXPECT_EQ(select->get_column<double>(4), 2.5);
  EXPECT_EQ(select->get_column<std::string>(5), chars);  // bound, never spliced into the SQL
  // The char range bound at position 7 is read back as its bytes, one element per character.
  EXPECT_EQ(select->get_column<std::vector<unsigned char>>(6), std::vector<unsigned char>(chars.begin(), chars.end()));
  EXPECT_EQ(select->get_column<std::vector<unsigned char>>(7), (std::vector<unsigned char>{0, 1, 255}));
  EXPECT_TRUE(select->is_null(8));
  EXPECT_FALSE(select->is_null(0));
  // get_column<char> yields the first character of the text, here the 'x' that starts chars.
  EXPECT_EQ(select->get_column<char>(5), 'x');
  ASSERT_TRUE(select->step());
  // Row 2 has the empty text rebound at position 6, so the first character comes back as '\0'.
  EXPECT_EQ(select->get_column<char>(5), '\0');  // empty text
  EXPECT_TRUE(select->get_column<std::vector<unsigned char>>(7).empty());  // zero-length BLOB
  // Only two rows were inserted, so a third step returns false and the statement is empty again.
  EXPECT_FALSE(select->step());
  EXPECT_TRUE(select->empty());
  // After the last row, reset runs the query again.
  select->reset();
  EXPECT_TRUE(select->step());
  EXPECT_EQ(select->get_column<int>(0), -7);
}

// Checks that ending a transaction's scope leaves its insert in the file, and that closing the
// connection finalises a statement it still holds.
TEST(DbTest, TransactionCommitsAndCloseFinalises) {
  const TempDir dir;
  const std::string path = dir.file("transaction.bgi");
  {
    auto connection = db::Connection::create(path, "rw");
    connection->run_statement("CREATE TABLE t (i INT)");
    {
      // The transaction lives only until the closing brace, so the insert below is inside it.
      auto transaction = connection->open_transaction(1.0);
      // A temporary statement is prepared, bound and stepped in one expression; it is gone before
      // the transaction ends.
      connection->get_statement("INSERT INTO t VALUES (?)")->bind(1, 42).step();
    }
    // A statement still prepared when the connection closes is finalised by
    // it (the address sanitizer's leak check sees the difference).
    auto* sqlite = dynamic_cast<db::SQLite3Connection*>(connection.get());
    // ASSERT stops the test here, so the dereference below never meets a null pointer.
    ASSERT_NE(sqlite, nullptr);
    sqlite->prepare_sql("SELECT i FROM t");
  }
  // queryText opens the file again after the connection is destroyed, so "42" shows the committed
  // row reached the file.
  EXPECT_EQ(testsupport::queryText(path, "SELECT i FROM t"), "42");
}

TEST(DbTest, Callbacks) {
  // The busy callback returns 1 for counts 0 through 10 and 0 from 11 onward, so a lock is waited
  // on for at most eleven calls.
  EXPECT_EQ(db::sqlite3_busy_callback(nullptr, 0), 1);
  EXPECT_EQ(db::sqlite3_busy_callback(nullptr, 10), 1);
  EXPECT_EQ(db::sqlite3_busy_callback(nullptr, 11), 0);
  // The trace callback writes to standard error; capturing it lets the exact line be compared,
  // quotes and full stop included.
  testing::internal::CaptureStderr();
  db::sqlite3_trace_callback(nullptr, "SELECT 1");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SQLite3 trace: SQL = \"SELECT 1\".\n");
}

}  // namespace
