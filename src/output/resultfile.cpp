#include "output/resultfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include "fatal.h"
#include "fileio/filemessages.h"
#include "output/earliercontents.h"
#include "output/givendescriptors.h"
#include "output/outputtarget.h"
#include "output/replacement.h"
#include "output/roomreservation.h"
#include "output/unfinished.h"

ResultFile::ResultFile(const std::string& name, ResultSet& set) : name_(name), set_(set), out_(&buf_) {
  installSignalHandlers();
  OutputTarget target;
  int error = openTarget(name, target);
  if (error == kOwnTemporary) Error(cannotOpenMessage("File", name, ownTemporaryReason()));
  if (error != 0) {
    // A name of a descriptor the run was not given says so.
    const std::string refusal = error == EBADF ? descriptorRefusal(name) : std::string();
    Error(refusal.empty() ? cannotOpenMessage("File", name, error) : cannotOpenMessage("File", name, refusal));
  }
  if (target.destination == Destination::kStream) {
    // After what the run has written so far, where a shared descriptor stands.
    std::cout.flush();
    std::cerr.flush();
    buf_.adopt(target.file.release());
    return;
  }
  const bool existed = target.file.valid();
  replacement_ = std::make_unique<Replacement>(std::move(target), error);
  if (error != 0) {
    replacement_.reset();
    const bool refused = directoryRefuses(error) || error == ENOENT || error == ENOTDIR;
    Error(!existed && refused ? cannotOpenMessage("File", name, error) : writeFailedMessage("File", name, error));
  }
  const int fd = ::fcntl(replacement_->temporary(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    error = errno;
    replacement_.reset();
    Error(writeFailedMessage("File", name, error));
  }
  buf_.adopt(fd);
}

ResultFile::~ResultFile() {
  buf_.close();
  replacement_.reset();
}

void ResultFile::commit() {
  out_.flush();
  const bool written = out_.good();
  const int error = buf_.error();
  const bool closed = buf_.close();
  if (!written || !closed) {
    const int failed = error != 0 ? error : buf_.error();
    // A temporary away from the table is named: its room is not the table's.
    const std::string place = replacement_ ? replacement_->place() : std::string();
    replacement_.reset();
    Error(place.empty() ? writeFailedMessage("File", name_, failed)
                        : writeFailedMessage("File", name_, temporaryReason(failed, place)));
  }
  if (replacement_) set_.waiting_.push_back(ResultSet::Waiting{name_, std::move(replacement_)});
}

ResultSet::ResultSet() = default;

ResultSet::~ResultSet() = default;

void ResultSet::commit(std::ostream* log) {
  Failure failure;
  std::vector<std::string> notes;
  {
    const SignalHold hold;
    failure = putInPlace();
    notes = std::exchange(notes_, {});
    for (std::string& note : clearAway()) notes.push_back(std::move(note));
    waiting_.clear();
  }
  // Said once the signals are let through, so that a message that stalls
  // can still be stopped; the notes before a failure, which ends the run.
  for (const std::string& note : notes) {
    std::cout << note << "\n" << std::flush;
    if (log != nullptr) *log << note << "\n" << std::flush;
  }
  if (failure.error == kNotAtItsName) Error(writeFailedMessage("File", failure.name, movedAwayReason()));
  if (!failure.asidePlace.empty())
    Error(writeFailedMessage("File", failure.name, asideReason(failure.error, failure.asidePlace)));
  if (failure.error != 0) Error(writeFailedMessage("File", failure.name, failure.error, failure.emptied));
}

// The copies first, with the earlier contents of each kept aside before any
// table changes: they may still meet a full disk while every earlier table
// is there; the renames that follow need no room.
ResultSet::Failure ResultSet::putInPlace() {
  for (const Waiting& w : waiting_) {
    const int error = w.replacement->settle();
    if (error != 0) return Failure{w.name, error, false, {}};
  }
  std::vector<Waiting*> order;
  for (Waiting& w : waiting_)
    if (w.replacement->copies()) order.push_back(&w);
  if (!order.empty()) {
    const Failure failure = keepEarlierContents(order);
    if (failure.error != 0) return failure;
  }
  for (Waiting& w : waiting_)
    if (!w.replacement->copies()) order.push_back(&w);
  for (std::size_t i = 0; i < order.size(); ++i) {
    Failure failure{order[i]->name, 0, false, {}};
    Replacement& table = *order[i]->replacement;
    failure.error = table.put(failure.emptied);
    if (failure.error == 0) continue;
    if (table.asideRefused()) failure.asidePlace = table.earlier().place();
    undoCopies(order, i);
    return failure;
  }
  return Failure{};
}

// Keeps the earlier contents of every copied table aside, each where there
// is room for it beside the copies not known to clone, then reserves the
// room of the copies that write.
ResultSet::Failure ResultSet::keepEarlierContents(const std::vector<Waiting*>& copies) {
  // The free space counts what is written back: file systems that allocate
  // at write-back (btrfs) count the temporaries only then.
  for (const Waiting& w : waiting_) (void)::fdatasync(w.replacement->temporary());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    std::vector<CopyRoom> room;
    for (std::size_t j = 0; j < copies.size(); ++j)
      if (j >= i || !copies[j]->replacement->clones())
        room.push_back(CopyRoom{copies[j]->replacement->file(), copies[j]->replacement->size()});
    Replacement& table = *copies[i]->replacement;
    const int error =
        table.keepEarlier([&](int aside, off_t size) { return roomFor(room, CopyRoom{aside, size}); });
    if (error != 0) return Failure{copies[i]->name, error, false, table.earlier().place()};
  }
  std::vector<const Waiting*> written;
  std::vector<CopyRoom> room;
  for (const Waiting* w : copies) {
    if (w->replacement->clones()) continue;
    written.push_back(w);
    room.push_back(CopyRoom{w->replacement->file(), w->replacement->size()});
  }
  std::size_t failed = 0;
  const int error = room.empty() ? 0 : reserveRoom(room, failed);
  return error != 0 ? Failure{written[failed]->name, error, false, {}} : Failure{};
}

// The tables copied into before the one that failed get their earlier
// contents back; one that cannot is emptied and named with its aside, which
// it keeps.
void ResultSet::undoCopies(const std::vector<Waiting*>& order, std::size_t failed) {
  for (std::size_t i = 0; i < failed; ++i) {
    Waiting& w = *order[i];
    if (!w.replacement->copies()) continue;
    bool emptied = false;
    const int error = w.replacement->putBack(emptied);
    if (error == 0) continue;
    notes_.push_back(notPutBackNote(w.name, error, emptied, w.replacement->earlier().path()));
    w.named = true;
  }
}

// Removes what is left of the set's temporaries and asides; the notes of
// those a directory kept (a table's temporary emptied, an aside whole) and
// of asides that hold a table's only earlier contents.
std::vector<std::string> ResultSet::clearAway() {
  std::vector<std::string> notes;
  for (Waiting& w : waiting_) {
    Replacement& table = *w.replacement;
    const std::string temporary = table.temporaryPath();
    const int left = table.removeTemporary();
    if (left != 0) notes.push_back(notRemovedNote(temporary, left));
    EarlierContents& earlier = table.earlier();
    for (std::string& note : earlier.takeNotes()) notes.push_back(std::move(note));
    if (earlier.held()) {
      if (!w.named && !earlier.path().empty()) notes.push_back(keptAsideNote(w.name, earlier.path()));
      continue;
    }
    const std::string aside = earlier.path();
    const int kept = earlier.remove();
    if (kept != 0) notes.push_back(leftToDeleteNote(aside, kept));
  }
  return notes;
}
