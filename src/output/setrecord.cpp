#include "output/setrecord.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "fileio/filemessages.h"
#include "output/recordtext.h"
#include "output/unfinished.h"

int SetRecord::write(const std::vector<Entry>& entries, const std::string& first,
                     const std::vector<TemporaryDirectory>& places, bool tableInMemory, bool needed) {
  text_ = recordText(entries);
  first_ = first;
  if (directory_.valid()) return writeIn(text_, first_);
  int declined = 0;
  for (const TemporaryDirectory& place : places) {
    UniqueFd dir(openRetry(place.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int error = dir.valid() ? 0 : errno;
    if (error == 0 && !tableInMemory && onMemoryFileSystem(dir.get())) error = ENOSPC;
    if (error == 0) {
      directory_ = std::move(dir);
      directoryPath_ = place.path;
      error = writeIn(text_, first_);
      if (error == 0) return 0;
      // A record that stays there keeps the place: it must be removed.
      if (!others_.empty()) return error;
      directory_.reset();
    }
    if (!placeDeclines(error)) return error;
    if (declined == 0) declined = error;
  }
  return needed ? declined : 0;
}

// Made under its part's name, written and written out, then given its own
// name and its directory written out; then the record before it, where
// there is one, is removed.
int SetRecord::writeIn(const std::string& text, const std::string& first) {
  NamedTemporary made;
  int error = makeNamedTemporary(directory_.get(), 0600, first, kSetPartEnd, made);
  if (error != 0) return error;
  error = writeFully(made.file.get(), text.data(), text.size());
  if (error == 0) error = syncData(made.file.get());
  std::string named;
  if (error == 0) error = renameToWritersName(directory_.get(), made.name, made.stem, first, kSetEnd, named);
  releaseTemporary(made.entry);
  if (error != 0) {
    removeFailed(made.name, false);
    return error;
  }
  // Whole under its name, which may not be on disk yet: the set cannot rely
  // on it.
  error = syncDirectory(directory_.get());
  if (error != 0) {
    removeFailed(named, true);
    return error;
  }
  if (!name_.empty()) others_.push_back(name_);
  name_ = named;
  if (others_.empty()) return 0;
  // One that stays lists, for the table copied instead, an earlier file
  // that is gone, not the aside it is copied from: the set stops before the
  // copy (and remove() tries it again). The README's rule applies every
  // record left before it deletes anything, so that one that a power cut
  // brings back misleads it in no order.
  error = unlinkIn(directory_.get(), others_.back().c_str());
  if (error == 0) others_.pop_back();
  return error;
}

void SetRecord::removeFailed(const std::string& name, bool record) {
  const int kept = unlinkIn(directory_.get(), name.c_str());
  if (kept == 0) return;
  if (record) {
    others_.push_back(name);
  } else {
    notes_.push_back(leftToDeleteNote(directoryPath_ + "/" + name, kept));
  }
}

std::vector<std::string> SetRecord::paths() const {
  std::vector<std::string> left;
  for (const std::string& name : others_) left.push_back(directoryPath_ + "/" + name);
  if (!name_.empty()) left.push_back(directoryPath_ + "/" + name_);
  return left;
}

int SetRecord::remove(bool evenIfOneStays) {
  int error = 0;
  bool removed = false;
  for (auto it = others_.begin(); it != others_.end();) {
    const int kept = unlinkIn(directory_.get(), it->c_str());
    if (kept == 0) {
      it = others_.erase(it);
      removed = true;
      continue;
    }
    if (error == 0) error = kept;
    ++it;
  }
  if (!name_.empty() && (error == 0 || evenIfOneStays)) {
    const int kept = unlinkIn(directory_.get(), name_.c_str());
    if (kept == 0) {
      name_.clear();
      removed = true;
    } else if (error == 0) {
      error = kept;
    }
  }
  if (!removed) return error;
  const int unsynced = syncDirectory(directory_.get());
  return error != 0 ? error : unsynced;
}

int SetRecord::writeAgain() { return writeIn(text_, first_); }

std::vector<std::string> SetRecord::takeNotes() { return std::exchange(notes_, {}); }
