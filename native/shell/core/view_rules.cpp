#include "view_rules.h"

#include "dispatch.h"
#include "page_origin.h"
#include "url/url.h"

namespace murk::shell {

bool navigation_allowed(bool shows_local_content, std::string_view target) {
  if (shows_local_content) {
    return is_local_origin(page_origin(target));
  }
  auto parsed = url::parse(target);
  if (!parsed) {
    return false;
  }
  return parsed->scheme() != "file" && parsed->scheme() != kLocalScheme;
}

} // namespace murk::shell
