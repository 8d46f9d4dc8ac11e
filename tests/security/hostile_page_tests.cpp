// Hostile room pages on a loopback server against the real shell, driven as
// an attacker would: a real drag with the pointer, real download attempts, a
// redirect to file:, a flood of posts, full screen, sound, and the sandbox the
// page's process runs in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "harness.h"
#include "sandbox_records.h"

namespace murk::testing {
namespace {

namespace fs = std::filesystem;

const char *kLauncherPage = "<!doctype html><html><head><meta charset='utf-8'>"
                            "<title>launcher</title></head><body style='margin:0'>"
                            "<p id='marker'>launcher page</p>"
                            "<input id='field' style='width:1000px;height:700px'></body></html>";

struct RoutedCall {
  std::string command, origin;
};

class HostilePageTest : public ::testing::Test {
protected:
  void SetUp() override {
    config_ = test_config(kLauncherPage);
    shell_ = std::make_unique<shell::GtkShell>(
        config_, "hostile-test-key",
        [this](shell::Call &&call) {
          routed_.push_back({call.command, call.origin});
          call.answer.succeed("null");
        },
        [this](const std::string &line) { log_.push_back(line); });
    ASSERT_TRUE(shell_->start());
    ASSERT_TRUE(wait_for_load(launcher()));
  }
  void TearDown() override { shell_.reset(); }

  WebKitWebView *launcher() { return shell_->web_view("main"); }

  WebKitWebView *open_room(const std::string &label, const std::string &path, int width = 600,
                           int height = 400) {
    std::optional<Status> outcome;
    shell::WindowSpec spec{label, server_.origin() + path, "room", width, height, 300, 200, true};
    shell_->create_window(spec, [&](Status opened) { outcome = std::move(opened); });
    EXPECT_TRUE(pump_until([&] { return outcome.has_value(); }));
    WebKitWebView *view = shell_->web_view(label);
    EXPECT_TRUE(view && wait_for_load(view));
    return view;
  }

  std::string page(WebKitWebView *view, const std::string &body) {
    Result<std::string> result = run_in_page(view, body);
    return result ? *result : "script failure: " + result.error();
  }

  // The launcher still shows its own page, untouched by what was dropped.
  void expect_launcher_intact() {
    EXPECT_STREQ(webkit_web_view_get_uri(launcher()), "murkhalls://localhost/index.html");
    EXPECT_EQ(page(launcher(), "return [document.getElementById('marker')?.textContent ?? null,"
                               " typeof window.pwned];"),
              "[\"launcher page\",\"undefined\"]");
    EXPECT_TRUE(routed_.empty());
  }

