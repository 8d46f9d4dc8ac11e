#include "sandbox_records.h"

#include "shell/glib/process_stat.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace murk::shell {
namespace {

// Removes a directory of plain files, and the directory; nothing else.
void remove_record_directory(const std::string &path) {
  GDir *dir = g_dir_open(path.c_str(), 0, nullptr);
  if (dir == nullptr) {
    return;
  }
  while (const char *name = g_dir_read_name(dir)) {
    std::string file = path + "/" + name;
    GStatBuf info;
    if (g_lstat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      g_unlink(file.c_str());
    }
  }
  g_dir_close(dir);
  g_rmdir(path.c_str());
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

void remove_dead_proxy_sockets() {
  const std::string proxies = std::string(g_get_user_runtime_dir()) + "/webkitgtk";
  GDir *dir = g_dir_open(proxies.c_str(), 0, nullptr);
  if (dir == nullptr) {
    return;
  }
  while (const char *name = g_dir_read_name(dir)) {
    std::string entry = proxies + "/" + name;
    GStatBuf info;
    bool proxy = g_str_has_prefix(name, "bus-proxy-") || g_str_has_prefix(name, "a11y-proxy-");
    if (proxy && g_lstat(entry.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
        info.st_uid == getuid() && nobody_listens(entry)) {
      g_unlink(entry.c_str());
    }
  }
  g_dir_close(dir);
  g_rmdir(proxies.c_str()); // only if nothing else is there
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
  remove_dead_proxy_sockets();
}

void remove_own_sandbox_records() {
  remove_dead_proxy_sockets();
  const std::string records = std::string(g_get_user_runtime_dir()) + "/.flatpak";
  const std::string ours = "webkit-" + std::to_string(getpid()) + "-";
  GDir *dir = g_dir_open(records.c_str(), 0, nullptr);
  if (dir == nullptr) {
    return;
  }
  while (const char *name = g_dir_read_name(dir)) {
    std::string entry = records + "/" + name;
    GStatBuf info;
    if (g_str_has_prefix(name, ours.c_str()) && g_lstat(entry.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == getuid()) {
      remove_record_directory(entry);
    }
  }
  g_dir_close(dir);
  g_rmdir(records.c_str()); // only if nothing else is there
}

} // namespace murk::shell
