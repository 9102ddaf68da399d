#ifndef KESTREL_OUTPUTTARGET_H
#define KESTREL_OUTPUTTARGET_H

#include <sys/stat.h>

#include <string>

#include "fileio/posixio.h"

// Where a result table goes. A name of a descriptor the run was given
// (givendescriptors.h) is that descriptor. Any other name is opened as a
// plain writer would open it (links followed by the kernel, with its link
// protections; a FIFO nobody reads waited for; a leased file waited for
// until the lease is broken), and the descriptor asked what it is.
enum class Destination {
  // A descriptor the run was given (standard output, "5>>file" named as
  // /dev/fd/5), a FIFO, a device, a terminal or a socket: written into in
  // place, where and as that descriptor writes, never truncated.
  kStream,
  // A regular file, existing or new, that can be replaced by a complete
  // temporary renamed over it (decided again at commit).
  kRename,
  // A regular file that must be written into: it has hard links, is bound
  // into place by a mount, or cannot be found under a path any more.
  kCopy,
};

struct OutputTarget {
  Destination destination = Destination::kRename;
  // kStream: the descriptor to write into. Otherwise the existing file, open
  // for writing and not written through; none for a new file.
  UniqueFd file;
  struct stat status {};  // of file when it was opened
  std::string directory;  // kRename, kCopy: where the file lives (or would)
  std::string base;       // its name there
};

// Opens the destination of name. 0, or the errno of an open that failed
// (ENOENT for a link to a missing directory; EBADF for a name of a
// descriptor the run was not given, or of one open only for reading, whose
// reason descriptorRefusal gives). A missing name is a new table, whose
// directory is looked at when its temporary is made. kOwnTemporary: the
// name leads, by whatever way (a link, a mount of a descriptor directory),
// to one of the run's own unfinished temporaries.
int openTarget(const std::string& name, OutputTarget& target);

inline constexpr int kOwnTemporary = -2;

#endif
