#include "window_holder.h"

#include <glib-unix.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace murk::shell::chromium {
namespace {

constexpr uint32_t kMinSizeFlag = 1u << 4; // PMinSize in WM_SIZE_HINTS
constexpr int kSizeHintsWords = 18;
// How long a refused window may take to close itself before it is destroyed.
constexpr gint64 kCloseGraceUs = 500 * 1000;
constexpr guint kLingerCheckMs = 100;

xcb_atom_t intern(xcb_connection_t *c, const char *name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// The property's bytes, or nullopt-like empty with ok=false when absent.
bool get_property(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                  std::vector<uint8_t> &out, xcb_atom_t *type_out = nullptr) {
  auto cookie = xcb_get_property(c, 0, w, property, type, 0, 1 << 16);
  xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr);
  if (!reply)
    return false;
  bool ok = reply->type != XCB_ATOM_NONE;
  if (ok) {
    auto *data = static_cast<const uint8_t *>(xcb_get_property_value(reply));
    int length = xcb_get_property_value_length(reply);
    out.assign(data, data + length);
    if (type_out)
      *type_out = reply->type;
  }
  std::free(reply);
  return ok;
}

} // namespace

WindowHolder::~WindowHolder() {
  if (linger_source_)
    g_source_remove(linger_source_);
  if (source_)
    g_source_remove(source_);
  if (connection_)
    xcb_disconnect(connection_);
}

Status WindowHolder::connect() {
  if (connection_)
    return ok_status();
  int screen_number = 0;
  xcb_connection_t *c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    if (c)
      xcb_disconnect(c);
    return Failure{"no X display to open the window on"};
  }
  const xcb_setup_t *setup = xcb_get_setup(c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number && it.rem; ++i)
    xcb_screen_next(&it);
  connection_ = c;
  root_ = it.data->root;
  net_wm_name_ = intern(c, "_NET_WM_NAME");
  utf8_string_ = intern(c, "UTF8_STRING");
  net_wm_pid_ = intern(c, "_NET_WM_PID");
  wm_protocols_ = intern(c, "WM_PROTOCOLS");
  wm_delete_window_ = intern(c, "WM_DELETE_WINDOW");
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
  source_ = g_unix_fd_add(xcb_get_file_descriptor(c), G_IO_IN, &WindowHolder::on_readable, this);
  return ok_status();
}

void WindowHolder::hold(long pid, std::string caption, std::string marker) {
  if (!connection_)
    return;
  held_[pid].caption = std::move(caption);
  held_[pid].marker = std::move(marker);
  // Windows the browser may already have made.
  auto cookie = xcb_query_tree(connection_, root_);
  if (xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection_, cookie, nullptr)) {
    xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
      adopt(children[i]);
    std::free(tree);
  }
  xcb_flush(connection_);
}

void WindowHolder::hold_min_size(long pid, int width, int height, int logical_width) {
  auto it = held_.find(pid);
  if (!connection_ || it == held_.end())
    return;
  it->second.logical_min_width = it->second.min_width = width;
  it->second.logical_min_height = it->second.min_height = height;
  it->second.logical_width = logical_width;
  for (xcb_window_t w : it->second.windows)
    check_min_size(w, it->second);
  xcb_flush(connection_);
}

void WindowHolder::release(long pid) {
  auto it = held_.find(pid);
  if (it == held_.end())
    return;
  for (xcb_window_t w : it->second.windows)
    owner_.erase(w);
  held_.erase(it);
}

