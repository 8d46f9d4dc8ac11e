#include "capture_prompts.h"

namespace murk::shell {

const char *capture_subject(bool audio, bool video, bool display) {
  if (display) {
    return audio ? "screen and its sound" : "screen";
  }
  if (audio && video) {
    return "camera and microphone";
  }
  return video ? "camera" : "microphone";
}

std::optional<std::string> CapturePrompts::question(const std::string &origin, bool audio,
                                                    bool video, bool display) {
  if (asking_ || denials_ >= kPromptDenialLimit) {
    return std::nullopt;
  }
  asking_ = true;
  return origin + " wants to use your " + capture_subject(audio, video, display) + ".";
}

void CapturePrompts::answered(bool allowed) {
  asking_ = false;
  if (!allowed) {
    ++denials_;
  }
}

} // namespace murk::shell
