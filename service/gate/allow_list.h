#pragma once
// What a participant may ask of Janus through the gate. A pure judgement of
// one request against what the connection already holds; the bridge applies
// the verdict's effect once Janus answers.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murk::gate {

enum class Plugin { videoroom, textroom };

inline constexpr std::size_t kMaxTransaction = 64;

struct ConnectionView {
  std::optional<std::uint64_t> session_id;
  bool session_pending = false;
  std::map<std::uint64_t, Plugin> handles;
  std::size_t pending_attaches = 0;
  std::size_t max_handles = 0; // what a participant of the room's tier needs

  std::string room;     // the one room this connection joined, empty before
  std::string bucket{}; // the socket's address names the room id's first 4 digits
};

enum class Effect { none, create_session, attach, join };

struct Verdict {
  std::string_view refusal{}; // a fixed reason; empty when the request may pass
  Effect effect = Effect::none;
  Plugin plugin = Plugin::videoroom; // attach, join
  std::string room{};                // join
  std::string pin{};                 // join
  bool allowed() const { return refusal.empty(); }
};

Verdict judge_request(const nlohmann::json &request, const ConnectionView &view);

// The request's transaction if it is a usable one, for the refusal's answer.
std::string transaction_of(const nlohmann::json &request);

// {"janus":"error","transaction":..,"error":{"code":403,"reason":..}}
std::string refusal_text(const std::string &transaction, std::string_view reason);

} // namespace murk::gate
