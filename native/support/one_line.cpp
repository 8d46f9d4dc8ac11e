#include "support/one_line.h"

#include <cstdio>
#include <optional>

#include "support/utf8.h"

namespace murk {
namespace {

bool is_line_separator(char32_t c) { return c == 0x2028 || c == 0x2029; }

bool is_c0_control_or_delete(char32_t c) { return c < 0x20 || c == 0x7F; }

bool is_c1_control(char32_t c) { return c >= 0x80 && c <= 0x9F; }

bool is_ill_formed(const DecodedCodePoint &decoded) {
  return decoded.value == kReplacementCharacter && decoded.length == 1;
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

void append_hex_byte_escape(std::string &out, char32_t c) {
  if (is_line_separator(c)) {
    out += c == 0x2028 ? "\\u2028" : "\\u2029";
    return;
  }
  static const char *hex = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

void append_braced_escape(std::string &out, char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u{%x}", static_cast<unsigned>(c));
  out += text;
}

void append_hex_bytes(std::string &out, char32_t c, std::string_view bytes) {
  if (is_c0_control_or_delete(c) || is_line_separator(c)) {
    append_hex_byte_escape(out, c);
  } else {
    out += bytes;
  }
}

void append_quoted_code_point(std::string &out, char32_t c, std::string_view bytes) {
  if (const auto escape = short_escape(c)) {
    out += *escape;
  } else if (is_c0_control_or_delete(c) || is_c1_control(c) || is_line_separator(c)) {
    append_braced_escape(out, c);
  } else {
    out += bytes;
  }
}

} // namespace

std::string one_line(std::string_view text, EscapeSyntax syntax) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const DecodedCodePoint decoded = decode_code_point(text, at);
    const std::string_view bytes = text.substr(at, decoded.length);
    at += decoded.length;
    if (syntax == EscapeSyntax::hex_bytes) {
      // Ill-formed bytes stay as they are; the answer's JSON text replaces them.
      append_hex_bytes(out, decoded.value, bytes);
    } else if (is_ill_formed(decoded)) {
      out += "\xEF\xBF\xBD";
    } else {
      append_quoted_code_point(out, decoded.value, bytes);
    }
  }
  return out;
}

} // namespace murk
