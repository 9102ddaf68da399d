#ifndef KESTREL_GIVENDESCRIPTORS_H
#define KESTREL_GIVENDESCRIPTORS_H

#include <string>

// The descriptors a run was given (standard output, "5>>keep.txt"), and the
// names that lead to a descriptor rather than to a file: /dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/<pid>/fd/N, directly or
// through links, and the same names below any other mount of procfs.
//
// A table named by a descriptor the run was given is written into it, where
// it stands; a name of any other descriptor (one the run opened itself, a
// temporary of another table, another process's) is refused, and so is a
// given one open only for reading ("5< file"). A path to a regular file is
// a table, whatever descriptor holds that file.

// Notes the descriptors open now. Called first thing in main, before the
// run opens anything; tests that stand for a run's start call it again.
void noteGivenDescriptors();

// Whether fd was open when the descriptors were last noted.
bool wasGiven(int fd);

// What a name leads to, followed link by link as text.
struct DescriptorName {
  bool named = false;     // the name, or a link on its way, names a descriptor
  int fd = -1;            // which one; -1 when it is none of this process's
  bool given = false;     // one the run was given
  bool readOnly = false;  // a given one open only for reading
};
DescriptorName descriptorOnTheWay(const std::string& name);

// Empty when name may be written as the run's table or log; otherwise the
// reason it is refused (filemessages.h): a name of a descriptor the run was
// not given, of another process's descriptor, or of a given descriptor open
// only for reading.
std::string descriptorRefusal(const std::string& name);

#endif
