#include "url/parser.h"

#include <array>

#include "url/chars.h"

namespace murk::url::detail {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> special_schemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme *find_special(std::string_view scheme) {
  for (const auto &special : special_schemes) {
    if (special.name == scheme) {
      return &special;
    }
  }
  return nullptr;
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) {
    return false;
  }
  return text.size() == 2 || text[2] == '/' || text[2] == '\\' || text[2] == '?' || text[2] == '#';
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

} // namespace

bool is_special_scheme(std::string_view scheme) { return find_special(scheme) != nullptr; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme *special = find_special(scheme);
  return special ? special->port : std::nullopt;
}

Parser::Parser(std::string_view input, const Url *base) : input_(input), base_(base) {}

ParseResult Parser::run() {
  url_.href_.reserve(input_.size() + (base_ ? base_->href_.size() : 0) + 8);
  while (true) {
    step();
    if (failure_) {
      return Error{*failure_};
    }
    if (pointer_ == input_.size()) {
      break;
    }
    ++pointer_;
  }
  guard_hostless_path();
  return std::move(url_);
}

int Parser::c() const {
  return pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : eof;
}

bool Parser::remaining_starts_with(char ch) const {
  return pointer_ + 1 < input_.size() && input_[pointer_ + 1] == ch;
}

std::string_view Parser::rest() const {
  return pointer_ < input_.size() ? input_.substr(pointer_) : std::string_view{};
}

std::string_view Parser::buffer() const {
  return input_.substr(buffer_start_, pointer_ - buffer_start_);
}

bool Parser::is_file() const { return url_.scheme() == "file"; }

void Parser::step() {
  switch (state_) {
  case State::scheme_start:
    return scheme_start_state();
  case State::scheme:
    return scheme_state();
  case State::no_scheme:
    return no_scheme_state();
  case State::special_relative_or_authority:
    return special_relative_or_authority_state();
  case State::path_or_authority:
    return path_or_authority_state();
  case State::relative:
    return relative_state();
  case State::relative_slash:
    return relative_slash_state();
  case State::special_authority_slashes:
    return special_authority_slashes_state();
  case State::special_authority_ignore_slashes:
    return special_authority_ignore_slashes_state();
  case State::authority:
    return authority_state();
  case State::host:
    return host_state();
  case State::port:
    return port_state();
  case State::file:
    return file_state();
  case State::file_slash:
    return file_slash_state();
  case State::file_host:
    return file_host_state();
  case State::path_start:
    return path_start_state();
  case State::path:
    return path_state();
  case State::opaque_path:
    return opaque_path_state();
  case State::query:
    return query_state();
  case State::fragment:
    return fragment_state();
  }
}

void Parser::scheme_start_state() {
  if (c() != eof && is_ascii_alpha(c())) {
    state_ = State::scheme;
  } else {
    state_ = State::no_scheme;
    step_back();
  }
}

void Parser::scheme_state() {
  const int ch = c();
  if (ch != eof && (is_ascii_alphanumeric(ch) || ch == '+' || ch == '-' || ch == '.')) {
    return;
  }
  if (ch != ':') {
    // Not a scheme after all: start over from the first code point without one.
    state_ = State::no_scheme;
    pointer_ = std::size_t(-1);
    return;
  }
  write_scheme(input_.substr(0, pointer_));
  const std::string_view scheme = url_.scheme();
  if (scheme == "file") {
    state_ = State::file;
  } else if (special_ && base_ && base_->scheme() == scheme) {
    state_ = State::special_relative_or_authority;
  } else if (special_) {
    state_ = State::special_authority_slashes;
  } else if (remaining_starts_with('/')) {
    state_ = State::path_or_authority;
    ++pointer_;
  } else {
    url_.path_start_ = url_.href_.size();
    url_.opaque_path_ = true;
    state_ = State::opaque_path;
  }
}

void Parser::no_scheme_state() {
  if (!base_ || (base_->opaque_path_ && c() != '#')) {
    return fail(FailureKind::relative_url_without_base);
  }
  if (base_->opaque_path_) {
    write_scheme(base_->scheme());
    url_.opaque_path_ = true;
    copy_path_from_base();
    copy_query_from_base();
    start_fragment();
  } else {
    state_ = base_->scheme() == "file" ? State::file : State::relative;
    step_back();
  }
}

