#include "room_directory.h"

#include "shell/glib/process_stat.h"

#include <glib.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace murk::shell::chromium {
namespace {

bool write_all(int fd, const std::string &text) {
  const char *p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Removes everything inside the directory open at dirfd (which it consumes).
bool empty_directory(int dirfd) {
  DIR *dir = fdopendir(dirfd);
  if (!dir) {
    close(dirfd);
    return false;
  }
  bool ok = true;
  while (dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
      continue;
    struct stat st {};
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = ok && errno == ENOENT;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int child = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !empty_directory(child))
        ok = false;
      if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
        ok = false;
    } else if (unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  closedir(dir);
  return ok;
}

std::string parent_of(const std::string &path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string base_of(const std::string &path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Is the directory entry `name` in parent (open at parentfd) a stale room
// directory of ours?
bool is_stale_room_directory(int parentfd, const char *name) {
  if (std::strncmp(name, kRoomDirectoryPrefix, std::strlen(kRoomDirectoryPrefix)) != 0)
    return false;
  struct stat st {};
  if (fstatat(parentfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return false;
  int dirfd = openat(parentfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0)
    return false;
  int fd = openat(dirfd, kOwnerRecordName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  close(dirfd);
  if (fd < 0)
    return false;
  struct stat fst {};
  char buffer[128] = {};
  bool regular = fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode) && fst.st_uid == getuid();
  ssize_t n = regular ? read(fd, buffer, sizeof buffer - 1) : -1;
  close(fd);
  if (n <= 0)
    return false;
  long pid = 0;
  unsigned long long start = 0;
  char magic[32] = {};
  if (std::sscanf(buffer, "%31s %ld %llu", magic, &pid, &start) != 3)
    return false;
  if (std::strcmp(magic, "murkhalls-room") != 0 || pid <= 0)
    return false;
  auto now = process_start_time(pid);
  return !now || *now != start; // the owner is gone (or the pid is another process now)
}

} // namespace

Result<std::string> create_room_directory(const std::string &runtime_dir) {
  std::string pattern = runtime_dir + "/" + kRoomDirectoryPrefix + "XXXXXX";
  if (!mkdtemp(pattern.data())) // mkdtemp makes it 0700
    return Failure{"cannot create a private directory in the runtime directory " + runtime_dir +
                   ": " + std::strerror(errno)};
  std::string path = pattern;
  int dirfd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  auto start = process_start_time(getpid());
  bool ok = dirfd >= 0 && start;
  if (ok) {
    int fd =
        openat(dirfd, kOwnerRecordName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ok = fd >= 0 && write_all(fd, "murkhalls-room " + std::to_string(getpid()) + " " +
                                      std::to_string(*start) + "\n");
    if (fd >= 0)
      close(fd);
    for (const char *sub : {"profile", "config", "cache", "tmp"})
      ok = ok && mkdirat(dirfd, sub, 0700) == 0;
  }
  int saved = errno;
  if (dirfd >= 0)
    close(dirfd);
  if (!ok) {
    remove_tree(path);
    return Failure{"cannot prepare the private directory " + path + ": " + std::strerror(saved)};
  }
  return path;
}

bool remove_tree(const std::string &path) {
  int parentfd = open(parent_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentfd < 0)
    return errno == ENOENT;
  std::string name = base_of(path);
  struct stat st {};
  bool ok = true;
  if (fstatat(parentfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    ok = errno == ENOENT;
  } else if (S_ISDIR(st.st_mode)) {
    int dirfd = openat(parentfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd >= 0)
      empty_directory(dirfd);
    ok = unlinkat(parentfd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
  } else {
    ok = unlinkat(parentfd, name.c_str(), 0) == 0 || errno == ENOENT;
  }
  close(parentfd);
  return ok;
}

int sweep_stale_room_directories(const std::string &runtime_dir,
                                 const std::function<void(const std::string &)> &before_remove) {
  int parentfd = open(runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentfd < 0)
    return 0;
  DIR *dir = fdopendir(dup(parentfd));
  int removed = 0;
  if (dir) {
    std::vector<std::string> stale;
    while (dirent *entry = readdir(dir))
      if (is_stale_room_directory(parentfd, entry->d_name))
        stale.emplace_back(entry->d_name);
    closedir(dir);
    for (const auto &name : stale) {
      if (before_remove)
        before_remove(runtime_dir + "/" + name);
      if (remove_tree(runtime_dir + "/" + name))
        ++removed;
    }
  }
  close(parentfd);
  return removed;
}

void kill_stragglers(const std::string &dir) {
  const std::string needle = dir + "/";
  GDir *proc = g_dir_open("/proc", 0, nullptr);
  if (!proc)
    return;
  while (const gchar *name = g_dir_read_name(proc)) {
    if (!g_ascii_isdigit(name[0]))
      continue;
    long pid = std::strtol(name, nullptr, 10);
    if (pid <= 1 || pid == getpid())
      continue;
    const std::string base = std::string("/proc/") + name;
    struct stat st {};
    if (stat(base.c_str(), &st) != 0 || st.st_uid != getuid())
      continue;
    gchar *cmdline = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((base + "/cmdline").c_str(), &cmdline, &length, nullptr))
      continue;
    std::string text(cmdline, length);
    g_free(cmdline);
    if (text.find(needle) != std::string::npos)
      kill(static_cast<pid_t>(pid), SIGKILL);
  }
  g_dir_close(proc);
}

} // namespace murk::shell::chromium
