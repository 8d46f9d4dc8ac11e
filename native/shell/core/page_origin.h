#pragma once
// The origin a call comes from, from the address of the page that made it.
#include <string>
#include <string_view>

namespace murk::shell {

// "scheme://host[:port]" of `uri`, or "null" when it has no host or does not
// parse. The local scheme is not special to the URL Standard, whose origin
// for it would be opaque; the shell needs its host, so it is read the same
// way for every scheme.
std::string page_origin(std::string_view uri);

// The origin of the address asked about last: a page makes its calls from one
// address, and parsing it again was a fifth of the shell's work per call.
class PageOriginCache {
public:
  const std::string &origin_of(std::string_view uri);

private:
  bool filled_ = false;
  std::string uri_, origin_;
};

} // namespace murk::shell
