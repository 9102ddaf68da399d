#ifndef KESTREL_RESULTFILE_H
#define KESTREL_RESULTFILE_H

#include <cstddef>
#include <memory>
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

  // With exclusive, creates the file (mode 0600), which must not exist yet. Otherwise
  // opens an existing file, truncating it (a FIFO or a device is opened as
  // it is), and creates a missing one. False (and errno set) when it cannot
  // be opened. Closes an open file first, forgetting how it went.
  bool open(const std::string& path, bool exclusive = false);
  // Takes an open descriptor, written from where it stands.
  void adopt(int fd);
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

// The replacement of one existing or new file by a complete temporary.
struct Replacement;

// "File '<name>' cannot be opened (<reason>)!", the reason being strerror
// of error.
std::string cannotOpenMessage(const std::string& name, int error);

// The directory of a name ("." for a name without one).
std::string directoryOf(const std::string& name);

// Whether a result table or log could be written under name, found without
// creating, truncating or opening a FIFO or device: an existing file (links
// followed by the kernel) by opening it for writing without truncation (a
// FIFO or device by its permissions only), a missing one by its directory
// (for a link to a missing file, the directory it points into). 0 when it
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
// The constructor opens the final name as a plain writer would (links are
// followed by the kernel, with its link protections) without truncating it,
// and asks the descriptor what it is:
// - A stream (a FIFO, a device, a terminal, a socket) or the file standard
//   output or standard error writes to (/dev/stdout) is written into, in
//   place: only then does its reader see the table; a FIFO nobody reads
//   waits for a reader like any writer.
// - Otherwise the table goes to a temporary of a short fixed-length name
//   (".kestrel-XXXXXXXX.tmp", created 0600) in the directory where the file
//   lives. When the temporary can carry everything of the old file (owner,
//   group, mode without set-id bits, extended attributes and so the ACL) and
//   the old file has one link, commit() renames it over the file; otherwise
//   commit() writes the complete temporary into the existing file, with its
//   size reserved first (a full disk is met while the old bytes are there)
//   and SIGINT, SIGTERM and SIGHUP held back until the copy is done.
// - A temporary that cannot be made is fatal before the file is touched,
//   except where the directory refuses it (EACCES, EPERM, EROFS) and the file
//   itself can be written: that file is then emptied and written in place; a
//   failure, a fatal error or one of those signals leaves it empty, and the
//   message says so.
//
// Any failure removes the temporary and is fatal, naming the final file. An
// object destroyed without commit(), a fatal error on any thread, and SIGINT,
// SIGTERM or SIGHUP while it is open remove the temporary too.
//
// While a ResultSet is open, commit() checks the complete temporary and
// hands it to the set, which replaces its files together.
class ResultFile {
 public:
  // A final name that cannot be opened is fatal: "File '<name>' cannot be
  // opened (<reason>)!"; a temporary that cannot be made for another reason
  // than a refusing directory: "File '<name>' could not be written
  // (<reason>)!".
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

  // SIGXFSZ is ignored (a file-size limit is a write error, "File too
  // large"), and SIGINT, SIGTERM and SIGHUP, unless ignored when the run
  // started, remove the unfinished files and end the run as they would.
  // Idempotent; the first ResultFile calls it too.
  static void installSignalHandlers();

 private:
  void openInPlace(int fd, bool regular);
  void commitInPlace(bool written, int error);

  std::string name_;  // the final name as given (for messages)
  std::unique_ptr<Replacement> replacement_;  // null when written in place
  int slot_ = -1;     // in place: entry in the table of unfinished files
  bool regularInPlace_ = false;
  FileBuf buf_;
  std::ostream out_;
  bool done_ = false;
};

// The result tables of one dataset, replaced together: the tables committed
// while the set is open wait, complete and checked, as temporaries; commit()
// then writes the ones that must be copied and renames the others, with
// SIGINT, SIGTERM and SIGHUP held back, so that a stop or a failure before it
// leaves the earlier tables. A set destroyed without commit() removes the
// temporaries. One set is open at a time, on the thread that writes tables.
class ResultSet {
 public:
  ResultSet();
  ~ResultSet();
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  void commit();
  // Called by ResultFile::commit.
  void add(std::unique_ptr<Replacement> replacement);

 private:
  std::vector<std::unique_ptr<Replacement>> waiting_;
  ResultSet* previous_ = nullptr;
};

#endif
