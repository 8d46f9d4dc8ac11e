#pragma once
// Camera, microphone and screen-capture requests are asked of the user in the
// window that made them; nothing is remembered.
#include <webkit2/webkit2.h>

namespace murk::shell {

void connect_permission_prompt(WebKitWebView *view);

// The question shown for a capture request from `origin`.
const char *capture_subject(bool audio, bool video, bool display);

} // namespace murk::shell
