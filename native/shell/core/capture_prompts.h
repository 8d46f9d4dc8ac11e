#pragma once
// Camera, microphone and screen requests are put to the user in the window
// that made them, naming the page's origin, one at a time; nothing is
// remembered. A window whose requests were denied kPromptDenialLimit times
// is not asked again: a page that asks after every "Deny" gets nowhere.
#include <optional>
#include <string>

namespace murk::shell {

inline constexpr int kPromptDenialLimit = 3;

// "camera", "microphone", "camera and microphone", "screen", ...
const char *capture_subject(bool audio, bool video, bool display);

class CapturePrompts {
public:
  // The question to ask, or nothing to deny at once.
  std::optional<std::string> question(const std::string &origin, bool audio, bool video,
                                      bool display);
  void answered(bool allowed);

private:
  bool asking_ = false;
  int denials_ = 0;
};

} // namespace murk::shell
