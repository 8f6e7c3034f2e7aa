// Base64 text of the settings blobs: the standard alphabet, '=' padding, no
// line breaks. Decoding reads the text in groups of four characters (a
// shorter last group counts), skips characters outside the alphabet ('='
// too), counts sextets missing at the end as 0 and yields three bytes per
// started group, so 5 bytes -> 8 characters -> 6 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plv::flv {

std::string Base64Encode(const uint8_t* data, size_t size);
std::vector<uint8_t> Base64Decode(std::string_view text);

}  // namespace plv::flv
