#include "resultfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "error.h"

namespace {

// Large enough that a table goes out in a few system calls.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// --- Files a fatal error or a signal must not leave behind ----------------
//
// A fixed table, so that a signal handler can walk it: it may neither
// allocate nor lock. An entry is claimed with a compare-and-swap, filled,
// then published; whoever takes a published entry away (its owner when the
// file is done, or the clean-up when the run ends) swaps its state first, so
// that each entry is acted on once.

constexpr int kEntries = 16;
constexpr std::size_t kEntryPath = PATH_MAX;

enum EntryState : int { kFree, kFilling, kTemporary, kInPlace, kTaken };

struct Unfinished {
  std::atomic<int> state{kFree};
  int fd = -1;                  // kInPlace: a regular file to empty
  char path[kEntryPath] = {};   // kTemporary: the file to remove
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

Unfinished g_unfinished[kEntries];

// Removes every temporary and empties every file written in place. Only
// async-signal-safe calls.
void cleanUpUnfinished() {
  for (Unfinished& entry : g_unfinished) {
    int state = entry.state.load();
    if (state != kTemporary && state != kInPlace) continue;
    if (!entry.state.compare_exchange_strong(state, kTaken)) continue;
    if (state == kTemporary) {
      (void)::unlink(entry.path);
    } else {
      (void)::ftruncate(entry.fd, 0);
    }
  }
}

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The run ends as the signal would have ended it, less its unfinished files.
extern "C" void endOnSignal(int signal) {
  cleanUpUnfinished();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)sigaction(signal, &action, nullptr);
  // Blocked until the handler returns; then the default action ends the
  // process with the signal's usual status.
  (void)raise(signal);
}

// Signals that were ignored when the program started (nohup, a background
// job) stay ignored; a handler someone else installed stays too.
void catchTerminatingSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = endOnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kTerminatingSignals) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kTerminatingSignals) {
      struct sigaction previous {};
      if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL)
        (void)sigaction(signal, &action, nullptr);
    }
  });
}

// Claims and publishes an entry; -1 when the table is full.
template <class Fill>
int addUnfinished(EntryState state, Fill fill) {
  catchTerminatingSignals();
  for (int i = 0; i < kEntries; ++i) {
    int expected = kFree;
    if (!g_unfinished[i].state.compare_exchange_strong(expected, kFilling)) continue;
    fill(g_unfinished[i]);
    g_unfinished[i].state.store(state);
    return i;
  }
  return -1;
}

int addTemporary(const std::string& path) {
  if (path.size() >= kEntryPath) return -1;
  return addUnfinished(kTemporary, [&path](Unfinished& entry) {
    std::memcpy(entry.path, path.c_str(), path.size() + 1);
  });
}

int addInPlace(int fd) {
  return addUnfinished(kInPlace, [fd](Unfinished& entry) { entry.fd = fd; });
}

void releaseUnfinished(int entry) {
  if (entry < 0) return;
  int state = g_unfinished[entry].state.load();
  if (state == kTemporary || state == kInPlace) g_unfinished[entry].state.compare_exchange_strong(state, kFree);
}

// --- Plain file operations ---------------------------------------------------

int openRetry(const std::string& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// An existing file opened for writing and emptied, or a new one made. An
// existing file is opened without O_CREAT: a shared sticky directory may
// refuse that flag on another user's file that is open to all.
int openTruncated(const std::string& path) {
  const int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY;
  const int fd = openRetry(path, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  return openRetry(path, flags | O_CREAT, 0666);
}

// 0 or the errno of the failed write.
int writeFully(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd, s, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    s += written;
    n -= static_cast<std::size_t>(written);
  }
  return 0;
}

// A short name of fixed length that no other run is likely to pick.
std::string temporaryName() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (counter++ * 0x9E3779B97F4A7C15ULL);
  // splitmix64's finaliser spreads every input bit over the output.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  const char* digits = "0123456789abcdefghijklmnopqrstuv";
  std::string name = ".kestrel-";
  for (int i = 0; i < 8; ++i, x >>= 5) name += digits[x & 31];
  return name + ".tmp";
}

struct CopyOutcome {
  int error = 0;         // 0 when the final file holds the whole temporary
  bool emptied = false;  // the final file was truncated and is left empty
};

