#include "output/resultfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <utility>

#include "fatal.h"
#include "fileio/filemessages.h"
#include "fileio/paths.h"
#include "fileio/posixio.h"
#include "output/earliercontents.h"
#include "output/givendescriptors.h"
#include "output/outputtarget.h"
#include "output/putprobe.h"
#include "output/replacement.h"
#include "output/roomreservation.h"
#include "output/setrecord.h"
#include "output/setundo.h"
#include "output/temporaryfiles.h"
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
  if (!replacement_) return;
  // Written out while the other tables are made; the set waits for it.
  replacement_->startWriteBack();
  set_.waiting_.push_back(SetTable{name_, std::move(replacement_)});
}

ResultSet::ResultSet() = default;

ResultSet::~ResultSet() = default;

void ResultSet::commit(std::ostream* log) {
  Failure failure;
  int recordNotRemoved = 0;  // why a record left could not be removed
  log_ = log;
  {
    const SignalHold hold;
    failure = putInPlace();
    // A failed set's record goes last, once its earlier tables are back. One
    // that stays is named: a set put back needs it no more, and one that
    // stands is the new set or, by it, the earlier one.
    const int kept = record_.remove(true);
    if (!record_.paths().empty()) recordNotRemoved = kept;
    for (const std::string& record : record_.paths())
      notes_.push_back(failure.notMadeAgain != 0 ? recordLeftNote(record, kept) : leftToDeleteNote(record, kept));
    for (std::string& note : record_.takeNotes()) notes_.push_back(std::move(note));
    const std::vector<std::string> cleared = clearAway();
    notes_.insert(notes_.end(), cleared.begin(), cleared.end());
    waiting_.clear();
  }
  // Said once the signals are let through, so that a message that stalls
  // can still be stopped; the notes before a failure, which ends the run.
  for (const std::string& note : notes_) say(note);
  notes_.clear();
  log_ = nullptr;
  if (failure.notMadeAgain != 0)
    Error(newSetStandsMessage(failure.name, failure.error, failure.notMadeAgain, recordNotRemoved));
  if (failure.error == kNotAtItsName) Error(writeFailedMessage("File", failure.name, movedAwayReason()));
  if (!failure.asidePlace.empty())
    Error(writeFailedMessage("File", failure.name, asideReason(failure.error, failure.asidePlace)));
  if (failure.error != 0) Error(writeFailedMessage("File", failure.name, failure.error, failure.emptied));
}

// Every temporary is written out first: no earlier table is given up for
// one that is not on disk, and the free space that the copies' room is
// checked against counts them. Then the copies' earlier contents are kept
// aside and the renamed tables' earlier files given their earlier names,
// and the set's record is written: all before any table changes, so that
// a kill meets the copies with every earlier table still whole. Then the
// copies, and the renames (a rename refused then becomes a copy, set up
// the same way). Only once every table is in place and written out, with
// the directories the renames changed, is the record removed: the new set
// is whole from then on, and anything earlier may go (clearAway).
ResultSet::Failure ResultSet::putInPlace() {
  for (const SetTable& w : waiting_) {
    const int error = w.replacement->settle();
    if (error != 0) return Failure{w.name, error, false, {}};
  }
  for (const SetTable& w : waiting_) {
    const int error = syncData(w.replacement->temporary());
    if (error != 0) return Failure{w.name, error, false, {}};
  }
  std::vector<SetTable*> order;
  for (SetTable& w : waiting_)
    if (w.replacement->copies()) order.push_back(&w);
  if (!order.empty()) {
    const Failure failure = keepAsideAndReserveRoom(order);
    if (failure.error != 0) return failure;
  }
  Failure failure = nameEarlierFiles(order);
  if (failure.error == 0 && !waiting_.empty()) failure = writeRecord();
  if (failure.error != 0) return failure;
  for (std::size_t i = 0; i < order.size(); ++i) {
    failure = putOne(*order[i], i == 0);
    if (failure.error == 0) continue;
    undoSet(order, i, notes_);
    return failure;
  }
  failure = writeOut(order);
  const int stopped = failure.error == 0 ? probePut(PutPoint::kInPlace) : 0;
  if (stopped != 0) failure = Failure{order.back()->name, stopped, false, {}};
  if (failure.error == 0) failure = removeRecord();
  // Never put back without its record on disk: where that cannot be made
  // again, the new set, whole in place, stands.
  if (failure.notMadeAgain != 0) {
    keepEarlierContents(waiting_, notes_);
  } else if (failure.error != 0) {
    undoSet(order, order.size(), notes_);
  }
  return failure;
}

