#ifndef KESTREL_REPLACEMENT_H
#define KESTREL_REPLACEMENT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "fileio/posixio.h"
#include "output/earliercontents.h"
#include "output/outputtarget.h"

// The replacement of one regular file (existing or new) by a complete
// temporary: made when its table is started, settled and put in place when
// the table's set is committed. Destroyed before that, it removes the
// temporary.
//
// The temporary is named for its table, ".kestrel-XXXXXXXX.<table>.tmp"
// (temporaryfiles.h), in the directory where the file lives, entered in the
// table of unfinished files. A new table's temporary is created as any new
// file there (0666 less the umask, or the directory's default ACL); one that
// replaces a file is created 0600 and given the file's owner, group, mode
// and attributes when it is settled. Where the directory refuses a
// temporary (EACCES, EPERM, EROFS) and the file exists, the temporary is an
// unnamed file in the temporary directory (or in memory), copied into the
// file.
//
// A copy keeps the earlier table aside, under a name, from before the file
// is touched until the new table is whole in its place (earliercontents.h):
// where the file system can clone (btrfs, XFS, bcachefs) the earlier
// contents are cloned aside and the temporary is cloned onto the file, which
// needs no data block; elsewhere the earlier contents are copied aside. A
// copy that fails part-way, or that its set undoes, writes them back, and
// writes the file out to disk before the aside may go.
//
// A rename gives the earlier file its earlier name first,
// ".kestrel-XXXXXXXX.<table>.earlier" beside it (not in the table of
// unfinished files: a stop must not remove it): a second link, made before
// the set's record is written (setrecord.h), or, where the file system
// cannot link, the earlier file itself renamed to it right before the
// temporary is renamed onto the table's name. At every moment the earlier
// table is whole under its name or under its earlier name (with no second
// name, the table's name is empty between the two renames). It waits there
// until the set is in place or undone (renamed back).
class Replacement {
 public:
  // Starts the temporary for a kRename or kCopy target. error is 0, or the
  // errno of the reason it cannot be made (the caller's message tells a
  // refused new file from a failed write); the object is then unusable.
  Replacement(OutputTarget target, int& error);
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The temporary, open for reading and writing, to write the table into,
  // is temporary().

  // Decided at commit, with the terminating signals held back: looks at the
  // file again and chooses rename or copy. A rename keeps what the file has
  // now (owner, group, mode less set-id bits, attributes), and is taken only
  // while the file is the same one, with one link, unchanged meanwhile, in a
  // directory this process may still change; otherwise the table is copied,
  // and the file's set-id bits are cleared first. A file moved or removed
  // meanwhile is left where it went and the table takes its name, which a
  // copy cannot do: kNotAtItsName then. 0 or the errno (set-id bits that
  // cannot be cleared: EPERM).
  int settle();

  // Keeps the earlier contents of a file that is copied into aside (in
  // memory where no place on disk takes them, if inMemory), and sets the
  // copy up to be made by cloning where the file system can. Nothing of the
  // file changes. 0 or the errno; earlier().place() then says where the
  // aside was tried last (empty: the file could not be read).
  int keepEarlier(const EarlierContents::RoomCheck& hasRoom, bool inMemory);

  bool copies() const { return copy_; }
  bool clones() const { return clone_; }
  // The existing file (copies only) and the bytes the copy writes into it.
  int file() const { return target_.file.get(); }
  // The complete temporary.
  int temporary() const { return temporary_.get(); }
  off_t size() const;
  // Where an unnamed temporary was made ("$TMPDIR '<dir>'", "'/tmp'",
  // "memory"); empty for one beside the file.
  const std::string& place() const { return place_; }

  // Starts writing the complete temporary out to disk (not waited for).
  void startWriteBack() const;

