#pragma once
// WebKitGTK finishes a full-screen change on a timer of its own and crashes if
// the web view is gone by then. A window closed within that time turns
// transparent (where a compositor allows) and is destroyed once the change is
// over.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace murk::shell {

inline constexpr int kFullscreenSettleMs = 1500;

void guard_close_during_fullscreen_change(GtkWindow *window, WebKitWebView *view);

} // namespace murk::shell
