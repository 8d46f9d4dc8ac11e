#pragma once
// Which of the gate's few addresses a request target names.
#include <string>
#include <string_view>

namespace murk::gate {

enum class RouteKind { not_found, page, asset, config, signal };

struct Route {
  RouteKind kind = RouteKind::not_found;
  std::string asset{};  // asset: the file name
  std::string tier{};   // signal: the tier asked for, as given
  std::string bucket{}; // signal
};

// target is the request's path and query; the query matters only to signal.
Route route_target(std::string_view target);

} // namespace murk::gate
