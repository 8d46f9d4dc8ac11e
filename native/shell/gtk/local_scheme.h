#pragma once
// Serves the local origin's pages through WebKit's custom scheme handler;
// which page a view gets, if any, is the shell's to say.
#include <functional>

#include <webkit2/webkit2.h>

#include "shell/core/page_store.h"

namespace murk::shell {

using LocalPages = std::function<Result<ServedPage>(WebKitWebView *view, const char *uri)>;

void register_local_scheme(WebKitWebContext *context, LocalPages pages);

} // namespace murk::shell
