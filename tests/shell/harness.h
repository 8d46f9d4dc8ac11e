#pragma once
// Drives the real GTK + WebKitGTK shell in-process under Xvfb: the page
// driver, plus calls through the bridge and the program's configuration.
#include <string>

#include "gtk_shell.h"
#include "webkit_driver.h"

namespace murk::testing {

// Calls the bridge from the page: {"ok":true,"value":...} or {"ok":false,"error":...}
// or "pending" when the call has not settled within `seconds`.
std::string invoke_from_page(WebKitWebView *view, const std::string &command,
                             const std::string &args_js, double seconds = 10);

// Posts a call in the bridge's own format straight to the message handler,
// as a page without the bridge object would, with the key given; the same
// shape as invoke_from_page, or "no reply".
std::string post_by_hand(WebKitWebView *view, const std::string &key, const std::string &command,
                         const std::string &args_js);

// Whether the page has the bridge object at all.
bool has_bridge(WebKitWebView *view);

// The program's shell configuration with a page of the test's own.
shell::Config test_config(const std::string &index_html);

} // namespace murk::testing
