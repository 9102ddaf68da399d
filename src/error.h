#ifndef KESTREL_ERROR_H
#define KESTREL_ERROR_H

#include <string>

// Exit status of every fatal error (help and normal runs exit 0).
inline constexpr int kFatalExitStatus = 1;

// The one way to report a fatal condition. Constructing an Error writes the
// message to standard error and ends the process; it is never thrown or caught.
//
// Error(message):          "Error : " message "\n\n" (an empty message: "\n").
// Error(prefix, message):  prefix "Error : " message "\n\n", even when empty.
//
// Safe on any thread of a team: the first caller writes its message to
// standard error and into the open dataset log (flushed), removes the
// temporaries of unfinished result files and ends the process; later callers
// write nothing and wait for the exit.
class Error {
 public:
  [[noreturn]] explicit Error(const std::string& message);
  [[noreturn]] Error(const std::string& prefix, const std::string& message);

  // Writes raw text to standard error and ends the process in the same
  // once-only way (for fatal reports whose layout is not the usual one).
  [[noreturn]] static void fatalRaw(const std::string& text);
};

#ifdef KESTREL_FUZZ_ERRORS
// Fuzz builds only (the fuzz preset sets KESTREL_FUZZ_ERRORS): an Error, and
// fatalRaw, write nothing and throw this instead of ending the process, so
// that a bad input ends only its own run of the fuzz target, which catches
// it. No other code catches it.
struct FuzzFatal {};
#endif

// Standard output is watched from this call on, so that a write that fails
// is known with its reason. SIGPIPE is ignored: standard output closed by
// its reader (a pipe into head) ends the run at the next write, as a fatal
// error "Standard output could not be written (Broken pipe)!", and a table
// on a FIFO whose reader left fails like any write. Called once, at the
// start of main.
void watchStandardOutput();

// Flushes standard output; if anything written to it since the start was
// lost (a full disk, a file-size limit), that is fatal: "Standard output
// could not be written (<reason>)!".
void checkStandardOutput();

#endif
