#pragma once
// Serves the embedded page store on the local origin, to our own windows only.
#include <functional>

#include <webkit2/webkit2.h>

#include "core/page_store.h"

namespace murk::shell {

// `shows_local_content` tells whether a web view may load the local origin.
void register_local_scheme(WebKitWebContext *context, const PageStore &pages,
                           std::function<bool(WebKitWebView *)> shows_local_content);

} // namespace murk::shell
