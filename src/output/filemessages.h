#ifndef KESTREL_FILEMESSAGES_H
#define KESTREL_FILEMESSAGES_H

#include <string>

// The texts of the fatal messages about files, shared by the readers, the
// start-up check and the writers.

// "File '<name>' cannot be opened (<reason>)!", the reason being strerror
// of error.
std::string cannotOpenMessage(const std::string& name, int error);
// The same with a reason in words.
std::string cannotOpenMessage(const std::string& name, const std::string& reason);

// "<prefix> '<name>' could not be written (<reason>)!": the fatal message of
// a failed write, the reason being strerror of the failure's errno (left out
// for 0); with leftEmpty, " and is left empty" comes before the "!".
std::string writeFailedMessage(const std::string& prefix, const std::string& name, int error,
                               bool leftEmpty = false);
// The same with a reason in words (left out when empty).
std::string writeFailedMessage(const std::string& prefix, const std::string& name, const std::string& reason,
                               bool leftEmpty = false);

// The directory of a name ("." for a name without one).
std::string directoryOf(const std::string& name);

// The last component of a name (the name itself for a name without a
// directory).
std::string baseNameOf(const std::string& name);

#endif
