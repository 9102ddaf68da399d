/*
 * Builds the wording of every message and note about files as plain strings, nothing written or
 * ended here. Most builders pass through the private message(), which joins kind, quoted name,
 * event, an optional reason in parentheses and an optional "and is left empty", while errno values
 * become strerror text through reasonOf. The public builders then add their end: "!" for a fatal
 * message, a leading "- " for a note. Messages about records found at start-up swap in
 * owner-dependent clauses through fileOf, whoMay and applyOrDelete, and the reason builders at the
 * end return phrases meant to fill another message's reason slot.
 */
#include "fileio/filemessages.h"

#include <cstring>

namespace {

// An error of 0 gives an empty string, which message() then drops together with its parentheses,
// so "no errno" and "no reason" read the same.
std::string reasonOf(int error) { return error != 0 ? std::string(std::strerror(error)) : std::string(); }

// Adds no end punctuation and no leading dash, so one shape serves both fatal messages and notes;
// for example ("File", "a.tsv", "could not be written", "No space left on device", true) gives
// "File 'a.tsv' could not be written (No space left on device) and is left empty".
std::string message(const std::string& what, const std::string& name, const std::string& happened,
                    const std::string& reason, bool leftEmpty) {
  std::string text = what + " '" + name + "' " + happened;
  // An empty reason leaves out the whole " (...)" part, not just its text.
  if (!reason.empty()) text += " (" + reason + ")";
  if (leftEmpty) text += " and is left empty";
  return text;
}

}  // namespace

std::string cannotOpenMessage(const std::string& what, const std::string& name, int error) {
  // Goes through the string overload so that both forms end up with the same text for the same
  // cause.
  return cannotOpenMessage(what, name, reasonOf(error));
}

std::string cannotOpenMessage(const std::string& what, const std::string& name, const std::string& reason) {
  return message(what, name, "cannot be opened", reason, false) + "!";
}

std::string writeFailedMessage(const std::string& what, const std::string& name, int error, bool leftEmpty) {
  return writeFailedMessage(what, name, reasonOf(error), leftEmpty);
}

std::string writeFailedMessage(const std::string& what, const std::string& name, const std::string& reason,
                               bool leftEmpty) {
  return message(what, name, "could not be written", reason, leftEmpty) + "!";
}

std::string notRemovedNote(const std::string& path, int error) {
  // Always passes leftEmpty as true, so this note always ends in " and is left empty".
  return "- " + message("Temporary file", path, "could not be removed", reasonOf(error), true);
}

std::string keptAsideNote(const std::string& name, const std::string& path) {
  return "- The earlier contents of '" + name + "' are kept in '" + path + "'";
}

std::string notPutBackNote(const std::string& name, int error, bool leftEmpty, const std::string& path) {
  // An empty path is what selects the "kept in memory and are lost" ending in place of a named
  // file.
  const std::string kept = path.empty() ? "they were kept in memory and are lost" : "they are kept in '" + path + "'";
  return "- " + message("File", name, "could not be given its earlier contents back", reasonOf(error), leftEmpty) +
         "; " + kept;
}

std::string leftToDeleteNote(const std::string& path, int error) {
  return "- " + message("File", path, "could not be removed", reasonOf(error), false) + "; delete it";
}

std::string heldInMemoryNote(const std::string& name) {
  return "- The earlier contents of '" + name +
         "' are held in memory only: a kill or a power cut before the run's tables are all in place can lose them";
}

std::string notWrittenOutNote(const std::string& name, int error) {
  return "- " + message("File", name, "was given its earlier contents back but could not be written out",
                        reasonOf(error), false);
}

std::string removalsNotWrittenOutNote(const std::string& path, int error) {
  return "- " + message("Directory", path, "could not be written out", reasonOf(error), false) +
         "; files this run removed from it may come back after a power cut: delete them";
}

std::string leftNewNote(const std::string& name) { return "- File '" + name + "' is left holding this run's table"; }

namespace {

// What the owner of a set that stands with its record left may do.
const char kApplyOrDelete[] = " to put the earlier set back, or delete it and the files kept to keep the new set";

}  // namespace

std::string newSetStandsMessage(const std::string& name, int error, int notMadeAgain, int notRemoved) {
  // reasonOf is placed inside literal parentheses here rather than going through message(), so
  // this text keeps its brackets whatever it holds.
  const std::string removal = "the removal of its record could not be written out (" + reasonOf(error) + ")";
  // notRemoved of 0 picks the short form; any other value picks the long form, which names the
  // remade record and ends with kApplyOrDelete.
  if (notRemoved == 0)
    return "The new set of '" + name + "' stands: " + removal +
           ", nor could the record be made again to put the earlier set back (" + reasonOf(notMadeAgain) + ")!";
  return "The new set of '" + name + "' stands, but its record is left: " + removal +
         ", and the record made again could not be written out (" + reasonOf(notMadeAgain) + ") or removed (" +
         reasonOf(notRemoved) + "); apply the record" + kApplyOrDelete + "!";
}

std::string recordLeftNote(const std::string& path, int error) {
  return "- " + message("File", path, "could not be removed", reasonOf(error), false) +
         "; it is the record of the set: apply it" + kApplyOrDelete;
}