  // Gives the earlier file of a temporary that is not copied its earlier
  // name, before anything of the set changes: a second link, where the file
  // system can link; elsewhere a free name is chosen, which rename() gives
  // it. Nothing for a new table, or a name that holds nothing now. 0 or the
  // errno.
  int nameEarlier();
  // Puts a temporary that is not copied at the table's name: the earlier
  // file renamed to its earlier name first where it has no second link, then
  // the temporary renamed in. A rename refused for this file turns it into a
  // copy: kCopyInstead, for the caller to set the copy up. 0 or the errno;
  // where the earlier file was renamed away and its name is left empty, an
  // undoRename() gives it back.
  int rename();
  // Gives the table's name back to what it held before rename(): the
  // earlier file renamed back, a new table removed. False where it cannot
  // (the rename back or the removal failed).
  bool undoRename();
  // After a failed undoRename(): the earlier file stays under its earlier
  // name, which earlierFilePath() gives until this call.
  void keepReleased();

  // Writes the complete temporary into the file (its earlier contents kept
  // and its room reserved before, by the set, unless it clones) and starts
  // writing it out. 0 or the errno. A copy that fails part-way puts the
  // earlier contents back; where even that fails, it empties the file and
  // sets emptied, and the aside is held.
  int copyIn(bool& emptied);
  // Waits until the file copied into is written out to disk. 0 or the errno.
  int syncCopy() const;
  // The directory where the table's name is (open as a path), and writing
  // out its entries (the renames made there). 0 or the errno.
  int directory() const { return directory_.get(); }
  // The table's own name (its last component).
  const std::string& baseName() const { return target_.base; }
  const std::string& directoryPath() const { return target_.directory; }
  int syncDirectory() const;

  // Gives a file copied into its earlier contents back (the set is undone)
  // and writes it out: 0, or the errno where it cannot; the aside is then
  // held and the file emptied, where it can be (emptied says so), so that it
  // holds no mix of the two. The aside is held too where the file holds them
  // but cannot be written out.
  int putBack(bool& emptied);

  // The earlier contents of a copied file.
  EarlierContents& earlier() { return earlier_; }

  // Where a named temporary is (empty for an unnamed one, or once gone).
  std::string temporaryPath() const;
  // Removes a named temporary that is no longer needed. Where its directory
  // refuses, the temporary is emptied and the errno returned, for the
  // caller to say where it was.
  int removeTemporary();
  // Where the earlier file of a renamed table is (empty for none, or once
  // gone), and its removal: where its directory refuses, it is left whole
  // and the errno returned.
  std::string earlierFilePath() const;
  int removeEarlierFile();

  // The full paths, for the set's record: the table's, and its earlier
  // file's (empty for none).
  std::string fullPath() const;
  std::string earlierFileFullPath() const;

 private:
  int makeNamed();
  int makeUnnamed();
  int settleRename();
  bool atItsName(const struct stat& file) const;
  int readable(UniqueFd& fd) const;
  bool directoryChangeable() const;
  // Where the earlier file is: at the table's name only, linked to its
  // earlier name too, or to be renamed to it (no second name).
  enum class Earlier { kAtItsName, kLinked, kToRename };
  // What rename() did to the table's name: nothing, the earlier file kept
  // at its earlier name alone (the temporary in its place, or not yet), or
  // a new table renamed into a name that held nothing.
  enum class Renamed { kNot, kEarlierAside, kIntoFreeName };
  int renamed(Renamed how);
  int refusedRename(int error);
  int cloneInto(bool& emptied);
  int copy(bool& emptied);
  int arrived(int error, bool& emptied);
  void discard();

  OutputTarget target_;
  UniqueFd directory_;  // where the file lives; the temporary's directory when named
  UniqueFd temporary_;
  std::string stem_;         // of a named temporary's name
  std::string name_;         // of a named temporary; empty for an unnamed one or once gone
  std::string earlierName_;  // of a renamed table's earlier file; empty for none or once gone
  std::string place_;        // of an unnamed temporary
  int entry_ = -1;           // in the table of unfinished files
  bool copy_ = false;
  bool clone_ = false;
  Earlier earlierAt_ = Earlier::kAtItsName;
  Renamed renamed_ = Renamed::kNot;
  EarlierContents earlier_;  // of a copied file
};

// settle(): the file was moved or removed during the run and its directory
// refuses the table a new file.
inline constexpr int kNotAtItsName = -1;

// rename(): the table is to be copied instead.
inline constexpr int kCopyInstead = -2;

// Whether the errno of a temporary that could not be made says that its
// directory refuses new files (not writable, read-only), as opposed to a
// lack of room or a name too long.
bool directoryRefuses(int error);

#endif
