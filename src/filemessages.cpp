/*
 * Builds the user-facing texts for files that cannot be opened or written, with the errno spelled
 * out by strerror, and splits names into directory and last component.
 */
#include "filemessages.h"

#include <cstring>

std::string cannotOpenMessage(const std::string& name, int error) {
  return "File '" + name + "' cannot be opened (" + std::strerror(error) + ")!";
}

std::string writeFailedMessage(const std::string& prefix, const std::string& name, int error, bool leftEmpty) {
  std::string message = prefix + " '" + name + "' could not be written";
  // An error of 0 adds no reason in brackets, giving for instance "Output 'x' could not be
  // written!".
  if (error != 0) message += std::string(" (") + std::strerror(error) + ")";
  if (leftEmpty) message += " and is left empty";
  return message + "!";
}

std::string directoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string baseNameOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}
