#include "create_encrypted_room_command.h"

#include "argument_readers.h"

namespace murk::commands {
namespace {

Result<CreateRoomRequest> read_request(const shell::Call &call) {
  auto custom_slug = read_required_string(call, kCreateEncryptedRoom, "customSlug");
  if (!custom_slug) {
    return Failure{custom_slug.error()};
  }
  auto tier = read_required_string(call, kCreateEncryptedRoom, "tier");
  if (!tier) {
    return Failure{tier.error()};
  }
  auto base_url = read_optional_string(call, kCreateEncryptedRoom, "baseUrl");
  if (!base_url) {
    return Failure{base_url.error()};
  }
  return CreateRoomRequest{std::move(*custom_slug), std::move(*tier), std::move(*base_url)};
}

} // namespace

Wrapper create_encrypted_room_wrapper(CreateRoomHandler handler) {
  return [handler = std::move(handler)](shell::Call &&call) {
    const auto request = read_request(call);
    if (!request) {
      call.answer.fail(request.error());
      return;
    }
    auto room = handler(*request);
    if (!room) {
      call.answer.fail(room.error());
      return;
    }
    call.answer.succeed(std::move(*room));
  };
}

} // namespace murk::commands
