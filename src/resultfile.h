#ifndef KESTREL_RESULTFILE_H
#define KESTREL_RESULTFILE_H

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

// An output stream buffer on a file descriptor with a large buffer. The first
// failed write or close is remembered (with its errno); after it every later
// write is refused, so the stream holding the buffer goes bad at once.
class FileBuf : public std::streambuf {
 public:
  FileBuf();
  ~FileBuf() override;
  FileBuf(const FileBuf&) = delete;
  FileBuf& operator=(const FileBuf&) = delete;

  // Opens for writing, truncating; with exclusive the file must not exist
  // yet. False (and errno set) when it cannot be opened. Closes an open file
  // first, forgetting how it went.
  bool open(const std::string& path, bool exclusive = false);
  bool isOpen() const { return fd_ >= 0; }
  // Writes what is buffered and closes. True when every write since open and
  // the close itself succeeded; a buffer without a file gives true.
  bool close();
  // errno of the first failure since open, 0 when none.
  int error() const { return error_; }
  // Applies a file mode (chmod) to the open file.
  void setMode(unsigned mode);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool writeAll(const char* s, std::size_t n);

  int fd_ = -1;
  int error_ = 0;
  std::vector<char> buffer_;
};

// "File '<name>' could not be written (<reason>)!": the fatal message of a
// failed write, the reason being strerror of the failure's errno.
std::string writeFailedMessage(const std::string& prefix, const std::string& name, int error);

// One result table (or any other file the run produces in full and that must
// never be seen half written).
//
// The constructor opens "<name>.<pid>.<count>.tmp" beside the final file (the
// target of a symbolic link is followed, so the link stays). commit() flushes,
// checks the stream, closes, checks again and renames the temporary over the
// final name; any failure removes the temporary and is fatal, naming the
// final file. An object destroyed without commit(), or a fatal error on any
// thread while it is open, removes the temporary: the final name then holds
// what it held before (the empty file the master-file checks created).
//
// Where no temporary can be made beside the final name (a directory without
// write permission, a name at the length limit) or the final name is no
// regular file (a device, a FIFO), the file is written in place, with the
// same checks.
class ResultFile {
 public:
  // A final name that cannot be opened is fatal: "File '<name>' cannot be
  // opened!".
  explicit ResultFile(const std::string& name);
  ~ResultFile();
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  std::ostream& stream() { return out_; }
  void commit();

  // Removes every temporary still open (called by Error on its way out).
  static void removeUnfinished();

 private:
  void forget();

  std::string name_;       // the final name as given (for messages)
  std::string target_;     // where the table ends up (the link's target)
  std::string temporary_;  // empty when written in place
  FileBuf buf_;
  std::ostream out_;
  bool done_ = false;
};

#endif