// Copies the file from into the existing file to (created when missing),
// keeping to's own mode and owner, and checks the size that arrived. On a
// failure to is emptied; a fatal error or signal meanwhile empties it too.
CopyOutcome copyInto(const std::string& from, const std::string& to) {
  CopyOutcome outcome;
  const int in = openRetry(from, O_RDONLY | O_CLOEXEC);
  struct stat source {};
  if (in < 0 || ::fstat(in, &source) != 0) {
    outcome.error = errno;
    if (in >= 0) ::close(in);
    return outcome;
  }
  const int out = openTruncated(to);
  if (out < 0) {
    outcome.error = errno;
    ::close(in);
    return outcome;
  }
  const int entry = addInPlace(out);
  std::vector<char> block(kBufferSize);
  off_t copied = 0;
  while (outcome.error == 0) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) outcome.error = errno;
      break;
    }
    outcome.error = writeFully(out, block.data(), static_cast<std::size_t>(n));
    copied += n;
  }
  struct stat arrived {};
  if (outcome.error == 0 && (::fstat(out, &arrived) != 0 || copied != source.st_size || arrived.st_size != copied))
    outcome.error = EIO;
  if (outcome.error != 0) (void)::ftruncate(out, 0);
  releaseUnfinished(entry);
  if (::close(out) != 0 && outcome.error == 0) {
    outcome.error = errno;
    (void)::truncate(to.c_str(), 0);
  }
  ::close(in);
  outcome.emptied = outcome.error != 0;
  return outcome;
}

}  // namespace

// --- FileBuf ---------------------------------------------------------------

FileBuf::FileBuf() : buffer_(kBufferSize) { setp(nullptr, nullptr); }

FileBuf::~FileBuf() { close(); }

