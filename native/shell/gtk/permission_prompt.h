#pragma once
// Puts the shell's capture questions to the user in a dialog modal to the
// window that asked, and reports the answer back.
#include <webkit2/webkit2.h>

#include "shell/engine.h"

namespace murk::shell {

void connect_permission_prompt(WebKitWebView *view, EngineEvents &events, ViewId id);

} // namespace murk::shell