void Parser::special_relative_or_authority_state() {
  if (c() == '/' && remaining_starts_with('/')) {
    state_ = State::special_authority_ignore_slashes;
    ++pointer_;
  } else {
    state_ = State::relative;
    step_back();
  }
}

void Parser::path_or_authority_state() {
  if (c() == '/') {
    start_authority(pointer_ + 1);
  } else {
    enter_path();
    step_back();
  }
}

void Parser::relative_state() {
  if (url_.href_.empty()) {
    write_scheme(base_->scheme());
  }
  const int ch = c();
  if (ch == '/' || (special_ && ch == '\\')) {
    state_ = State::relative_slash;
    return;
  }
  copy_authority_from_base();
  copy_path_from_base();
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    copy_query_from_base();
    start_fragment();
  } else if (ch != eof) {
    shorten_path();
    state_ = State::path;
    step_back();
  } else {
    copy_query_from_base();
  }
}

void Parser::relative_slash_state() {
  const int ch = c();
  if (special_ && (ch == '/' || ch == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (ch == '/') {
    start_authority(pointer_ + 1);
  } else {
    copy_authority_from_base();
    enter_path();
    step_back();
  }
}

void Parser::special_authority_slashes_state() {
  state_ = State::special_authority_ignore_slashes;
  if (c() == '/' && remaining_starts_with('/')) {
    ++pointer_;
  } else {
    step_back();
  }
}

void Parser::special_authority_ignore_slashes_state() {
  if (c() != '/' && c() != '\\') {
    start_authority(pointer_);
    step_back();
  }
}

void Parser::authority_state() {
  const int ch = c();
  if (ch == '@') {
    if (at_sign_seen_) {
      append_userinfo("%40", true);
    }
    at_sign_seen_ = true;
    append_userinfo(buffer(), false);
    buffer_start_ = pointer_ + 1;
  } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
    if (at_sign_seen_ && pointer_ == buffer_start_) {
      return fail(FailureKind::empty_host);
    }
    // Read the host again from the start of the buffer.
    pointer_ = buffer_start_ - 1;
    begin_host();
  }
}

void Parser::host_state() {
  const int ch = c();
  if (ch == ':' && !inside_brackets_) {
    if (pointer_ == buffer_start_) {
      return fail(FailureKind::empty_host);
    }
    if (write_host(buffer(), !special_)) {
      state_ = State::port;
      port_value_ = 0;
      port_has_digits_ = false;
    }
  } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
    if (special_ && pointer_ == buffer_start_) {
      return fail(FailureKind::empty_host);
    }
    if (write_host(buffer(), !special_)) {
      enter_path_start();
      step_back();
    }
  } else if (ch == '[') {
    inside_brackets_ = true;
  } else if (ch == ']') {
    inside_brackets_ = false;
  }
}

void Parser::port_state() {
  const int ch = c();
  if (ch != eof && is_ascii_digit(ch)) {
    port_value_ = port_value_ * 10 + unsigned(ch - '0');
    port_has_digits_ = true;
    if (port_value_ > 65535) {
      fail(FailureKind::invalid_port_number);
    }
  } else if (ch == eof || ch == '/' || ch == '?' || ch == '#' || (special_ && ch == '\\')) {
    finish_port();
    enter_path_start();
    step_back();
  } else {
    fail(FailureKind::invalid_port_number);
  }
}

void Parser::file_state() {
  if (url_.href_.empty()) {
    write_scheme("file");
  }
  const int ch = c();
  if (ch == '/' || ch == '\\') {
    state_ = State::file_slash;
    return;
  }
  if (!base_ || base_->scheme() != "file") {
    begin_file_host();
    enter_path();
    step_back();
    return;
  }
  copy_authority_from_base();
  copy_path_from_base();
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    copy_query_from_base();
    start_fragment();
  } else if (ch != eof) {
    if (starts_with_windows_drive_letter(rest())) {
      url_.href_.resize(url_.path_start_);
    } else {
      shorten_path();
    }
    state_ = State::path;
    step_back();
  } else {
    copy_query_from_base();
  }
}

void Parser::file_slash_state() {
  const int ch = c();
  if (ch == '/' || ch == '\\') {
    state_ = State::file_host;
    buffer_start_ = pointer_ + 1;
    return;
  }
  if (base_ && base_->scheme() == "file") {
    copy_authority_from_base();
    enter_path();
    if (!starts_with_windows_drive_letter(rest()) && base_path_starts_with_drive_letter()) {
      url_.href_.append(base_->href_, base_->path_start_, 3);
    }
  } else {
    begin_file_host();
    enter_path();
  }
  step_back();
}

