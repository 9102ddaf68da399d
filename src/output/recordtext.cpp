/*
 * Turns a set's record lines into text and reads them back. Each line holds the table's path, a
 * tab, and either the earlier file's path or one of two markers. recordText escapes both paths but
 * writes markers verbatim. readRecordText splits on newlines and the first tab, unescapes the
 * fields, and rejects the whole text at the first malformed line.
 */
#include "output/recordtext.h"

#include <utility>

namespace {

// A path as the record writes it: backslash, tab and newline escaped.
std::string escaped(const std::string& path) {
  std::string text;
  for (const char c : path) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// The path a field of a line stands for; false for an escape the writer
// never writes or an empty field.
bool unescaped(const std::string& field, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      path += field[i];
      continue;
    }
    // A backslash at the very end of a field has nothing to escape, so the field is rejected.
    if (++i == field.size()) return false;
    const char c = field[i];
    if (c != '\\' && c != 't' && c != 'n') return false;
    path += c == 't' ? '\t' : c == 'n' ? '\n' : '\\';
  }
  return !path.empty();
}

// The two markers are written and read unchanged; any other value is treated as an escaped path.
bool isPath(const std::string& earlier) { return earlier != kRecordNoEarlier && earlier != kRecordInMemory; }

}  // namespace

std::string recordText(const std::vector<RecordLine>& lines) {
  std::string text;
  for (const RecordLine& line : lines)
    text += escaped(line.table) + "\t" + (isPath(line.earlier) ? escaped(line.earlier) : line.earlier) + "\n";
  return text;
}

bool readRecordText(const std::string& text, std::vector<RecordLine>& lines) {
  lines.clear();
  std::size_t start = 0;
  // Empty text yields no lines and succeeds. Trailing text with no final newline fails.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    // Tabs inside the table path are escaped, so the first raw tab is always the separator.
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) return false;
    RecordLine read;
    const std::string where = line.substr(tab + 1);
    if (!unescaped(line.substr(0, tab), read.table)) return false;
    if (isPath(where)) {
      if (!unescaped(where, read.earlier)) return false;
    } else {
      read.earlier = where;
    }
    lines.push_back(std::move(read));
  }
  return true;
}