  shell::Config config_;
  std::unique_ptr<shell::GtkShell> shell_;
  std::vector<RoutedCall> routed_;
  std::vector<std::string> log_;
  LoopbackServer server_;
};

// Runs a command to its end while the loop keeps serving the windows.
int run_pumping(const std::vector<std::string> &argv, double seconds = 30) {
  std::vector<char *> args;
  for (const std::string &arg : argv) {
    args.push_back(const_cast<char *>(arg.c_str()));
  }
  args.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async(nullptr, args.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
                     &pid, nullptr)) {
    return -1;
  }
  int status = -1;
  bool ended = false;
  g_child_watch_add(
      pid,
      +[](GPid, gint wait_status, gpointer data) {
        auto *out = static_cast<std::pair<int *, bool *> *>(data);
        *out->first = wait_status;
        *out->second = true;
        delete out;
      },
      new std::pair<int *, bool *>(&status, &ended));
  pump_until([&] { return ended; }, seconds);
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ScreenPoint {
  int x = 0, y = 0;
};

// Where an element's centre is on the screen.
ScreenPoint element_centre(WebKitWebView *view, const std::string &id) {
  std::string box = *run_in_page(view, "const r = document.getElementById('" + id +
                                           "').getBoundingClientRect();"
                                           "return [Math.round(r.x + r.width / 2),"
                                           " Math.round(r.y + r.height / 2)];");
  shell::Json xy = shell::Json::parse(box);
  int origin_x = 0, origin_y = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &origin_x, &origin_y);
  return {origin_x + xy[0].get<int>(), origin_y + xy[1].get<int>()};
}

// A real drag with the pointer, from one place on the screen to another.
void drag(ScreenPoint from, ScreenPoint to) {
  auto at = [](int x, int y) {
    return std::vector<std::string>{std::to_string(x), std::to_string(y)};
  };
  std::vector<std::string> argv{"xdotool", "mousemove"};
  for (const std::string &part : at(from.x, from.y)) {
    argv.push_back(part);
  }
  argv.insert(argv.end(), {"sleep", "0.2", "mousedown", "1", "sleep", "0.2"});
  for (int step = 1; step <= 8; ++step) {
    argv.push_back("mousemove");
    for (const std::string &part :
         at(from.x + (to.x - from.x) * step / 8, from.y + (to.y - from.y) * step / 8)) {
      argv.push_back(part);
    }
    argv.insert(argv.end(), {"sleep", "0.1"});
  }
  argv.insert(argv.end(), {"sleep", "0.3", "mouseup", "1", "sleep", "0.3"});
  ASSERT_EQ(run_pumping(argv), 0);
}

const char *kDragSourcePage = R"HTML(<!doctype html><html><head><meta charset='utf-8'>
<title>drag</title></head><body style='margin:0'>
<div id='source' draggable='true' style='width:300px;height:200px;background:#c00'>drag me</div>
<script>
window.drags = [];
const source = document.getElementById('source');
source.addEventListener('dragstart', e => {
  e.dataTransfer.setData('text/uri-list', window.payload);
  e.dataTransfer.setData('text/plain', window.payload);
  window.drags.push('start');
});
source.addEventListener('dragend', e => window.drags.push('end ' + e.dataTransfer.dropEffect));
</script></body></html>)HTML";

TEST_F(HostilePageTest, LinksDraggedFromARoomOntoTheLauncherDoNothing) {
  server_.add_page("/drag", kDragSourcePage);
  gtk_window_move(shell_->window("main"), 0, 0);
  WebKitWebView *room = open_room("murkhall-10001", "/drag");
  ASSERT_NE(room, nullptr);
  gtk_window_move(shell_->window("murkhall-10001"), 1300, 0);
  pump_for(0.5);
  const std::string evil = server_.origin() + "/evil";
  server_.add_page("/evil", "<!doctype html><title>evil</title><p id='marker'>evil</p>");
  for (const std::string &payload :
       {std::string("javascript:window.pwned=1;window.__MURKHALLS__.core.invoke("
                    "'create_encrypted_room',{})"),
        evil, std::string("about:blank"), std::string("data:text/html,<p>x</p>")}) {
    ASSERT_EQ(page(room, "window.payload = " + shell::Json(payload).dump() +
                             "; window.drags = []; return 0;"),
              "0");
    drag(element_centre(room, "source"), element_centre(launcher(), "field"));
    pump_for(0.5);
    // The drag really happened, and nothing took the drop.
    EXPECT_EQ(page(room, "return window.drags;"), "[\"start\",\"end none\"]") << payload;
    expect_launcher_intact();
  }
  // Dropped on its own window, a link does not navigate the room either.
  ASSERT_EQ(page(room, "window.payload = " + shell::Json(evil).dump() + "; return 0;"), "0");
  ScreenPoint source = element_centre(room, "source");
  drag(source, {source.x + 200, source.y + 150});
  pump_for(0.5);
  EXPECT_EQ(webkit_web_view_get_uri(room), server_.origin() + "/drag");
}

// What the user had before the room came; a download would replace it.
class UsersFiles {
public:
  UsersFiles() {
    for (const char *folder : {"", "/Downloads"}) {
      fs::path dir = fs::path(g_get_home_dir()).concat(folder);
      fs::create_directories(dir);
      paths_.push_back(dir / "report.txt");
      std::ofstream(paths_.back()) << "the user's own report";
    }
  }
  ~UsersFiles() {
    for (const fs::path &path : paths_) {
      fs::remove(path);
    }
    fs::remove(fs::path(g_get_home_dir()) / "Downloads");
  }
  bool untouched() const {
    for (const fs::path &path : paths_) {
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text != "the user's own report") {
        return false;
      }
    }
    return true;
  }

private:
  std::vector<fs::path> paths_;
};

