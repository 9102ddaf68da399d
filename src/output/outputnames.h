#ifndef KESTREL_OUTPUTNAMES_H
#define KESTREL_OUTPUTNAMES_H

#include <string>

// What the names of result tables and logs lead to, found without opening,
// creating or emptying anything: the start-up check of the master file
// relies on these, so that a run that fails later leaves every file as it
// was, and no lease is broken and no watcher woken.

// Whether a result table or log could be written under name: an existing
// file (links followed by the kernel) by the kernel's answer to whether this
// process may write it, a missing one by its directory (for a link to a
// missing file, the directory it points into). 0 when it could, else the
// errno of the reason.
int checkWritable(const std::string& name);

// Whether files can be created in the directory of name. 0 or an errno.
int checkDirectoryWritable(const std::string& name);

// A text that two names share exactly when they name the same output file:
// links are followed; an existing file is known by its device and inode, a
// missing one by its directory's device and inode and its own name.
std::string outputIdentity(const std::string& name);

#endif
