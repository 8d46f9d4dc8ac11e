#include "room_window/open_room_window.h"

#include "room_window/url_failure_text.h"
#include "url/url.h"

namespace murk::room_window {
namespace {

constexpr const char *kOnlyHttps = "Only HTTPS Murkhall servers are permitted.";

// Plain HTTP only to a room server on this machine, by the parsed host.
bool scheme_allowed(const url::Url &parsed) {
  if (parsed.protocol() == "https:") {
    return true;
  }
  return parsed.protocol() == "http:" && parsed.hostname() == "127.0.0.1";
}

} // namespace

Result<shell::WindowSpec> describe_room_window(std::string_view url, std::string title,
                                               RandomSource &random) {
  url::ParseResult parsed = url::parse(url);
  if (!parsed) {
    return Failure{"Invalid room URL: " + std::string(url_failure_text(parsed.error()))};
  }
  if (!scheme_allowed(*parsed)) {
    return Failure{kOnlyHttps};
  }
  Result<std::uint32_t> draw = random.uniform(kLabelNumberEnd - kFirstLabelNumber);
  if (!draw) {
    return Failure{"Could not open Murkhall window: " + draw.error()};
  }
  shell::WindowSpec spec;
  spec.label = "murkhall-" + std::to_string(kFirstLabelNumber + *draw);
  spec.url = std::string(parsed->href());
  spec.title = std::move(title);
  spec.width = shell::kRoomWidth;
  spec.height = shell::kRoomHeight;
  spec.min_width = shell::kRoomMinWidth;
  spec.min_height = shell::kRoomMinHeight;
  spec.private_mode = true;
  return spec;
}

void open_room_window(shell::Application &app, std::string_view url, std::string title,
                      shell::Answer answer, RandomSource &random) {
  Result<shell::WindowSpec> spec = describe_room_window(url, std::move(title), random);
  if (!spec) {
    answer.fail(spec.error());
    return;
  }
  // The shell keeps the window; nothing of it is kept here.
  auto pending = std::make_shared<shell::Answer>(std::move(answer));
  app.create_window(std::move(spec).value(), [pending](Status opened) {
    if (!opened) {
      pending->fail("Could not open Murkhall window: " + opened.error());
    } else {
      pending->succeed("null");
    }
  });
}

} // namespace murk::room_window
