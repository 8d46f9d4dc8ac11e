#include "chromium_engine.h"

#include <cstdio>

#include "shell/glib/loop_task.h"

namespace murk::shell {
namespace {

std::string css_colour(const std::optional<Rgba> &colour) {
  if (!colour) {
    return chromium::kDarkBackground;
  }
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour->red, colour->green, colour->blue);
  return text;
}

} // namespace

ChromiumEngine::ChromiumEngine(chromium::Options options)
    : browsers_(std::make_unique<chromium::RoomBrowsers>(std::move(options),
                                                         [this](const std::string &label) {
                                                           auto found = views_.find(label);
                                                           if (found == views_.end()) {
                                                             return;
                                                           }
                                                           ViewId view = found->second;
                                                           views_.erase(found);
                                                           if (events_) {
                                                             events_->view_closed(view);
                                                           }
                                                         })) {
  // The core decides whether a room may have another window; it says no.
  browsers_->on_new_windows(
      [this](const std::string &label) {
        auto found = views_.find(label);
        return found != views_.end() && events_ && events_->new_window_allowed(found->second);
      },
      {});
}

ChromiumEngine::~ChromiumEngine() {
  browsers_.reset(); // ends every browser before the views' owner hears of it
  if (loop_) {
    g_main_loop_unref(loop_);
  }
}

void ChromiumEngine::open_view(ViewId view, const ViewSettings &settings,
                               std::function<void(Status)> opened) {
  if (!settings.document_start_scripts.empty()) {
    opened(Failure{"room windows run no scripts of the program's"});
    return;
  }
  if (!settings.room) {
    opened(Failure{"this engine opens room windows only"});
    return;
  }
  chromium::RoomWindow room{
      settings.label,      settings.address,      settings.title,
      settings.width,      settings.height,       settings.min_width,
      settings.min_height, settings.window_class, css_colour(settings.background),
      *settings.room};
  std::string label = settings.label;
  browsers_->open(std::move(room), [this, view, label, opened = std::move(opened)](Status status) {
    if (status) {
      views_[label] = view;
    }
    opened(std::move(status));
  });
}

void ChromiumEngine::close_view(ViewId view) {
  for (const auto &[label, id] : views_) {
    if (id == view) {
      browsers_->close(label);
      return;
    }
  }
}

void ChromiumEngine::defer(std::function<void()> task) { run_from_loop(std::move(task)); }

void ChromiumEngine::run() {
  if (loop_ == nullptr) {
    loop_ = g_main_loop_new(nullptr, FALSE);
  }
  g_main_loop_run(loop_);
}

void ChromiumEngine::quit() {
  if (loop_) {
    g_main_loop_quit(loop_);
  }
}

} // namespace murk::shell
