#ifndef KESTREL_TEMPORARYFILES_H
#define KESTREL_TEMPORARYFILES_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "fileio/posixio.h"

// The writers' own files: their names and where they may go.

// ".kestrel-" and eight of [0-9a-v]: a short stem of fixed length that no
// other run is likely to pick.
std::string writersStem();

// A file made under the name writersStem() + ".tmp" in the open directory
// (which must stay open while it is entered), O_EXCL, with mode, open for
// reading and writing and entered in the table of unfinished files, so that
// a stop or a fatal error removes it. 0 or the errno.
struct NamedTemporary {
  UniqueFd file;
  std::string name;
  int entry = -1;
};
int makeNamedTemporary(int directory, mode_t mode, NamedTemporary& made);

// The temporary directory: $TMPDIR where set and not empty, then /tmp. place
// names each in messages ("$TMPDIR '<dir>'", "'/tmp'").
struct TemporaryDirectory {
  std::string path;
  std::string place;
};
std::vector<TemporaryDirectory> temporaryDirectories();

#endif
