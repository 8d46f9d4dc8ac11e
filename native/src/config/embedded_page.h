#pragma once
// The launcher page, Brotli-compressed at build time.
#include <cstddef>
#include <span>

std::span<const unsigned char> murk_embedded_index_html();
std::size_t murk_embedded_index_html_plain_size();