void Parser::file_host_state() {
  const int ch = c();
  if (ch != eof && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
    return;
  }
  const std::string_view text = buffer();
  step_back();
  begin_file_host();
  if (is_windows_drive_letter(text)) {
    // Not a host but the first path segment, still to be closed by the path state.
    enter_path();
    open_segment();
    url_.href_ += text;
    return;
  }
  if (!text.empty()) {
    if (!write_host(text, false)) {
      return;
    }
    if (url_.hostname() == "localhost") {
      url_.href_.resize(url_.host_start_);
      url_.host_end_ = url_.host_start_;
      url_.host_kind_ = HostKind::empty;
    }
  }
  enter_path_start();
}

void Parser::path_start_state() {
  const int ch = c();
  if (special_) {
    state_ = State::path;
    if (ch != '/' && ch != '\\') {
      step_back();
    }
  } else if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != eof) {
    state_ = State::path;
    if (ch != '/') {
      step_back();
    }
  }
}

void Parser::path_state() {
  const int ch = c();
  if (!segment_open_) {
    open_segment();
  }
  const bool slash = ch == '/' || (special_ && ch == '\\');
  if (ch == eof || slash || ch == '?' || ch == '#') {
    close_segment(slash);
    if (ch == '?') {
      start_query();
    } else if (ch == '#') {
      start_fragment();
    }
  } else {
    append_encoded(url_.href_, static_cast<unsigned char>(ch), EncodeSet::path);
  }
}

void Parser::opaque_path_state() {
  const int ch = c();
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch == ' ') {
    // A space before "?" or "#" would be trailing once those are removed; encode it.
    const bool before_query_or_fragment = remaining_starts_with('?') || remaining_starts_with('#');
    url_.href_ += before_query_or_fragment ? "%20" : " ";
  } else if (ch != eof) {
    append_encoded(url_.href_, static_cast<unsigned char>(ch), EncodeSet::c0_control);
  }
}

void Parser::query_state() {
  const int ch = c();
  if (ch == '#') {
    start_fragment();
  } else if (ch != eof) {
    append_encoded(url_.href_, static_cast<unsigned char>(ch),
                   special_ ? EncodeSet::special_query : EncodeSet::query);
  }
}

void Parser::fragment_state() {
  const int ch = c();
  if (ch != eof) {
    append_encoded(url_.href_, static_cast<unsigned char>(ch), EncodeSet::fragment);
  }
}

void Parser::write_scheme(std::string_view scheme) {
  for (const char ch : scheme) {
    url_.href_ += ascii_lower(ch);
  }
  url_.scheme_end_ = url_.href_.size();
  url_.href_ += ':';
  special_ = is_special_scheme(url_.scheme());
  set_no_host();
}

void Parser::set_no_host() {
  const std::size_t end = url_.href_.size();
  url_.username_end_ = url_.host_start_ = url_.host_end_ = end;
  url_.host_kind_ = HostKind::none;
}

// Scheme, username, password, host and port of the base. Both URLs have the same scheme here, so
// the base's offsets hold unchanged.
void Parser::copy_authority_from_base() {
  if (base_->host_kind_ == HostKind::none) {
    return set_no_host();
  }
  const std::size_t from = base_->scheme_end_ + 1;
  url_.href_.append(base_->href_, from, base_->authority_end() - from);
  url_.username_end_ = base_->username_end_;
  url_.host_start_ = base_->host_start_;
  url_.host_end_ = base_->host_end_;
  url_.host_kind_ = base_->host_kind_;
  url_.port_ = base_->port_;
}

void Parser::copy_path_from_base() {
  url_.path_start_ = url_.href_.size();
  url_.href_.append(base_->href_, base_->path_start_, base_->path_end() - base_->path_start_);
}

void Parser::copy_query_from_base() {
  if (base_->query_start_ == Url::npos) {
    return;
  }
  url_.query_start_ = url_.href_.size();
  url_.href_.append(base_->href_, base_->query_start_, base_->query_end() - base_->query_start_);
}

void Parser::start_authority(std::size_t begin) {
  url_.href_ += "//";
  url_.username_end_ = url_.href_.size();
  buffer_start_ = begin;
  state_ = State::authority;
}

