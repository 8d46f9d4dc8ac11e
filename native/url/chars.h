#pragma once
// Code point classes and percent-encode sets of the URL Standard, on UTF-8 bytes. Every set
// holds all bytes above 0x7E, so encoding a code point's UTF-8 bytes one by one is the same as
// UTF-8 percent-encoding the code point.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace murk::url::detail {

constexpr bool is_ascii_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_hex_digit(unsigned char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ascii_alphanumeric(unsigned char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
constexpr unsigned hex_value(unsigned char c) {
  return is_ascii_digit(c) ? c - '0' : (ascii_lower(char(c)) - 'a' + 10);
}
constexpr bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
constexpr bool is_tab_or_newline(unsigned char c) { return c == '\t' || c == '\n' || c == '\r'; }

constexpr bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
  case 0x00:
  case '\t':
  case '\n':
  case '\r':
  case ' ':
  case '#':
  case '/':
  case ':':
  case '<':
  case '>':
  case '?':
  case '@':
  case '[':
  case '\\':
  case ']':
  case '^':
  case '|':
    return true;
  default:
    return false;
  }
}
constexpr bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

enum class EncodeSet : std::uint8_t {
  c0_control = 1 << 0,
  fragment = 1 << 1,
  query = 1 << 2,
  special_query = 1 << 3,
  path = 1 << 4,
  userinfo = 1 << 5,
};

constexpr std::uint8_t encode_set_bits(unsigned c) {
  const bool c0 = c < 0x20 || c > 0x7E;
  const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  const bool special_query = query || c == '\'';
  const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  const bool userinfo = path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                        (c >= '[' && c <= ']') || c == '|';
  return std::uint8_t((c0 ? 1 : 0) | (fragment ? 2 : 0) | (query ? 4 : 0) |
                      (special_query ? 8 : 0) | (path ? 16 : 0) | (userinfo ? 32 : 0));
}

inline constexpr std::array<std::uint8_t, 256> encode_set_table = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    table[c] = encode_set_bits(c);
  }
  return table;
}();

constexpr bool in_encode_set(unsigned char c, EncodeSet set) {
  return (encode_set_table[c] & std::uint8_t(set)) != 0;
}

inline void append_percent_byte(std::string &out, unsigned char c) {
  constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

inline void append_encoded(std::string &out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    append_percent_byte(out, c);
  } else {
    out += char(c);
  }
}

inline void append_encoded(std::string &out, std::string_view text, EncodeSet set) {
  for (char c : text) {
    append_encoded(out, static_cast<unsigned char>(c), set);
  }
}

} // namespace murk::url::detail