bool FileBuf::open(const std::string& path, bool exclusive) {
  close();
  error_ = 0;
  fd_ = exclusive ? openRetry(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0666) : openTruncated(path);
  if (fd_ < 0) return false;
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

bool FileBuf::close() {
  if (fd_ < 0) return error_ == 0;
  drain();
  // A failed close may report a write that only the close saw (NFS, quota).
  if (::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  setp(nullptr, nullptr);
  return error_ == 0;
}

void FileBuf::setMode(unsigned mode) {
  if (fd_ >= 0) (void)::fchmod(fd_, static_cast<mode_t>(mode));
}

bool FileBuf::writeAll(const char* s, std::size_t n) {
  error_ = writeFully(fd_, s, n);
  if (error_ == 0) return true;
  setp(nullptr, nullptr);  // refuse everything from now on
  return false;
}

bool FileBuf::drain() {
  if (fd_ < 0 || error_ != 0) return false;
  const auto n = static_cast<std::size_t>(pptr() - pbase());
  if (!writeAll(pbase(), n)) return false;
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

FileBuf::int_type FileBuf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  if (lineFlush_ && traits_type::to_char_type(c) == '\n' && !drain()) return traits_type::eof();
  return c;
}

std::streamsize FileBuf::xsputn(const char* s, std::streamsize n) {
  if (fd_ < 0 || error_ != 0) return 0;
  const auto count = static_cast<std::size_t>(n);
  const auto room = static_cast<std::size_t>(epptr() - pptr());
  if (count > room) {
    // Too long for what is left: write the buffer, then either buffer the
    // text or, when it is as large as the buffer, write it straight through.
    if (!drain()) return 0;
    if (count >= buffer_.size()) return writeAll(s, count) ? n : 0;
  }
  std::memcpy(pptr(), s, count);
  pbump(static_cast<int>(count));
  if (lineFlush_ && std::memchr(s, '\n', count) != nullptr && !drain()) return 0;
  return n;
}

int FileBuf::sync() { return drain() ? 0 : -1; }

std::string writeFailedMessage(const std::string& prefix, const std::string& name, int error, bool leftEmpty) {
  std::string message = prefix + " '" + name + "' could not be written";
  if (error != 0) message += std::string(" (") + std::strerror(error) + ")";
  if (leftEmpty) message += " and is left empty";
  return message + "!";
}

// --- Names -------------------------------------------------------------------

std::string followLinks(const std::string& name) {
  std::string path = name;
  // The kernel's own limit on links in a row; beyond it opening fails.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> text(PATH_MAX);
    const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return path;
    std::string next(text.data(), static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  return path;
}

std::string directoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

int checkDirectoryWritable(const std::string& name) {
  const std::string directory = directoryOf(name);
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

int checkWritable(const std::string& name) {
  const std::string target = followLinks(name);
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return errno == ENOENT ? checkDirectoryWritable(target) : errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // Opening a FIFO would be seen by its reader as the whole table.
  if (!S_ISREG(st.st_mode)) return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
  const int fd = openRetry(target, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::string outputIdentity(const std::string& name) {
  const std::string target = followLinks(name);
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0)
    return "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (::stat(directoryOf(target).c_str(), &st) == 0)
    return "in " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + base;
  return "path " + target;
}

// --- ResultFile --------------------------------------------------------------

ResultFile::ResultFile(const std::string& name) : name_(name), target_(followLinks(name)), out_(&buf_) {
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  const bool regular = exists && S_ISREG(st.st_mode);
  if ((!exists || regular) && openTemporary(regular, st.st_mode & 07777)) return;
  openInPlace();
}

bool ResultFile::openTemporary(bool replacing, unsigned mode) {
  const std::size_t slash = target_.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = directory + temporaryName();
    if (!buf_.open(temporary, true)) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Entered only once created, so that no other file of that name is
    // ever removed in its place.
    slot_ = addTemporary(temporary);
    temporary_ = temporary;
    if (replacing) buf_.setMode(mode);
    return true;
  }
  return false;
}

void ResultFile::openInPlace() {
  if (!buf_.open(name_)) Error("File '" + name_ + "' cannot be opened!");
  struct stat st {};
  regularInPlace_ = ::fstat(buf_.fd(), &st) == 0 && S_ISREG(st.st_mode);
  if (regularInPlace_) slot_ = addInPlace(buf_.fd());
}

ResultFile::~ResultFile() {
  if (done_) return;
  if (temporary_.empty()) {
    commitInPlace(false, 0);
  } else {
    buf_.close();
    abandon();
  }
}

void ResultFile::abandon() {
  if (temporary_.empty()) return;
  (void)::unlink(temporary_.c_str());
  releaseUnfinished(slot_);
  slot_ = -1;
  temporary_.clear();
}

void ResultFile::commit() {
  out_.flush();
  const bool written = out_.good() && buf_.error() == 0;
  done_ = true;
  if (temporary_.empty()) {
    commitInPlace(written, buf_.error());
    return;
  }
  commitTemporary(written, buf_.error());
}

void ResultFile::commitTemporary(bool written, int error) {
  const bool closed = buf_.close();
  if (error == 0) error = buf_.error();
  if (written && closed) {
    if (std::rename(temporary_.c_str(), target_.c_str()) == 0) {
      releaseUnfinished(slot_);
      slot_ = -1;
      temporary_.clear();
      return;
    }
    error = errno;
    // A file bound into place by a mount (EBUSY, EXDEV), or another user's
    // file in a sticky directory (EPERM, EACCES): the table goes into it.
    if (error == EBUSY || error == EPERM || error == EACCES || error == EXDEV) {
      const CopyOutcome copy = copyInto(temporary_, target_);
      abandon();
      if (copy.error == 0) return;
      Error(writeFailedMessage("File", name_, copy.error, copy.emptied));
    }
  }
  abandon();
  Error(writeFailedMessage("File", name_, error));
}

void ResultFile::commitInPlace(bool written, int error) {
  // A regular file that did not take the whole table is left empty; the
  // entry goes before the descriptor is closed, whose number may be reused.
  if (!written && regularInPlace_) (void)::ftruncate(buf_.fd(), 0);
  releaseUnfinished(slot_);
  slot_ = -1;
  const bool closed = buf_.close();
  if (written && closed) return;
  if (regularInPlace_) (void)::truncate(target_.c_str(), 0);
  if (!done_) return;  // abandoned: no message
  if (error == 0) error = buf_.error();
  Error(writeFailedMessage("File", name_, error, regularInPlace_));
}

void ResultFile::removeUnfinished() { cleanUpUnfinished(); }
