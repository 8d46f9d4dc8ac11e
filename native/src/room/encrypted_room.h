#pragma once
// Turns the launcher page's choices into a room descriptor. Every input the
// user can type is replaced by a default rather than refused; only the random
// source can make creation fail.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/random.h"
#include "support/result.h"

namespace murk::room {

struct EncryptedRoom {
  std::string slug;
  std::string passphrase;
  std::string fingerprint;
  std::string url;
};

// Values fixed at build time; tests pass their own.
struct RoomDefaults {
  std::string_view server_origin;
  std::string_view fingerprint_label;
};
RoomDefaults build_room_defaults();

inline constexpr std::size_t kPassphraseLength = 24;
inline constexpr std::string_view kKeyAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kMinSlugLength = 3;
inline constexpr std::size_t kMaxSlugLength = 48;

// Trimmed, trailing "/" removed, kept only behind "https://" or
// "http://127.0.0.1"; otherwise the default origin.
std::string normalize_base_url(std::optional<std::string_view> base_url,
                               std::string_view default_origin);
std::string normalize_base_url(std::optional<std::string_view> base_url);

// "extra", "circle" or "reserved" exactly, else "basic".
std::string_view normalize_tier(std::string_view tier);

// A usable slug made from the typed name, or empty when a random one is needed.
std::string normalize_custom_slug(std::string_view custom_slug);

// adjective-noun-NNNN; draws in that order.
Result<std::string> random_room_slug(RandomSource &random);

Result<std::string> random_passphrase(RandomSource &random);

// First six SHA-256 bytes of label + slug + ":" + passphrase, as "AB-CD-..".
std::string key_fingerprint(std::string_view label, std::string_view slug,
                            std::string_view passphrase);
std::string key_fingerprint(std::string_view slug, std::string_view passphrase);

std::string room_invite_url(std::string_view base_url, std::string_view slug, std::string_view tier,
                            std::string_view passphrase);

Result<EncryptedRoom> create_encrypted_room(std::string_view custom_slug, std::string_view tier,
                                            std::optional<std::string_view> base_url,
                                            RandomSource &random, const RoomDefaults &defaults);
Result<EncryptedRoom> create_encrypted_room(std::string_view custom_slug, std::string_view tier,
                                            std::optional<std::string_view> base_url,
                                            RandomSource &random);

} // namespace murk::room
