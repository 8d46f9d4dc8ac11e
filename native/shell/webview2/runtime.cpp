#include "runtime.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

namespace murk::shell::webview2 {
namespace {

// From WebView2.h, which this build does not have:
// STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
//                                                    LPWSTR *versionInfo);
using GetVersionString = HRESULT(STDAPICALLTYPE *)(PCWSTR, LPWSTR *);

std::string hresult_text(HRESULT result) {
  char text[32];
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

HRESULT CALLBACK on_dialog_event(HWND, UINT message, WPARAM, LPARAM lparam, LONG_PTR) {
  if (message == TDN_HYPERLINK_CLICKED) {
    ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(lparam), nullptr, nullptr,
                  SW_SHOWNORMAL);
  }
  return S_OK; // the dialog stays open on a link; OK, Escape and the close box end it
}

} // namespace

RuntimeProbe find_runtime() {
  RuntimeProbe probe;
  HMODULE loader = LoadLibraryExW(L"WebView2Loader.dll", nullptr, 0);
  if (loader == nullptr) {
    probe.reason =
        "WebView2Loader.dll could not be loaded (error " + std::to_string(GetLastError()) + ")";
    return probe;
  }
  auto get_version = reinterpret_cast<GetVersionString>(reinterpret_cast<void *>(
      GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  if (get_version == nullptr) {
    probe.reason = "WebView2Loader.dll has no GetAvailableCoreWebView2BrowserVersionString";
    return probe;
  }
  LPWSTR version = nullptr;
  HRESULT result = get_version(nullptr, &version);
  if (FAILED(result) || version == nullptr) {
    probe.reason = "no WebView2 runtime is installed (" + hresult_text(result) + ")";
    return probe;
  }
  probe.found = true;
  probe.version = version;
  CoTaskMemFree(version);
  return probe; // the loader stays loaded: the engine will create its environment from it
}

std::wstring missing_runtime_content() {
  const std::wstring address = kRuntimeDownloadAddress;
  return L"Could not find the WebView2 Runtime.\n\n"
         L"Make sure it is installed or download it from <A href=\"" +
         address + L"\">" + address +
         L"</A>\n\n"
         L"You may have it installed on another user account, but it is not available for this "
         L"one.";
}

void show_missing_runtime_dialog() {
  const std::wstring content = missing_runtime_content();
  TASKDIALOGCONFIG dialog{};
  dialog.cbSize = sizeof dialog;
  dialog.hwndParent = nullptr;
  dialog.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
  dialog.dwCommonButtons = TDCBF_OK_BUTTON;
  dialog.pszWindowTitle = kMissingRuntimeTitle;
  dialog.pszMainIcon = TD_ERROR_ICON;
  dialog.pszContent = content.c_str();
  dialog.pfCallback = on_dialog_event;
  int pressed = 0;
  TaskDialogIndirect(&dialog, &pressed, nullptr, nullptr);
}

} // namespace murk::shell::webview2
