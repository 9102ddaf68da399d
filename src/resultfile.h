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

  // With exclusive, creates the file, which must not exist yet. Otherwise
  // opens an existing file, truncating it (a FIFO or a device is opened as
  // it is), and creates a missing one. False (and errno set) when it cannot
  // be opened. Closes an open file first, forgetting how it went.
  bool open(const std::string& path, bool exclusive = false);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Writes what is buffered and closes. True when every write since open and
  // the close itself succeeded; a buffer without a file gives true.
  bool close();
  // errno of the first failure since open, 0 when none.
  int error() const { return error_; }
  // Applies a file mode (chmod) to the open file.
  void setMode(unsigned mode);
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

// "<prefix> '<name>' could not be written (<reason>)!": the fatal message of
// a failed write, the reason being strerror of the failure's errno; with
// leftEmpty, " and is left empty" comes before the "!".
std::string writeFailedMessage(const std::string& prefix, const std::string& name, int error,
                               bool leftEmpty = false);

// The place a name leads to: symbolic links are followed to the name they
// point at (which need not exist), link by link.
std::string followLinks(const std::string& name);

// The directory of a name ("." for a name without one).
std::string directoryOf(const std::string& name);

// Whether a result table or log could be written under name, found without
// creating, truncating or opening a FIFO or device: an existing file (links
// followed) by opening it for writing without truncation (a FIFO or device
// by its permissions only), a missing one by its directory. 0 when it
// could, else the errno of the reason.
int checkWritable(const std::string& name);

// Whether files can be created in the directory of name. 0 or an errno.
int checkDirectoryWritable(const std::string& name);

// A text that two names share exactly when they name the same output file:
// links are followed; an existing file is known by its device and inode, a
// missing one by its directory's device and inode and its own name.
std::string outputIdentity(const std::string& name);

// One result table (or any other file the run produces in full and that must
// never be seen half written).
//
// The constructor opens a temporary of a short fixed-length name
// (".kestrel-XXXXXXXX.tmp") in the directory of the final file, where a
// symbolic link leads to (the link stays; the table replaces its target).
// commit() flushes, checks the stream, closes, checks again and renames the
// temporary over the final name. Where the rename is refused (a file bound
// into place by a mount, a shared directory whose table belongs to another
// user), the complete temporary is copied into the final file, the copy is
// checked and the temporary removed. Any failure removes the temporary and
// is fatal, naming the final file, which then holds what it held before.
// An object destroyed without commit(), a fatal error on any thread, and
// SIGINT, SIGTERM or SIGHUP while it is open remove the temporary too.
//
// A FIFO or device is written in place (only then does its reader see the
// table), and so is a regular file where no temporary can be made at all
// (a directory the user cannot write holding a file the user can): a
// failure, a fatal error or one of those signals then leaves that file
// empty, and the message says so.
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

  // Removes every temporary still open and empties every regular file
  // being written in place (called by Error on its way out; safe in a
  // signal handler).
  static void removeUnfinished();

 private:
  bool openTemporary(bool replacing, unsigned mode);
  void openInPlace();
  void commitTemporary(bool written, int error);
  void commitInPlace(bool written, int error);
  void abandon();

  std::string name_;       // the final name as given (for messages)
  std::string target_;     // where the table ends up (links followed)
  std::string temporary_;  // empty when written in place
  int slot_ = -1;          // entry in the table of unfinished files
  bool regularInPlace_ = false;
  FileBuf buf_;
  std::ostream out_;
  bool done_ = false;
};

#endif
