#pragma once
// The script installed at document start in every page: it defines the global
// bridge object and carries the process's call key in a closure.
#include <string>
#include <string_view>

namespace murk::shell {

inline constexpr std::string_view kMessageHandlerName = "murkhalls";

// The script with a placeholder where the call key goes.
std::string global_bridge_script();

// Fills in the call key; the key is hex, so it needs no escaping.
std::string bridge_script_with_key(std::string_view script, std::string_view call_key);

} // namespace murk::shell