// The tables renamed into place, after the copies in order, each with its
// earlier file given its earlier name (or one chosen for it).
ResultSet::Failure ResultSet::nameEarlierFiles(std::vector<SetTable*>& order) {
  for (SetTable& w : waiting_) {
    if (w.replacement->copies()) continue;
    order.push_back(&w);
    const int error = w.replacement->nameEarlier();
    if (error != 0) return Failure{w.name, error, false, {}};
  }
  return Failure{};
}

// The record of the set as it stands: every table, with where its earlier
// contents are. Named for the first table, and made beside it where its
// directory takes it, else beside another table, else in the temporary
// directory. Where no place takes it, the set stops before any table
// changes, unless no table's earlier contents are on disk (all new, or
// held in memory): then there is nothing a record could give back.
ResultSet::Failure ResultSet::writeRecord() {
  std::vector<SetRecord::Entry> entries;
  bool needed = false;
  std::vector<TemporaryDirectory> places;
  for (SetTable& w : waiting_) {
    Replacement& table = *w.replacement;
    std::string earlier = !table.copies()              ? table.earlierFileFullPath()
                          : table.earlier().inMemory() ? SetRecord::kInMemory
                                                       : table.earlier().fullPath();
    if (earlier.empty()) earlier = SetRecord::kNoEarlier;
    needed = needed || (earlier != SetRecord::kNoEarlier && earlier != SetRecord::kInMemory);
    entries.push_back(SetRecord::Entry{table.fullPath(), earlier});
    const bool known = std::any_of(places.begin(), places.end(),
                                   [&](const TemporaryDirectory& d) { return d.path == table.directoryPath(); });
    if (!known) places.push_back(TemporaryDirectory{table.directoryPath(), "'" + table.directoryPath() + "'"});
  }
  for (TemporaryDirectory& other : temporaryDirectories()) places.push_back(std::move(other));
  const Replacement& first = *waiting_.front().replacement;
  const int error =
      record_.write(entries, first.baseName(), places, onMemoryFileSystem(first.directory()), needed);
  return error != 0 ? Failure{waiting_.front().name, error, false, {}} : Failure{};
}

// The set in place and written out: its record removed, and its directory
// written out. A failure names the first table, as the record is named.
// Where the removal is made but not written out, the set is put back, and
// the record is made again first, so that a kill meets the set with its
// record; where it cannot be, notMadeAgain says why.
ResultSet::Failure ResultSet::removeRecord() {
  const int error = record_.remove();
  if (error == 0) return Failure{};
  Failure failure{waiting_.front().name, error, false, {}};
  if (record_.paths().empty()) failure.notMadeAgain = record_.writeAgain();
  return failure;
}

// A note said at once, on standard output and in the log.
void ResultSet::say(const std::string& note) const {
  std::cout << note << "\n" << std::flush;
  if (log_ != nullptr) *log_ << note << "\n" << std::flush;
}

// One table put in place: renamed, or copied into its file. A rename
// refused becomes a copy; its earlier contents may be held in memory only
// where it is the set's first change (first), so that the note comes
// before any table changes: after one, no place on disk for them stops the
// set, which is put back.
ResultSet::Failure ResultSet::putOne(SetTable& w, bool first) {
  Replacement& table = *w.replacement;
  if (!table.copies()) {
    const int error = table.rename();
    if (error != kCopyInstead) return Failure{w.name, error, false, {}};
    Failure failure = keepAsideAndReserveRoom({&w}, first);
    // The record says where its earlier contents are now, before it changes.
    if (failure.error == 0) failure = writeRecord();
    if (failure.error != 0) return failure;
  }
  Failure failure{w.name, 0, false, {}};
  failure.error = table.copyIn(failure.emptied);
  return failure;
}

