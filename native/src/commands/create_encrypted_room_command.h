#pragma once
// The create_encrypted_room wrapper: reads customSlug, tier, baseUrl in that
// order, stops at the first failure, else runs the handler and answers with
// its JSON text or its failure text.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "call.h"
#include "command_table.h"
#include "result.h"

namespace murk::commands {

inline constexpr std::string_view kCreateEncryptedRoom = "create_encrypted_room";

struct CreateRoomRequest {
  std::string custom_slug;
  std::string tier;
  std::optional<std::string> base_url;
};

// Gives the EncryptedRoom as compact JSON text (members in their fixed order,
// which a sorted JSON object would lose), or a failure text.
using CreateRoomHandler = std::function<Result<std::string>(const CreateRoomRequest &)>;

Wrapper create_encrypted_room_wrapper(CreateRoomHandler handler);

} // namespace murk::commands
