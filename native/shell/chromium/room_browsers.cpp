#include "room_browsers.h"

#include <glib-unix.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bounce_page.h"
#include "private_file.h"
#include "room_directory.h"
#include "room_environment.h"
#include "room_profile.h"
#include "shell/core/colour.h"
#include "shell/glib/loop_task.h"
#include "shell/glib/user_namespaces.h"
#include "window_holder.h"

namespace murk::shell::chromium {

struct RoomBrowsers::Holder {
  explicit Holder(WindowHolder::Events events) : windows(std::move(events)) {}
  WindowHolder windows;
};

struct RoomBrowsers::Room {
  RoomBrowsers *owner = nullptr;
  ViewId view = 0;
  ViewSettings spec;
  Opened done;
  std::string dir;
  GPid pid = 0;
  guint watch = 0, timer = 0, bounce_watch = 0;
  int inotify_fd = -1;
  bool reported = false; // done() was called
  bool opened = false;   // done(ok) was called
  bool exited = false;   // the browser has been reaped
  bool closing = false;

  std::string bounce_path() const { return dir + "/open.html"; }
  void stop_timer() {
    if (timer)
      g_source_remove(timer);
    timer = 0;
  }
  // Removes the bounce page (which holds the address) and stops watching it.
  void drop_bounce() {
    if (bounce_watch)
      g_source_remove(bounce_watch);
    bounce_watch = 0;
    if (inotify_fd >= 0)
      ::close(inotify_fd);
    inotify_fd = -1;
    if (!dir.empty())
      unlink(bounce_path().c_str());
  }
};

namespace {

constexpr int kOpenTimeoutSeconds = 30;
constexpr int kTermCloseMs = 3000;
constexpr int kDestructorWaitMs = 5000;

struct ChildSetup {
  pid_t parent;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
void child_setup(gpointer data) {
  auto *setup = static_cast<ChildSetup *>(data);
  // The browser dies with the thread that started it (see room_browsers.h).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != setup->parent)
    _exit(127); // the parent died before prctl
  // Its own process group, so the whole tree (zygotes, renderers, GPU and
  // crash handler processes) can be ended together.
  setpgid(0, 0);
}

std::string describe_status(int status) {
  if (WIFEXITED(status))
    return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

} // namespace

RoomBrowsers::RoomBrowsers(Options options, Closed on_closed)
    : options_(std::move(options)), on_closed_(std::move(on_closed)),
      holder_(std::make_unique<Holder>(WindowHolder::Events{
          [this](long pid) { shown(pid); },
          [this](long pid) {
            Room *room = room_of(pid);
            return room && new_window_allowed_ && new_window_allowed_(room->view);
          },
          [this](long pid) {
            if (Room *room = room_of(pid); room && new_window_closed_)
              new_window_closed_(room->view);
          }})) {
  const char *runtime =
      getenv("XDG_RUNTIME_DIR"); // the platform's place for it, not a setting of ours
  if (runtime && runtime[0] == '/')
    runtime_dir_ = runtime;
  if (!runtime_dir_.empty())
    sweep_stale_room_directories(runtime_dir_, kill_stragglers);
}

RoomBrowsers::~RoomBrowsers() {
  alive_.reset();
  std::vector<Room *> all;
  for (auto &[label, room] : rooms_)
    all.push_back(room.get());
  for (auto &room : graveyard_)
    all.push_back(room.get());
  if (graveyard_source_)
    g_source_remove(graveyard_source_);
  for (Room *room : all) {
    room->stop_timer();
    if (room->exited)
      continue;
    if (room->watch)
      g_source_remove(room->watch); // reaped here, not by GLib
    room->watch = 0;
    kill(room->pid, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDestructorWaitMs);
  for (;;) {
    bool waiting = false;
    for (Room *room : all) {
      if (room->exited)
        continue;
      int status = 0;
      pid_t reaped = waitpid(room->pid, &status, WNOHANG);
      if (reaped == room->pid || (reaped < 0 && errno == ECHILD))
        room->exited = true;
      else
        waiting = true;
    }
    if (!waiting || std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (Room *room : all) {
    if (!room->pid)
      continue;
    kill(-room->pid, SIGKILL); // the browser if still there, and whatever of its group is left
    if (!room->exited)
      waitpid(room->pid, nullptr, 0);
    room->exited = true;
    g_spawn_close_pid(room->pid);
    holder_->windows.release(room->pid);
    room->drop_bounce();
    if (!room->dir.empty()) {
      kill_stragglers(room->dir);
      remove_tree(room->dir);
    }
  }
  rooms_.clear();
  graveyard_.clear();
}

std::size_t RoomBrowsers::open_rooms() const { return rooms_.size(); }

long RoomBrowsers::browser_pid(ViewId view) const {
  auto it = rooms_.find(view);
  return it == rooms_.end() ? -1 : static_cast<long>(it->second->pid);
}

std::string RoomBrowsers::room_directory(ViewId view) const {
  auto it = rooms_.find(view);
  return it == rooms_.end() ? "" : it->second->dir;
}

void RoomBrowsers::open(ViewId view, ViewSettings spec, Opened done) {
  if (!spec.room)
    spec.room = room_rules(spec.window.url);
  auto refuse = [&](std::string reason) {
    std::weak_ptr<bool> alive = alive_;
    later([alive, done, reason] {
      if (!alive.expired())
        done(Failure{reason});
    });
  };
  if (geteuid() == 0 || getuid() == 0)
    return refuse(
        "room windows do not run as root: the browser's sandbox needs an ordinary user account, "
        "and it is never turned off");
  if (Status sandbox = sandbox_namespaces_available(); !sandbox)
    return refuse("room windows cannot open here: the browser's sandbox cannot start: " +
                  sandbox.error());
  if (runtime_dir_.empty())
    return refuse("XDG_RUNTIME_DIR is not set, so there is no private in-memory directory for the "
                  "room's browser");
  // The room's directory is named in the profile's settings, which are UTF-8.
  if (!g_utf8_validate(runtime_dir_.c_str(), -1, nullptr))
    return refuse("the runtime directory's path (XDG_RUNTIME_DIR) is not UTF-8 text, and the "
                  "browser's profile cannot name it");
  // The browser's singleton socket sits deepest in the room directory; a
  // Unix socket path holds at most 107 bytes, and the browser aborts beyond.
  constexpr std::size_t kDeepestSocket =
      sizeof("/murkhalls-room-XXXXXX/tmp/org.chromium.Chromium.XXXXXX/SingletonSocket") - 1;
  if (runtime_dir_.size() + kDeepestSocket > 107)
    return refuse("the runtime directory's path (" + runtime_dir_ +
                  ") is too long for the browser's sockets");
  if (access(options_.browser.c_str(), X_OK) != 0) {
    if (errno == ENOENT)
      return refuse("the chromium package is not installed (" + options_.browser + " is missing)");
    return refuse("cannot run " + options_.browser + ": " + std::strerror(errno));
  }
  if (rooms_.count(view) || std::ranges::any_of(rooms_, [&](const auto &entry) {
        return entry.second->spec.window.label == spec.window.label;
      }))
    return refuse("a window labelled " + spec.window.label + " is already open");
  if (Status connected = holder_->windows.connect(); !connected)
    return refuse(connected.error());

  Result<std::string> created = create_room_directory(runtime_dir_);
  if (!created)
    return refuse(created.error());
  const std::string dir = *created;
  // The bounce page: the loading page that replaces itself with the room
  // address. 0600 in the 0700 room directory in RAM; removed as soon as the
  // browser has read it.
  const std::string bounce = dir + "/open.html";
  gchar *bounce_uri = g_filename_to_uri(bounce.c_str(), nullptr, nullptr);
  const std::string bounce_address = bounce_uri ? bounce_uri : "";
  g_free(bounce_uri);
  Status prepared = prepare_room_environment(dir);
  if (prepared) {
    RoomRules rules = *spec.room;
    rules.developer_tools = rules.developer_tools || options_.developer_tools;
    prepared = seed_room_profile(dir, rules, bounce_address);
  }
  if (!prepared) {
    remove_tree(dir);
    return refuse("cannot prepare the room's browser: " + prepared.error());
  }
  if (!write_private_file(
          bounce, loading_page(spec.window.url, spec.window.title,
                               css_colour(spec.background.value_or(kLauncherBackground))))) {
    remove_tree(dir);
    return refuse("cannot write the room's opening page in " + dir);
  }
  int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd >= 0 && inotify_add_watch(inotify_fd, bounce.c_str(), IN_CLOSE_NOWRITE) < 0) {
    ::close(inotify_fd);
    inotify_fd = -1;
  }

  std::vector<std::string> args = {options_.browser};
  for (auto &flag : room_browser_flags(dir + "/profile", spec.window_class, spec.window.width,
                                       spec.window.height))
    args.push_back(std::move(flag));
  for (std::string flag : options_.extra_flags) {
    for (auto at = flag.find("%LABEL%"); at != std::string::npos; at = flag.find("%LABEL%"))
      flag.replace(at, 7, spec.window.label);
    args.push_back(std::move(flag));
  }
  for (auto &flag : room_rule_flags(*spec.room))
    args.push_back(std::move(flag));
  args.push_back("--app=" + bounce_address);
  std::vector<const char *> argv;
  for (auto &a : args)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const std::vector<std::string> environment = room_environment(dir);
  std::vector<const char *> envp;
  for (auto &entry : environment)
    envp.push_back(entry.c_str());
  envp.push_back(nullptr);

  ChildSetup setup{getpid()};
  auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
                                        G_SPAWN_STDOUT_TO_DEV_NULL |
                                        (options_.browser_output ? 0 : G_SPAWN_STDERR_TO_DEV_NULL));
  GPid pid = 0;
  GError *error = nullptr;
  gboolean spawned = g_spawn_async_with_pipes_and_fds(
      dir.c_str(), argv.data(), envp.data(), flags, child_setup, &setup, -1, -1, -1, nullptr,
      nullptr, 0, &pid, nullptr, nullptr, nullptr, &error);
  if (!spawned) {
    if (inotify_fd >= 0)
      ::close(inotify_fd);
    remove_tree(dir);
    std::string reason = std::string("cannot start the browser: ") + error->message;
    g_error_free(error);
    return refuse(reason);
  }
  setpgid(pid, pid); // also from here, so the group exists whichever side runs first

  auto room = std::make_unique<Room>();
  Room *r = room.get();
  r->owner = this;
  r->view = view;
  r->spec = std::move(spec);
  r->done = std::move(done);
  r->dir = dir;
  r->pid = pid;
  r->inotify_fd = inotify_fd;
  if (inotify_fd >= 0)
    r->bounce_watch = g_unix_fd_add(
        inotify_fd, G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          auto *room = static_cast<Room *>(data);
          room->bounce_watch = 0;
          room->drop_bounce(); // read once: gone
          return G_SOURCE_REMOVE;
        },
        r);
  // Chromium names its windows' WM_CLASS instance after the --app address,
  // which holds the room directory's unique name.
  holder_->windows.hold(pid, r->spec.window.title, dir.substr(dir.rfind('/') + 1));
  holder_->windows.hold_min_size(pid, r->spec.window.min_width, r->spec.window.min_height,
                                 r->spec.window.width);
  r->watch = g_child_watch_add(
      pid,
      [](GPid, gint status, gpointer data) {
        auto *room = static_cast<Room *>(data);
        room->watch = 0;
        room->owner->ended(room, status);
      },
      r);
  r->timer = after_ms(kOpenTimeoutSeconds * 1000, [r] {
    r->timer = 0;
    r->owner->finish(r, Failure{"the browser did not show the window within " +
                                std::to_string(kOpenTimeoutSeconds) + " seconds"});
  });
  rooms_[view] = std::move(room);
}

void RoomBrowsers::on_new_windows(NewWindowAllowed allowed, NewWindowClosed closed) {
  new_window_allowed_ = std::move(allowed);
  new_window_closed_ = std::move(closed);
}

RoomBrowsers::Room *RoomBrowsers::room_of(long pid) {
  for (auto &[label, room] : rooms_)
    if (room->pid == pid && !room->exited)
      return room.get();
  return nullptr;
}

void RoomBrowsers::shown(long pid) {
  if (Room *room = room_of(pid))
    finish(room, ok_status());
}

void RoomBrowsers::finish(Room *room, Status outcome) {
  if (room->reported)
    return;
  room->reported = true;
  room->stop_timer();
  room->opened = outcome.ok();
  if (!outcome && !room->exited)
    kill(-room->pid, SIGKILL); // the child watch cleans up
  Opened done = std::move(room->done);
  done(std::move(outcome));
}

void RoomBrowsers::close(ViewId view) {
  auto it = rooms_.find(view);
  if (it == rooms_.end())
    return;
  Room *room = it->second.get();
  if (room->exited || room->closing)
    return;
  room->closing = true;
  room->stop_timer();
  kill(room->pid, SIGTERM); // the browser closes its window and ends
  room->timer = after_ms(kTermCloseMs, [room] {
    room->timer = 0;
    kill(-room->pid, SIGKILL);
  });
}

void RoomBrowsers::close_all() {
  std::vector<ViewId> views;
  for (auto &[view, room] : rooms_)
    views.push_back(view);
  for (ViewId view : views)
    close(view);
}

void RoomBrowsers::ended(Room *room, int status) {
  room->exited = true;
  room->stop_timer();
  kill(-room->pid, SIGKILL); // whatever of the browser's group outlived it
  g_spawn_close_pid(room->pid);
  holder_->windows.release(room->pid);
  room->drop_bounce();
  kill_stragglers(room->dir);
  remove_tree(room->dir);
  const ViewId view = room->view;
  const bool was_open = room->opened;
  const bool unreported = !room->reported;
  drop(room);
  if (unreported) {
    room->reported = true;
    Opened done = std::move(room->done);
    done(Failure{"the browser ended before the window opened (" + describe_status(status) + ")"});
  } else if (was_open && on_closed_) {
    on_closed_(view);
  }
}

// Moves a room out of the table; it is destroyed on the next loop turn, not
// inside its own callbacks.
void RoomBrowsers::drop(Room *room) {
  auto it = rooms_.find(room->view);
  if (it == rooms_.end() || it->second.get() != room)
    return;
  graveyard_.push_back(std::move(it->second));
  rooms_.erase(it);
  if (!graveyard_source_)
    graveyard_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto *self = static_cast<RoomBrowsers *>(data);
          self->graveyard_source_ = 0;
          self->graveyard_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
}

} // namespace murk::shell::chromium
