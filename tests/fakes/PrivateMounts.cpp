// EnterPrivateMounts on unshare(2).
#include "fakes/PrivateMounts.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

namespace qab {
namespace {

// Moves the calling process into its own mount namespace and makes everything below / private
// there. With effective user 0 one unshare is enough; other users also get a new user namespace,
// whose id maps go through WriteProcFile. A failing step puts its reason in error and returns
// false, leaving earlier steps in place.
bool WriteProcFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace

bool EnterPrivateMounts(std::string& error) {
  // Both ids are read before unshare: in a new user namespace they show as the overflow id until
  // the maps are written.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) {
      error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return false;
    }
  } else {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      error = std::string("unshare(CLONE_NEWUSER | CLONE_NEWNS): ") + std::strerror(errno);
      return false;
    }
    // Root inside stands for the process's own user and group outside.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      error = std::string("user namespace mapping: ") + std::strerror(errno);
      return false;
    }
  }
  // Mounts made from here on stay in this namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    error = std::string("making / private: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace qab
