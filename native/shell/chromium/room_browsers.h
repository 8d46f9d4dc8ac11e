#pragma once
// Room windows in Debian's Chromium: one private, sandboxed browser instance
// per room, started and supervised on the GLib main loop. No GTK, no WebKit.
//
// Each room gets a fresh 0700 directory in $XDG_RUNTIME_DIR (the profile and
// the browser's HOME, XDG, runtime and temporary folders), removed when its
// browser ends. The profile carries out the core's RoomRules.
// The browser starts on a bounce page in that directory (0600, in RAM): a dark
// "Opening <origin>…" page that replaces itself with the room address, and
// that is deleted as soon as the browser has read it. So the address, key
// included, is never in an argument or an environment variable. The caption
// and minimum size are held on the browser's X11 window. No remote-debugging
// channel of any kind. See native/shell/chromium/README.md.
#include <glib.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/engine.h"
#include "support/result.h"

namespace murk::shell::chromium {

struct Options {
  std::string browser = "/usr/lib/chromium/chromium"; // the binary, not the wrapper script
  // Test builds only (fake media devices, a net log); empty in the program.
  // "%LABEL%" in a flag is replaced by the room's label.
  std::vector<std::string> extra_flags;
  bool browser_output = false; // test builds only: keep the browser's stderr
  // Test builds only: lifts the room rule against developer tools, so a test
  // can read the page over --remote-debugging-port. Never in the program.
  bool developer_tools = false;
};

class RoomBrowsers {
public:
  using Opened = std::function<void(Status)>;      // called once, from the loop
  using Closed = std::function<void(ViewId room)>; // an opened room's browser ended
  // Whether the room's browser may keep a window other than the room window;
  // unset: it may not. Such a window is closed the moment it maps.
  using NewWindowAllowed = std::function<bool(ViewId room)>;
  using NewWindowClosed = std::function<void(ViewId room)>;

  RoomBrowsers(Options options, Closed on_closed); // sweeps stale room directories of dead owners
  ~RoomBrowsers(); // ends every browser (SIGTERM, then SIGKILL), waits, removes every directory
  RoomBrowsers(const RoomBrowsers &) = delete;
  RoomBrowsers &operator=(const RoomBrowsers &) = delete;

  // Must be called on the thread that runs the loop and stays alive as long
  // as the browsers (the main thread): the browser is started with
  // PR_SET_PDEATHSIG, which fires when the *thread* that started it ends.
  // The room is the window's description as the core gives it: its label
  // ("murkhall-12345"), address (the key in its fragment: a secret), caption
  // (held whatever the page sets), inner sizes in logical pixels, class and
  // background; its rules, when not given, are those of its address.
  // The error is a plain reason, e.g. "the chromium package is not installed".
  // Opened(ok) once the browser's window is mapped;
  // a room that fails before that gets Opened(the reason) and no Closed.
  // A room is known by the view id the core gave its window.
  void open(ViewId view, ViewSettings room, Opened done);
  void close(ViewId view); // graceful, then SIGTERM, then SIGKILL
  void close_all();
  std::size_t open_rooms() const;
  void on_new_windows(NewWindowAllowed allowed, NewWindowClosed closed);

  // Test and diagnostics: the browser's pid and room directory, or -1 / "".
  long browser_pid(ViewId view) const;
  std::string room_directory(ViewId view) const;

  struct Room;

private:
  friend struct Room;
  void shown(long pid);
  Room *room_of(long pid);
  void finish(Room *room, Status outcome);
  void ended(Room *room, int wait_status);
  void drop(Room *room);

  Options options_;
  Closed on_closed_;
  NewWindowAllowed new_window_allowed_;
  NewWindowClosed new_window_closed_;
  std::string runtime_dir_;
  std::map<ViewId, std::unique_ptr<Room>> rooms_;
  std::vector<std::unique_ptr<Room>> graveyard_;
  guint graveyard_source_ = 0;
  struct Holder;
  std::unique_ptr<Holder> holder_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true); // no callback after destruction
};

} // namespace murk::shell::chromium
