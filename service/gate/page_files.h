#pragma once
// The room page and its assets, read once at start. Only these names are
// ever served, so no request path reaches the file system.
#include <map>
#include <string>

#include "support/result.h"

namespace murk::gate {

struct PageFile {
  std::string body;
  std::string content_type;
};

struct PageFiles {
  PageFile index;
  std::map<std::string, PageFile, std::less<>> assets; // by file name
};

// DIR/index.html, and as assets the other regular files directly in DIR whose
// names are of [A-Za-z0-9._-] and do not start with a dot (the page refers to
// them as assets/NAME).
Result<PageFiles> load_page_files(const std::string &dir);

} // namespace murk::gate
