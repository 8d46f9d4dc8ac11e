#include "url/host.h"

#include <algorithm>
#include <utility>

#include "url/chars.h"
#include "url/idna.h"

namespace murk::url::detail {
namespace {

constexpr int eof = -1;

// Any IPv4 number at or above this fails, so larger values need not be exact.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 32;

// The IPv4 number parser: nothing for failure. Hex and octal forms are accepted.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) {
    return std::nullopt;
  }
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    const bool valid =
        radix == 16 ? is_ascii_hex_digit(c) : is_ascii_digit(c) && c - '0' < int(radix);
    if (!valid) {
      return std::nullopt;
    }
    value = std::min(value * radix + hex_value(c), ipv4_number_cap);
  }
  return value;
}

std::string_view last_label(std::string_view domain) {
  const std::size_t dot = domain.rfind('.');
  return dot == std::string_view::npos ? domain : domain.substr(dot + 1);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void ascii_lowercase_into(std::string_view text, std::string &out) {
  out.clear();
  out.reserve(text.size());
  for (const char c : text) {
    out += ascii_lower(c);
  }
}

// The domain parser: ASCII input is only lowercased (web compatibility); other input goes
// through ToASCII, whose failure fails the host.
HostStatus parse_domain(std::string_view domain, std::string &ascii) {
  if (is_ascii(domain)) {
    ascii_lowercase_into(domain, ascii);
  } else if (!unicode_to_ascii(domain, ascii)) {
    return Error{FailureKind::invalid_international_domain_name};
  }
  if (ascii.empty()) {
    return Error{FailureKind::invalid_international_domain_name};
  }
  if (std::any_of(ascii.begin(), ascii.end(),
                  [](char c) { return is_forbidden_domain_code_point(c); })) {
    return Error{FailureKind::invalid_domain_character};
  }
  return Unit{};
}

HostStatus parse_domain_host(std::string_view input, std::string &out, HostKind &kind,
                             HostScratch &scratch) {
  percent_decode(input, scratch.decoded);
  if (HostStatus domain = parse_domain(scratch.decoded, scratch.ascii); !domain) {
    return domain;
  }
  if (!ends_in_a_number(scratch.ascii)) {
    out += scratch.ascii;
    kind = HostKind::domain;
    return Unit{};
  }
  const auto address = parse_ipv4(scratch.ascii);
  if (!address) {
    return Error{FailureKind::invalid_ipv4_address};
  }
  serialize_ipv4(*address, out);
  kind = HostKind::ipv4;
  return Unit{};
}

HostStatus parse_opaque_host(std::string_view input, std::string &out, HostKind &kind) {
  if (std::any_of(input.begin(), input.end(),
                  [](char c) { return is_forbidden_host_code_point(c); })) {
    return Error{FailureKind::invalid_domain_character};
  }
  append_encoded(out, input, EncodeSet::c0_control);
  kind = input.empty() ? HostKind::empty : HostKind::opaque;
  return Unit{};
}

HostStatus parse_bracketed_host(std::string_view input, std::string &out, HostKind &kind) {
  if (input.size() < 2 || input.back() != ']') {
    return Error{FailureKind::invalid_ipv6_address};
  }
  const auto address = parse_ipv6(input.substr(1, input.size() - 2));
  if (!address) {
    return Error{FailureKind::invalid_ipv6_address};
  }
  out += '[';
  serialize_ipv6(*address, out);
  out += ']';
  kind = HostKind::ipv6;
  return Unit{};
}

// Reads the dotted IPv4 tail of an IPv6 address into address from pieceIndex on.
class EmbeddedIpv4Reader {
public:
  EmbeddedIpv4Reader(std::string_view input, std::size_t &pointer)
      : input_(input), pointer_(pointer) {}

  bool read(Ipv6Address &address, std::size_t &piece_index) {
    int numbers_seen = 0;
    while (c() != eof) {
      if (numbers_seen > 0) {
        if (c() != '.' || numbers_seen >= 4) {
          return false;
        }
        ++pointer_;
      }
      const auto piece = read_decimal_piece();
      if (!piece) {
        return false;
      }
      address[piece_index] = std::uint16_t(address[piece_index] * 0x100 + *piece);
      ++numbers_seen;
      if (numbers_seen == 2 || numbers_seen == 4) {
        ++piece_index;
      }
    }
    return numbers_seen == 4;
  }

private:
  int c() const {
    return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : eof;
  }

  // One decimal part: at least one digit, no leading zero, at most 255.
  std::optional<unsigned> read_decimal_piece() {
    if (c() == eof || !is_ascii_digit(c())) {
      return std::nullopt;
    }
    std::optional<unsigned> piece;
    while (c() != eof && is_ascii_digit(c())) {
      const unsigned number = unsigned(c() - '0');
      if (!piece) {
        piece = number;
      } else if (*piece == 0) {
        return std::nullopt;
      } else {
        piece = *piece * 10 + number;
      }
      if (*piece > 255) {
        return std::nullopt;
      }
      ++pointer_;
    }
    return piece;
  }

  std::string_view input_;
  std::size_t &pointer_;
};

// Moves the pieces after a "::" to the end of the address.
void expand_compression(Ipv6Address &address, std::size_t compress, std::size_t piece_index) {
  std::size_t swaps = piece_index - compress;
  piece_index = 7;
  while (piece_index != 0 && swaps > 0) {
    std::swap(address[piece_index], address[compress + swaps - 1]);
    --piece_index;
    --swaps;
  }
}

// The longest run of at least two zero pieces, first one on a tie.
std::optional<std::size_t> compressed_piece_index(const Ipv6Address &address) {
  std::optional<std::size_t> longest_index;
  std::size_t longest_size = 1;
  std::optional<std::size_t> found_index;
  std::size_t found_size = 0;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address[i] != 0) {
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      found_index.reset();
      found_size = 0;
    } else {
      if (!found_index) {
        found_index = i;
      }
      ++found_size;
    }
  }
  return found_size > longest_size ? found_index : longest_index;
}

