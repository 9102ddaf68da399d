#ifndef KESTREL_FILEMESSAGES_H
#define KESTREL_FILEMESSAGES_H

#include <string>

// The texts of the messages about files, shared by the readers, the start-up
// check, the writers and the log. Every message has one shape,
//   <what> '<name>' <happened> (<reason>)[ and is left empty]<end>
// where what says what the file is to the run ("File" for an input or a
// result table, "Logfile" for a log), so that one cause reads the same
// wherever it is met. A reason given as an errno is strerror's text; 0
// leaves the reason out.

// "<what> '<name>' cannot be opened (<reason>)!"
std::string cannotOpenMessage(const std::string& what, const std::string& name, int error);
std::string cannotOpenMessage(const std::string& what, const std::string& name, const std::string& reason);

// "<what> '<name>' could not be written (<reason>)!", with leftEmpty
// " and is left empty" before the "!".
std::string writeFailedMessage(const std::string& what, const std::string& name, int error, bool leftEmpty = false);
std::string writeFailedMessage(const std::string& what, const std::string& name, const std::string& reason,
                               bool leftEmpty = false);

// "- Temporary file '<path>' could not be removed (<reason>) and is left
// empty": the note, not fatal, of a temporary its directory kept.
std::string notRemovedNote(const std::string& path, int error);

// "- The earlier contents of '<name>' are kept in '<path>'": the note of a
// table that could not be given them back.
std::string keptAsideNote(const std::string& name, const std::string& path);

// "- File '<name>' could not be given its earlier contents back (<reason>)[
// and is left empty]; they are kept in '<path>'" (a path, or with none "; they
// were kept in memory and are lost"): the note of a table of a failed set
// that is left neither as it was nor new.
std::string notPutBackNote(const std::string& name, int error, bool leftEmpty, const std::string& path);

// "- File '<path>' could not be removed (<reason>); delete it": the note of
// a file of the run's own that its directory kept whole (an aside of a
// table's earlier contents, or its temporary), which nothing needs.
std::string leftToDeleteNote(const std::string& path, int error);
// "- The earlier contents of '<name>' are held in memory only: a kill or a
// power cut before the run's tables are all in place can lose them": the
// note of a copied table
// whose earlier contents no place on disk took.
std::string heldInMemoryNote(const std::string& name);
// "- File '<name>' was given its earlier contents back but could not be
// written out (<reason>)": the note of a table of a failed set.
std::string notWrittenOutNote(const std::string& name, int error);
// "- Directory '<path>' could not be written out (<reason>); files this run
// removed from it may come back after a power cut: delete them": the note
// of a set in place whose leftovers' removal is not on disk.
std::string removalsNotWrittenOutNote(const std::string& path, int error);
// "- File '<name>' is left holding this run's table": the note of a table
// of a failed set that could not be given its earlier name back.
std::string leftNewNote(const std::string& name);
// "The new set of '<name>' stands: the removal of its record could not be
// written out (<reason>), nor could the record be made again to put the
// earlier set back (<reason made again>)!": a set in place that is not put
// back without its record. A notRemoved not 0 says why the record made
// again, which has its name though its directory could not be written out
// (notMadeAgain), could not be removed: it stays, named in a note, and the
// message is "The new set of '<name>' stands, but its record is left: the
// removal of its record could not be written out (<reason>), and the
// record made again could not be written out (<reason made again>) or
// removed (<reason not removed>); apply the record to put the earlier set
// back, or delete it and the files kept to keep the new set!".
std::string newSetStandsMessage(const std::string& name, int error, int notMadeAgain, int notRemoved = 0);
// "- File '<path>' could not be removed (<reason>); it is the record of the
// set: apply it to put the earlier set back, or delete it and the files
// kept to keep the new set": the note of a record left by a set that
// stands.
std::string recordLeftNote(const std::string& path, int error);

// "File '<record>' is the record of a set that an earlier run left
// unfinished and lists '<table>', which this run writes: apply it as the
// README says to put the earlier set back, or, where the earlier set is not
// wanted, delete it and the earlier files it lists; then run again!": a
// record left by a killed run, found at start-up. now, where the record's
// directory moved: "... which this run writes as '<now>' (the record's
// directory was moved, or is seen under another path, since it was
// written)". owner, a file of another user in a record's form: "File
// '<record>', a file of user '<owner>' in the form of a set's record,
// lists '<table>', ...", and where the user may not apply it (no root):
// ": it is not yours to apply or delete: ask '<owner>' or root (root's:
// ask root) to apply it as the README says to put the earlier set back,
// or, where the earlier set is not wanted, to delete it and the earlier
// files it lists; then run again!".
std::string recordOfUnfinishedSetMessage(const std::string& record, const std::string& table,
                                         const std::string& now = "", const std::string& owner = "",
                                         bool mayApply = true);
// "File '<record>' may be the record of a set that an earlier run left
// unfinished, but cannot be read (<reason>): ..." and the same end, for the
// user's own record or another's (owner, "an earlier run of user
// '<owner>'").
std::string unreadableRecordMessage(const std::string& record, const std::string& reason,
                                    const std::string& owner = "", bool mayApply = true);
// "File '<record>' is named as the record of a set of '<table>', which this
// run writes, but is not in the form of a set's record: it is no record a
// run wrote, and is not to be applied; move it away or delete it, then run
// again!"; another user's (owner): "File '<record>', a file of user
// '<owner>', is named ..." and, where the user may not delete it, "...; ask
// '<owner>' or root to move it away or delete it, then run again!".
std::string notARecordMessage(const std::string& record, const std::string& table, const std::string& owner = "",
                              bool mayApply = true);
// "Directory '<directory>' cannot be read (<reason>), so what a killed run
// may have left there is unknown: a run that wrote there would lose it;
// run again once it can be read!"
std::string directoryNotLookedInMessage(const std::string& directory, const std::string& reason);
// "Directory '<directory>' cannot be read (<reason>), so whether two
// datasets' tables there are one file is unknown; run again once it can be
// read!"
std::string directoryNotComparedMessage(const std::string& directory, const std::string& reason);
// "File '<earlier>' is a second name of '<table>', which this run writes: a
// run was killed while it put the table's set in place, and the table still
// holds its earlier contents; apply that run's record as the README says to
// put the earlier set back (where the record is gone, the README says how),
// or, where the earlier set is not wanted, delete the record and the
// earlier files it lists; then run again!"
std::string earlierSecondNameMessage(const std::string& earlier, const std::string& table);

// Reasons in words.

// A name of descriptor fd of this process that the run was not given; fd
// -1 for one of another process.
std::string notGivenReason(int fd);
// A name of descriptor fd, given to the run open only for reading.
std::string readOnlyReason(int fd);
// A table name that leads to a temporary file of the run's own.
std::string ownTemporaryReason();
// A table copied into its file, which was moved or removed during the run,
// in a directory that no longer takes a new file.
std::string movedAwayReason();
// A write into a temporary made away from its table, in place ("$TMPDIR
// '<dir>'", "'/tmp'", "memory").
std::string temporaryReason(int error, const std::string& place);

// A table whose earlier contents could not be kept aside in place (as
// temporaryReason names one).
std::string asideReason(int error, const std::string& place);

#endif
