#include "room_window/url_failure_text.h"

namespace murk::room_window {

std::string_view url_failure_text(url::FailureKind kind) {
  using url::FailureKind;
  switch (kind) {
  case FailureKind::relative_url_without_base:
    return "relative URL without a base";
  case FailureKind::empty_host:
    return "empty host";
  case FailureKind::invalid_port_number:
    return "invalid port number";
  case FailureKind::invalid_ipv4_address:
    return "invalid IPv4 address";
  case FailureKind::invalid_ipv6_address:
    return "invalid IPv6 address";
  case FailureKind::invalid_international_domain_name:
    return "invalid international domain name";
  case FailureKind::invalid_domain_character:
    return "invalid domain character";
  case FailureKind::input_too_long:
    return "URLs more than 4 GB are not supported";
  }
  return {};
}

} // namespace murk::room_window
