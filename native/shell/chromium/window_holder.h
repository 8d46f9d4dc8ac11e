#pragma once
// Holds the caption and the minimum size of a room browser's X11 windows.
//
// Chromium sets a window's caption (_NET_WM_NAME, WM_NAME) from the page's
// document title, and offers no switch to stop it. The holder watches the X
// server (its own XCB connection, on the GLib main loop) for every top-level
// window whose _NET_WM_PID is a held browser, and writes the room's caption
// back whenever the browser changes it; likewise it keeps a minimum size in
// WM_NORMAL_HINTS. XCB rather than Xlib so no process-wide Xlib error handler
// is touched (GDK installs its own).
//
// It also tells the room window (the browser's first window of real size)
// from any other top-level window the browser maps later: Chromium opens one
// for Ctrl+N, Ctrl+T, a gesture's window.open or a target=_blank link and has
// no switch against it. Such a window is unmapped the moment it maps and
// closed (WM_DELETE_WINDOW, then destroyed if it is still there), unless the
// owner allows it. Menus, tooltips and bubbles (override-redirect) and
// dialogs transient for the room window are the browser's own and stay.
#include <glib.h>
#include <xcb/xcb.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "support/result.h"

namespace murk::shell::chromium {

class WindowHolder {
public:
  struct Events {
    std::function<void(long pid)> shown; // a held browser's first window of real size was mapped
    // Whether a held browser may keep another top-level window; none if unset.
    std::function<bool(long pid)> new_window_allowed;
    std::function<void(long pid)> new_window_closed; // one such window was refused
  };
  explicit WindowHolder(Events events) : events_(std::move(events)) {}
  ~WindowHolder();
  WindowHolder(const WindowHolder &) = delete;
  WindowHolder &operator=(const WindowHolder &) = delete;

  // Connects to $DISPLAY on first use. Error: a plain reason.
  Status connect();
  // marker: a text found in the WM_CLASS instance name of the browser's
  // windows (Chromium derives it from the --app address, here the room
  // directory's unique name); used when _NET_WM_PID does not match, as for a
  // browser in another PID namespace.
  void hold(long pid, std::string caption, std::string marker = "");
  // Minimum size in logical pixels (0, 0: not held). Chromium's --window-size
  // is logical, so the first mapped width against `logical_width` gives the
  // scale factor by which the minimum is multiplied.
  void hold_min_size(long pid, int width, int height, int logical_width);
  void release(long pid);

  // How many times a held window's caption was found changed and written back.
  unsigned long rewrites() const { return rewrites_; }
  // How many other top-level windows were refused.
  unsigned long refused() const { return refused_count_; }

private:
  struct Held {
    std::string caption, marker;
    int logical_min_width = 0, logical_min_height = 0, logical_width = 0;
    int min_width = 0, min_height = 0; // physical
    std::set<xcb_window_t> windows;
    bool shown = false;
    xcb_window_t main = 0; // the first window of real size mapped: the room window
  };
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
  void drain();
  void adopt(xcb_window_t window);
  void consider(xcb_window_t window);
  void check_caption(xcb_window_t window, const Held &held);
  void check_min_size(xcb_window_t window, const Held &held);
  void check_shown(xcb_window_t window);
  void judge_mapped(xcb_window_t window);
  bool is_browsers_own(xcb_window_t window, const Held &held);
  void refuse(xcb_window_t window);
  static gboolean on_refused_lingering(gpointer self);
  long window_pid(xcb_window_t window);
  long pid_by_marker(xcb_window_t window);
  Held *held_for(xcb_window_t window, long *pid_out = nullptr);

  xcb_connection_t *connection_ = nullptr;
  xcb_window_t root_ = 0;
  guint source_ = 0;
  xcb_atom_t net_wm_name_ = 0, utf8_string_ = 0, net_wm_pid_ = 0;
  xcb_atom_t wm_protocols_ = 0, wm_delete_window_ = 0;
  std::map<long, Held> held_;
  std::map<xcb_window_t, long> owner_; // window -> held pid
  std::set<xcb_window_t> watched_;     // windows whose PropertyNotify we receive
  // Unmapped and asked to close, with when they are destroyed if still there.
  std::map<xcb_window_t, gint64> refused_;
  guint linger_source_ = 0;
  unsigned long rewrites_ = 0, refused_count_ = 0;
  Events events_;
};

} // namespace murk::shell::chromium
