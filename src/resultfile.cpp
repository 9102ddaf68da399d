#include "resultfile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>

#include "error.h"

// The replacement of one file by a complete temporary: made by the
// ResultFile that wrote the temporary, then done by it or by the ResultSet
// it was handed to. Destroyed undone, it removes the temporary.
struct Replacement {
  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();
  void discard();

  std::string name;       // the final name as given (for messages)
  std::string target;     // the path renamed onto: where the file lives
  std::string temporary;  // empty once renamed or removed
  int slot = -1;          // entry in the table of unfinished files
  int old = -1;           // the existing file, open for writing; -1 for a new one
  struct stat oldStat {};
  bool rename = true;     // false: the temporary is copied into old
};

namespace {

// Large enough that a table goes out in a few system calls.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// --- Files a fatal error or a signal must not leave behind ----------------
//
// A fixed table, so that a signal handler can walk it: it may neither
// allocate nor lock. An entry is claimed with a compare-and-swap, filled,
// then published; whoever takes a published entry away (its owner when the
// file is done, or the clean-up when the run ends) swaps its state first, so
// that each entry is acted on once. A dataset's tables all wait in it until
// they are replaced together.

constexpr int kEntries = 256;
constexpr std::size_t kEntryPath = PATH_MAX;

enum EntryState : int { kFree, kFilling, kTemporary, kInPlace, kTaken };

struct Unfinished {
  std::atomic<int> state{kFree};
  int fd = 0;                   // kInPlace: a regular file to empty (zero until then, so that
                                // the table needs no initialised data)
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

// While a hold is open (a temporary being made and entered, a table being
// copied, a dataset's tables being renamed), a terminating signal is noted
// and acted on when the last hold closes.
std::atomic<int> g_holds{0};
std::atomic<int> g_heldSignal{0};

// The run ends as the signal would have ended it, less its unfinished files.
extern "C" void endOnSignal(int signal) {
  if (g_holds.load() > 0) {
    g_heldSignal.store(signal);
    // A hold that closed meanwhile may have missed the note: act on it here.
    if (g_holds.load() > 0) return;
  }
  cleanUpUnfinished();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)sigaction(signal, &action, nullptr);
  // In the handler the signal is blocked until it returns; then the default
  // action ends the process with the signal's usual status.
  (void)raise(signal);
}

// Holds SIGINT, SIGTERM and SIGHUP back: blocked on this thread, noted by
// the handler on any other, acted on when the last hold closes.
class SignalHold {
 public:
  SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kTerminatingSignals) sigaddset(&held, signal);
    g_holds.fetch_add(1);
    (void)pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalHold() {
    // Signals blocked meanwhile arrive here and are noted, the hold being open.
    (void)pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    if (g_holds.fetch_sub(1) == 1) {
      const int signal = g_heldSignal.exchange(0);
      if (signal != 0) endOnSignal(signal);
    }
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_{};
};

// Signals that were ignored when the program started (nohup, a background
// job) stay ignored; a handler someone else installed stays too. SIGXFSZ is
// ignored, so that a file-size limit is a failed write with its reason.
void installHandlers() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  (void)sigaction(SIGXFSZ, &ignore, nullptr);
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

// An existing file opened for writing as it is, the kernel following the
// links (with its protections). A FIFO without a reader is waited for, like
// any writer does; a link to a missing file creates that file. -1 with errno
// ENOENT when there is no such file.
int openExisting(const std::string& name, bool link) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  int fd = openRetry(name, flags | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO) fd = openRetry(name, flags);
  if (fd < 0 && errno == ENOENT && link) fd = openRetry(name, flags | O_CREAT, 0666);
  if (fd >= 0) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1 && (status & O_NONBLOCK) != 0) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  return fd;
}

// Whether the open file is bound into place by a mount (a rename over it
// would be refused only once the other tables of its set are renamed).
bool isMountPoint(int fd) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) == 0 &&
      (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  (void)fd;
  return false;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Standard output or error (1 or 2) when the file is the one it writes to,
// else -1.
int standardStreamOf(const struct stat& st) {
  for (int fd : {1, 2}) {
    struct stat stream {};
    if (::fstat(fd, &stream) == 0 && sameFile(stream, st)) return fd;
  }
  return -1;
}

// Where the open file lives, as the kernel knows it; empty when that path
// does not lead to it (no /proc, the file moved or deleted).
std::string pathOf(int fd, const struct stat& st) {
  char path[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof path || path[0] != '/') return std::string();
  std::string found(path, static_cast<std::size_t>(n));
  struct stat there {};
  if (::lstat(found.c_str(), &there) != 0 || !sameFile(there, st)) return std::string();
  return found;
}

// The process's file-creation mask, read without changing it where the
// kernel tells it.
mode_t creationMask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    const mode_t current = ::umask(022);
    ::umask(current);
    return current;
  }();
  return mask;
}

