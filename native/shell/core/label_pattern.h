#pragma once
// Window label patterns of the permission grant: "*" stands for any run of
// characters, the empty one included; everything else matches itself.
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace murk::shell {

class LabelPattern {
public:
  static Result<LabelPattern> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string &text() const { return text_; }

private:
  explicit LabelPattern(std::string text, std::vector<std::string> pieces);
  std::string text_;
  std::vector<std::string> pieces_; // the literal runs between the stars
};

} // namespace murk::shell
