// Test driver for murk_engine_chromium: RoomBrowsers on a GLib main loop,
// commanded by JSON lines on stdin, answering with JSON lines on stdout.
// Room addresses (keys included) arrive on stdin, never in argv.
//   {"cmd":"open","label":"murkhall-12345","url":"...","title":"...","class":"..."}
//   {"cmd":"close","label":"..."}   {"cmd":"close_all"}   {"cmd":"quit"}
//   {"cmd":"loading_page","url":..,"title":..,"background":..}   {"cmd":"count"}
// Events: {"event":"opened","label":..,"error":null|"..","pid":..,"dir":"..","ms":..}
//         {"event":"closed","label":..,"ms":..}  {"event":"destroyed","ms":..}
//         {"event":"window_closed","label":..} (another window of the room's browser refused)
// Arguments: --browser PATH, --flag FLAG (repeatable), --browser-output.
#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "bounce_page.h"
#include "room_browsers.h"
#include "shell/core/room_size.h"
#include "shell/glib/loop_task.h"

using murk::shell::ViewId;
using murk::shell::ViewSettings;
using murk::shell::chromium::Options;
using murk::shell::chromium::RoomBrowsers;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void emit(const nlohmann::json &event) { std::cout << event.dump() << std::endl; }

struct Driver {
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  std::unique_ptr<RoomBrowsers> browsers;
  // The driver speaks labels; the browsers know a room by its view id.
  std::map<std::string, ViewId> views;
  std::map<ViewId, std::string> labels;
  ViewId next_view = 1;
  std::map<std::string, Clock::time_point> closing;
  std::string line_buffer;
};

void handle(Driver &d, const std::string &line) {
  auto command = nlohmann::json::parse(line, nullptr, false);
  if (!command.is_object())
    return;
  const std::string cmd = command.value("cmd", "");
  if (cmd == "open") {
    ViewSettings room;
    room.window = {command.value("label", ""),  command.value("url", ""),
                   command.value("title", ""),  murk::shell::kRoomWidth,
                   murk::shell::kRoomHeight,    murk::shell::kRoomMinWidth,
                   murk::shell::kRoomMinHeight, true};
    room.window_class = command.value("class", "murkhalls");
    auto start = Clock::now();
    std::string label = room.window.label;
    ViewId view = d.next_view++;
    d.browsers->open(view, room, [&d, label, view, start](murk::Status opened) {
      if (opened) {
        d.views[label] = view;
        d.labels[view] = label;
      }
      emit({{"event", "opened"},
            {"label", label},
            {"error", opened ? nlohmann::json() : nlohmann::json(opened.error())},
            {"pid", d.browsers->browser_pid(view)},
            {"dir", d.browsers->room_directory(view)},
            {"ms", ms_since(start)}});
    });
  } else if (cmd == "close") {
    const std::string label = command.value("label", "");
    d.closing[label] = Clock::now();
    if (auto found = d.views.find(label); found != d.views.end())
      d.browsers->close(found->second);
  } else if (cmd == "close_all") {
    d.browsers->close_all();
  } else if (cmd == "loading_page") {
    emit({{"event", "loading_page"},
          {"html",
           murk::shell::chromium::loading_page(command.value("url", ""), command.value("title", ""),
                                               command.value("background", ""))}});
  } else if (cmd == "count") {
    emit({{"event", "count"}, {"open", d.browsers->open_rooms()}});
  } else if (cmd == "quit") {
    g_main_loop_quit(d.loop);
  }
}

} // namespace

int main(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--browser" && i + 1 < argc)
      options.browser = argv[++i];
    else if (a == "--flag" && i + 1 < argc)
      options.extra_flags.push_back(argv[++i]);
    else if (a == "--browser-output")
      options.browser_output = true;
  }
  Driver d;
  d.browsers = std::make_unique<RoomBrowsers>(options, [&d](ViewId view) {
    const std::string label = d.labels[view];
    d.labels.erase(view);
    d.views.erase(label);
    nlohmann::json event = {{"event", "closed"}, {"label", label}};
    auto it = d.closing.find(label);
    if (it != d.closing.end())
      event["ms"] = ms_since(it->second);
    emit(event);
  });
  d.browsers->on_new_windows([](ViewId) { return false; },
                             [&d](ViewId view) {
                               emit({{"event", "window_closed"}, {"label", d.labels[view]}});
                             });
  auto signals = murk::shell::quit_on_termination_signals([&d] { g_main_loop_quit(d.loop); });
  g_unix_fd_add(
      0, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        auto &d = *static_cast<Driver *>(data);
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
          g_main_loop_quit(d.loop);
          return G_SOURCE_REMOVE;
        }
        d.line_buffer.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = d.line_buffer.find('\n')) != std::string::npos) {
          std::string line = d.line_buffer.substr(0, end);
          d.line_buffer.erase(0, end + 1);
          handle(d, line);
        }
        return G_SOURCE_CONTINUE;
      },
      &d);
  emit({{"event", "ready"}, {"pid", static_cast<long>(getpid())}});
  g_main_loop_run(d.loop);
  auto start = Clock::now();
  d.browsers.reset();
  emit({{"event", "destroyed"}, {"ms", ms_since(start)}});
  for (guint id : signals)
    g_source_remove(id);
  g_main_loop_unref(d.loop);
  return 0;
}
