#pragma once
// The path of one page call from the bridge to the program: call key, the
// shell's own operations, the access check, then the router.
#include <functional>
#include <string>
#include <string_view>

#include "call.h"
#include "config.h"
#include "dropped_call_log.h"
#include "local_origin.h"

namespace murk::shell {

// What the bridge script posts, as read from the page's message.
struct IncomingMessage {
  std::string key;
  std::string command;
  std::string kind;    // "json" or "bytes"
  std::string payload; // JSON text, or base64 for bytes
};

// Where a call came from, as the shell sees it (never what the page claims).
struct CallSource {
  std::string window_label;
  std::string origin;
};

inline constexpr std::string_view kBuiltinPrefix = "shell|";

class Dispatcher {
public:
  using LogLine = std::function<void(const std::string &)>;

  Dispatcher(const Config &config, std::string call_key, Router router, Application &app,
             LogLine log_line);

  // Settles through `sink` exactly once, except for a call without the call
  // key, which is dropped unanswered.
  void dispatch(const IncomingMessage &message, const CallSource &source, Answer::Sink sink) const;

private:
  void run_builtin(const std::string &name, const CallSource &source, Answer answer) const;
  bool grant_covers(const CallSource &source) const;

  const Config &config_;
  std::string call_key_;
  Router router_;
  Application &app_;
  mutable DroppedCallLog dropped_calls_;
};

// The shell's answer to a call that no command took.
std::string command_not_found(std::string_view name);

} // namespace murk::shell
