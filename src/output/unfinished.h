#ifndef KESTREL_UNFINISHED_H
#define KESTREL_UNFINISHED_H

#include <sys/stat.h>

#include <csignal>

// The temporaries of result tables not yet in place, and the signals that
// must not leave them behind.
//
// The table of unfinished files is the one process-wide piece of the
// writers: a signal handler must reach it. An entry holds a descriptor of
// the directory and the name of a temporary in it, so that the
// handler removes it (unlinkat) without allocating, locking or knowing the
// length of any path, and the temporary's own descriptor, to empty it where
// the directory refuses the removal. Entries are claimed and given back
// with atomic operations only.

// SIGXFSZ is ignored (a file-size limit is a write error, "File too
// large"), and SIGINT, SIGTERM and SIGHUP, unless ignored or handled when
// the run started, remove the unfinished files and end the run as they
// would. Idempotent; every table writer calls it.
void installSignalHandlers();

// Enters the temporary called name (a name, at most 255 bytes) in the
// open directory, open itself as file for writing; both descriptors must
// stay open until the entry is released. Returns the entry, or -1 with
// errno set (EMFILE: the table is full; ENAMETOOLONG) when it cannot be
// entered: the caller must then not keep the temporary.
int registerTemporary(int directory, const char* name, int file);

// Whether the file of status st is one of the temporaries in the table
// (the run's own, not yet in place). Called on the thread that writes the
// tables.
bool isUnfinished(const struct stat& st);

// Takes the entry out of the table (the temporary was renamed or removed);
// -1 is ignored.
void releaseTemporary(int entry);

// Removes every temporary still in the table (empties one whose directory
// refuses). Only async-signal-safe calls: used by the handlers and by a
// fatal error on its way out.
void removeUnfinished();

// Holds SIGINT, SIGTERM and SIGHUP back while it lives: blocked on this
// thread, noted by the handler on any other, acted on (temporaries removed,
// the run ended by the signal) when the last hold closes. Nothing that may
// stall (a message, a fatal error) belongs inside a hold.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t previous_{};
};

#endif
