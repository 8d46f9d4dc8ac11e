#include "sandbox_records.h"

#include "shell/glib/process_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murk::shell {
namespace {

// A directory of the runtime folder, opened without following a link.
int open_directory_at(int parent, const char *name) {
  return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open directory, all read before anything is removed from
// it; the directory stays open.
std::vector<std::string> entry_names(int fd) {
  std::vector<std::string> names;
  int copy = dup(fd);
  DIR *dir = copy < 0 ? nullptr : fdopendir(copy);
  if (dir == nullptr) {
    if (copy >= 0) {
      close(copy);
    }
    return names;
  }
  while (const dirent *entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  closedir(dir);
  return names;
}

bool entry_is(int parent, const std::string &name, mode_t type) {
  struct stat info;
  return fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         (info.st_mode & S_IFMT) == type && info.st_uid == getuid();
}

// Removes a directory of plain files of this user, and the directory;
// nothing else. Unlinking never follows a link.
void remove_record_directory(int records, const std::string &name) {
  if (!entry_is(records, name, S_IFDIR)) {
    return;
  }
  int fd = open_directory_at(records, name.c_str());
  if (fd < 0) {
    return;
  }
  for (const std::string &file : entry_names(fd)) {
    if (entry_is(fd, file, S_IFREG)) {
      unlinkat(fd, file.c_str(), 0);
    }
  }
  close(fd);
  unlinkat(records, name.c_str(), AT_REMOVEDIR); // only if nothing else was there
}

// "webkit-PID-N" names the process that started the sandbox.
std::optional<pid_t> record_starter(std::string_view name) {
  constexpr std::string_view prefix = "webkit-";
  if (!name.starts_with(prefix)) {
    return std::nullopt;
  }
  name.remove_prefix(prefix.size());
  std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) {
    return std::nullopt;
  }
  pid_t pid = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  unsigned long serial = 0;
  auto [serial_end, serial_error] =
      std::from_chars(name.data() + dash + 1, name.data() + name.size(), serial);
  if (error != std::errc() || end != name.data() + dash || pid <= 0 ||
      serial_error != std::errc() || serial_end != name.data() + name.size()) {
    return std::nullopt;
  }
  return pid;
}

// Another user's process is alive too: signalling it is refused, not unknown.
bool process_alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

void remove_records_started_by(const std::string &runtime_dir,
                               const std::function<bool(pid_t)> &removable) {
  const std::string records = runtime_dir + "/.flatpak";
  int fd = open(records.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  for (const std::string &name : entry_names(fd)) {
    std::optional<pid_t> starter = record_starter(name);
    if (starter && removable(*starter)) {
      remove_record_directory(fd, name);
    }
  }
  close(fd);
  rmdir(records.c_str()); // only if nothing else is there
}

// A socket file whose listener has gone refuses connections.
bool nobody_listens(const std::string &path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  bool refused = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
                 errno == ECONNREFUSED;
  close(fd);
  return refused;
}

void remove_dead_proxy_sockets(const std::string &runtime_dir) {
  const std::string proxies = runtime_dir + "/webkitgtk";
  int fd = open(proxies.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  for (const std::string &name : entry_names(fd)) {
    bool proxy = name.starts_with("bus-proxy-") || name.starts_with("a11y-proxy-");
    if (proxy && entry_is(fd, name, S_IFSOCK) && nobody_listens(proxies + "/" + name)) {
      unlinkat(fd, name.c_str(), 0);
    }
  }
  close(fd);
  rmdir(proxies.c_str()); // only if nothing else is there
}

bool descends_from_this_process(pid_t pid) {
  for (int depth = 0; pid > 1 && depth < 8; ++depth) {
    pid = static_cast<pid_t>(parent_process(pid).value_or(0));
    if (pid == getpid()) {
      return true;
    }
  }
  return false;
}

} // namespace

std::vector<pid_t> own_descendants_named(const std::string &wanted) {
  std::vector<pid_t> found;
  GDir *proc = g_dir_open("/proc", 0, nullptr);
  if (proc == nullptr) {
    return found;
  }
  while (const char *name = g_dir_read_name(proc)) {
    pid_t pid = static_cast<pid_t>(g_ascii_strtoll(name, nullptr, 10));
    std::ifstream comm("/proc/" + std::string(name) + "/comm");
    std::string command;
    if (pid > 0 && std::getline(comm, command) && command == wanted &&
        descends_from_this_process(pid)) {
      found.push_back(pid);
    }
  }
  g_dir_close(proc);
  return found;
}

void stop_sandbox_bus_proxies() {
  std::vector<pid_t> proxies = own_descendants_named("xdg-dbus-proxy");
  for (pid_t pid : proxies) {
    kill(pid, SIGTERM);
  }
  for (int wait = 0; wait < 100 && !own_descendants_named("xdg-dbus-proxy").empty(); ++wait) {
    g_usleep(10000);
  }
  remove_dead_proxy_sockets(g_get_user_runtime_dir());
}

void remove_own_sandbox_records() {
  const std::string runtime_dir = g_get_user_runtime_dir();
  remove_dead_proxy_sockets(runtime_dir);
  remove_records_started_by(runtime_dir, [](pid_t starter) { return starter == getpid(); });
}

void remove_dead_sandbox_records(const std::string &runtime_dir) {
  remove_dead_proxy_sockets(runtime_dir);
  remove_records_started_by(runtime_dir, [](pid_t starter) { return !process_alive(starter); });
}

} // namespace murk::shell
