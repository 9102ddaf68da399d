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
// and its text read back (recordtext.h). Nothing here changes a file.
struct RecordFile {
  enum State {
    kNone,        // no record: gone, no regular file, or another user's where only the user's own count
    kRead,        // lines are its lines
    kUnreadable,  // reason says why: it cannot be read, or is not in a record's form
  } state = kNone;
  uid_t owner = 0;
  std::string reason;
  std::vector<RecordLine> lines;
};
RecordFile readRecordFile(int directory, const std::string& name, bool ownOnly);

// The reason of a file named as a record that is not in a record's form.
extern const char kNotARecordReason[];

// The name of user uid, or its number where the system names none.
std::string userName(uid_t uid);

#endif
