#pragma once
// What a room window may do, whatever engine draws it. The core fills these
// for every room window; each engine carries them out with what it has
// (switches, profile settings, refusing events, closing windows) and says in
// its README where it cannot.
#include <string>
#include <string_view>

namespace murk::shell {

struct RoomRules {
  // The only origin the window shows ("https://rooms.example:8443"): the
  // room address's. Every other page, chrome:, file:, view-source: and
  // every external scheme is refused.
  std::string origin;
  // Taken away from the page and from the user's keys alike.
  bool new_windows = false;       // popups, target=_blank, Ctrl+N/T
  bool downloads = false;         // attachments, download links, "Save as"
  bool external_programs = false; // mailto:, protocol handlers, xdg-open
  bool file_pickers = false;      // open, save and directory pickers, <input type=file>
  bool printing = false;          // Ctrl+P, window.print(), "Save as PDF"
  bool developer_tools = false;   // devtools, view-source
  bool history = false;           // history, session and visit records
  // What a room page needs, kept.
  bool capture_prompts_name_origin = true; // camera, microphone, screen
  bool full_screen = true;                 // with the engine's own notice
  bool clipboard_write_on_gesture = true;  // "copy invite"
  bool reload = true;
};

// The rules of the room at `address`. An address with no host has the
// origin "null", which no page has: such a window shows nothing.
RoomRules room_rules(std::string_view address);

} // namespace murk::shell
