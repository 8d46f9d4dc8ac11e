#include "room_environment.h"

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace murk::shell::chromium {
namespace {

// Where Chromium reads the user's NSS database: ~/.pki/nssdb if it is there,
// else $XDG_DATA_HOME/pki/nssdb (Chromium 156, measured).
std::string user_certificate_database() {
  const std::string legacy = std::string(g_get_home_dir()) + "/.pki/nssdb";
  if (g_file_test(legacy.c_str(), G_FILE_TEST_IS_DIR)) {
    return legacy;
  }
  return std::string(g_get_user_data_dir()) + "/pki/nssdb";
}

bool make_private_dirs(const std::string &path) {
  return g_mkdir_with_parents(path.c_str(), 0700) == 0;
}

Status copy_private_file(const std::string &from, const std::string &to) {
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(from.c_str(), &data, &length, nullptr)) {
    return Failure{"cannot read the user's certificate database file " + from};
  }
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write(fd, data, length) == static_cast<ssize_t>(length);
  if (fd >= 0) {
    ::close(fd);
  }
  g_free(data);
  return written ? ok_status() : Status(Failure{"cannot copy " + from + " into the room"});
}

// A copy, so the browser's writes (it opens the database read-write) land in
// the room and the user's own stays as it was.
Status copy_certificates(const std::string &room_dir) {
  const std::string source = user_certificate_database();
  const std::string target = room_dir + "/data/pki/nssdb";
  bool made = false;
  for (const char *name : {"cert9.db", "key4.db", "pkcs11.txt"}) {
    const std::string from = source + "/" + name;
    if (!g_file_test(from.c_str(), G_FILE_TEST_IS_REGULAR)) {
      continue;
    }
    if (!made && !make_private_dirs(target)) {
      return Failure{"cannot make " + target};
    }
    made = true;
    if (Status copied = copy_private_file(from, target + "/" + name); !copied) {
      return copied;
    }
  }
  return ok_status();
}

// The desktop settings a browser reads from its config directory: the proxy
// (GNOME's in dconf's user database, KDE's in kioslaverc), fonts
// (fontconfig) and the GTK theme, each linked in if the user has it. The
// browser only reads them (dconf writes go through its service); removal
// unlinks the links, never follows them.
void link_desktop_settings(const std::string &room_dir) {
  const std::string user = g_get_user_config_dir();
  const std::string config = room_dir + "/config";
  for (const std::string entry :
       {"dconf/user", "kioslaverc", "fontconfig", "gtk-3.0/settings.ini"}) {
    const std::string source = user + "/" + entry;
    if (!g_file_test(source.c_str(), G_FILE_TEST_EXISTS)) {
      continue;
    }
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      make_private_dirs(config + "/" + entry.substr(0, slash));
    }
    (void)!symlink(source.c_str(), (config + "/" + entry).c_str());
  }
}

// libpulse starts a sound server of its own when it finds none; that one
// would outlive the room.
Status no_sound_server_of_its_own(const std::string &room_dir) {
  const std::string folder = room_dir + "/config/pulse";
  if (!make_private_dirs(folder)) {
    return Failure{"cannot make " + folder};
  }
  std::ofstream conf(folder + "/client.conf");
  conf << "autospawn = no\n";
  return conf.good() ? ok_status() : Status(Failure{"cannot write " + folder + "/client.conf"});
}

bool exists(const std::string &path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

} // namespace

Status prepare_room_environment(const std::string &room_dir) {
  for (const RoomFolder &folder : kRoomFolders) {
    const std::string path = room_dir + "/" + folder.name;
    if (!make_private_dirs(path)) {
      return Failure{"cannot make " + path};
    }
  }
  if (Status copied = copy_certificates(room_dir); !copied) {
    return copied;
  }
  link_desktop_settings(room_dir);
  return no_sound_server_of_its_own(room_dir);
}

std::vector<std::string> room_environment(const std::string &room_dir) {
  const std::string runtime = g_get_user_runtime_dir();
  const std::string home = g_get_home_dir();
  gchar **inherited = g_get_environ();
  auto keep = [&](const char *variable, const std::string &value) {
    if (!g_environ_getenv(inherited, variable) && !value.empty()) {
      inherited = g_environ_setenv(inherited, variable, value.c_str(), TRUE);
    }
  };
  // The user's services, by the address their clients would have derived
  // from the user's runtime directory or HOME.
  if (exists(runtime + "/bus")) {
    keep("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
  }
  if (exists(runtime + "/pulse/native")) {
    keep("PULSE_SERVER", "unix:" + runtime + "/pulse/native");
  }
  for (const std::string &cookie :
       {std::string(g_get_user_config_dir()) + "/pulse/cookie", home + "/.pulse-cookie"}) {
    if (exists(cookie)) {
      keep("PULSE_COOKIE", cookie);
      break;
    }
  }
  if (exists(runtime + "/pipewire-0")) {
    keep("PIPEWIRE_RUNTIME_DIR", runtime);
  }
  if (exists(home + "/.Xauthority")) {
    keep("XAUTHORITY", home + "/.Xauthority");
  }
  for (const RoomFolder &folder : kRoomFolders) {
    inherited =
        g_environ_setenv(inherited, folder.variable, (room_dir + "/" + folder.name).c_str(), TRUE);
  }
  std::vector<std::string> environment;
  for (gchar **entry = inherited; *entry; ++entry) {
    environment.emplace_back(*entry);
  }
  g_strfreev(inherited);
  return environment;
}

} // namespace murk::shell::chromium
