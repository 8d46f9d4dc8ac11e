#pragma once
// The basic URL parser's state machine. It writes the serialisation straight into the Url's
// href while it reads, so each component is appended once and no per-code-point buffers exist.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "url/host.h"
#include "url/url.h"

namespace murk::url::detail {

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

class Parser {
public:
  // input has already had its surrounding C0 controls and spaces, tabs and newlines removed.
  Parser(std::string_view input, const Url *base);
  ParseResult run();

private:
  static constexpr int eof = -1;

  int c() const;
  bool remaining_starts_with(char ch) const;
  std::string_view rest() const;
  std::string_view buffer() const;
  bool is_file() const;
  void fail(FailureKind kind) { failure_ = kind; }
  // "Decrease pointer by 1"; from 0 this wraps and the next increment returns to 0.
  void step_back() { --pointer_; }

  void step();
  void scheme_start_state();
  void scheme_state();
  void no_scheme_state();
  void special_relative_or_authority_state();
  void path_or_authority_state();
  void relative_state();
  void relative_slash_state();
  void special_authority_slashes_state();
  void special_authority_ignore_slashes_state();
  void authority_state();
  void host_state();
  void port_state();
  void file_state();
  void file_slash_state();
  void file_host_state();
  void path_start_state();
  void path_state();
  void opaque_path_state();
  void query_state();
  void fragment_state();

  void write_scheme(std::string_view scheme);
  void set_no_host();
  void copy_authority_from_base();
  void copy_path_from_base();
  void copy_query_from_base();
  void start_authority(std::size_t begin);
  void append_userinfo(std::string_view text, bool raw);
  void begin_host();
  void begin_file_host();
  bool write_host(std::string_view text, bool is_opaque);
  void finish_port();
  void enter_path_start();
  void enter_path();
  void open_segment();
  void close_segment(bool ends_in_slash);
  void shorten_path();
  bool base_path_starts_with_drive_letter() const;
  void start_query();
  void start_fragment();
  void guard_hostless_path();

  std::string_view input_;
  const Url *base_;
  Url url_;
  State state_ = State::scheme_start;
  std::size_t pointer_ = 0;
  std::size_t buffer_start_ = 0; // raw-text buffers are [buffer_start_, pointer_) of input_
  std::optional<FailureKind> failure_;
  bool special_ = false;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool password_written_ = false;
  bool segment_open_ = false;
  std::size_t segment_start_ = 0; // in href, after the segment's "/"
  std::uint32_t port_value_ = 0;
  bool port_has_digits_ = false;
  HostScratch scratch_;
};

} // namespace murk::url::detail
