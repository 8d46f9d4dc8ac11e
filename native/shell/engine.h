#pragma once
// What the shell needs of a web engine: a handful of primitives one way, a
// handful of events the other. The rules live in the shell core; an engine
// only carries them out, so a new engine is one implementation of this file.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/call.h"
#include "shell/core/config.h"
#include "shell/core/page_store.h"
#include "shell/core/room_rules.h"
#include "support/result.h"

namespace murk::shell {

using ViewId = std::uint64_t;

// A top-level window holding one web view: the window as the program asked
// for it, and what the shell adds.
struct ViewSettings {
  WindowSpec window;              // label, first page, caption and sizes
  std::optional<Rgba> background; // shown before the page paints
  bool hardware_acceleration = true;
  std::string window_class; // the program's, so the desktop groups its windows
  // Run in the top frame of every page the view loads, before the page's
  // own scripts.
  std::vector<std::string> document_start_scripts;
  // What a room window may do; none for the program's own windows, whose
  // rules are the core's (its pages only).
  std::optional<RoomRules> room;
};

enum class ContentEnd { crashed, out_of_memory, stopped };

// Called by the engine, on the loop's thread.
class EngineEvents {
public:
  virtual ~EngineEvents() = default;
  // A string posted to the message handler by the page of `view`, whose
  // current address is `page_uri`; `reply` settles the page's promise.
  virtual void message(ViewId view, std::string_view page_uri, std::string_view text,
                       std::function<void(std::string)> reply) = 0;
  // Whether `view` may go to `target` (top-level or frame, any cause).
  virtual bool navigation_allowed(ViewId view, std::string_view target) = 0;
  virtual bool new_window_allowed(ViewId view) = 0;
  virtual bool download_allowed(ViewId view) = 0;
  virtual bool drop_allowed(ViewId view) = 0;
  virtual bool full_screen_allowed(ViewId view) = 0;
  // A page of the local origin, for `view` only if it may have one.
  virtual Result<ServedPage> local_page(ViewId view, std::string_view uri) = 0;
  // The page's process ended; the view is still there.
  virtual void content_ended(ViewId view, ContentEnd how) = 0;
  // The window is gone (closed by the user or by close_view).
  virtual void view_closed(ViewId view) = 0;
};

class Engine {
public:
  virtual ~Engine() = default;
  virtual void attach(EngineEvents &events) = 0;
  // Makes the engine ready to open views (a display, a runtime).
  virtual Status start(const Identity &identity) = 0;
  // The default window icon; an error says why there is none.
  virtual Status set_icon(std::span<const unsigned char> png) = 0;
  // Opens a window under `view`, an id the shell chose and no open view has,
  // and loads its first page. `opened` runs once, maybe later, from the loop:
  // the window is there, or why it could not be made (then it never is).
  virtual void open_view(ViewId view, const ViewSettings &settings,
                         std::function<void(Status)> opened) = 0;
  virtual void load(ViewId view, const std::string &uri) = 0;
  // Shows a page of the program's own making (an error notice); it runs no
  // script and has no origin.
  virtual void show_notice(ViewId view, const std::string &html) = 0;
  virtual void close_view(ViewId view) = 0;
  // Runs `task` from the loop, outside whatever the engine is doing now.
  virtual void defer(std::function<void()> task) = 0;
  virtual void run() = 0;
  virtual void quit() = 0;
};

} // namespace murk::shell