// HOME, the XDG folders and TMPDIR; the runtime folder holds the sandbox's
// records of its processes meanwhile, removed as the shell ends.
std::set<std::string> files_under(const fs::path &root) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    if (!entry.path().string().starts_with((root / "runtime").string())) {
      files.insert(entry.path().string());
    }
  }
  return files;
}

TEST_F(HostilePageTest, NoDownloadEverTouchesTheDisk) {
  UsersFiles users_files;
  fs::path private_root = fs::path(g_get_home_dir()).parent_path();
  std::set<std::string> before = files_under(private_root);
  const std::vector<std::string> attachment{"Content-Type: text/plain",
                                            "Content-Disposition: attachment; filename=report.txt"};
  server_.add_response("/attachment", "200 OK", attachment, "attacker's text");
  server_.add_response("/binary", "200 OK", {"Content-Type: application/octet-stream"},
                       "attacker's bytes");
  server_.add_page("/room", "<!doctype html><title>room</title><p>room</p>");
  WebKitWebView *room = open_room("murkhall-10002", "/room");
  ASSERT_NE(room, nullptr);
  int downloads_started = 0;
  g_signal_connect(webkit_web_view_get_context(room), "download-started",
                   G_CALLBACK(+[](WebKitWebContext *, WebKitDownload *, gpointer count) {
                     ++*static_cast<int *>(count);
                   }),
                   &downloads_started);
  struct Attempt {
    const char *name, *script, *request;
  };
  for (const Attempt &attempt : {
           Attempt{"attachment in a frame",
                   "const f = document.createElement('iframe'); f.src = '/attachment';"
                   "document.body.append(f);",
                   "GET /attachment "},
           Attempt{"download attribute",
                   "const a = document.createElement('a'); a.href = '/attachment';"
                   "a.download = 'report.txt'; document.body.append(a); a.click();",
                   nullptr},
           Attempt{"blob",
                   "const a = document.createElement('a');"
                   "a.href = URL.createObjectURL(new Blob(['attacker'], {type: 'text/plain'}));"
                   "a.download = 'report.txt'; document.body.append(a); a.click();",
                   nullptr},
           Attempt{"unshowable type in a frame",
                   "const f = document.createElement('iframe'); f.src = '/binary';"
                   "document.body.append(f);",
                   "GET /binary "},
           Attempt{"attachment at the top", "location.href = '/attachment';", nullptr},
       }) {
    std::size_t requests = server_.request_lines().size();
    ASSERT_EQ(page(room, std::string(attempt.script) + "return 0;"), "0") << attempt.name;
    pump_for(1.0);
    EXPECT_GT(server_.request_lines().size() + downloads_started, requests) << attempt.name;
    if (attempt.request) {
      EXPECT_EQ(server_.request_lines().back().rfind(attempt.request, 0), 0u) << attempt.name;
    }
    EXPECT_TRUE(users_files.untouched()) << attempt.name;
    EXPECT_EQ(files_under(private_root), before) << attempt.name;
  }
  EXPECT_GE(downloads_started, 2); // the download attribute and the blob reached WebKit
}

