#include "output/setrecord.h"

#include <fcntl.h>

#include <cerrno>

#include "output/unfinished.h"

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

std::string textOf(const std::vector<SetRecord::Entry>& entries) {
  std::string text;
  for (const SetRecord::Entry& entry : entries) {
    const bool path = entry.earlier != SetRecord::kNoEarlier && entry.earlier != SetRecord::kInMemory;
    text += escaped(entry.table) + "\t" + (path ? escaped(entry.earlier) : entry.earlier) + "\n";
  }
  return text;
}

}  // namespace

int SetRecord::write(const std::vector<Entry>& entries, const std::string& first,
                     const std::vector<TemporaryDirectory>& places, bool tableInMemory) {
  const std::string text = textOf(entries);
  if (directory_.valid()) return writeIn(text, first);
  for (const TemporaryDirectory& place : places) {
    UniqueFd dir(openRetry(place.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int error = dir.valid() ? 0 : errno;
    if (error == 0 && !tableInMemory && onMemoryFileSystem(dir.get())) error = ENOSPC;
    if (error == 0) {
      directory_ = std::move(dir);
      directoryPath_ = place.path;
      error = writeIn(text, first);
      if (error == 0) return 0;
      directory_.reset();
    }
    if (!placeDeclines(error)) return error;
  }
  return 0;
}

// Made under a fresh name, written and written out with its directory;
// then the record before it, where there is one, is removed.
int SetRecord::writeIn(const std::string& text, const std::string& first) {
  NamedTemporary made;
  int error = makeNamedTemporary(directory_.get(), 0600, first, kSetEnd, made);
  if (error != 0) return error;
  // No temporary: nothing that ends the run removes it.
  releaseTemporary(made.entry);
  error = writeFully(made.file.get(), text.data(), text.size());
  if (error == 0) error = syncData(made.file.get());
  if (error == 0) error = syncDirectory(directory_.get());
  if (error != 0) {
    (void)unlinkIn(directory_.get(), made.name.c_str());
    return error;
  }
  if (!name_.empty()) earlier_.push_back(name_);
  name_ = made.name;
  // One that stays is true still (where it lists an earlier file that is
  // gone, its table is as it was); remove() tries it again.
  if (!earlier_.empty() && unlinkIn(directory_.get(), earlier_.back().c_str()) == 0) earlier_.pop_back();
  return 0;
}

std::string SetRecord::path() const {
  if (!earlier_.empty()) return directoryPath_ + "/" + earlier_.back();
  return name_.empty() ? std::string() : directoryPath_ + "/" + name_;
}

int SetRecord::remove() {
  while (!earlier_.empty()) {
    const int error = unlinkIn(directory_.get(), earlier_.back().c_str());
    if (error != 0) return error;
    earlier_.pop_back();
  }
  if (name_.empty()) return 0;
  const int error = unlinkIn(directory_.get(), name_.c_str());
  if (error != 0) return error;
  name_.clear();
  return syncDirectory(directory_.get());
}
