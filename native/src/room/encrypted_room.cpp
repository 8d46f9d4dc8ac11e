#include "room/encrypted_room.h"

#include <array>
#include <utility>

#include <sodium.h>
#include <unicode/utf16.h>

#include "build_settings.h"
#include "room/sha256.h"
#include "room/unicode_text.h"

namespace murk::room {
namespace {

constexpr std::array<std::string_view, 8> kAdjectives{"velvet",  "crimson", "midnight", "obsidian",
                                                      "scarlet", "eclipse", "phantom",  "noir"};
constexpr std::array<std::string_view, 6> kNouns{"lounge", "chamber", "vault",
                                                 "suite",  "sanctum", "den"};
constexpr std::uint32_t kFirstSlugNumber = 1000;
constexpr std::uint32_t kSlugNumberCount = 8999; // 1000..9998

constexpr std::string_view kSecurePrefix = "https://";
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1";

constexpr std::string_view kDefaultTier = "basic";
constexpr std::array<std::string_view, 3> kOtherTiers{"extra", "circle", "reserved"};

// A source that answers outside the asked range is as broken as one that
// cannot be read; refusing it keeps every table index in bounds.
Result<std::uint32_t> draw_below(RandomSource &random, std::uint32_t upper_bound) {
  Result<std::uint32_t> drawn = random.uniform(upper_bound);
  if (drawn && *drawn >= upper_bound) {
    return Failure{kRandomSourceFailure};
  }
  return drawn;
}

std::string_view strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return text;
}

bool is_slug_character(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// One output character per code point, so a character that lower-cases into
// two code points (U+0130) leaves two.
std::string map_to_slug_characters(std::u16string_view lowered) {
  std::string mapped;
  mapped.reserve(lowered.size());
  for (std::size_t at = 0; at < lowered.size();) {
    char32_t c = 0;
    U16_NEXT(lowered.data(), at, lowered.size(), c);
    mapped.push_back(is_slug_character(c) ? static_cast<char>(c) : '-');
  }
  return mapped;
}

std::string_view trim_hyphens(std::string_view text) {
  const std::size_t first = text.find_first_not_of('-');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of('-') - first + 1);
}

char hex_digit(unsigned value) { return "0123456789ABCDEF"[value & 0x0F]; }

} // namespace

RoomDefaults build_room_defaults() {
  return {settings::kDefaultServer, settings::kFingerprintLabel};
}

std::string normalize_base_url(std::optional<std::string_view> base_url,
                               std::string_view default_origin) {
  if (!base_url) {
    return std::string(default_origin);
  }
  const std::string_view text = strip_trailing_slashes(trim_white_space(*base_url));
  if (text.starts_with(kSecurePrefix) || text.starts_with(kLoopbackPrefix)) {
    return std::string(text);
  }
  return std::string(default_origin);
}

std::string normalize_base_url(std::optional<std::string_view> base_url) {
  return normalize_base_url(base_url, settings::kDefaultServer);
}

std::string_view normalize_tier(std::string_view tier) {
  for (std::string_view known : kOtherTiers) {
    if (tier == known) {
      return known;
    }
  }
  return kDefaultTier;
}

std::string normalize_custom_slug(std::string_view custom_slug) {
  const std::optional<std::u16string> lowered =
      lower_case_full(utf8_to_utf16(trim_white_space(custom_slug)));
  if (!lowered) {
    return {}; // ICU could not map it: an unusable name, so a random slug
  }
  const std::string mapped = map_to_slug_characters(*lowered);
  const std::string_view slug = trim_hyphens(mapped);
  if (slug.size() < kMinSlugLength || slug.size() > kMaxSlugLength) {
    return {};
  }
  return std::string(slug);
}

Result<std::string> random_room_slug(RandomSource &random) {
  const Result<std::uint32_t> adjective = draw_below(random, kAdjectives.size());
  if (!adjective) {
    return Failure{adjective.error()};
  }
  const Result<std::uint32_t> noun = draw_below(random, kNouns.size());
  if (!noun) {
    return Failure{noun.error()};
  }
  const Result<std::uint32_t> number = draw_below(random, kSlugNumberCount);
  if (!number) {
    return Failure{number.error()};
  }
  std::string slug(kAdjectives[*adjective]);
  slug += '-';
  slug += kNouns[*noun];
  slug += '-';
  slug += std::to_string(kFirstSlugNumber + *number);
  return slug;
}

Result<std::string> random_passphrase(RandomSource &random) {
  std::string passphrase;
  passphrase.reserve(kPassphraseLength);
  while (passphrase.size() < kPassphraseLength) {
    const Result<std::uint32_t> index = draw_below(random, kKeyAlphabet.size());
    if (!index) {
      sodium_memzero(passphrase.data(), passphrase.size());
      return Failure{index.error()};
    }
    passphrase.push_back(kKeyAlphabet[*index]);
  }
  return passphrase;
}

std::string key_fingerprint(std::string_view label, std::string_view slug,
                            std::string_view passphrase) {
  std::string hashed;
  hashed.reserve(label.size() + slug.size() + 1 + passphrase.size());
  hashed.append(label).append(slug).append(1, ':').append(passphrase);
  const Sha256Digest digest = sha256(hashed);
  sodium_memzero(hashed.data(), hashed.size()); // it holds the room key

  constexpr std::size_t kFingerprintBytes = 6;
  std::string fingerprint;
  for (std::size_t i = 0; i < kFingerprintBytes; ++i) {
    if (i > 0) {
      fingerprint += '-';
    }
    fingerprint += hex_digit(digest[i] >> 4);
    fingerprint += hex_digit(digest[i]);
  }
  return fingerprint;
}

std::string key_fingerprint(std::string_view slug, std::string_view passphrase) {
  return key_fingerprint(settings::kFingerprintLabel, slug, passphrase);
}

std::string room_invite_url(std::string_view base_url, std::string_view slug, std::string_view tier,
                            std::string_view passphrase) {
  std::string url;
  url.append(base_url)
      .append("/murkhalls/")
      .append(slug)
      .append("?tier=")
      .append(tier)
      .append("#key=")
      .append(passphrase);
  return url;
}

Result<EncryptedRoom> create_encrypted_room(std::string_view custom_slug, std::string_view tier,
                                            std::optional<std::string_view> base_url,
                                            RandomSource &random, const RoomDefaults &defaults) {
  const std::string base = normalize_base_url(base_url, defaults.server_origin);
  const std::string_view tier_key = normalize_tier(tier);
  std::string slug = normalize_custom_slug(custom_slug);
  if (slug.empty()) {
    Result<std::string> drawn = random_room_slug(random);
    if (!drawn) {
      return Failure{drawn.error()};
    }
    slug = std::move(drawn).value();
  }
  Result<std::string> passphrase = random_passphrase(random);
  if (!passphrase) {
    return Failure{passphrase.error()};
  }
  std::string fingerprint = key_fingerprint(defaults.fingerprint_label, slug, *passphrase);
  std::string url = room_invite_url(base, slug, tier_key, *passphrase);
  return EncryptedRoom{std::move(slug), std::move(passphrase).value(), std::move(fingerprint),
                       std::move(url)};
}

Result<EncryptedRoom> create_encrypted_room(std::string_view custom_slug, std::string_view tier,
                                            std::optional<std::string_view> base_url,
                                            RandomSource &random) {
  return create_encrypted_room(custom_slug, tier, base_url, random, build_room_defaults());
}

} // namespace murk::room
