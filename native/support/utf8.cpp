#include "support/utf8.h"

#include <optional>

namespace murk {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Second-byte ranges that rule out overlong forms, surrogates and values past
// U+10FFFF (Unicode table 3-7).
struct LeadByte {
  std::size_t length;
  unsigned char second_min;
  unsigned char second_max;
  char32_t payload;
};

std::optional<LeadByte> classify_lead_byte(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return LeadByte{2, 0x80, 0xBF, char32_t(lead & 0x1F)};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned char min = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char max = lead == 0xED ? 0x9F : 0xBF;
    return LeadByte{3, min, max, char32_t(lead & 0x0F)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned char min = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char max = lead == 0xF4 ? 0x8F : 0xBF;
    return LeadByte{4, min, max, char32_t(lead & 0x07)};
  }
  return std::nullopt;
}

} // namespace

DecodedCodePoint decode_code_point(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    return {lead, 1};
  }
  const DecodedCodePoint ill_formed{kReplacementCharacter, 1};
  const std::optional<LeadByte> shape = classify_lead_byte(lead);
  if (!shape || text.size() - at < shape->length) {
    return ill_formed;
  }
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second < shape->second_min || second > shape->second_max) {
    return ill_formed;
  }
  char32_t value = (shape->payload << 6) | (second & 0x3F);
  for (std::size_t i = 2; i < shape->length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if (!is_continuation(next)) {
      return ill_formed;
    }
    value = (value << 6) | (next & 0x3F);
  }
  return {value, shape->length};
}

} // namespace murk
