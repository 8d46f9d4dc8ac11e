// The user's desktop settings reach the launcher: GSettings reads them through
// dconf where its one file stays in RAM and a session bus is there, and falls
// back to memory elsewhere.
// The settings test runs GTK on a headless Weston, since on Wayland GTK reads
// GSettings itself (on X11 it takes them from the desktop's XSETTINGS daemon).
#include <gtest/gtest.h>

#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "desktop_settings.h"
#include "harness.h"
#include "private_home.h"
#include "sandbox_records.h"

namespace murk::testing {
namespace {

namespace fs = std::filesystem;

const char *kPage = "<!doctype html><html><head><meta charset='utf-8'><title>Settings test</title>"
                    "</head><body><p>settings</p></body></html>";

// For g_spawn: the helper ends with the test process, even when a crash
// skips the destructors.
void end_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = g_getenv(name)) {
      old_ = old;
    }
    set(value);
  }
  ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  void set(const char *value) {
    if (value) {
      g_setenv(name_, value, TRUE);
    } else {
      g_unsetenv(name_);
    }
  }
  const char *name_;
  std::optional<std::string> old_;
};

struct BackendCase {
  const char *what;
  const char *gsettings_backend; // nullptr: unset
  const char *runtime_dir;       // nullptr: unset
  const char *bus_address;       // nullptr: unset
  const char *expected;          // nullptr: keep the platform's (dconf)
};

TEST(GSettingsBackend, DconfOnlyWhereItsFileStaysInRamAndABusIsThere) {
  ASSERT_TRUE(shell::folder_is_in_ram("/dev/shm")) << "this test needs /dev/shm on tmpfs";
  const char *bus = "unix:path=/run/user/1000/bus";
  const BackendCase cases[] = {
      {"runtime folder on tmpfs, session bus", nullptr, "/dev/shm", bus, nullptr},
      {"no session bus: GLib would autolaunch one", nullptr, "/dev/shm", nullptr, "memory"},
      {"no runtime folder: dconf would use ~/.cache", nullptr, nullptr, bus, "memory"},
      {"runtime folder not in RAM", nullptr, "/proc", bus, "memory"},
      {"runtime folder missing", nullptr, "/dev/shm/murkhalls-no-such-folder", bus, "memory"},
      {"user's own backend, runtime in RAM", "keyfile", "/dev/shm", nullptr, nullptr},
      {"user's own backend, no runtime folder", "keyfile", nullptr, nullptr, nullptr},
  };
  for (const BackendCase &c : cases) {
    ScopedEnv backend("GSETTINGS_BACKEND", c.gsettings_backend);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime_dir);
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.bus_address);
    const char *chosen = shell::gsettings_backend_for_environment();
    EXPECT_STREQ(chosen, c.expected) << c.what;
  }
}

// systemd's user bus: a socket named bus in the runtime folder, found without
// DBUS_SESSION_BUS_ADDRESS.
TEST(GSettingsBackend, BusSocketInTheRuntimeFolderCountsAsASessionBus) {
  std::string pattern = "/dev/shm/murkhalls-bus-XXXXXX";
  ASSERT_NE(g_mkdtemp(pattern.data()), nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", pattern.c_str());
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv backend("GSETTINGS_BACKEND", nullptr);
  EXPECT_STREQ(shell::gsettings_backend_for_environment(), "memory") << "no socket yet";
  std::string path = pattern + "/bus";
  GSocketAddress *where = g_unix_socket_address_new(path.c_str());
  GSocket *socket =
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, nullptr);
  ASSERT_TRUE(g_socket_bind(socket, where, FALSE, nullptr));
  EXPECT_EQ(shell::gsettings_backend_for_environment(), nullptr);
  g_object_unref(socket);
  g_object_unref(where);
  fs::remove_all(pattern);
}

