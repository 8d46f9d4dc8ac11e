// The Windows implementation of the shell's builder (shell.h). Up to its engine: it makes the
// call key, keeps the router, and on build finds the WebView2 runtime, showing the
// missing-runtime dialog when there is none. The WebView2 engine itself takes its place in
// build_and_run once it is written (docs/architecture.md, "Windows and WebView2").
#include "shell.h"

#include "dispatch.h"
#include "shell/core/unguessable_token.h"
#include "webview2/runtime.h"

namespace murk::shell {

Builder::Builder() : call_key_(unguessable_token()) {}

Builder &Builder::register_router(Router router) {
  router_ = std::move(router);
  return *this;
}

Status Builder::build_and_run(const Config &config) && {
  (void)config;
  // Creating the launcher window's web view is where the runtime is first needed.
  webview2::RuntimeProbe runtime = webview2::find_runtime();
  if (!runtime.found) {
    webview2::show_missing_runtime_dialog();
    return Failure{webview2::kMissingRuntimeError};
  }
  return Failure{"the WebView2 runtime was found, but this build has no WebView2 engine yet"};
}

} // namespace murk::shell