void append_decimal(std::string &out, unsigned value) {
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) {
    out += digits[--count];
  }
}

void append_hex(std::string &out, unsigned value) {
  constexpr char hex[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const unsigned digit = (value >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out += hex[digit];
      started = true;
    }
  }
}

} // namespace

HostStatus parse_host(std::string_view input, bool is_opaque, std::string &out, HostKind &kind,
                      HostScratch &scratch) {
  if (!input.empty() && input.front() == '[') {
    return parse_bracketed_host(input, out, kind);
  }
  if (is_opaque) {
    return parse_opaque_host(input, out, kind);
  }
  return parse_domain_host(input, out, kind, scratch);
}

bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    domain.remove_suffix(1);
  }
  const std::string_view last = last_label(domain);
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // A single trailing dot is allowed (the last, empty part is dropped).
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
  }
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const auto number = parse_ipv4_number(input.substr(start, dot - start));
    if (count == numbers.size() || !number) {
      return std::nullopt;
    }
    numbers[count++] = *number;
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= last_limit) {
    return std::nullopt;
  }
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto c = [&]() -> int {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : eof;
  };
  if (c() == ':') {
    if (input.size() < 2 || input[1] != ':') {
      return std::nullopt;
    }
    pointer += 2;
    compress = ++piece_index;
  }
  while (c() != eof) {
    if (piece_index == 8) {
      return std::nullopt;
    }
    if (c() == ':') {
      if (compress) {
        return std::nullopt;
      }
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && c() != eof && is_ascii_hex_digit(c())) {
      value = value * 0x10 + hex_value(c());
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      if (length == 0 || piece_index > 6) {
        return std::nullopt;
      }
      pointer -= length;
      if (!EmbeddedIpv4Reader(input, pointer).read(address, piece_index)) {
        return std::nullopt;
      }
      break;
    }
    if (c() == ':') {
      ++pointer;
      if (c() == eof) {
        return std::nullopt;
      }
    } else if (c() != eof) {
      return std::nullopt;
    }
    address[piece_index++] = std::uint16_t(value);
  }
  if (compress) {
    expand_compression(address, *compress, piece_index);
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv4(std::uint32_t address, std::string &out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    append_decimal(out, (address >> shift) & 0xFF);
    if (shift != 0) {
      out += '.';
    }
  }
}

void serialize_ipv6(const Ipv6Address &address, std::string &out) {
  const auto compress = compressed_piece_index(address);
  bool ignore_zero = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (ignore_zero && address[i] == 0) {
      continue;
    }
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    append_hex(out, address[i]);
    if (i != 7) {
      out += ':';
    }
  }
}

} // namespace murk::url::detail
