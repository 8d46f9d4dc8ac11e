#include "chromium_engine.h"

#include "shell/glib/loop_task.h"

namespace murk::shell {

ChromiumEngine::ChromiumEngine(chromium::Options options)
    : browsers_(std::make_unique<chromium::RoomBrowsers>(std::move(options), [this](ViewId view) {
        if (events_) {
          events_->view_closed(view);
        }
      })) {
  // The core decides whether a room may have another window; it says no.
  browsers_->on_new_windows(
      [this](ViewId view) { return events_ && events_->new_window_allowed(view); }, {});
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
  browsers_->open(view, settings, std::move(opened));
}

void ChromiumEngine::close_view(ViewId view) { browsers_->close(view); }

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
