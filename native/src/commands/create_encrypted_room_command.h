#pragma once
// create_encrypted_room: the wrapper reads customSlug, tier, baseUrl in that
// order, stops at the first failure, else runs the handler and answers with
// its JSON text or its failure text. The program's handler is room creation.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "shell/core/call.h"
#include "support/random.h"
#include "support/result.h"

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

// Room creation with this random source, its room written as the answer JSON.
CreateRoomHandler room_creation(RandomSource &random);

// The table entry: the wrapper over room_creation. `random` must outlive it.
Command create_encrypted_room_command(RandomSource &random);

} // namespace murk::commands
