#include "user_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace murk::shell {
namespace {

struct Probe {
  int inner_flags = 0;
  int inner_errno = 0; // written by the child, which shares this memory
};

int try_inner_namespaces(void *data) {
  auto *probe = static_cast<Probe *>(data);
  if (unshare(probe->inner_flags) != 0) {
    probe->inner_errno = errno;
  }
  return 0;
}

std::string user_namespace_refusal(int error) {
  std::string start = "this system lets no ordinary user create a user namespace (";
  switch (error) {
  case ENOSPC:
    return start + "user.max_user_namespaces is 0 or used up)";
  case EPERM:
    return start + "refused by kernel.unprivileged_userns_clone, a security module or a "
                   "seccomp filter)";
  case EUSERS:
    return start + "user namespaces are nested too deep here)";
  case EINVAL:
    return start + "the kernel has no user namespaces)";
  default:
    return start + std::strerror(error) + ")";
  }
}

std::string inner_refusal(bool as_root, int error) {
  return std::string(as_root ? "root may not create" : "a user namespace here may not hold") +
         " mount and pid namespaces (" + std::strerror(error) + ")";
}

Status readable(const char *path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Failure{std::string("bubblewrap cannot read ") + path + " (" + std::strerror(errno) +
                   ")"};
  }
  ::close(fd);
  return ok_status();
}

} // namespace

Status sandbox_namespaces_available() {
  // bubblewrap decides by the real user id: root gets no user namespace.
  const bool as_root = getuid() == 0;
  Probe probe;
  probe.inner_flags = CLONE_NEWNS | CLONE_NEWPID;
  // The child only calls unshare and returns; it runs on this buffer while
  // the parent waits (CLONE_VFORK), sharing its memory (CLONE_VM).
  alignas(16) std::array<unsigned char, 16 * 1024> stack;
  const int flags = CLONE_VM | CLONE_VFORK | (as_root ? 0 : CLONE_NEWUSER);
  // No exit signal: GLib's child watches never see this child.
  pid_t child = clone(try_inner_namespaces, stack.data() + stack.size(), flags, &probe);
  if (child < 0) {
    return Failure{as_root ? inner_refusal(true, errno) : user_namespace_refusal(errno)};
  }
  int status = 0;
  while (waitpid(child, &status, __WALL) < 0 && errno == EINTR) {
  }
  if (probe.inner_errno != 0) {
    return Failure{inner_refusal(as_root, probe.inner_errno)};
  }
  return ok_status();
}

Status bubblewrap_can_start() {
  if (Status namespaces = sandbox_namespaces_available(); !namespaces) {
    return namespaces;
  }
  if (getuid() == 0) {
    return ok_status();
  }
  for (const char *path : {"/proc/sys/kernel/overflowuid", "/proc/sys/kernel/overflowgid"}) {
    if (Status file = readable(path); !file) {
      return file;
    }
  }
  return ok_status();
}

} // namespace murk::shell
