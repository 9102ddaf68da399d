#ifndef KESTREL_FATAL_H
#define KESTREL_FATAL_H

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
// standard error, runs the fatal steps registered below (the message into the
// open dataset log, flushed; the temporaries of unfinished result files
// removed) and ends the process; later callers write nothing and wait for the
// exit.
class Error {
 public:
  [[noreturn]] explicit Error(const std::string& message);
  [[noreturn]] Error(const std::string& prefix, const std::string& message);

  // Writes raw text to standard error and ends the process in the same
  // once-only way (for fatal reports whose layout is not the usual one).
  [[noreturn]] static void fatalRaw(const std::string& text);
};

// What a fatal error does on its way out, after its message is on standard
// error and before the standard streams are flushed and the process exits:
// one step per stage, run in the order of the stages, whatever the order in
// which they were registered. The fatal path knows nothing of what it calls:
// the units below register themselves when they first have something to
// clear up.
enum class FatalStage : int {
  kLog,         // the message into the open dataset log (Log::open registers it)
  kUnfinished,  // the unfinished temporaries removed (registerTemporary registers it)
  kCount
};
// A step gets the fatal error's whole text. It runs on the thread that ends
// the process, once, while every other thread may still run.
using FatalStep = void (*)(const std::string& text);
// Makes step the stage's step, in place of any earlier one. A lock-free store
// into a fixed table: safe from any thread and at any time, also while a
// fatal error is on its way out.
void registerFatalStep(FatalStage stage, FatalStep step);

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
