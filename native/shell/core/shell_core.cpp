#include "shell_core.h"

#include <algorithm>

#include "bridge_message.h"
#include "bridge_script.h"
#include "notices.h"
#include "page_origin.h"
#include "url/url.h"
#include "view_rules.h"

namespace murk::shell {
namespace {

constexpr int kLauncherReloadsPerMinute = 3;

const char *why_it_ended(ContentEnd how) {
  switch (how) {
  case ContentEnd::out_of_memory:
    return "it ran out of memory";
  case ContentEnd::stopped:
    return "it was stopped";
  default:
    return "it crashed";
  }
}

} // namespace

ShellCore::ShellCore(const Config &config, std::string call_key, Router router,
                     Dispatcher::LogLine log, Engine &local, Engine &remote, Clock clock)
    : config_(config), call_key_(std::move(call_key)), log_(std::move(log)),
      dispatcher_(config_, call_key_, std::move(router), *this, log_), local_(local),
      remote_(remote), clock_(std::move(clock)) {
  local_.attach(*this);
  if (&remote_ != &local_) {
    remote_.attach(*this);
  }
}

ShellCore::~ShellCore() {
  closing_ = true;
  std::vector<std::pair<ViewId, Engine *>> open;
  for (const auto &[view, window] : windows_) {
    open.emplace_back(view, window.engine);
  }
  for (const auto &[view, engine] : open) {
    engine->close_view(view);
  }
}

Status ShellCore::start() {
  Status started = local_.start(config_.identity);
  if (started && &remote_ != &local_) {
    started = remote_.start(config_.identity);
  }
  if (!started) {
    return started;
  }
  if (config_.icon_png.empty()) {
    log_("murkhalls: warning: no window icon is built in; windows open without one");
  } else if (Status icon = local_.set_icon(config_.icon_png); !icon) {
    log_("murkhalls: warning: the window icon could not be loaded (" + icon.error() +
         "); windows open without one");
  }
  for (const WindowConfig &launcher : config_.windows) {
    ViewSettings settings;
    settings.window = {launcher.label,      std::string(kLocalOrigin) + launcher.page,
                       launcher.title,      launcher.width,
                       launcher.height,     launcher.min_width,
                       launcher.min_height, true};
    settings.background = launcher.background;
    settings.hardware_acceleration = launcher.hardware_acceleration;
    Status opened = Failure{"the launcher window was not made"};
    open(std::move(settings), true, [&opened](Status status) { opened = std::move(status); });
    if (!opened) {
      return opened;
    }
  }
  return ok_status();
}

void ShellCore::run() {
  if (windows_.empty()) {
    return;
  }
  running_ = true;
  local_.run();
  running_ = false;
}

void ShellCore::open(ViewSettings settings, bool local_content,
                     std::function<void(Status)> opened) {
  const std::string label = settings.window.label;
  const std::string uri = settings.window.url;
  bool in_use = std::ranges::find(opening_, label) != opening_.end();
  for (const auto &[view, window] : windows_) {
    in_use = in_use || window.label == label;
  }
  if (in_use) {
    opened(Failure{"a window labelled \"" + label + "\" is already open"});
    return;
  }
  Engine &engine = local_content ? local_ : remote_;
  ViewId view = next_view_++;
  settings.window_class = config_.identity.identifier;
  // Only our own pages get the bridge; a room page has no such object, and
  // has the rules of a room instead.
  if (local_content) {
    settings.document_start_scripts.push_back(
        bridge_script_with_key(config_.bridge_script, call_key_));
  } else {
    settings.room = room_rules(uri);
  }
  opening_.push_back(label);
  engine.open_view(view, settings,
                   [this, view, label, uri, local_content, &engine, room = settings.room,
                    opened = std::move(opened)](Status status) {
                     std::erase(opening_, label);
                     if (status) {
                       Window &window = windows_[view];
                       window.label = label;
                       window.engine = &engine;
                       window.local_content = local_content;
                       window.home_uri = uri;
                       window.room = room;
                     }
                     opened(status);
                   });
}

void ShellCore::create_window(WindowSpec spec, Done done) {
  // Called from inside the engine's message handling: the window is made
  // from the loop instead, and `done` answers once either way.
  local_.defer([this, spec = std::move(spec), done = std::move(done)] {
    if (!spec.private_mode) {
      done(Failure{"this shell opens private web views only"});
      return;
    }
    // Dark like the launcher while the room page loads.
    std::optional<Rgba> background =
        config_.windows.empty() ? std::nullopt : config_.windows.front().background;
    ViewSettings settings;
    settings.window = spec;
    settings.background = background;
    open(std::move(settings), false, done);
  });
}

std::optional<ViewId> ShellCore::view_of(const std::string &label) const {
  for (const auto &[view, window] : windows_) {
    if (window.label == label) {
      return view;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ShellCore::labels() const {
  std::vector<std::string> out;
  for (const auto &[view, window] : windows_) {
    out.push_back(window.label);
  }
  std::sort(out.begin(), out.end());
  return out;
}

ShellCore::Window *ShellCore::find(ViewId view) {
  auto found = windows_.find(view);
  return found == windows_.end() ? nullptr : &found->second;
}

void ShellCore::message(ViewId view, std::string_view page_uri, std::string_view text,
                        std::function<void(std::string)> reply) {
  Window *window = find(view);
  if (window == nullptr) {
    return;
  }
  CallSource source{window->label, window->origins.origin_of(page_uri)};
  dispatcher_.dispatch(parse_bridge_message(text), source,
                       [reply = std::move(reply)](Reply answer) {
                         reply((answer.success ? "1" : "0") + answer.json);
                       });
}

bool ShellCore::navigation_allowed(ViewId view, std::string_view target) {
  Window *window = find(view);
  return window && shell::navigation_allowed(window->local_content, target);
}

bool ShellCore::new_window_allowed(ViewId view) {
  Window *window = find(view);
  return window && window->room && window->room->new_windows;
}

bool ShellCore::download_allowed(ViewId view) {
  Window *window = find(view);
  return window && window->room && window->room->downloads;
}

Result<ServedPage> ShellCore::local_page(ViewId view, std::string_view uri) {
  Window *window = find(view);
  auto parsed = url::parse(uri);
  if (window == nullptr || !window->local_content || !parsed ||
      !is_local_origin(page_origin(uri))) {
    return Failure{"the local origin is not available to this page"};
  }
  return config_.pages.serve(parsed->pathname());
}

// The launcher reloads its own page, but not for ever.
bool ShellCore::reload_launcher(ViewId view, Window &window) {
  auto now = clock_();
  std::erase_if(window.reloads, [now](auto at) { return now - at > std::chrono::minutes(1); });
  if (window.reloads.size() >= kLauncherReloadsPerMinute) {
    return false;
  }
  window.reloads.push_back(now);
  window.engine->load(view, window.home_uri);
  return true;
}

void ShellCore::content_ended(ViewId view, ContentEnd how) {
  Window *window = find(view);
  if (window == nullptr) {
    return;
  }
  std::string why = why_it_ended(how);
  if (!window->local_content) {
    // Never a blank window: it says the room ended.
    log_("murkhalls: the room page in window \"" + window->label + "\" stopped (" + why + ")");
    window->engine->show_notice(view, room_ended_notice(why));
    return;
  }
  bool reloaded = reload_launcher(view, *window);
  log_("murkhalls: the launcher page stopped (" + why + "); " +
       (reloaded ? "reloading it" : "it stopped too often and is not reloaded"));
  if (!reloaded) {
    window->engine->show_notice(view, launcher_stopped_notice(kLauncherReloadsPerMinute));
  }
}

void ShellCore::view_closed(ViewId view) {
  windows_.erase(view);
  if (windows_.empty() && running_ && !closing_) {
    local_.quit();
  }
}

} // namespace murk::shell
