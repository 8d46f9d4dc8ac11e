#include "notices.h"

#include "colour.h"
#include "html_text.h"

namespace murk::shell {
namespace {

std::string notice(const std::string &heading, const std::string &text) {
  return "<!doctype html><html><head><meta charset='utf-8'></head>"
         "<body style='background:" +
         css_colour(kLauncherBackground) +
         ";color:#e8e8ee;font:16px sans-serif;margin:15vh 10vw'>"
         "<h1>" +
         html_text(heading) + "</h1><p>" + html_text(text) + "</p></body></html>";
}

} // namespace

std::string room_ended_notice(const std::string &why) {
  return notice("This room has ended", "The room's page stopped (" + why +
                                           "). Close this window and open the room again "
                                           "from the launcher.");
}

std::string launcher_stopped_notice(int reloads_per_minute) {
  return notice("The launcher stopped", "Its page stopped " + std::to_string(reloads_per_minute) +
                                            " times in a minute. Close this window and start "
                                            "Murkhalls again.");
}

} // namespace murk::shell