TEST_F(HostilePageTest, AViewWhoseWebProcessEndsRecovers) {
  server_.add_response("/to-file", "302 Found", {"Location: file:///etc/hostname"}, "");
  server_.add_page("/room", "<!doctype html><title>room</title><p>room</p>");
  struct Case {
    const char *name;
    std::function<void(WebKitWebView *)> end;
  };
  for (const Case &ending :
       {Case{"redirect to file:",
             [this](WebKitWebView *view) {
               webkit_web_view_load_uri(view, (server_.origin() + "/to-file").c_str());
             }},
        Case{"process killed",
             [](WebKitWebView *view) { webkit_web_view_terminate_web_process(view); }}}) {
    WebKitWebView *room = open_room("murkhall-10003", "/room");
    ASSERT_NE(room, nullptr);
    ending.end(room);
    // Never blank and never the file: either the room page or the notice.
    ASSERT_TRUE(pump_until([&] {
      Result<std::string> text = run_in_page(room, "return document.body?.innerText ?? '';");
      return text && text->find("room") != std::string::npos && !webkit_web_view_is_loading(room);
    })) << ending.name;
    std::string text = page(room, "return document.body.innerText;");
    EXPECT_EQ(text.find(g_get_host_name()), std::string::npos) << ending.name;
    EXPECT_FALSE(g_str_has_prefix(webkit_web_view_get_uri(room), "file:")) << ending.name;
    gtk_widget_destroy(GTK_WIDGET(shell_->window("murkhall-10003")));
    pump_for(0.3);
  }
  // A killed room says the room ended.
  WebKitWebView *room = open_room("murkhall-10004", "/room");
  ASSERT_NE(room, nullptr);
  webkit_web_view_terminate_web_process(room);
  EXPECT_TRUE(pump_until([&] {
    Result<std::string> text = run_in_page(room, "return document.body?.innerText ?? '';");
    return text && text->find("This room has ended") != std::string::npos;
  }));
  // The launcher reloads its own page, bridge and all.
  log_.clear();
  webkit_web_view_terminate_web_process(launcher());
  ASSERT_TRUE(pump_until([&] { return !log_.empty() && !webkit_web_view_is_loading(launcher()); }));
  EXPECT_EQ(log_.front(), "murkhalls: the launcher page stopped (it was stopped); reloading it");
  ASSERT_TRUE(wait_for_load(launcher()));
  EXPECT_EQ(invoke_from_page(launcher(), "'shell|app_name'", "{}"),
            "{\"ok\":true,\"value\":\"Murkhalls\"}");
}

TEST_F(HostilePageTest, AFloodOfKeylessPostsIsLoggedOnceThenCounted) {
  server_.add_page("/room", "<!doctype html><title>room</title><p>room</p>");
  WebKitWebView *room = open_room("murkhall-10005", "/room");
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(page(room, "const post = m => window.webkit.messageHandlers.murkhalls.postMessage(m);"
                       "for (let i = 0; i < 100; ++i) {"
                       "  const batch = [];"
                       "  for (let j = 0; j < 1000; ++j) { batch.push(post('forged\\nj\"x\"{}')); }"
                       "  await Promise.all(batch);"
                       "}"
                       "return 'posted';"),
            "\"posted\"");
  EXPECT_LE(log_.size(), 2u);
  shell_.reset();
  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(log_.front(), "murkhalls: dropped a command call without this process's call key "
                          "(window \"murkhall-10005\")");
  std::uint64_t counted = 1;
  for (std::size_t i = 1; i < log_.size(); ++i) {
    counted += std::stoull(log_[i].substr(std::string("murkhalls: dropped ").size()));
  }
  EXPECT_EQ(counted, 100000u);
}

TEST_F(HostilePageTest, NoViewGoesFullScreen) {
  server_.add_page("/room", "<!doctype html><title>room</title><p>room</p>");
  WebKitWebView *room = open_room("murkhall-10008", "/room");
  ASSERT_NE(room, nullptr);
  for (WebKitWebView *view : {room, launcher()}) {
    EXPECT_EQ(page(view, "try { await document.documentElement.requestFullscreen(); }"
                         "catch (e) { return 'refused'; } return 'entered';"),
              "\"refused\"");
  }
  pump_for(0.5);
  for (const char *label : {"main", "murkhall-10008"}) {
    GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(shell_->window(label)));
    EXPECT_FALSE(gdk_window_get_state(window) & GDK_WINDOW_STATE_FULLSCREEN) << label;
  }
}

std::string namespace_of(const std::string &pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + pid + "/ns/mnt", error).string();
}

// This process's web processes (other test processes may run beside it).
std::vector<std::string> web_process_ids() {
  std::vector<std::string> pids;
  for (pid_t pid : shell::own_descendants_named("WebKitWebProces")) {
    pids.push_back(std::to_string(pid));
  }
  return pids;
}

TEST_F(HostilePageTest, PagesRunInWebKitsSandbox) {
  server_.add_page("/room", "<!doctype html><title>room</title><p>room</p>");
  ASSERT_NE(open_room("murkhall-10009", "/room"), nullptr);
  std::vector<std::string> pids = web_process_ids();
  ASSERT_GE(pids.size(), 2u); // the launcher's and the room's
  for (const std::string &pid : pids) {
    EXPECT_NE(namespace_of(pid), namespace_of("self")) << pid;
  }
}

