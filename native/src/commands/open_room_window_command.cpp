#include "commands/open_room_window_command.h"

#include "commands/argument_readers.h"
#include "room_window/open_room_window.h"

namespace murk::commands {

Wrapper open_room_window_wrapper(OpenRoomWindowHandler handler) {
  return [handler = std::move(handler)](shell::Call &&call) {
    auto url = read_required_string(call, kOpenRoomWindow, "url");
    if (!url) {
      call.answer.fail(url.error());
      return;
    }
    auto title = read_required_string(call, kOpenRoomWindow, "title");
    if (!title) {
      call.answer.fail(title.error());
      return;
    }
    handler(call.app, std::move(*url), std::move(*title), std::move(call.answer));
  };
}

Command open_room_window_command(RandomSource &random) {
  return {kOpenRoomWindow,
          open_room_window_wrapper([&random](shell::Application &app, std::string url,
                                             std::string title, shell::Answer answer) {
            room_window::open_room_window(app, url, std::move(title), std::move(answer), random);
          })};
}

} // namespace murk::commands
