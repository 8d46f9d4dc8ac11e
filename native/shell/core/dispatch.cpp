#include "dispatch.h"

#include "base64.h"

#include <sodium.h>

#include "support/json_text.h"
#include "support/one_line.h"

namespace murk::shell {
namespace {

bool keys_equal(const std::string &given, const std::string &expected) {
  return given.size() == expected.size() &&
         sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string not_allowed(std::string_view name) {
  return "Command " + one_line(name, EscapeSyntax::hex_bytes) + " not allowed by ACL";
}

} // namespace

// Refusals name the command as the page sent it; a line break in that name
// must not break the one-line rule of failure texts.
std::string command_not_found(std::string_view name) {
  return "Command " + one_line(name, EscapeSyntax::hex_bytes) + " not found";
}

namespace {

Reply failure_reply(const std::string &text) { return Reply{false, json_text(Json(text))}; }

Result<Body> read_body(const IncomingMessage &message) {
  if (message.kind == "bytes") {
    Result<Bytes> bytes = base64_decode(message.payload);
    if (!bytes) {
      return Failure{bytes.error()};
    }
    return Body{std::move(bytes).value()};
  }
  Json value = Json::parse(message.payload, nullptr, false);
  if (value.is_discarded()) {
    return Failure{"command " + message.command + " received arguments that are not valid JSON"};
  }
  return Body{std::move(value)};
}

std::string json_string(const std::string &text) { return json_text(Json(text)); }

} // namespace

Dispatcher::Dispatcher(const Config &config, std::string call_key, Router router, Application &app,
                       LogLine log_line)
    : config_(config), call_key_(std::move(call_key)), router_(std::move(router)), app_(app),
      dropped_calls_(std::move(log_line)) {}

bool Dispatcher::grant_covers(const CallSource &source) const {
  if (config_.grant.local_origin_only && !is_local_origin(source.origin)) {
    return false;
  }
  for (const LabelPattern &pattern : config_.grant.windows) {
    if (pattern.matches(source.window_label)) {
      return true;
    }
  }
  return false;
}

void Dispatcher::run_builtin(const std::string &name, const CallSource &source,
                             Answer answer) const {
  if (!grant_covers(source)) {
    answer.fail(not_allowed(name));
    return;
  }
  std::string_view operation = std::string_view(name).substr(kBuiltinPrefix.size());
  if (operation == "app_name") {
    answer.succeed(json_string(config_.package.name));
  } else if (operation == "app_version") {
    answer.succeed(json_string(version_text(config_.package.version)));
  } else if (operation == "app_identifier") {
    answer.succeed(json_string(config_.identity.identifier));
  } else if (operation == "window_label") {
    answer.succeed(json_string(source.window_label));
  } else {
    answer.fail(command_not_found(name));
  }
}

void Dispatcher::dispatch(const IncomingMessage &message, const CallSource &source,
                          Answer::Sink sink) const {
  if (call_key_.empty() || !keys_equal(message.key, call_key_)) {
    dropped_calls_.dropped(source.window_label);
    return;
  }
  const std::string &name = message.command;
  if (name.starts_with(kBuiltinPrefix)) {
    run_builtin(name, source, Answer(std::move(sink), nullptr));
    return;
  }
  if (!is_local_origin(source.origin)) {
    sink(failure_reply(not_allowed(name)));
    return;
  }
  Result<Body> body = read_body(message);
  if (!body) {
    sink(failure_reply(body.error()));
    return;
  }
  Answer answer(std::move(sink), [name] { return failure_reply(command_not_found(name)); });
  router_(Call{name, std::move(body).value(), source.window_label, source.origin, app_,
               std::move(answer)});
}

} // namespace murk::shell