namespace {

// Who asks whom: where the user may not apply or delete a file of owner's,
// who may ("'<owner>' or root", root's: "root").
std::string whoMay(const std::string& owner) {
  // An owner of exactly "root" gives just "root", so root is not named twice as in "'root' or
  // root".
  return owner == "root" ? std::string("root") : "'" + owner + "' or root";
}

// What may be done with a record left, found at start-up: by the user, or,
// for another user's that the user may not apply (owner), by that user or
// root.
std::string applyOrDelete(const std::string& owner, bool mayApply) {
  // mayApply decides whether the user is told to act or is told whom to ask; both endings close
  // with "then run again!".
  if (mayApply)
    return ": apply it as the README says to put the earlier set back, or, where the earlier set is not wanted, "
           "delete it and the earlier files it lists; then run again!";
  return ": it is not yours to apply or delete: ask " + whoMay(owner) +
         " to apply it as the README says to put the earlier set back, or, where the earlier set is not wanted, to "
         "delete it and the earlier files it lists; then run again!";
}

std::string earlierRun(const std::string& owner) {
  // An empty owner stands for the user's own run, so no user is named.
  return owner.empty() ? "an earlier run" : "an earlier run of user '" + owner + "'";
}

// "File '<record>'", and for another user's ", a file of user '<owner>'"
// and what comes after it.
std::string fileOf(const std::string& record, const std::string& owner, const std::string& after) {
  // With an owner, the name is followed by ", a file of user '<owner>'", then after, then a comma;
  // for example ("r", "bob", "") gives "File 'r', a file of user 'bob',".
  return "File '" + record + "'" + (owner.empty() ? "" : ", a file of user '" + owner + "'" + after + ",");
}

}  // namespace

std::string recordOfUnfinishedSetMessage(const std::string& record, const std::string& table, const std::string& now,
                                         const std::string& owner, bool mayApply) {
  // A non-empty now means the table is now reached under another path, so that path is named with
  // the reason it may differ.
  const std::string writes =
      now.empty() ? "which this run writes"
                  : "which this run writes as '" + now +
                        "' (the record's directory was moved, or is seen under another path, since it was written)";
  // For another user's file, fileOf has already said it has a record's form, so only " lists '"
  // follows, not the claim that it is the record of an unfinished set.
  const std::string what = owner.empty() ? " is the record of a set that an earlier run left unfinished and lists '"
                                         : " lists '";
  return fileOf(record, owner, " in the form of a set's record") + what + table + "', " + writes +
         applyOrDelete(owner, mayApply);
}

std::string unreadableRecordMessage(const std::string& record, const std::string& reason, const std::string& owner,
                                    bool mayApply) {
  return message("File", record,
                 "may be the record of a set that " + earlierRun(owner) + " left unfinished, but cannot be read",
                 reason, false) +
         applyOrDelete(owner, mayApply);
}

std::string notARecordMessage(const std::string& record, const std::string& table, const std::string& owner,
                              bool mayApply) {
  // The closing request depends on mayApply: the user is told to move or delete the file, or to
  // ask whoMay(owner).
  return fileOf(record, owner, "") + " is named as the record of a set of '" + table +
         "', which this run writes, but is not in the form of a set's record: it is no record a run wrote, and is "
         "not to be applied; " +
         (mayApply ? std::string("move it away or delete it") : "ask " + whoMay(owner) + " to move it away or delete it") +
         ", then run again!";
}

std::string directoryNotComparedMessage(const std::string& directory, const std::string& reason) {
  return message("Directory", directory, "cannot be read", reason, false) +
         ", so whether two datasets' tables there are one file is unknown; run again once it can be read!";
}

std::string directoryNotLookedInMessage(const std::string& directory, const std::string& reason) {
  return message("Directory", directory, "cannot be read", reason, false) +
         ", so what a killed run may have left there is unknown: a run that wrote there would lose it; run again "
         "once it can be read!";
}

std::string earlierSecondNameMessage(const std::string& earlier, const std::string& table) {
  return "File '" + earlier + "' is a second name of '" + table +
         "', which this run writes: a run was killed while it put the table's set in place, and the table still holds "
         "its earlier contents; apply that run's record as the README says to put the earlier set back (where the "
         "record is gone, the README says how), or, where the earlier set is not wanted, delete the record and the "
         "earlier files it lists; then run again!";
}

std::string notGivenReason(int fd) {
  // A negative fd marks a descriptor of another process, so no number is given.
  if (fd < 0) return "it names a descriptor that is not this run's";
  return "it names descriptor " + std::to_string(fd) + ", which the run was not given";
}

std::string readOnlyReason(int fd) {
  return "it names descriptor " + std::to_string(fd) + ", which is open only for reading";
}

std::string ownTemporaryReason() { return "it leads to a temporary file of this run's own"; }

std::string movedAwayReason() { return "it was moved or removed during the run, and its directory refuses a new file"; }

namespace {

std::string reasonIn(int error, const std::string& where) {
  const std::string reason = reasonOf(error);
  // The comma goes in only when a reason exists; with error 0 and place "memory", temporaryReason
  // gives just "in its temporary file in memory".
  return reason + (reason.empty() ? "" : ", ") + where;
}

}  // namespace

std::string temporaryReason(int error, const std::string& place) {
  return reasonIn(error, "in its temporary file in " + place);
}

std::string asideReason(int error, const std::string& place) {
  return reasonIn(error, "keeping its earlier contents aside in " + place);
}
