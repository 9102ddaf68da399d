/*
 * Splits names as text into their directory and last component, and follows symbolic links one
 * readlink(2) at a time without opening the target. followLinks calls nextLink in a loop. Each hop
 * joins a relative target to the directory of the link it was read from. The loop stops at the
 * first name readlink cannot resolve, or after kMaxLinks hops.
 */
#include "fileio/paths.h"

#include <unistd.h>

#include <climits>
#include <utility>
#include <vector>

std::string directoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a" the slash sits at 0, so the root "/" comes back rather than an empty string; "a/b"
  // gives "a".
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::string baseNameOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool isLink(const std::string& name) {
  struct stat st {};
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string nextLink(const std::string& path) {
  std::vector<char> text(PATH_MAX);
  // Fails (EINVAL) for anything but a link.
  const ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  // A result that fills the whole buffer may have been cut short, so it is treated like no link.
  if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return std::string();
  std::string next(text.data(), static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  // Example: path "dir/l" holding "x" gives "dir/x"; an absolute target is kept as read.
  if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
  return next;
}

std::string followLinks(const std::string& name) {
  std::string path = name;
  // The kernel's own limit on links in a row; beyond it opening fails.
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    std::string next = nextLink(path);
    if (next.empty()) return path;
    path = std::move(next);
  }
  return path;
}
