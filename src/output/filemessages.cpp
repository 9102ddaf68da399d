#include "output/filemessages.h"

#include <cstring>

std::string cannotOpenMessage(const std::string& name, int error) {
  return cannotOpenMessage(name, std::string(std::strerror(error)));
}

std::string cannotOpenMessage(const std::string& name, const std::string& reason) {
  return "File '" + name + "' cannot be opened (" + reason + ")!";
}

std::string writeFailedMessage(const std::string& prefix, const std::string& name, int error, bool leftEmpty) {
  return writeFailedMessage(prefix, name, error != 0 ? std::string(std::strerror(error)) : std::string(), leftEmpty);
}

std::string writeFailedMessage(const std::string& prefix, const std::string& name, const std::string& reason,
                               bool leftEmpty) {
  std::string message = prefix + " '" + name + "' could not be written";
  if (!reason.empty()) message += " (" + reason + ")";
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