gboolean WindowHolder::on_readable(gint, GIOCondition, gpointer self) {
  auto *holder = static_cast<WindowHolder *>(self);
  holder->drain();
  if (xcb_connection_has_error(holder->connection_)) {
    holder->source_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void WindowHolder::drain() {
  while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
    switch (event->response_type & 0x7f) {
    case XCB_CREATE_NOTIFY: {
      auto *e = reinterpret_cast<xcb_create_notify_event_t *>(event);
      if (e->parent == root_ && !held_.empty())
        adopt(e->window);
      break;
    }
    case XCB_MAP_NOTIFY: {
      auto *e = reinterpret_cast<xcb_map_notify_event_t *>(event);
      judge_mapped(e->window);
      check_shown(e->window);
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      auto *e = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
      watched_.erase(e->window);
      refused_.erase(e->window);
      auto it = owner_.find(e->window);
      if (it != owner_.end()) {
        auto h = held_.find(it->second);
        if (h != held_.end())
          h->second.windows.erase(e->window);
        owner_.erase(it);
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      auto *e = reinterpret_cast<xcb_property_notify_event_t *>(event);
      if (e->atom == net_wm_pid_ || e->atom == XCB_ATOM_WM_CLASS) {
        consider(e->window);
      } else if (Held *held = held_for(e->window)) {
        if (e->atom == net_wm_name_ || e->atom == XCB_ATOM_WM_NAME)
          check_caption(e->window, *held);
        else if (e->atom == XCB_ATOM_WM_NORMAL_HINTS)
          check_min_size(e->window, *held);
      }
      break;
    }
    default:
      break;
    }
    std::free(event);
  }
  xcb_flush(connection_);
}

// Listens to a new top-level window's properties and takes it if it is a held browser's.
void WindowHolder::adopt(xcb_window_t window) {
  if (watched_.insert(window).second) {
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
  }
  consider(window);
}

void WindowHolder::consider(xcb_window_t window) {
  if (owner_.count(window))
    return;
  long pid = window_pid(window);
  auto it = held_.find(pid);
  if (pid <= 0 || it == held_.end()) {
    pid = pid_by_marker(window);
    it = held_.find(pid);
  }
  if (pid <= 0 || it == held_.end())
    return;
  owner_[window] = pid;
  it->second.windows.insert(window);
  check_caption(window, it->second);
  check_min_size(window, it->second);
  judge_mapped(window);
  check_shown(window);
}

// A held browser's window that is mapped after its room window, and is not
// one of the browser's own menus or dialogs, is a new window: kept only if
// the owner allows it.
void WindowHolder::judge_mapped(xcb_window_t window) {
  if (refused_.count(window)) {
    xcb_unmap_window(connection_, window); // mapped again while closing
    return;
  }
  long pid = 0;
  Held *held = held_for(window, &pid);
  if (!held || !held->shown || window == held->main)
    return;
  auto cookie = xcb_get_window_attributes(connection_, window);
  xcb_get_window_attributes_reply_t *attributes =
      xcb_get_window_attributes_reply(connection_, cookie, nullptr);
  bool mapped = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  bool override_redirect = attributes && attributes->override_redirect;
  std::free(attributes);
  if (!mapped || override_redirect || is_browsers_own(window, *held))
    return;
  if (events_.new_window_allowed && events_.new_window_allowed(pid))
    return;
  refuse(window);
  if (events_.new_window_closed)
    events_.new_window_closed(pid);
}

// A dialog of the room window: transient for it (WM_TRANSIENT_FOR).
bool WindowHolder::is_browsers_own(xcb_window_t window, const Held &held) {
  std::vector<uint8_t> value;
  if (!get_property(connection_, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, value) ||
      value.size() < 4)
    return false;
  xcb_window_t parent;
  std::memcpy(&parent, value.data(), 4);
  return parent == held.main;
}

// Out of sight and out of reach of input at once, then closed as the user
// would close it; destroyed if it has not gone within the grace time.
void WindowHolder::refuse(xcb_window_t window) {
  xcb_unmap_window(connection_, window);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = wm_protocols_;
  message.data.data32[0] = wm_delete_window_;
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char *>(&message));
  xcb_flush(connection_);
  refused_[window] = g_get_monotonic_time() + kCloseGraceUs;
  ++refused_count_;
  if (!linger_source_)
    linger_source_ = g_timeout_add(kLingerCheckMs, &WindowHolder::on_refused_lingering, this);
}

gboolean WindowHolder::on_refused_lingering(gpointer self) {
  auto *holder = static_cast<WindowHolder *>(self);
  const gint64 now = g_get_monotonic_time();
  for (auto it = holder->refused_.begin(); it != holder->refused_.end();) {
    if (it->second <= now) {
      xcb_destroy_window(holder->connection_, it->first);
      it = holder->refused_.erase(it);
    } else {
      ++it;
    }
  }
  xcb_flush(holder->connection_);
  if (!holder->refused_.empty())
    return G_SOURCE_CONTINUE;
  holder->linger_source_ = 0;
  return G_SOURCE_REMOVE;
}

void WindowHolder::check_shown(xcb_window_t window) {
  long pid = 0;
  Held *held = held_for(window, &pid);
  if (!held || held->shown)
    return;
  auto cookie = xcb_get_window_attributes(connection_, window);
  xcb_get_window_attributes_reply_t *attributes =
      xcb_get_window_attributes_reply(connection_, cookie, nullptr);
  bool viewable = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  std::free(attributes);
  auto geometry_cookie = xcb_get_geometry(connection_, window);
  xcb_get_geometry_reply_t *geometry =
      xcb_get_geometry_reply(connection_, geometry_cookie, nullptr);
  bool sized =
      geometry && geometry->width > 10 && geometry->height > 10; // not the 10x10 leader window
  double scale = sized && held->logical_width > 0
                     ? static_cast<double>(geometry->width) / held->logical_width
                     : 1;
  std::free(geometry);
  if (!viewable || !sized)
    return;
  held->shown = true;
  held->main = window;
  if (scale >= 0.5 && scale <= 4 && held->logical_min_width > 0) {
    held->min_width = static_cast<int>(held->logical_min_width * scale + 0.5);
    held->min_height = static_cast<int>(held->logical_min_height * scale + 0.5);
  }
  check_min_size(window, *held);
  if (events_.shown)
    events_.shown(pid); // may release the pid; nothing of it is used after
}

long WindowHolder::pid_by_marker(xcb_window_t window) {
  std::vector<uint8_t> value;
  if (!get_property(connection_, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, value))
    return -1;
  const std::string instance(value.begin(),
                             std::find(value.begin(), value.end(), static_cast<uint8_t>(0)));
  for (const auto &[pid, held] : held_)
    if (!held.marker.empty() && instance.find(held.marker) != std::string::npos)
      return pid;
  return -1;
}

long WindowHolder::window_pid(xcb_window_t window) {
  std::vector<uint8_t> value;
  if (!get_property(connection_, window, net_wm_pid_, XCB_ATOM_CARDINAL, value) || value.size() < 4)
    return -1;
  uint32_t pid;
  std::memcpy(&pid, value.data(), 4);
  return static_cast<long>(pid);
}

WindowHolder::Held *WindowHolder::held_for(xcb_window_t window, long *pid_out) {
  auto it = owner_.find(window);
  if (it == owner_.end())
    return nullptr;
  auto h = held_.find(it->second);
  if (h == held_.end())
    return nullptr;
  if (pid_out)
    *pid_out = it->second;
  return &h->second;
}

void WindowHolder::check_caption(xcb_window_t window, const Held &held) {
  const auto &caption = held.caption;
  std::vector<uint8_t> value;
  bool changed = false;
  for (xcb_atom_t property : {net_wm_name_, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
    xcb_atom_t type = static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    bool present =
        get_property(connection_, window, property, XCB_GET_PROPERTY_TYPE_ANY, value, &type);
    if (present && type == utf8_string_ && std::string(value.begin(), value.end()) == caption)
      continue;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, utf8_string_, 8,
                        static_cast<uint32_t>(caption.size()), caption.data());
    changed = true;
  }
  if (changed)
    ++rewrites_;
}

void WindowHolder::check_min_size(xcb_window_t window, const Held &held) {
  // Only the room window itself; prompts and pop-ups keep their own sizes.
  if (held.min_width <= 0 || held.min_height <= 0 || window != held.main)
    return;
  std::vector<uint8_t> value;
  uint32_t hints[kSizeHintsWords] = {};
  if (get_property(connection_, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, value))
    std::memcpy(hints, value.data(), std::min(value.size(), sizeof hints));
  if ((hints[0] & kMinSizeFlag) && static_cast<int>(hints[5]) == held.min_width &&
      static_cast<int>(hints[6]) == held.min_height)
    return;
  hints[0] |= kMinSizeFlag;
  hints[5] = static_cast<uint32_t>(held.min_width);
  hints[6] = static_cast<uint32_t>(held.min_height);
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, kSizeHintsWords, hints);
}

} // namespace murk::shell::chromium
