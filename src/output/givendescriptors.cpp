#include "output/givendescriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "fileio/filemessages.h"
#include "fileio/paths.h"

namespace {

std::vector<int>& given() {
  static std::vector<int> fds;
  return fds;
}

// Without /proc, the descriptors are probed up to a bound no shell
// redirection reaches.
constexpr int kProbedDescriptors = 1024;

// A whole non-negative number, as a descriptor or a process is numbered;
// -1 otherwise.
long number(const std::string& text) {
  if (text.empty() || text.size() > 10) return -1;
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' && text[0] >= '0' && text[0] <= '9' && n <= INT_MAX ? n : -1;
}

// The process whose descriptor table a directory is, as the kernel names it
// once links are resolved (/proc/<pid>/fd, /proc/<pid>/task/<tid>/fd); -1
// when it is no such directory.
long processOfDescriptorTable(const std::string& directory) {
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) == nullptr) return -1;
  const std::string path(resolved);
  const std::string proc = "/proc/";
  if (path.compare(0, proc.size(), proc) != 0) return -1;
  const std::size_t slash = path.find('/', proc.size());
  if (slash == std::string::npos) return -1;
  const long pid = number(path.substr(proc.size(), slash - proc.size()));
  const std::string rest = path.substr(slash);
  if (rest == "/fd") return pid;
  const std::string task = "/task/";
  if (rest.compare(0, task.size(), task) == 0 && rest.size() > task.size() + 3 &&
      rest.compare(rest.size() - 3, 3, "/fd") == 0 &&
      number(rest.substr(task.size(), rest.size() - task.size() - 3)) >= 0)
    return pid;
  return -1;
}

// Whether one path (not followed further) names a descriptor, and which.
bool namesDescriptor(const std::string& path, DescriptorName& found) {
  const std::string base = baseNameOf(path);
  const long pid = processOfDescriptorTable(directoryOf(path));
  if (pid >= 0) {
    found.named = true;
    const long fd = number(base);
    found.fd = pid == static_cast<long>(::getpid()) ? static_cast<int>(fd) : -1;
    return true;
  }
  // Where /proc cannot be resolved, the names the shell and the C library
  // use for the standard streams and the descriptor directory.
  if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr") {
    found.named = true;
    found.fd = path == "/dev/stdin" ? 0 : path == "/dev/stdout" ? 1 : 2;
    return true;
  }
  for (const char* table : {"/dev/fd", "/proc/self/fd", "/proc/thread-self/fd"}) {
    if (directoryOf(path) != table) continue;
    found.named = true;
    found.fd = static_cast<int>(number(base));
    return true;
  }
  return false;
}

}  // namespace

void noteGivenDescriptors() {
  std::vector<int>& fds = given();
  fds.clear();
  if (DIR* open = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(open);
    while (const struct dirent* entry = ::readdir(open)) {
      const long fd = number(entry->d_name);
      if (fd >= 0 && fd != own) fds.push_back(static_cast<int>(fd));
    }
    ::closedir(open);
  } else {
    for (int fd = 0; fd < kProbedDescriptors; ++fd)
      if (::fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
}

bool wasGiven(int fd) { return fd >= 0 && std::binary_search(given().begin(), given().end(), fd); }

DescriptorName descriptorOnTheWay(const std::string& name) {
  DescriptorName found;
  std::string path = name;
  for (int hop = 0; hop <= kMaxLinks && !path.empty(); ++hop) {
    if (namesDescriptor(path, found)) {
      found.given = wasGiven(found.fd);
      return found;
    }
    path = nextLink(path);
  }
  return found;
}

std::string descriptorRefusal(const std::string& name) {
  const DescriptorName d = descriptorOnTheWay(name);
  return !d.named || d.given ? std::string() : notGivenReason(d.fd);
}
