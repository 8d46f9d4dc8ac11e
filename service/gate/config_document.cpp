#include "config_document.h"

namespace murk::gate {

std::string ConfigDocument::render(std::chrono::system_clock::time_point now) const {
  return nlohmann::json{{"fingerprintLabel", fingerprint_label},
                        {"iceServers", ice_servers(turn, now)}}
      .dump();
}

} // namespace murk::gate
