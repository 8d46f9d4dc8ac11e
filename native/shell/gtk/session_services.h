#pragma once
// Desktop session services that would write files of their own when the
// program starts without them.
namespace murk::shell {

// With no session bus running, GIO starts one itself (dbus-launch
// --autolaunch), which writes under HOME and outlives the program. Without a
// bus the program goes without one. Call before GTK starts.
void do_without_a_session_bus_if_none_runs();

} // namespace murk::shell
