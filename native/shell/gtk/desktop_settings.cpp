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

bool session_bus_is_there() {
  const char *address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    return true;
  }
  const char *runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') {
    return false;
  }
  gchar *socket = g_build_filename(runtime, "bus", nullptr);
  struct stat info {};
  bool there = stat(socket, &info) == 0 && S_ISSOCK(info.st_mode);
  g_free(socket);
  return there;
}

const char *gsettings_backend_for_environment() {
  const char *chosen = g_getenv("GSETTINGS_BACKEND");
  if (chosen != nullptr && *chosen != '\0') {
    return nullptr;
  }
  bool dconf_stays_off_disk =
      folder_is_in_ram(g_getenv("XDG_RUNTIME_DIR")) && session_bus_is_there();
  return dconf_stays_off_disk ? nullptr : "memory";
}

void choose_gsettings_backend() {
  if (const char *backend = gsettings_backend_for_environment()) {
    g_setenv("GSETTINGS_BACKEND", backend, TRUE);
  }
}

} // namespace murk::shell
