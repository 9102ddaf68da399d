#ifndef KESTREL_RECORDTEXT_H
#define KESTREL_RECORDTEXT_H

#include <string>
#include <vector>

// The text of a set's record (setrecord.h), as the writer writes it and the
// start-up check reads it back (recordsleft.h): one line per table,
//   <the table's full path> TAB <where its earlier contents are>
// where is the full path of its ".earlier" file, or "none" (the table is
// new: it had no earlier file), or "memory" (held in memory only: they
// cannot be put back). A backslash, tab or newline in a path is written
// "\\", "\t", "\n"; every line ends in a newline.

struct RecordLine {
  std::string table;    // full path
  std::string earlier;  // full path, kRecordNoEarlier or kRecordInMemory
};
inline constexpr const char* kRecordNoEarlier = "none";
inline constexpr const char* kRecordInMemory = "memory";

std::string recordText(const std::vector<RecordLine>& lines);

// The lines of text, paths unescaped; false where text is not of that form
// (a line without its tab or its newline, an escape the writer never
// writes, an empty path).
bool readRecordText(const std::string& text, std::vector<RecordLine>& lines);

#endif
