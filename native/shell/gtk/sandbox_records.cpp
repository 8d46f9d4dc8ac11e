#include "sandbox_records.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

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

} // namespace

void remove_own_sandbox_records() {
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
