#include "call.h"

#include "support/json_text.h"

namespace murk::shell {

Answer::Answer(Sink sink, Fallback reply_when_dropped)
    : sink_(std::move(sink)), fallback_(std::move(reply_when_dropped)) {}

Answer::Answer(Answer &&other) noexcept { *this = std::move(other); }

Answer &Answer::operator=(Answer &&other) noexcept {
  if (this != &other) {
    std::swap(sink_, other.sink_);
    std::swap(fallback_, other.fallback_);
  }
  return *this;
}

Answer::~Answer() {
  if (sink_ && fallback_) {
    send(fallback_());
  }
}

void Answer::send(Reply reply) {
  if (!sink_) {
    return;
  }
  Sink sink = std::exchange(sink_, nullptr);
  fallback_ = nullptr;
  sink(std::move(reply));
}

void Answer::succeed(std::string json_text) { send(Reply{true, std::move(json_text)}); }

void Answer::fail(const std::string &one_line_text) {
  send(Reply{false, json_text(Json(one_line_text))});
}

} // namespace murk::shell
