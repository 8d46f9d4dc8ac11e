// Page calls carry any name and any body, so whatever arrives must be answered
// exactly once (or left to the shell when the name is unknown), and every
// failure must be a one-line JSON string.
//
// Input: command name, "\n", then the body: "B" and raw bytes, or JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/program_commands.h"
#include "commands/argument_readers.h"
#include "commands/found_description.h"
#include "commands/router.h"
#include "support/json_text.h"

namespace {

using namespace murk;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Deterministic draws, so a crash reproduces from its input alone.
class CountingRandom final : public RandomSource {
public:
  Result<std::uint32_t> uniform(std::uint32_t upper_bound) override {
    next_ = next_ * 1103515245u + 12345u;
    return next_ % upper_bound;
  }

private:
  std::uint32_t next_ = 1;
};

class NoWindows final : public shell::Application {
public:
  void create_window(shell::WindowSpec, Done done) override { done(ok_status()); }
};

// One required and one optional string; answers with what it read and with the
// description of the whole body, which takes that path through any string.
void probe(shell::Call &&call) {
  constexpr std::string_view kName = "probe";
  auto required = commands::read_required_string(call, kName, "need");
  auto optional = commands::read_optional_string(call, kName, "may");
  if (!required) {
    call.answer.fail(required.error());
    return;
  }
  if (!optional) {
    call.answer.fail(optional.error());
    return;
  }
  nlohmann::ordered_json echo = {{"need", *required}, {"may", nullptr}};
  if (*optional) {
    echo["may"] = **optional;
  }
  if (const auto *body = std::get_if<shell::Json>(&call.body)) {
    const std::string found = commands::describe_found(*body);
    require(found.find('\n') == std::string::npos && found.find('\r') == std::string::npos);
    echo["found"] = found;
  }
  call.answer.succeed(json_text(echo));
}

bool one_line(std::string_view text) {
  return text.find('\n') == std::string_view::npos && text.find('\r') == std::string_view::npos;
}

void check_reply(const shell::Reply &reply) {
  require(one_line(reply.json));
  const auto parsed = shell::Json::parse(reply.json, nullptr, false);
  require(!parsed.is_discarded());
  if (!reply.success) {
    require(parsed.is_string());
    require(one_line(parsed.get_ref<const std::string &>()));
  }
}

struct Outcome {
  std::vector<shell::Reply> replies;
  bool fell_back = false;
};

void run(const shell::Router &router, const std::string &name, const shell::Body &body,
         bool known) {
  NoWindows app;
  Outcome outcome;
  {
    shell::Answer answer([&](shell::Reply reply) { outcome.replies.push_back(std::move(reply)); },
                         [&] {
                           outcome.fell_back = true;
                           return shell::Reply{false, R"("Command not found")"};
                         });
    router(shell::Call{name, body, "main", "murkhalls://localhost", app, std::move(answer)});
  }
  require(outcome.replies.size() == 1);
  require(outcome.fell_back == !known);
  check_reply(outcome.replies[0]);
}

shell::Body read_body(std::string_view rest) {
  if (!rest.empty() && rest.front() == 'B') {
    rest.remove_prefix(1);
    return shell::Bytes(rest.begin(), rest.end());
  }
  auto json = shell::Json::parse(rest, nullptr, false);
  return json.is_discarded() ? shell::Json(std::string(rest)) : json;
}

bool is_one_of(const std::string &name, std::initializer_list<std::string_view> names) {
  for (const auto known : names) {
    if (name == known) {
      return true;
    }
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const auto newline = input.find('\n');
  const std::string name(input.substr(0, newline));
  const shell::Body body =
      read_body(newline == std::string_view::npos ? "" : input.substr(newline + 1));

  CountingRandom random;
  const shell::Router program = commands::make_router(app::program_command_table(random));
  const shell::Router probing = commands::make_router({{"probe", probe}});

  run(program, name, body, is_one_of(name, {"create_encrypted_room", "open_room_window"}));
  run(probing, name, body, name == "probe");
  return 0;
}
