#ifndef KESTREL_FILEBUF_H
#define KESTREL_FILEBUF_H

#include <sys/types.h>

#include <cstddef>
#include <streambuf>
#include <string>
#include <vector>

// An output stream buffer on a file descriptor with a large buffer, used by
// the result tables and the log. The first failed write or close is
// remembered (with its errno); after it every later write is refused, so
// the stream holding the buffer goes bad at once. Owns its descriptor.
class FileBuf : public std::streambuf {
 public:
  FileBuf();
  ~FileBuf() override;
  FileBuf(const FileBuf&) = delete;
  FileBuf& operator=(const FileBuf&) = delete;

  // Opens an existing file, truncating it (a FIFO or a device is opened as
  // it is), or creates a missing one as any new file there (0666 less the
  // umask, or the directory's default ACL). False (and errno set) when it
  // cannot be opened. Closes an open file first, forgetting how it went.
  bool open(const std::string& path);
  // Takes an open descriptor, written from where it stands.
  void adopt(int fd);
  bool isOpen() const { return fd_ >= 0; }
  // Writes what is buffered and closes. True when every write since open and
  // the close itself succeeded; a buffer without a file gives true.
  bool close();
  // errno of the first failure since open, 0 when none.
  int error() const { return error_; }
  // With line flushing, text is written out at every line end it holds, so
  // that a process killed outright loses no whole line.
  void setLineFlush(bool on) { lineFlush_ = on; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* s, std::size_t n);

  int fd_ = -1;
  int error_ = 0;
  bool lineFlush_ = false;
  std::vector<char> buffer_;
};

#endif
