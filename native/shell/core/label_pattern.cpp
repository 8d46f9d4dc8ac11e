#include "label_pattern.h"

namespace murk::shell {

LabelPattern::LabelPattern(std::string text, std::vector<std::string> pieces)
    : text_(std::move(text)), pieces_(std::move(pieces)) {}

Result<LabelPattern> LabelPattern::compile(std::string_view pattern) {
  if (pattern.empty()) {
    return Failure{"an empty window label pattern matches nothing"};
  }
  std::vector<std::string> pieces(1);
  for (char c : pattern) {
    if (c == '*') {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(c);
    }
  }
  return LabelPattern(std::string(pattern), std::move(pieces));
}

bool LabelPattern::matches(std::string_view label) const {
  // pieces_[0] anchors the start and pieces_.back() the end; the middle
  // pieces are found greedily left to right, which is exact for "*" globs.
  const std::string &first = pieces_.front();
  if (label.substr(0, first.size()) != first) {
    return false;
  }
  if (pieces_.size() == 1) {
    return label.size() == first.size();
  }
  const std::string &last = pieces_.back();
  if (label.size() < first.size() + last.size() ||
      label.substr(label.size() - last.size()) != last) {
    return false;
  }
  std::string_view middle = label.substr(first.size(), label.size() - first.size() - last.size());
  for (std::size_t i = 1; i + 1 < pieces_.size(); ++i) {
    std::size_t at = middle.find(pieces_[i]);
    if (at == std::string_view::npos) {
      return false;
    }
    middle.remove_prefix(at + pieces_[i].size());
  }
  return true;
}

} // namespace murk::shell
