// Room names and server addresses come straight from the page, so any bytes
// must give a usable slug (or none) and an accepted or default base address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "room/encrypted_room.h"
#include "room/room_json.h"

namespace {

constexpr std::string_view kDefault = "https://default.example";

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool is_slug_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

void check_slug(std::string_view input) {
  const std::string slug = murk::room::normalize_custom_slug(input);
  if (slug.empty()) {
    return;
  }
  require(slug.size() >= murk::room::kMinSlugLength && slug.size() <= murk::room::kMaxSlugLength);
  require(slug.front() != '-' && slug.back() != '-');
  for (char c : slug) {
    require(is_slug_byte(c));
  }
}

void check_base_url(std::string_view input) {
  const std::string base = murk::room::normalize_base_url(input, kDefault);
  const std::string_view view = base;
  require(view == kDefault || view.starts_with("https://") || view.starts_with("http://127.0.0.1"));
  require(!view.ends_with('/'));
  // The base address is the one member that carries user bytes into the JSON.
  const murk::room::EncryptedRoom room{"a_b", "p", "f", base};
  require(!murk::room::room_to_json(room).empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  check_slug(input);
  check_base_url(input);
  return 0;
}
