#include "bounce_page.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "shell/core/colour.h"
#include "shell/core/html_text.h"
#include "shell/core/page_origin.h"

namespace murk::shell::chromium {
namespace {

bool is_colour(const std::string &text) {
  if (text.size() != 4 && text.size() != 7)
    return false;
  if (text[0] != '#')
    return false;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (!g_ascii_isxdigit(text[i]))
      return false;
  return true;
}

} // namespace

std::string loading_page(const std::string &url, const std::string &title,
                         const std::string &background) {
  const std::string colour = is_colour(background) ? background : css_colour(kLauncherBackground);
  // The address as a script string literal: JSON with every non-ASCII
  // character escaped, and "<", ">", "&" escaped so no markup can end the script.
  std::string literal =
      nlohmann::json(url).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  std::string safe;
  for (char c : literal) {
    if (c == '<')
      safe += "\\u003c";
    else if (c == '>')
      safe += "\\u003e";
    else if (c == '&')
      safe += "\\u0026";
    else
      safe.push_back(c);
  }
  return "<!DOCTYPE html><meta charset=\"utf-8\"><meta name=\"color-scheme\" "
         "content=\"dark\"><title>" +
         html_text(title) +
         "</title><body style=\"margin:0;height:100vh;display:flex;align-items:center;"
         "justify-content:center;background:" +
         colour +
         ";color:#a0a0b0;font:15px system-ui,sans-serif\">"
         "Opening " +
         html_text(page_origin(url)) +
         "\xE2\x80\xA6<script>"
         // Paint the dark page first, then replace it (no history entry) with the room.
         "requestAnimationFrame(()=>requestAnimationFrame(()=>location.replace(" +
         safe +
         ")));"
         "</script></body>";
}

} // namespace murk::shell::chromium
