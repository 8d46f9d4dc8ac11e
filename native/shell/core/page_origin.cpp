#include "page_origin.h"

#include "url/url.h"

namespace murk::shell {

std::string page_origin(std::string_view uri) {
  auto parsed = url::parse(uri);
  if (!parsed || parsed->hostname().empty()) {
    return "null";
  }
  return std::string(parsed->protocol()) + "//" + std::string(parsed->host());
}

const std::string &PageOriginCache::origin_of(std::string_view uri) {
  if (!filled_ || uri != uri_) {
    origin_ = page_origin(uri);
    uri_ = uri;
    filled_ = true;
  }
  return origin_;
}

} // namespace murk::shell
