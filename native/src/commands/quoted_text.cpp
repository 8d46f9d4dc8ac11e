#include "quoted_text.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace murk::commands {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

struct Sequence {
  std::size_t length;
  char32_t lead_bits;
  char32_t minimum; // smaller code points in this length are overlong
};

std::optional<Sequence> sequence_for(unsigned char lead) {
  if (lead < 0x80) {
    return Sequence{1, lead, 0};
  }
  if ((lead & 0xE0) == 0xC0) {
    return Sequence{2, lead & 0x1Fu, 0x80};
  }
  if ((lead & 0xF0) == 0xE0) {
    return Sequence{3, lead & 0x0Fu, 0x800};
  }
  if ((lead & 0xF8) == 0xF0) {
    return Sequence{4, lead & 0x07u, 0x10000};
  }
  return std::nullopt;
}

std::optional<Decoded> decode_utf8(std::string_view text) {
  const auto sequence = sequence_for(static_cast<unsigned char>(text[0]));
  if (!sequence || text.size() < sequence->length) {
    return std::nullopt;
  }
  char32_t code_point = sequence->lead_bits;
  for (std::size_t i = 1; i < sequence->length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) {
      return std::nullopt;
    }
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (code_point < sequence->minimum || code_point > 0x10FFFF || surrogate) {
    return std::nullopt;
  }
  return Decoded{code_point, sequence->length};
}

// C0 and C1 controls, DEL, and the two Unicode line breaks.
bool needs_hex_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

std::optional<std::string_view> short_escape(char32_t c) {
  switch (c) {
  case U'\0':
    return "\\0";
  case U'\t':
    return "\\t";
  case U'\n':
    return "\\n";
  case U'\r':
    return "\\r";
  case U'"':
    return "\\\"";
  case U'\\':
    return "\\\\";
  default:
    return std::nullopt;
  }
}

std::string hex_escape(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(c));
  return text;
}

} // namespace

std::string debug_quoted(std::string_view utf8) {
  std::string out = "\"";
  while (!utf8.empty()) {
    const auto decoded = decode_utf8(utf8);
    if (!decoded) {
      out += "\xEF\xBF\xBD"; // U+FFFD for a byte that starts no valid sequence
      utf8.remove_prefix(1);
      continue;
    }
    if (const auto escape = short_escape(decoded->code_point)) {
      out += *escape;
    } else if (needs_hex_escape(decoded->code_point)) {
      out += hex_escape(decoded->code_point);
    } else {
      out += utf8.substr(0, decoded->length);
    }
    utf8.remove_prefix(decoded->length);
  }
  return out + "\"";
}

} // namespace murk::commands
