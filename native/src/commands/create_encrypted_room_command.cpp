#include "commands/create_encrypted_room_command.h"

#include "commands/argument_readers.h"
#include "room/encrypted_room.h"
#include "room/room_json.h"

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

CreateRoomHandler room_creation(RandomSource &random) {
  return [&random](const CreateRoomRequest &request) -> Result<std::string> {
    std::optional<std::string_view> base_url;
    if (request.base_url) {
      base_url = *request.base_url;
    }
    auto room = room::create_encrypted_room(request.custom_slug, request.tier, base_url, random);
    if (!room) {
      return Failure{room.error()};
    }
    return room::room_to_json(*room);
  };
}

Command create_encrypted_room_command(RandomSource &random) {
  return {kCreateEncryptedRoom, create_encrypted_room_wrapper(room_creation(random))};
}

} // namespace murk::commands
