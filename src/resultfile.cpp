#include "resultfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "error.h"

namespace {

// Large enough that a table goes out in a few system calls.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

// Temporaries of open result files, removed when a fatal error ends the run
// (Error leaves without unwinding, so no destructor would do it).
std::mutex g_unfinishedLock;
std::vector<std::string> g_unfinished;
std::atomic<unsigned> g_temporaryCount{0};

void registerTemporary(const std::string& name) {
  const std::lock_guard<std::mutex> lock(g_unfinishedLock);
  g_unfinished.push_back(name);
}

void unregisterTemporary(const std::string& name) {
  const std::lock_guard<std::mutex> lock(g_unfinishedLock);
  const auto it = std::find(g_unfinished.begin(), g_unfinished.end(), name);
  if (it != g_unfinished.end()) g_unfinished.erase(it);
}

}  // namespace

// --- FileBuf ---------------------------------------------------------------

FileBuf::FileBuf() : buffer_(kBufferSize) { setp(nullptr, nullptr); }

FileBuf::~FileBuf() { close(); }

bool FileBuf::open(const std::string& path, bool exclusive) {
  close();
  error_ = 0;
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (exclusive ? O_EXCL : 0);
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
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
  while (n > 0) {
    const ssize_t written = ::write(fd_, s, n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error_ = written < 0 ? errno : EIO;
      setp(nullptr, nullptr);  // refuse everything from now on
      return false;
    }
    s += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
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
  return c;
}

std::streamsize FileBuf::xsputn(const char* s, std::streamsize n) {
  if (fd_ < 0 || error_ != 0) return 0;
  const auto count = static_cast<std::size_t>(n);
  const auto room = static_cast<std::size_t>(epptr() - pptr());
  if (count <= room) {
    std::memcpy(pptr(), s, count);
    pbump(static_cast<int>(count));
    return n;
  }
  // Too long for what is left: write the buffer, then either buffer the text
  // or, when it is as large as the buffer, write it straight through.
  if (!drain()) return 0;
  if (count >= buffer_.size()) return writeAll(s, count) ? n : 0;
  std::memcpy(pptr(), s, count);
  pbump(static_cast<int>(count));
  return n;
}

int FileBuf::sync() { return drain() ? 0 : -1; }

std::string writeFailedMessage(const std::string& prefix, const std::string& name, int error) {
  std::string message = prefix + " '" + name + "' could not be written";
  if (error != 0) message += std::string(" (") + std::strerror(error) + ")";
  return message + "!";
}

// --- ResultFile --------------------------------------------------------------

ResultFile::ResultFile(const std::string& name) : name_(name), target_(name), out_(&buf_) {
  bool inPlace = false;
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // The table goes where the link points, and the link stays.
    if (char* real = ::realpath(name.c_str(), nullptr)) {
      target_ = real;
      std::free(real);
    } else {
      inPlace = true;  // a dangling link: opening creates its target
    }
  }
  const bool exists = !inPlace && ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) inPlace = true;

  for (int attempt = 0; !inPlace && attempt < 100; ++attempt) {
    temporary_ = target_ + "." + std::to_string(::getpid()) + "." + std::to_string(g_temporaryCount++) + ".tmp";
    registerTemporary(temporary_);
    if (buf_.open(temporary_, true)) {
      if (exists) buf_.setMode(st.st_mode & 07777);
      return;
    }
    const int error = errno;
    unregisterTemporary(temporary_);
    temporary_.clear();
    if (error != EEXIST) break;
  }
  if (!buf_.open(name_)) Error("File '" + name_ + "' cannot be opened!");
}

ResultFile::~ResultFile() {
  if (done_) return;
  buf_.close();
  forget();
}

void ResultFile::forget() {
  if (temporary_.empty()) return;
  std::remove(temporary_.c_str());
  unregisterTemporary(temporary_);
  temporary_.clear();
}

void ResultFile::commit() {
  out_.flush();
  const bool written = out_.good();
  const bool closed = buf_.close();
  int error = buf_.error();
  bool ok = written && closed;
  if (ok && !temporary_.empty()) {
    ok = std::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (ok) {
      unregisterTemporary(temporary_);
      temporary_.clear();
    } else {
      error = errno;
    }
  }
  done_ = true;
  if (ok) return;
  forget();
  Error(writeFailedMessage("File", name_, error));
}

void ResultFile::removeUnfinished() {
  const std::lock_guard<std::mutex> lock(g_unfinishedLock);
  for (const std::string& name : g_unfinished) std::remove(name.c_str());
  g_unfinished.clear();
}
