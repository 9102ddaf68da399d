#include "fileio/filebuf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileio/posixio.h"

namespace {

// Large enough that a table goes out in a few system calls.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

}  // namespace

FileBuf::FileBuf() : buffer_(kBufferSize) { setp(nullptr, nullptr); }

FileBuf::~FileBuf() { close(); }

bool FileBuf::open(const std::string& path) {
  close();
  error_ = 0;
  // An existing file is opened without O_CREAT: a shared sticky directory
  // may refuse that flag on another user's file that is open to all.
  const int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY;
  fd_ = openRetry(path.c_str(), flags);
  if (fd_ < 0 && errno == ENOENT) fd_ = openRetry(path.c_str(), flags | O_CREAT, 0666);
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
