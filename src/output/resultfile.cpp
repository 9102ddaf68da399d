#include "output/resultfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include "error.h"
#include "fileio/filemessages.h"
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
  std::vector<Leftover> leftovers;
  {
    const SignalHold hold;
    failure = putInPlace(leftovers);
    waiting_.clear();
  }
  // Reported once the signals are let through: a message that stalls can
  // still be stopped.
  if (failure.error == kNotAtItsName) Error(writeFailedMessage("File", failure.name, movedAwayReason()));
  if (failure.error != 0) Error(writeFailedMessage("File", failure.name, failure.error, failure.emptied));
  for (const Leftover& left : leftovers) {
    const std::string note = notRemovedNote(left.path, left.error) + "\n";
    std::cout << note << std::flush;
    if (log != nullptr) *log << note << std::flush;
  }
}

// The copies first: they may still meet a full disk while every earlier
// table is there; the renames that follow need no room.
ResultSet::Failure ResultSet::putInPlace(std::vector<Leftover>& leftovers) {
  for (const Waiting& w : waiting_) {
    const int error = w.replacement->settle();
    if (error != 0) return Failure{w.name, error, false};
  }
  std::vector<const Waiting*> order;
  std::vector<const Waiting*> written;
  std::vector<CopyRoom> room;
  for (const Waiting& w : waiting_) {
    if (!w.replacement->copies()) continue;
    order.push_back(&w);
    if (w.replacement->prepareClone()) continue;
    written.push_back(&w);
    room.push_back(CopyRoom{w.replacement->file(), w.replacement->size()});
  }
  if (!room.empty()) {
    // The free space counts what is written back: file systems that
    // allocate at write-back (btrfs) count the temporaries only then.
    for (const Waiting& w : waiting_) (void)::fdatasync(w.replacement->temporary());
    std::size_t failed = 0;
    const int error = reserveRoom(room, failed);
    if (error != 0) return Failure{written[failed]->name, error, false};
  }
  for (const Waiting& w : waiting_)
    if (!w.replacement->copies()) order.push_back(&w);
  for (const Waiting* w : order) {
    Failure failure{w->name, 0, false};
    failure.error = w->replacement->put(failure.emptied);
    if (failure.error != 0) return failure;
    const std::string path = w->replacement->temporaryPath();
    const int left = w->replacement->removeTemporary();
    if (left != 0) leftovers.push_back(Leftover{path, left});
  }
  return Failure{};
}
