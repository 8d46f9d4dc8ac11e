#pragma once
// One page command call as the shell hands it to the program: what was asked,
// by whom, and a one-shot channel for the answer. Knows nothing of GTK.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace murk::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The argument body: a JSON value, or raw bytes when the page passed an
// ArrayBuffer or typed array.
using Body = std::variant<Json, Bytes>;

// What the page's pending promise settles with.
struct Reply {
  bool success = false;
  std::string json; // success: the JSON text; failure: a JSON value's text
};

// A one-shot answer channel. Answering twice is a programming error and is
// ignored; dropping it unanswered hands it back to the shell through the
// fallback, so the page's call still settles exactly once.
class Answer {
public:
  using Sink = std::function<void(Reply)>;
  using Fallback = std::function<Reply()>;

  Answer() = default;
  Answer(Sink sink, Fallback reply_when_dropped);
  Answer(Answer &&) noexcept;
  Answer &operator=(Answer &&) noexcept;
  Answer(const Answer &) = delete;
  Answer &operator=(const Answer &) = delete;
  ~Answer();

  void succeed(std::string json_text);
  void fail(const std::string &one_line_text); // sent as a JSON string
  bool answered() const { return !sink_; }

private:
  void send(Reply reply);
  Sink sink_;
  Fallback fallback_;
};

// Creates windows on request; the program's only way to reach the shell.
struct WindowSpec {
  std::string label;
  std::string url; // the first page; may hold a secret (a room key)
  std::string title;
  int width = 0, height = 0;         // inner size, logical pixels
  int min_width = 0, min_height = 0; // minimum inner size, logical pixels
  bool private_mode = true;
};

class Application {
public:
  virtual ~Application() = default;
  // Creation is scheduled outside the web view's own message handling; `done`
  // runs once the window and its web view exist, or with why they could not
  // be made (the shell's error text).
  using Done = std::function<void(Status)>;
  virtual void create_window(WindowSpec spec, Done done) = 0;
};

struct Call {
  std::string command;
  Body body;
  std::string window_label;
  std::string origin; // the calling page's origin as the shell saw it
  Application &app;
  Answer answer;
};

// A call the router does not handle is dropped unanswered; its answer then
// falls back to the shell's "Command {name} not found".
using Router = std::function<void(Call &&)>;

} // namespace murk::shell
