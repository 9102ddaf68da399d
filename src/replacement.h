#ifndef KESTREL_REPLACEMENT_H
#define KESTREL_REPLACEMENT_H

#include <sys/types.h>

#include <string>

#include "outputtarget.h"
#include "uniquefd.h"

// The replacement of one regular file (existing or new) by a complete
// temporary: made when its table is started, settled and put in place when
// the table's set is committed. Destroyed before that, it removes the
// temporary.
//
// The temporary has a short fixed-length name, ".kestrel-XXXXXXXX.tmp", in
// the directory where the file lives, entered in the table of unfinished
// files. A new table's temporary is created as any new file there (0666
// less the umask, or the directory's default ACL); one that replaces a file
// is created 0600 and given the file's owner, group, mode and attributes
// when it is settled. Where the directory refuses a temporary (EACCES,
// EPERM, EROFS) and the file exists, the temporary is an unnamed file in
// the temporary directory (or in memory), copied into the file.
class Replacement {
 public:
  // Starts the temporary for a kRename or kCopy target. error is 0, or the
  // errno of the reason it cannot be made (the caller's message tells a
  // refused new file from a failed write); the object is then unusable.
  Replacement(OutputTarget target, int& error);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The temporary, open for reading and writing, to write the table into.
  int temporary() const { return temporary_.get(); }

  // Decided at commit, with the terminating signals held back: looks at the
  // file again and chooses rename or copy. A rename keeps what the file has
  // now (owner, group, mode less set-id bits, attributes), and is taken only
  // while the file is the same one, with one link, unchanged meanwhile;
  // otherwise the table is copied, and the file's set-id bits are cleared
  // first. 0 or the errno (set-id bits that cannot be cleared: EPERM).
  int settle();

  bool copies() const { return copy_; }
  // The existing file (copies only) and the bytes the copy writes into it.
  int file() const { return target_.file.get(); }
  off_t size() const;

  // Puts the complete temporary in place: renamed over the file, or written
  // into it (its room reserved before, by the set). 0 or the errno; a copy
  // that fails part-way empties the file and sets emptied.
  int put(bool& emptied);

 private:
  int makeNamed();
  int makeUnnamed();
  int settleRename();
  int copy(bool& emptied);
  void discard();

  OutputTarget target_;
  UniqueFd directory_;  // where the file lives; the temporary's directory when named
  UniqueFd temporary_;
  std::string name_;    // of a named temporary; empty for an unnamed one or once gone
  int entry_ = -1;      // in the table of unfinished files
  bool copy_ = false;
};

// Whether the errno of a temporary that could not be made says that its
// directory refuses new files (not writable, read-only), as opposed to a
// lack of room or a name too long.
bool directoryRefuses(int error);

#endif
