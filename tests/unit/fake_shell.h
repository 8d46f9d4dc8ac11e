#pragma once
// A stand-in for the window shell: builds calls whose answers land in a list,
// and answers a dropped call with the shell's own text, noting that it did.
#include <string>
#include <vector>

#include "shell/core/call.h"
#include "shell/core/dispatch.h"

namespace murk::testing {

class FakeApplication final : public shell::Application {
public:
  void create_window(shell::WindowSpec spec, Done done) override {
    requested.push_back(std::move(spec));
    done(ok_status());
  }
  std::vector<shell::WindowSpec> requested;
};

class FakeShell {
public:
  shell::Call call(const std::string &command, shell::Body body) {
    auto sink = [this](shell::Reply reply) { replies.push_back(std::move(reply)); };
    auto not_found = [this, command] {
      fell_back = true;
      return shell::Reply{false, shell::Json(shell::command_not_found(command)).dump()};
    };
    return shell::Call{command, std::move(body),
                       "main",  "murkhalls://localhost",
                       app,     shell::Answer(std::move(sink), std::move(not_found))};
  }

  FakeApplication app;
  std::vector<shell::Reply> replies;
  bool fell_back = false; // a call was dropped and the shell's fallback answered
};

inline shell::Body json_body(const std::string &text) { return shell::Json::parse(text); }

} // namespace murk::testing
