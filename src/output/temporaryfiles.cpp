/*
 * Names, makes and recognises the run's own files beside a table: a random stem, a dot, the
 * table's name cut to fit, and an end that says what the file holds. Linking, renaming and
 * choosing an earlier name all go through giveWritersName, which tries fresh stems while a name is
 * taken. makeNamedTemporary also enters each new file in the table of unfinished files while
 * signals are held. The rest picks the temporary directories, judges their failures and builds
 * full paths.
 */
#include "output/temporaryfiles.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "output/unfinished.h"

namespace {

// Names tried for one file before a directory counts as full of taken names.
constexpr int kNameAttempts = 100;

// A stem: the prefix and digits of [0-9a-v].
constexpr std::size_t kStemDigits = 8;
// The prefix without its NUL, then the digits: with the nine-byte prefix that is 17 bytes, so the
// dot after a stem sits at index 17.
constexpr std::size_t kStemBytes = sizeof kStemPrefix - 1 + kStemDigits;
const char kStemDigitSet[] = "0123456789abcdefghijklmnopqrstuv";

// Every end, so that a name can be tested against each one, and a shorter end can give way to a
// longer end that ends in it.
const char* const kEnds[] = {kNewTableEnd, kEarlierEnd, kEarlierPartEnd, kSetEnd, kSetPartEnd};

}  // namespace

std::string writersStem() {
  static std::atomic<std::uint64_t> counter{0};
  // Mixes the process id, the clock and a counter, so two stems made in the same tick by one
  // process still start from different inputs.
  std::uint64_t x = (static_cast<std::uint64_t>(::getpid()) << 32) ^
                    static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (counter++ * 0x9E3779B97F4A7C15ULL);
  // splitmix64's finaliser spreads every input bit over the output.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  x ^= x >> 31;
  std::string name = kStemPrefix;
  // Each of the eight digits takes the low five bits, one of the 32 characters of the digit set,
  // so 40 of the 64 bits are used.
  for (std::size_t i = 0; i < kStemDigits; ++i, x >>= 5) name += kStemDigitSet[x & 31];
  return name;
}

std::string writersName(const std::string& stem, const std::string& table, const char* end) {
  const std::string tail(end);
  // Room left for the table's name: with a 17-byte stem and ".earlier" (8 bytes), 255 - 17 - 1 - 8
  // = 229 bytes; a longer name is cut there.
  const std::size_t room = kMaxNameBytes - stem.size() - 1 - tail.size();
  return stem + "." + table.substr(0, room) + tail;
}

