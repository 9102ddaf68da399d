#ifndef KESTREL_FILECOPY_H
#define KESTREL_FILECOPY_H

#include <sys/types.h>

#include <functional>

// Whole-file copies between open descriptors, as the writers make them.

// Makes to hold what from holds, sharing its blocks (FICLONE). 0 or the
// errno; EOPNOTSUPP, EXDEV or EINVAL where the file system cannot.
int cloneFile(int to, int from);

// Writes everything from holds into to, from its start, and cuts to there.
// afterFirstBlock, when given, is called once the first block is written;
// an errno it returns ends the copy there. 0 or the errno.
int copyContents(int from, int to, const std::function<int()>& afterFirstBlock = {});

// Whether the file open as fd is size bytes long.
bool sizeIs(int fd, off_t size);

#endif
