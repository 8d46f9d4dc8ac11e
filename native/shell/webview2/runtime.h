#pragma once
// Finding the Microsoft Edge WebView2 runtime, and the dialog shown when it is missing
// (a task dialog). The loader is loaded at run time with LoadLibrary, so
// the program needs no WebView2 SDK to build and starts without it.
#include <string>

namespace murk::shell::webview2 {

struct RuntimeProbe {
  bool found = false;
  std::wstring version; // the runtime's version when found
  std::string reason;   // why not, when not found (one line, ASCII)
};

// WebView2Loader.dll beside the program or on the search path, then its
// GetAvailableCoreWebView2BrowserVersionString.
RuntimeProbe find_runtime();

// The texts of the dialog, for the dialog itself and its tests.
inline constexpr const wchar_t *kMissingRuntimeTitle = L"Error";
inline constexpr const wchar_t *kRuntimeDownloadAddress =
    L"https://go.microsoft.com/fwlink/p/?LinkId=2124703";
std::wstring missing_runtime_content(); // with the <A href="..."> link markup of task dialogs

// Modal task dialog without an owner: error icon, one OK button, Escape and the close box
// dismiss it; activating the link opens it with the default handler and keeps the dialog open.
void show_missing_runtime_dialog();

// The shell's description of the failure, after "error running Murkhalls desktop client: ".
inline constexpr const char *kMissingRuntimeError = "could not find the WebView2 Runtime";

} // namespace murk::shell::webview2
