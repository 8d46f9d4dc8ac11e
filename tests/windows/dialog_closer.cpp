// Test helper, run under the same Wine as the program: waits for a top-level window with the
// given caption, prints the texts of the window and of its child windows (UTF-8, one a line,
// "caption: ..." first, then "text: ..." and "class: ..."), then presses its OK button. There is
// no window manager under Xvfb, so nothing else would close a modal dialog.
//   dialog_closer.exe CAPTION SECONDS
// Exit status 0 after closing it, 2 when no such window appeared in time.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>

#include "wide_text.h"

namespace {

std::wstring window_text(HWND window) {
  // WM_GETTEXT works across processes for the standard controls.
  LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  LRESULT got =
      SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

BOOL CALLBACK print_child(HWND child, LPARAM) {
  wchar_t name[256] = {};
  GetClassNameW(child, name, 255);
  std::printf("class: %s\n", utf8(name).c_str());
  std::wstring text = window_text(child);
  if (!text.empty()) {
    // One line per text: line breaks inside it are written as \n.
    std::string line = utf8(text), escaped;
    for (char c : line) {
      if (c == '\n') {
        escaped += "\\n";
      } else if (c != '\r') {
        escaped += c;
      }
    }
    std::printf("text: %s\n", escaped.c_str());
  }
  return TRUE;
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dialog_closer CAPTION SECONDS\n");
    return 64;
  }
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(_wtoi(argv[2])) * 1000;
  HWND dialog = nullptr;
  while ((dialog = FindWindowW(nullptr, argv[1])) == nullptr || !IsWindowVisible(dialog)) {
    if (static_cast<LONG>(GetTickCount() - deadline) > 0) {
      std::printf("no window with caption %s\n", utf8(argv[1]).c_str());
      return 2;
    }
    Sleep(100);
  }
  Sleep(300); // the dialog's controls are created by now
  wchar_t name[256] = {};
  GetClassNameW(dialog, name, 255);
  std::printf("caption: %s\nwindow class: %s\n", utf8(window_text(dialog)).c_str(),
              utf8(name).c_str());
  EnumChildWindows(dialog, print_child, 0);
  std::fflush(stdout);
  // A task dialog takes TDM_CLICK_BUTTON; any dialog takes WM_COMMAND IDOK.
  SendMessageW(dialog, TDM_CLICK_BUTTON, IDOK, 0);
  Sleep(200);
  if (IsWindow(dialog)) {
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  }
  return 0;
}
