#include "routes.h"

#include "syntax.h"
#include "tiers.h"

namespace murk::gate {

Route route_target(std::string_view target) {
  const auto question = target.find('?');
  const auto path = target.substr(0, question);
  const auto query = question == std::string_view::npos ? "" : target.substr(question + 1);
  constexpr std::string_view base = "/murkhalls/";
  constexpr std::string_view assets = "assets/";
  constexpr std::string_view signal = "signal/";
  if (!path.starts_with(base)) {
    return {};
  }
  const auto rest = path.substr(base.size());
  if (rest == "config.json") {
    return {.kind = RouteKind::config};
  }
  if (rest.starts_with(assets)) {
    // Only a bare file name; the page files' table decides if it exists.
    const auto name = rest.substr(assets.size());
    if (name.empty() || name.find('/') != std::string_view::npos) {
      return {};
    }
    return {.kind = RouteKind::asset, .asset = std::string(name)};
  }
  if (rest.starts_with(signal)) {
    const auto bucket = rest.substr(signal.size());
    if (!is_bucket(bucket)) {
      return {};
    }
    return {.kind = RouteKind::signal,
            .tier = std::string(tier_in_query(query)),
            .bucket = std::string(bucket)};
  }
  if (rest == "assets" || rest == "signal" || !is_slug(rest)) {
    return {};
  }
  return {.kind = RouteKind::page};
}

} // namespace murk::gate
