#pragma once
// The shell's rules, whatever engine draws the windows: the window registry
// and its labels, deferred creation, the loop that ends with the last window,
// the bridge only where our own pages show, what a view may do, and the path
// of a call from the page to the router and back.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dispatch.h"
#include "page_origin.h"
#include "shell/engine.h"

namespace murk::shell {

class ShellCore final : public Application, public EngineEvents {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Windows of our own pages open in `local`, windows of remote pages in
  // `remote`; both may be one engine. `local` runs the loop.
  ShellCore(const Config &config, std::string call_key, Router router, Dispatcher::LogLine log,
            Engine &local, Engine &remote, Clock clock = std::chrono::steady_clock::now);
  ~ShellCore() override;
  ShellCore(const ShellCore &) = delete;
  ShellCore &operator=(const ShellCore &) = delete;

  // Starts the engines and opens the configured windows.
  Status start();
  // Runs the loop until the last window has closed.
  void run();

  void create_window(WindowSpec spec, Done done) override;

  std::optional<ViewId> view_of(const std::string &label) const;
  std::vector<std::string> labels() const;
  std::size_t open_windows() const { return windows_.size(); }
  const Dispatcher &dispatcher() const { return dispatcher_; }

  // EngineEvents
  void message(ViewId view, std::string_view page_uri, std::string_view text,
               std::function<void(std::string)> reply) override;
  bool navigation_allowed(ViewId view, std::string_view target) override;
  bool new_window_allowed(ViewId view) override;
  bool download_allowed(ViewId view) override;
  bool drop_allowed(ViewId) override { return false; }
  bool full_screen_allowed(ViewId) override { return false; }
  Result<ServedPage> local_page(ViewId view, std::string_view uri) override;
  void content_ended(ViewId view, ContentEnd how) override;
  void view_closed(ViewId view) override;

private:
  struct Window {
    std::string label;
    Engine *engine = nullptr;
    bool local_content = false;    // shows our embedded pages, not a remote site
    std::string home_uri;          // what it was opened on
    std::optional<RoomRules> room; // a room window's rules
    std::vector<std::chrono::steady_clock::time_point> reloads; // after its page stopped
    PageOriginCache origins;
  };
  // `opened` runs once, maybe later: the window is registered, or why not.
  void open(ViewSettings settings, bool local_content, std::function<void(Status)> opened);
  Window *find(ViewId view);
  bool reload_launcher(ViewId view, Window &window);

  const Config &config_;
  std::string call_key_;
  Dispatcher::LogLine log_;
  Dispatcher dispatcher_;
  Engine &local_;
  Engine &remote_;
  Clock clock_;
  std::map<ViewId, Window> windows_;
  std::vector<std::string> opening_; // labels whose window is being made
  ViewId next_view_ = 1;
  bool running_ = false;
  bool closing_ = false;
};

} // namespace murk::shell
