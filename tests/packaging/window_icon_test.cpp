// The embedded window icon must be the committed PNG, byte for byte: a
// faulty hex conversion (lost, doubled or reordered bytes) decodes to
// garbage or not at all, and the shell would then run without an icon.
#include "icons/window_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<unsigned char> read_file(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t be32(std::span<const unsigned char> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

} // namespace

TEST(WindowIcon, EmbedsTheCommittedPngUnchanged) {
  const auto committed = read_file(MURK_WINDOW_ICON_FILE);
  ASSERT_FALSE(committed.empty()) << "cannot read " << MURK_WINDOW_ICON_FILE;
  const auto embedded = murk::icon::window_icon_png();
  ASSERT_EQ(embedded.size(), committed.size());
  EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), committed.begin()));
}

TEST(WindowIcon, IsA48PixelRgbaPng) {
  const auto png = murk::icon::window_icon_png();
  ASSERT_GE(png.size(), 33u);
  const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
  EXPECT_EQ(be32(png, 12), 0x49484452u); // "IHDR"
  EXPECT_EQ(be32(png, 16), 48u);         // width
  EXPECT_EQ(be32(png, 20), 48u);         // height
  EXPECT_EQ(png[24], 8);                 // bits per channel
  EXPECT_EQ(png[25], 6);                 // colour type: RGBA
}
