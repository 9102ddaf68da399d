/*
 * Turns SQLite result codes into text and ends the process on database failures. Constructing a
 * db::Error, or any subclass, builds a message from describe_result_code and the database file
 * name. It hands that message to the program-wide ::Error, which writes it and exits, so none of
 * these objects is ever finished or thrown.
 */
#include "db/dberror.h"

#include <cstdlib>

#include "fatal.h"

namespace db {

std::string describe_result_code(int code) {
  // Indexed by result code: position 0 is SQLITE_OK and has no text, and positions 1 to 26 follow
  // the primary codes in order, so code 5 gives "The database file is locked".
  static const char* const kTexts[] = {"",
                                       "SQL error or missing database",
                                       "Internal logic error in SQLite",
                                       "Access permission denied",
                                       "Callback routine requested an abort",
                                       "The database file is locked",
                                       "A table in the database is locked",
                                       "A malloc() failed",
                                       "Attempt to write a readonly database",
                                       "Operation terminated by sqlite3_interrupt()",
                                       "Some kind of disk I/O error occurred",
                                       "The database disk image is malformed",
                                       "NOT USED. Table or record not found",
                                       "Insertion failed because database is full",
                                       "Unable to open the database file",
                                       "Database lock protocol error",
                                       "Database is empty",
                                       "The database schema changed",
                                       "String or BLOB exceeds size limit",
                                       "Abort due to constraint violation",
                                       "Data type mismatch",
                                       "Library used incorrectly",
                                       "Uses OS features not supported on host",
                                       "Authorization denied",
                                       "Auxiliary database format error",
                                       "2nd parameter to sqlite3_bind out of range",
                                       "File opened that is not a database file"};
  // Any code outside the table other than the two step results, such as 27 or an extended code
  // above 255, falls through to "".
  if (code >= 0 && code < static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]))) return kTexts[code];
  if (code == 100) return "sqlite3_step() has another row ready";
  if (code == 101) return "sqlite3_step() has finished executing";
  return "";
}

Error::Error(const std::string& source, const std::string& dbFile, int code, const std::string& sql)
    : source_(source), dbFile_(dbFile), code_(code), sql_(sql) {
  ::Error{description()};
  // The leading :: picks the program-wide fatal error, not this class. Its constructor ends the
  // process, so control never gets here, and the abort only keeps this [[noreturn]] constructor
  // from returning.
  std::abort();  // never reached
}

std::string Error::description() const {
  // Example: code 14 on file a.db gives "Unable to open the database file (using BGEN index file
  // 'a.db')!". An unnamed code leaves only the part starting with the space.
  return describe_result_code(code_) + " (using BGEN index file '" + dbFile_ + "')!";
}

ValueBindError::ValueBindError(const std::string& source, const std::string& dbFile, int code,
                               const std::string& parameter)
    : Error(source, dbFile, code, "(unknown)"), parameter_(parameter) {
  // The base constructor in the initialiser list already ends the process, so this body never
  // runs.
  std::abort();  // never reached
}

}  // namespace db
