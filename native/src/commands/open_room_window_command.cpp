#include "open_room_window_command.h"

#include "argument_readers.h"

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

} // namespace murk::commands