// The one way into a copy: keeps the earlier contents of every table that
// is copied aside, each where there is room for it beside the copies not
// known to clone (in memory where no place on disk takes them, if
// inMemory), then reserves the room of the copies that write.
ResultSet::Failure ResultSet::keepAsideAndReserveRoom(const std::vector<SetTable*>& copies, bool inMemory) {
  for (std::size_t i = 0; i < copies.size(); ++i) {
    std::vector<CopyRoom> room;
    for (std::size_t j = 0; j < copies.size(); ++j)
      if (j >= i || !copies[j]->replacement->clones())
        room.push_back(CopyRoom{copies[j]->replacement->file(), copies[j]->replacement->size()});
    Replacement& table = *copies[i]->replacement;
    const int error = table.keepEarlier([&](int aside, off_t size) { return roomFor(room, CopyRoom{aside, size}); },
                                        inMemory);
    if (error != 0) return Failure{copies[i]->name, error, false, table.earlier().place()};
    // Said when it is decided, before any table of the set changes.
    if (table.earlier().inMemory()) say(heldInMemoryNote(copies[i]->name));
  }
  std::vector<const SetTable*> written;
  std::vector<CopyRoom> room;
  for (const SetTable* w : copies) {
    if (w->replacement->clones()) continue;
    written.push_back(w);
    room.push_back(CopyRoom{w->replacement->file(), w->replacement->size()});
  }
  std::size_t failed = 0;
  const int error = room.empty() ? 0 : reserveRoom(room, failed);
  return error != 0 ? Failure{written[failed]->name, error, false, {}} : Failure{};
}

// Waits until every table copied into is on disk, and writes out each
// directory whose names the renames changed, once.
ResultSet::Failure ResultSet::writeOut(const std::vector<SetTable*>& order) {
  const SetTable* failed = nullptr;
  const int error = writeOutTables(order, &failed);
  return error != 0 ? Failure{failed->name, error, false, {}} : Failure{};
}

// Removes what is left of the set's temporaries, earlier files and asides;
// the notes of those a directory kept (a table's temporary emptied, an
// earlier file or an aside whole) and of asides that hold a table's only
// earlier contents. Then each directory something was removed from is
// written out, once, so that a power cut brings nothing back.
std::vector<std::string> ResultSet::clearAway() {
  std::vector<std::string> notes;
  std::vector<Removal> removals;
  for (SetTable& w : waiting_) {
    Replacement& table = *w.replacement;
    const std::string temporary = table.temporaryPath();
    int left = table.removeTemporary();
    if (left != 0) notes.push_back(notRemovedNote(temporary, left));
    const std::string earlierFile = table.earlierFilePath();
    left = table.removeEarlierFile();
    if (left != 0) notes.push_back(leftToDeleteNote(earlierFile, left));
    if (!temporary.empty() || !earlierFile.empty()) removals.push_back(Removal{&table, -1, table.directoryPath()});
    EarlierContents& earlier = table.earlier();
    for (std::string& note : earlier.takeNotes()) notes.push_back(std::move(note));
    if (earlier.held()) {
      if (!w.named && !earlier.path().empty()) notes.push_back(keptAsideNote(w.name, earlier.path()));
      continue;
    }
    const std::string aside = earlier.path();
    const int kept = earlier.remove();
    if (kept != 0) notes.push_back(leftToDeleteNote(aside, kept));
    if (!aside.empty()) removals.push_back(Removal{nullptr, earlier.directory(), directoryOf(aside)});
  }
  syncAfterRemovals(removals, notes);
  return notes;
}

// Each directory of the removals written out once, after the last of them.
void ResultSet::syncAfterRemovals(const std::vector<Removal>& removals, std::vector<std::string>& notes) {
  DirectoriesWritten written;
  for (const Removal& removal : removals) {
    // A directory whose fstat fails is written out all the same.
    bool first = true;
    (void)written.firstTime(removal.table != nullptr ? removal.table->directory() : removal.directory, first);
    if (!first) continue;
    const int error = removal.table != nullptr ? removal.table->syncDirectory() : syncDirectory(removal.directory);
    if (error != 0) notes.push_back(removalsNotWrittenOutNote(removal.path, error));
  }
}