// A private session bus that starts no services, as a desktop session has one.
class SessionBus {
public:
  SessionBus() {
    std::string pattern = "/tmp/murkhalls-test-bus-XXXXXX";
    folder_ = g_mkdtemp(pattern.data()) ? pattern : "";
    std::string config = folder_ + "/session.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
           "Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    std::string config_arg = "--config-file=" + config;
    const gchar *argv[] = {"dbus-daemon", config_arg.c_str(), "--nofork", "--print-address=1",
                           nullptr};
    gint out = -1;
    GError *error = nullptr;
    started_ =
        g_spawn_async_with_pipes(nullptr, const_cast<gchar **>(argv), nullptr,
                                 GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                 end_with_parent, nullptr, &pid_, nullptr, &out, nullptr, &error);
    if (!started_) {
      error_ =
          std::string("cannot start dbus-daemon (apt-get install dbus-daemon): ") + error->message;
      g_error_free(error);
      return;
    }
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') {
      address_.push_back(c);
    }
    close(out);
  }
  ~SessionBus() {
    if (started_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  SessionBus(const SessionBus &) = delete;
  SessionBus &operator=(const SessionBus &) = delete;
  const std::string &address() const { return address_; }
  const std::string &error() const { return error_; }

private:
  std::string folder_, address_, error_;
  GPid pid_ = 0;
  bool started_ = false;
};

// A headless Weston whose socket is in the program's runtime folder, where
// WebKit's sandbox looks for it (by the name in WAYLAND_DISPLAY).
constexpr const char *kWaylandSocket = "wayland-murkhalls-test";

class HeadlessWeston {
public:
  HeadlessWeston() {
    folder_ = g_getenv("XDG_RUNTIME_DIR");
    gchar **env = g_environ_setenv(g_get_environ(), "XDG_RUNTIME_DIR", folder_.c_str(), TRUE);
    std::string socket_arg = std::string("--socket=") + kWaylandSocket;
    const gchar *argv[] = {"weston",           "--backend=headless-backend.so",
                           socket_arg.c_str(), "--idle-time=0",
                           "--no-config",      nullptr};
    GError *error = nullptr;
    started_ = g_spawn_async(nullptr, const_cast<gchar **>(argv), env,
                             GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                             end_with_parent, nullptr, &pid_, &error);
    if (!started_) {
      error_ = error->message;
      g_error_free(error);
    }
    g_strfreev(env);
  }
  ~HeadlessWeston() {
    if (started_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }
  HeadlessWeston(const HeadlessWeston &) = delete;
  HeadlessWeston &operator=(const HeadlessWeston &) = delete;

  std::string socket() const { return folder_ + "/" + kWaylandSocket; }
  // Empty once the compositor listens; otherwise why not.
  std::string wait_until_listening() const {
    if (!started_) {
      return "cannot start weston (apt-get install weston): " + error_;
    }
    for (int i = 0; i < 100 && !fs::exists(socket()); ++i) {
      g_usleep(100000);
    }
    return fs::exists(socket()) ? "" : "weston made no socket within 10 s";
  }

private:
  std::string folder_;
  GPid pid_ = 0;
  bool started_ = false;
  std::string error_;
};

// The user's dconf database, as `dconf write` would leave it.
std::string write_user_settings(const std::string &config_home) {
  std::string keyfiles = fs::path(config_home).parent_path() / "dconf-keyfiles";
  fs::create_directories(keyfiles);
  std::ofstream(fs::path(keyfiles) / "user") << "[org/gnome/desktop/interface]\n"
                                                "gtk-theme='Adwaita-dark'\n"
                                                "text-scaling-factor=1.5\n";
  fs::create_directories(fs::path(config_home) / "dconf");
  std::string db = fs::path(config_home) / "dconf" / "user";
  const gchar *argv[] = {"dconf", "compile", db.c_str(), keyfiles.c_str(), nullptr};
  gint status = 0;
  GError *error = nullptr;
  bool ran = g_spawn_sync(nullptr, const_cast<gchar **>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                          nullptr, nullptr, nullptr, nullptr, &status, &error);
  std::string problem =
      ran ? (status == 0 ? "" : "dconf compile failed")
          : std::string("cannot run dconf (apt-get install dconf-cli): ") + error->message;
  if (error) {
    g_error_free(error);
  }
  fs::remove_all(keyfiles);
  return problem;
}

TEST(DesktopSettings, UsersDarkThemeAndTextScaleReachTheLauncherAndItsDialogs) {
  if (fs::exists("/.flatpak-info")) {
    GTEST_SKIP() << "/.flatpak-info exists: GLib and GTK take this machine for a Flatpak sandbox "
                    "and read settings through the keyfile backend and the settings portal";
  }
  HeadlessWeston weston;
  ASSERT_EQ(weston.wait_until_listening(), "");
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << bus.error();
  ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  ASSERT_EQ(write_user_settings(g_getenv("XDG_CONFIG_HOME")), "");
  ScopedEnv wayland("WAYLAND_DISPLAY", kWaylandSocket);
  ScopedEnv backend_choice("GDK_BACKEND", "wayland");
  // Wayland only: with an X display GLib would autolaunch a D-Bus session
  // bus (leaving ~/.dbus behind) to look for the settings portal.
  ScopedEnv no_x11("DISPLAY", nullptr);

  shell::Config config = test_config(kPage);
  shell::GtkShell shell(
      config, "settings-key", [](shell::Call &&) {}, [](const std::string &) {});
  ASSERT_TRUE(shell.start());
  EXPECT_EQ(g_getenv("GSETTINGS_BACKEND"), nullptr) << "the memory backend hides the settings";
  GtkWindow *launcher = shell.window("main");
  ASSERT_NE(launcher, nullptr);

  GtkWidget *dialog = gtk_message_dialog_new(launcher, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "Settings test dialog");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_widget_show_all(dialog);
  pump_for(0.5);
  for (GtkWidget *widget : {GTK_WIDGET(launcher), dialog}) {
    gchar *theme = nullptr;
    gint dpi = 0;
    g_object_get(gtk_widget_get_settings(widget), "gtk-theme-name", &theme, "gtk-xft-dpi", &dpi,
                 nullptr);
    EXPECT_STREQ(theme, "Adwaita-dark");
    EXPECT_EQ(dpi, 96 * 1024 * 3 / 2) << "text-scaling-factor 1.5 is 144 dpi";
    g_free(theme);
  }
  gtk_widget_destroy(dialog);
}

} // namespace
} // namespace murk::testing

// A fresh HOME and runtime folder; fails if the run wrote any file there
// besides the user's settings the test put in place first.
int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  murk::testing::PrivateHome home;
  int status = RUN_ALL_TESTS();
  murk::shell::stop_sandbox_bus_proxies(); // as the program does at its end
  // The test's own: the user's dconf database and the compositor's socket.
  const std::string runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::set<std::string> placed = {std::string(g_getenv("XDG_CONFIG_HOME")) + "/dconf/user",
                                        runtime + "/" + murk::testing::kWaylandSocket,
                                        runtime + "/" + murk::testing::kWaylandSocket + ".lock"};
  bool clean = true;
  for (const std::string &file : home.written_files()) {
    if (!placed.contains(file)) {
      std::fprintf(stderr, "written during the run: %s\n", file.c_str());
      clean = false;
    }
  }
  return clean ? status : 1;
}