namespace {

// Whether name starts with a stem as writersStem makes it, and a dot.
bool startsWithStem(const std::string& name) {
  const std::size_t prefix = sizeof kStemPrefix - 1;
  if (name.size() <= kStemBytes || name.compare(0, prefix, kStemPrefix) != 0 || name[kStemBytes] != '.') return false;
  return std::all_of(name.begin() + prefix, name.begin() + kStemBytes,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'); });
}

bool endsWith(const std::string& name, const std::string& end) {
  return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string writersTableOf(const std::string& name, const char* end) {
  const std::string tail(end);
  // The minimum length leaves at least one byte of table name, so an empty result always means no
  // match.
  if (name.size() > kMaxNameBytes || name.size() < kStemBytes + 2 + tail.size() || !startsWithStem(name) ||
      !endsWith(name, tail))
    return "";
  // A longer end that ends in this one is that end's: ".earlier.tmp", not ".tmp".
  for (const char* other : kEnds) {
    const std::string longer(other);
    // For "S.t.earlier.tmp" tested with ".tmp", the longer ".earlier.tmp" ends in ".tmp" and the
    // name ends in it, so the result is empty; tested with ".earlier.tmp" itself, "t" comes back.
    if (longer.size() > tail.size() && endsWith(longer, tail) && name.size() >= kStemBytes + 2 + longer.size() &&
        endsWith(name, longer))
      return "";
  }
  return name.substr(kStemBytes + 1, name.size() - kStemBytes - 1 - tail.size());
}

bool isWritersName(const std::string& name) {
  return std::any_of(std::begin(kEnds), std::end(kEnds),
                     [&](const char* end) { return !writersTableOf(name, end).empty(); });
}

bool isWritersNameOf(const std::string& name, const std::string& table, const char* end) {
  // Rebuilds the name from its own stem, so a table's name that writersName cut still matches,
  // while a different table or end does not.
  return startsWithStem(name) && writersName(name.substr(0, kStemBytes), table, end) == name;
}

bool isWritersFileOf(const std::string& name, const std::string& table) {
  return std::any_of(std::begin(kEnds), std::end(kEnds),
                     [&](const char* end) { return isWritersNameOf(name, table, end); });
}

namespace {

// The first name writersName(stem, table, end), then the same with fresh
// stems, kNameAttempts at most, that give(name) takes: give returns 0, or
// EEXIST for a name taken (the next is tried), or any other errno. 0 or the
// errno, with named set on success.
template <class Give>
int giveWritersName(const std::string& stem, const std::string& table, const char* end, std::string& named, Give give) {
  // Starting at EEXIST makes the loop run at least once; it stops on success or any other errno,
  // and returns EEXIST after kNameAttempts taken names.
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    // The first try keeps the caller's stem, so a table's files share one stem where the name is
    // free.
    const std::string name = writersName(attempt == 0 ? stem : writersStem(), table, end);
    error = give(name);
    if (error == 0) named = name;
  }
  return error;
}

}  // namespace

int linkToEarlierName(int directory, const std::string& from, const std::string& stem, const std::string& table,
                      std::string& named, int (*before)()) {
  return giveWritersName(stem, table, kEarlierEnd, named, [&](const std::string& name) {
    // An errno from before ends the attempts, unless it is EEXIST, which moves on to the next
    // name.
    const int error = before != nullptr ? before() : 0;
    return error != 0 ? error : linkIn(directory, from.c_str(), name.c_str());
  });
}

int renameToWritersName(int directory, const std::string& from, const std::string& stem, const std::string& table,
                        const char* end, std::string& named) {
  return giveWritersName(stem, table, end, named, [&](const std::string& name) {
    return renameToFreeNameIn(directory, from.c_str(), name.c_str());
  });
}

int freeEarlierName(int directory, const std::string& stem, const std::string& table, std::string& named) {
  return giveWritersName(stem, table, kEarlierEnd, named, [&](const std::string& name) {
    struct stat there {};
    // Any entry counts as taken, a symbolic link too since it is not followed; a stat error other
    // than ENOENT is returned.
    if (::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return errno != ENOENT ? errno : 0;
  });
}

int makeNamedTemporary(int directory, mode_t mode, const std::string& table, const char* end, NamedTemporary& made) {
  // Each attempt takes a fresh stem; only EEXIST from the open moves on, and after kNameAttempts
  // the result is EEXIST.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string stem = writersStem();
    const std::string name = writersName(stem, table, end);
    // Made and entered with the signals held, so that none is left unentered.
    const SignalHold hold;
    const int fd = retryOnInterrupt(
        [&] { return ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode); });
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    const int entry = registerTemporary(directory, name.c_str(), fd);
    if (entry < 0) {
      // errno is saved before unlink and close can change it; the file is removed so that no
      // unentered temporary stays.
      const int error = errno;
      (void)unlinkIn(directory, name.c_str());
      ::close(fd);
      return error;
    }
    // made is filled only on success, and takes ownership of the descriptor.
    made.file.reset(fd);
    made.stem = stem;
    made.name = name;
    made.entry = entry;
    return 0;
  }
  return EEXIST;
}

std::vector<TemporaryDirectory> temporaryDirectories() {
  std::vector<TemporaryDirectory> directories;
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; where set, it is tried before /tmp.
  if (tmp != nullptr && *tmp != '\0') directories.push_back({tmp, "$TMPDIR '" + std::string(tmp) + "'"});
  directories.push_back({"/tmp", "'/tmp'"});
  return directories;
}

bool onMemoryFileSystem(int fd) {
  struct statfs fs {};
  // A failed fstatfs counts as not in memory.
  return ::fstatfs(fd, &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC);
}

bool placeDeclines(int error) {
  // EEXIST is here too, as makeNamedTemporary returns it when it runs out of names.
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOTDIR ||
         error == ENOSPC || error == EDQUOT || error == EEXIST;
}

std::string fullPathIn(int directory, const std::string& path, const std::string& name) {
  std::string full;
  char buf[4096];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(directory)).c_str(), buf, sizeof buf);
  // The kernel's link for the descriptor is used only when it is absolute and fits the buffer.
  if (directory >= 0 && n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/') {
    full.assign(buf, static_cast<std::size_t>(n));
  } else if (!path.empty() && path[0] == '/') {
    full = path;
  } else {
    // getcwd with a null buffer allocates; where it fails, the path is made relative to ".".
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    full = std::string(cwd ? cwd.get() : ".") + "/" + path;
  }
  // One trailing slash is dropped, so "/tmp/" and "x" give "/tmp/x"; the root alone gives "/x".
  if (full.size() > 1 && full.back() == '/') full.pop_back();
  return full == "/" ? full + name : full + "/" + name;
}
