#ifndef KESTREL_FILEATTRIBUTES_H
#define KESTREL_FILEATTRIBUTES_H

#include <sys/stat.h>

// What a replaced table keeps of the file it replaces: owner, group, mode
// and extended attributes (and so the ACL); its set-id bits are cleared, as
// when another user writes into a file.

// Gives the open file to the owner and group in status, the extended
// attributes of the open file from (and only those) and the mode in status
// less the set-id bits. 0, or the errno of the first thing that could not be
// given.
int carryAttributes(int from, const struct stat& status, int to);

// Clears the set-user-ID and set-group-ID bits of the open file whose
// status is given, before it is written into. Where this process may not
// change the mode (not the owner), 0 still when the kernel clears them at
// the first write (set-user-ID always; set-group-ID with group execute,
// for a writer outside the group); else EPERM.
int clearSetId(int fd, const struct stat& status);

#endif
