#pragma once
// Camera, microphone and screen-capture requests are asked of the user in the
// window that made them, one at a time; nothing is remembered. A window whose
// requests were denied kPromptDenialLimit times is not asked again.
#include <webkit2/webkit2.h>

namespace murk::shell {

inline constexpr int kPromptDenialLimit = 3;

void connect_permission_prompt(WebKitWebView *view);

// The question shown for a capture request from `origin`.
const char *capture_subject(bool audio, bool video, bool display);

} // namespace murk::shell
