#pragma once
// The program's own notices, shown in a view whose page has stopped.
#include <string>

namespace murk::shell {

std::string room_ended_notice(const std::string &why);
std::string launcher_stopped_notice(int reloads_per_minute);

} // namespace murk::shell
