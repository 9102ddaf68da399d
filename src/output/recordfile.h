#ifndef KESTREL_RECORDFILE_H
#define KESTREL_RECORDFILE_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "output/recordtext.h"

// A file named as a set's record (setrecord.h), as the start-up look for
// records left (recordsleft.h) reads it: looked at by its directory's
// descriptor without following a link, opened only where it is a regular
// file (a FIFO would block the run), and only where it counts (ownOnly:
// only the user's own does), read whole up to a bound far above any record,
// and its text read back (recordtext.h). It is a record only where it has
// the form a run writes: besides the text's form, each line's earlier file
// is "none", "memory", or a writers' ".earlier" name of that line's own
// table; another user may make any file of a record's name in a shared
// directory. Nothing here changes a file.
struct RecordFile {
  enum State {
    kNone,        // no record: gone, no regular file, or another user's where only the user's own count
    kRead,        // lines are its lines
    kUnreadable,  // error says why it cannot be read
    kNotARecord,  // not in a record's form
  } state = kNone;
  uid_t owner = 0;
  int error = 0;
  std::vector<RecordLine> lines;
};
// The largest record read: far above the record of any set (a few lines
// per number of causal SNPs, each two paths); a larger file is not one.
inline constexpr off_t kMaxRecordBytes = off_t{1} << 20;
RecordFile readRecordFile(int directory, const std::string& name, bool ownOnly);

// The name of user uid, or its number where the system names none.
std::string userName(uid_t uid);

#endif
