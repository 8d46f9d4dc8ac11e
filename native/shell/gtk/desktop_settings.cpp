#include "desktop_settings.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace murk::shell {

namespace {
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kRamfsMagic = 0x858458f6;
} // namespace

bool folder_is_in_ram(const char *path) {
  struct stat info {};
  struct statfs fs {};
  if (path == nullptr || *path == '\0' || stat(path, &info) != 0 || !S_ISDIR(info.st_mode) ||
      statfs(path, &fs) != 0) {
    return false;
  }
  return static_cast<long>(fs.f_type) == kTmpfsMagic || static_cast<long>(fs.f_type) == kRamfsMagic;
}

const char *gsettings_backend_for_environment() {
  const char *chosen = g_getenv("GSETTINGS_BACKEND");
  if (chosen != nullptr && *chosen != '\0') {
    return nullptr;
  }
  return folder_is_in_ram(g_getenv("XDG_RUNTIME_DIR")) ? nullptr : "memory";
}

void choose_gsettings_backend() {
  if (const char *backend = gsettings_backend_for_environment()) {
    g_setenv("GSETTINGS_BACKEND", backend, TRUE);
  }
}

} // namespace murk::shell
