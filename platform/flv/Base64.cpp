/*
 * Converts bytes to Base64 text and back, using one alphabet string for encoding and a reverse
 * table built from it at compile time for decoding.
 */
#include "platform/flv/Base64.h"

#include <array>

namespace plv::flv {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet keep -1, which the decoder takes as a sign to skip them.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = int8_t(i);
  return t;
}
constexpr std::array<int8_t, 256> kSextet = MakeTable();

}  // namespace

std::string Base64Encode(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = size - i) {
    // A missing second byte counts as zero, and '=' replaces the characters that carry no data.
    const uint32_t v = uint32_t(data[i]) << 16 | (rest == 2 ? uint32_t(data[i + 1]) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<uint8_t> Base64Decode(std::string_view text) {
  const size_t groups = (text.size() + 3) / 4;
  std::vector<uint8_t> out(groups * 3, 0);
  size_t bit = 0;  // sextets placed so far, six bits each
  for (const char c : text) {
    // The cast keeps characters above 127 from becoming negative indexes where char is signed.
    const int s = kSextet[uint8_t(c)];
    if (s < 0) continue;
    // Every alphabet character fills the next sextet of the output.
    const size_t byte = bit * 6 / 8;
    // The shift cycles through 0, 6, 4, 2. At 6 and 4 the sextet straddles two bytes, and the next
    // line but one stores its low bits. For "TWE=", 19 gives 76, 22 adds 1 to make 77 and puts 96
    // in the next byte, and 4 raises that to 97.
    const unsigned shift = unsigned(bit * 6 % 8);
    if (byte < out.size()) out[byte] |= uint8_t(s << 2 >> shift);
    if (shift > 2 && byte + 1 < out.size()) out[byte + 1] |= uint8_t(s << (10 - shift));
    ++bit;
  }
  return out;
}

}  // namespace plv::flv