// The names of the extended attributes of a file ("" when it has none or
// the file system keeps none); false when they cannot be read.
bool attributeNames(int fd, std::string& names) {
  char small[256];
  ssize_t n = ::flistxattr(fd, small, sizeof small);
  if (n >= 0) {
    names.assign(small, static_cast<std::size_t>(n));
    return true;
  }
  if (errno == ENOTSUP) {
    names.clear();
    return true;
  }
  if (errno != ERANGE) return false;
  n = ::flistxattr(fd, nullptr, 0);
  if (n < 0) return false;
  names.resize(static_cast<std::size_t>(n));
  n = ::flistxattr(fd, &names[0], names.size());
  if (n < 0) return false;
  names.resize(static_cast<std::size_t>(n));
  return true;
}

bool attributeValue(int fd, const char* name, std::string& value) {
  const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
  if (size < 0) return false;
  value.resize(static_cast<std::size_t>(size));
  const ssize_t n = ::fgetxattr(fd, name, value.empty() ? nullptr : &value[0], value.size());
  if (n < 0) return false;
  value.resize(static_cast<std::size_t>(n));
  return true;
}

// Gives to the extended attributes (the ACL among them) of from, and only
// those; false when that cannot be done.
bool carryAttributes(int from, int to) {
  std::string fromNames;
  std::string toNames;
  if (!attributeNames(from, fromNames) || !attributeNames(to, toNames)) return false;
  std::string value;
  std::string present;
  for (std::size_t at = 0; at < fromNames.size(); at += std::strlen(&fromNames[at]) + 1) {
    const char* name = &fromNames[at];
    if (!attributeValue(from, name, value)) return false;
    if (attributeValue(to, name, present) && present == value) continue;
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  for (std::size_t at = 0; at < toNames.size(); at += std::strlen(&toNames[at]) + 1) {
    const char* name = &toNames[at];
    bool kept = false;
    for (std::size_t i = 0; i < fromNames.size() && !kept; i += std::strlen(&fromNames[i]) + 1)
      kept = std::strcmp(&fromNames[i], name) == 0;
    if (!kept && ::fremovexattr(to, name) != 0) return false;
  }
  return true;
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
  bool emptied = false;  // the final file was overwritten in part and is left empty
};

// Room for size bytes in the file, so that a full disk or quota shows here,
// before any byte of it changes. 0 also where the file system cannot
// reserve room.
int reserve(int fd, off_t size) {
  if (size == 0) return 0;
  int result = 0;
  do {
    result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return 0;
  return errno;
}

// Writes the complete temporary into the existing file (the descriptor
// opened at the start, so no name is followed again), keeping its owner,
// group, mode and attributes, less set-id bits. The room is reserved first;
// the terminating signals wait for the end of the copy. A copy that fails
// half-way leaves the file empty.
CopyOutcome copyInto(const Replacement& r) {
  CopyOutcome outcome;
  const int in = openRetry(r.temporary, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat source {};
  if (in < 0 || ::fstat(in, &source) != 0) {
    outcome.error = errno;
    if (in >= 0) ::close(in);
    return outcome;
  }
  const SignalHold hold;
  outcome.error = reserve(r.old, source.st_size);
  if (outcome.error != 0) {
    ::close(in);
    return outcome;
  }
  // The descriptor has not been written through, so it stands at the start.
  std::vector<char> block(kBufferSize);
  off_t copied = 0;
  while (outcome.error == 0) {
    const ssize_t n = ::read(in, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) outcome.error = errno;
      break;
    }
    outcome.error = writeFully(r.old, block.data(), static_cast<std::size_t>(n));
    copied += n;
  }
  ::close(in);
  struct stat arrived {};
  if (outcome.error == 0 && ::ftruncate(r.old, copied) != 0) outcome.error = errno;
  if (outcome.error == 0 && (::fstat(r.old, &arrived) != 0 || copied != source.st_size || arrived.st_size != copied))
    outcome.error = EIO;
  if (outcome.error != 0) {
    (void)::ftruncate(r.old, 0);
    outcome.emptied = true;
    return outcome;
  }
  // Written by someone else than root, the kernel has cleared them already.
  if ((arrived.st_mode & (S_ISUID | S_ISGID)) != 0) (void)::fchmod(r.old, arrived.st_mode & 01777);
  return outcome;
}

// Puts the complete temporary in the file's place: renamed over it, or
// where that is refused (a file bound into place by a mount) or would
// change it, copied into it.
CopyOutcome replace(Replacement& r) {
  if (r.rename) {
    if (std::rename(r.temporary.c_str(), r.target.c_str()) == 0) {
      releaseUnfinished(r.slot);
      r.slot = -1;
      r.temporary.clear();
      return CopyOutcome{};
    }
    const int error = errno;
    if (r.old < 0 || !(error == EBUSY || error == EPERM || error == EACCES || error == EXDEV))
      return CopyOutcome{error, false};
  }
  const CopyOutcome outcome = copyInto(r);
  r.discard();
  return outcome;
}

ResultSet* g_openSet = nullptr;

}  // namespace

Replacement::~Replacement() {
  discard();
  if (old >= 0) ::close(old);
}

void Replacement::discard() {
  if (temporary.empty()) return;
  (void)::unlink(temporary.c_str());
  releaseUnfinished(slot);
  slot = -1;
  temporary.clear();
}

// --- FileBuf ---------------------------------------------------------------

FileBuf::FileBuf() : buffer_(kBufferSize) { setp(nullptr, nullptr); }

FileBuf::~FileBuf() { close(); }

bool FileBuf::open(const std::string& path, bool exclusive) {
  close();
  error_ = 0;
  fd_ = exclusive ? openRetry(path, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_CREAT | O_EXCL, 0600) : openTruncated(path);
  if (fd_ < 0) return false;
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return true;
}

void FileBuf::adopt(int fd) {
  close();
  error_ = 0;
  fd_ = fd;
  setp(buffer_.data(), buffer_.data() + buffer_.size());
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

std::string cannotOpenMessage(const std::string& name, int error) {
  return "File '" + name + "' cannot be opened (" + std::strerror(error) + ")!";
}

// --- Names -------------------------------------------------------------------

namespace {

// The place a name leads to, link by link, as text: only for a link to a
// missing file, which the kernel cannot be asked about without creating it.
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

bool isLink(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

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
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) return errno;
    return checkDirectoryWritable(isLink(name) ? followLinks(name) : name);
  }
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // Opening a FIFO would be seen by its reader as the whole table.
  if (!S_ISREG(st.st_mode)) return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
  const int fd = openRetry(name, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::string outputIdentity(const std::string& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return "file " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino);
  const std::string target = followLinks(name);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  if (::stat(directoryOf(target).c_str(), &st) == 0)
    return "in " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + base;
  return "path " + target;
}

// --- ResultFile --------------------------------------------------------------

namespace {

// A temporary of the replacement made in the directory of its target and
// entered in the table of unfinished files, with the terminating signals
// held back in between. 0 or the errno of the reason it cannot be made.
int openTemporary(Replacement& r, FileBuf& buf) {
  const std::size_t slash = r.target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : r.target.substr(0, slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = directory + temporaryName();
    const SignalHold hold;
    if (!buf.open(temporary, true)) {
      if (errno == EEXIST) continue;
      return errno;
    }
    r.slot = addTemporary(temporary);
    r.temporary = temporary;
    return 0;
  }
  return EEXIST;
}

// Gives the temporary what the file it replaces has, and decides whether
// it may be renamed over it: only where that changes nothing but the
// contents. A new file gets the mode a plain writer would give it.
void prepareTemporary(Replacement& r, int temporary) {
  if (r.old < 0) {
    (void)::fchmod(temporary, 0666 & ~creationMask());
    return;
  }
  const struct stat& old = r.oldStat;
  struct stat made {};
  bool carried = old.st_nlink == 1 && !isMountPoint(r.old) && ::fstat(temporary, &made) == 0 && made.st_dev == old.st_dev;
  if (carried && (made.st_uid != old.st_uid || made.st_gid != old.st_gid))
    carried = ::fchown(temporary, old.st_uid, old.st_gid) == 0;
  carried = carried && carryAttributes(r.old, temporary);
  carried = carried && ::fchmod(temporary, old.st_mode & 01777) == 0;
  r.rename = carried;
}

bool directoryRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

void ResultFile::installSignalHandlers() { installHandlers(); }

ResultFile::ResultFile(const std::string& name) : name_(name), out_(&buf_) {
  installHandlers();
  const bool link = isLink(name);
  const int fd = openExisting(name, link);
  // A link to a place where no file can be made is no new file.
  if (fd < 0 && (errno != ENOENT || link)) Error(cannotOpenMessage(name, errno));
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) Error(cannotOpenMessage(name, errno));
  if (fd >= 0 && !S_ISREG(st.st_mode)) {
    openInPlace(fd, false);
    return;
  }
  if (fd >= 0) {
    const int stream = standardStreamOf(st);
    if (stream >= 0) {
      // Written after what standard output (or error) holds so far, where it
      // stands and as it writes (appending, say).
      ::close(fd);
      std::cout.flush();
      std::cerr.flush();
      const int copy = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
      if (copy < 0) Error(cannotOpenMessage(name, errno));
      openInPlace(copy, false);
      return;
    }
  }
  auto r = std::make_unique<Replacement>();
  r->name = name;
  r->old = fd;
  r->oldStat = st;
  // Where the file lives, so that a link keeps pointing at it; where that
  // is not known, the table is written into the file, not renamed over it.
  r->target = link ? pathOf(fd, st) : name;
  const bool located = !r->target.empty();
  if (!located) r->target = name;
  const int error = openTemporary(*r, buf_);
  if (error == 0) {
    prepareTemporary(*r, buf_.fd());
    r->rename = r->rename && located;
    replacement_ = std::move(r);
    return;
  }
  if (fd >= 0 && directoryRefuses(error)) {
    r->old = -1;
    (void)::ftruncate(fd, 0);
    openInPlace(fd, true);
    return;
  }
  r.reset();
  Error(fd < 0 && (directoryRefuses(error) || error == ENOENT || error == ENOTDIR) ? cannotOpenMessage(name, error)
                                                                                   : writeFailedMessage("File", name, error));
}

void ResultFile::openInPlace(int fd, bool regular) {
  buf_.adopt(fd);
  regularInPlace_ = regular;
  if (regular) slot_ = addInPlace(fd);
}

ResultFile::~ResultFile() {
  if (done_) return;
  if (!replacement_) {
    commitInPlace(false, 0);
  } else {
    buf_.close();
    replacement_.reset();
  }
}

void ResultFile::commit() {
  out_.flush();
  const bool written = out_.good() && buf_.error() == 0;
  int error = buf_.error();
  done_ = true;
  if (!replacement_) {
    commitInPlace(written, error);
    return;
  }
  const bool closed = buf_.close();
  if (error == 0) error = buf_.error();
  if (!written || !closed) {
    replacement_.reset();
    Error(writeFailedMessage("File", name_, error));
  }
  if (g_openSet != nullptr) {
    g_openSet->add(std::move(replacement_));
    return;
  }
  const CopyOutcome outcome = replace(*replacement_);
  replacement_.reset();
  if (outcome.error != 0) Error(writeFailedMessage("File", name_, outcome.error, outcome.emptied));
}

void ResultFile::commitInPlace(bool written, int error) {
  // A regular file that did not take the whole table is left empty; the
  // entry goes before the descriptor is closed, whose number may be reused.
  if (!written && regularInPlace_) (void)::ftruncate(buf_.fd(), 0);
  releaseUnfinished(slot_);
  slot_ = -1;
  const bool closed = buf_.close();
  if (written && closed) return;
  if (!done_) return;  // abandoned: no message
  if (error == 0) error = buf_.error();
  Error(writeFailedMessage("File", name_, error, regularInPlace_ && !written));
}

void ResultFile::removeUnfinished() { cleanUpUnfinished(); }

// --- ResultSet ---------------------------------------------------------------

ResultSet::ResultSet() : previous_(g_openSet) { g_openSet = this; }

ResultSet::~ResultSet() {
  if (g_openSet == this) g_openSet = previous_;
}

void ResultSet::add(std::unique_ptr<Replacement> replacement) { waiting_.push_back(std::move(replacement)); }

void ResultSet::commit() {
  if (g_openSet == this) g_openSet = previous_;
  const SignalHold hold;
  // The copies first: they may still meet a full disk while every earlier
  // table is there; the renames that follow do not need room.
  std::stable_partition(waiting_.begin(), waiting_.end(),
                        [](const std::unique_ptr<Replacement>& r) { return !r->rename; });
  for (const std::unique_ptr<Replacement>& r : waiting_) {
    const CopyOutcome outcome = replace(*r);
    if (outcome.error != 0) Error(writeFailedMessage("File", r->name, outcome.error, outcome.emptied));
  }
  waiting_.clear();
}
