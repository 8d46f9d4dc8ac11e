#pragma once
// /murkhalls/config.json: what the page needs besides its files, made for
// each fetch since it may carry fresh TURN credentials.
#include <chrono>
#include <string>

#include "turn_credentials.h"

namespace murk::gate {

struct ConfigDocument {
  std::string fingerprint_label;
  TurnSettings turn;
  std::string render(std::chrono::system_clock::time_point now) const;
};

} // namespace murk::gate
