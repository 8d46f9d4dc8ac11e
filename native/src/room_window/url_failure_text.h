#pragma once
// How a room address that does not parse is described to the page, after
// "Invalid room URL: ".
#include <string_view>

#include "url/url.h"

namespace murk::room_window {

std::string_view url_failure_text(url::FailureKind kind);

} // namespace murk::room_window
