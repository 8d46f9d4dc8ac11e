#pragma once
// SHA-256 (FIPS 180-4) through libsodium.
#include <array>
#include <cstdint>
#include <string_view>

namespace murk::room {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);

} // namespace murk::room