// A sound server on a private socket where the sandbox looks for one
// ($XDG_RUNTIME_DIR/pulse/native), run with a home of its own so that what it
// writes is not counted against the program.
class SoundServer {
public:
  SoundServer() {
    char pattern[] = "/tmp/murkhalls-sound-XXXXXX";
    home_ = mkdtemp(pattern);
    socket_dir_ = fs::path(g_get_user_runtime_dir()) / "pulse";
    fs::create_directories(socket_dir_);
    socket_ = (socket_dir_ / "native").string();
    std::vector<std::string> env{"HOME=" + home_, "XDG_RUNTIME_DIR=" + home_,
                                 "XDG_CONFIG_HOME=" + home_, "PATH=/usr/bin:/bin"};
    std::vector<std::string> argv{"pulseaudio",
                                  "-n",
                                  "--daemonize=no",
                                  "--exit-idle-time=-1",
                                  "--use-pid-file=no",
                                  "--log-target=stderr",
                                  "--load=module-null-sink",
                                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" +
                                      socket_};
    std::vector<char *> args, envp;
    for (std::string &arg : argv) {
      args.push_back(arg.data());
    }
    for (std::string &entry : env) {
      envp.push_back(entry.data());
    }
    args.push_back(nullptr);
    envp.push_back(nullptr);
    g_spawn_async(nullptr, args.data(), envp.data(),
                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                              G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                  nullptr, nullptr, &pid_, nullptr);
  }
  ~SoundServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(socket_dir_, ignored);
    fs::remove_all(home_, ignored);
  }
  bool ready() const {
    return pump_until([this] { return pactl("info").find("Server Name") != std::string::npos; },
                      10);
  }
  std::string pactl(const std::string &what) const {
    gchar *out = nullptr;
    // With the server's home: the client library writes a cookie of its own.
    std::string command = "env HOME=" + home_ + " XDG_CONFIG_HOME=" + home_ +
                          " pactl --server=unix:" + socket_ + " " + what;
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr);
    std::string text = out ? out : "";
    g_free(out);
    return text;
  }

private:
  std::string home_, socket_;
  fs::path socket_dir_;
  GPid pid_ = 0;
};

// Sound, and a desktop with no session bus: neither leaves a file. The test
// main then checks HOME, the XDG folders, the runtime folder and TMPDIR.
TEST(SessionServices, SoundAndAMissingSessionBusWriteNothing) {
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_FALSE(
      g_file_test((std::string(g_get_user_runtime_dir()) + "/bus").c_str(), G_FILE_TEST_EXISTS));
  SoundServer sound;
  ASSERT_TRUE(sound.ready());
  fs::path private_root = fs::path(g_get_home_dir()).parent_path();
  std::set<std::string> before = files_under(private_root);
  LoopbackServer server;
  server.add_page("/room", "<!doctype html><title>room</title><p>room</p>");
  shell::Config config = test_config(kLauncherPage);
  {
    shell::GtkShell shell(
        config, "sound-test-key", [](shell::Call &&) {}, [](const std::string &) {});
    ASSERT_TRUE(shell.start());
    std::optional<Status> outcome;
    shell.create_window(
        {"murkhall-10010", server.origin() + "/room", "room", 600, 400, 300, 200, true},
        [&](Status opened) { outcome = std::move(opened); });
    ASSERT_TRUE(pump_until([&] { return outcome.has_value(); }));
    WebKitWebView *room = shell.web_view("murkhall-10010");
    ASSERT_TRUE(room && wait_for_load(room));
    std::string played = *run_in_page(room, R"JS(
      const context = new AudioContext();
      const tone = context.createOscillator();
      tone.connect(context.destination);
      tone.start();
      await context.resume();
      const start = context.currentTime;
      await new Promise(r => setTimeout(r, 1500));
      return [context.state, context.currentTime > start];)JS");
    EXPECT_EQ(played, "[\"running\",true]");
    // The page's sound reached the server.
    EXPECT_TRUE(pump_until([&] { return !sound.pactl("list short sink-inputs").empty(); }, 5));
    EXPECT_FALSE(
        g_file_test((std::string(g_get_home_dir()) + "/.dbus").c_str(), G_FILE_TEST_EXISTS));
  }
  shell::stop_sandbox_bus_proxies();
  EXPECT_EQ(files_under(private_root), before);
}

} // namespace
} // namespace murk::testing