// Userinfo text goes to the username until the first ":" of the userinfo, then to the password;
// the ":" between them is written only once the password is non-empty.
void Parser::append_userinfo(std::string_view text, bool raw) {
  for (const char ch : text) {
    if (ch == ':' && !raw && !password_token_seen_) {
      password_token_seen_ = true;
      continue;
    }
    if (password_token_seen_ && !password_written_) {
      url_.href_ += ':';
      password_written_ = true;
    }
    append_encoded(url_.href_, static_cast<unsigned char>(ch), EncodeSet::userinfo);
    if (!password_token_seen_) {
      url_.username_end_ = url_.href_.size();
    }
  }
}

void Parser::begin_host() {
  if (url_.username_end_ > url_.scheme_end_ + 3 || password_written_) {
    url_.href_ += '@';
  }
  url_.host_start_ = url_.href_.size();
  inside_brackets_ = false;
  state_ = State::host;
}

void Parser::begin_file_host() {
  url_.href_ += "//";
  url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.href_.size();
  url_.host_kind_ = HostKind::empty;
}

bool Parser::write_host(std::string_view text, bool is_opaque) {
  if (HostStatus host = parse_host(text, is_opaque, url_.href_, url_.host_kind_, scratch_); !host) {
    fail(host.error());
    return false;
  }
  url_.host_end_ = url_.href_.size();
  return true;
}

void Parser::finish_port() {
  if (!port_has_digits_) {
    return;
  }
  const auto port = static_cast<std::uint16_t>(port_value_);
  if (default_port(url_.scheme()) == port) {
    return;
  }
  url_.port_ = port;
  url_.href_ += ':';
  url_.href_ += std::to_string(port);
}

void Parser::enter_path_start() {
  url_.path_start_ = url_.href_.size();
  state_ = State::path_start;
}

void Parser::enter_path() {
  url_.path_start_ = url_.href_.size();
  state_ = State::path;
}

void Parser::open_segment() {
  url_.href_ += '/';
  segment_start_ = url_.href_.size();
  segment_open_ = true;
}

void Parser::close_segment(bool ends_in_slash) {
  segment_open_ = false;
  const std::string_view segment = std::string_view(url_.href_).substr(segment_start_);
  if (is_double_dot_segment(segment)) {
    url_.href_.resize(segment_start_ - 1);
    shorten_path();
    if (!ends_in_slash) {
      url_.href_ += '/';
    }
  } else if (is_single_dot_segment(segment)) {
    url_.href_.resize(segment_start_ - 1);
    if (!ends_in_slash) {
      url_.href_ += '/';
    }
  } else if (is_file() && segment_start_ - 1 == url_.path_start_ &&
             is_windows_drive_letter(segment)) {
    url_.href_[segment_start_ + 1] = ':';
  }
}

// Removes the last path segment, except a file URL's lone drive letter.
void Parser::shorten_path() {
  std::string &href = url_.href_;
  const std::string_view path = std::string_view(href).substr(url_.path_start_);
  if (path.empty()) {
    return;
  }
  if (is_file() && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1))) {
    return;
  }
  href.resize(href.rfind('/'));
}

bool Parser::base_path_starts_with_drive_letter() const {
  const std::string_view path =
      std::string_view(base_->href_)
          .substr(base_->path_start_, base_->path_end() - base_->path_start_);
  return path.size() >= 3 && is_normalized_windows_drive_letter(path.substr(1, 2)) &&
         (path.size() == 3 || path[3] == '/');
}

void Parser::start_query() {
  url_.query_start_ = url_.href_.size();
  url_.href_ += '?';
  state_ = State::query;
}

void Parser::start_fragment() {
  url_.fragment_start_ = url_.href_.size();
  url_.href_ += '#';
  state_ = State::fragment;
}

// Without a host, a path whose first segment is empty would read back as "//host"; "/." keeps
// it a path.
void Parser::guard_hostless_path() {
  if (url_.host_kind_ != HostKind::none || url_.opaque_path_) {
    return;
  }
  const std::string_view path =
      std::string_view(url_.href_).substr(url_.path_start_, url_.path_end() - url_.path_start_);
  if (path.size() < 2 || path.substr(0, 2) != "//") {
    return;
  }
  url_.href_.insert(url_.path_start_, "/.");
  url_.path_start_ += 2;
  if (url_.query_start_ != Url::npos) {
    url_.query_start_ += 2;
  }
  if (url_.fragment_start_ != Url::npos) {
    url_.fragment_start_ += 2;
  }
}

} // namespace murk::url::detail
