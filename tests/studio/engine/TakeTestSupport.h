// Take tests: a headerless scan wrapped in standard JPEG headers (so djpeg
// can read it), the quality-85 tables worked out here from T.81 Annex K,
// PGM reading and PSNR.
#pragma once

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "studio/imaging/FrameCodecTables.h"

namespace taketest {

// T.81 Annex K, tables K.1 and K.2, in natural order.
inline const uint8_t kK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
inline const uint8_t kK2[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                                99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Indexed by position in the coded order, giving the natural-order index: entry 2 is 8, the first
// coefficient of the second row.
inline const int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quality 85 by the IJG rule (s = 30): (s x base + 50) / 100 within 1..255, in natural order.
inline std::vector<int> Quality85(const uint8_t* base) {
  std::vector<int> out(64);
  // The 50 makes the integer division round to nearest: base 16 gives 530 / 100 = 5, base 99 gives
  // 3020 / 100 = 30. The clamp keeps each entry nonzero and within the one byte WrapScan writes
  // for it.
  for (int i = 0; i < 64; ++i) out[i] = std::max(1, std::min(255, (30 * base[i] + 50) / 100));
  return out;
}

// The big-endian length counts its own two bytes but not the marker, so a 130-byte body is written
// as 0x00 0x84. A body must stay within 65533 bytes or the length wraps.
inline void Marker(std::string* s, uint8_t code, const std::string& body) {
  s->push_back(static_cast<char>(0xFF));
  s->push_back(static_cast<char>(code));
  const size_t n = body.size() + 2;
  s->push_back(static_cast<char>(n >> 8));
  s->push_back(static_cast<char>(n & 0xFF));
  s->append(body);
}

// In classId the high nibble is 0 for DC and 1 for AC, and the low nibble is the table number the
// scan header selects. A decoder expects sixteen code-length counts, then as many values as they
// add up to, so t.bits and t.count must agree.
inline void AddHuffmanTable(std::string* body, uint8_t classId, const HuffmanTable& t) {
  body->push_back(static_cast<char>(classId));
  for (uint8_t b : t.bits) body->push_back(static_cast<char>(b));
  for (int i = 0; i < t.count; ++i) body->push_back(static_cast<char>(t.values[i]));
}

// A baseline JPEG of the scan: 4:2:2 (Y 2 x 1, Cb and Cr 1 x 1), `height`
// the coded lines.
inline std::string WrapScan(const std::vector<uint8_t>& scan, int width, int height) {
  std::string s;
  s.push_back(static_cast<char>(0xFF));
  s.push_back(static_cast<char>(0xD8));
  std::string dqt;
  const std::vector<int> luma = Quality85(kK1), chroma = Quality85(kK2);
  dqt.push_back(0);
  // A DQT segment stores its entries in zigzag order, while Quality85 returns natural order.
  for (int k = 0; k < 64; ++k) dqt.push_back(static_cast<char>(luma[kZigZag[k]]));
  dqt.push_back(1);
  for (int k = 0; k < 64; ++k) dqt.push_back(static_cast<char>(chroma[kZigZag[k]]));
  Marker(&s, 0xDB, dqt);
  // Height comes before width. Each component is an id, its sampling factors and its quantization
  // table: 0x21 is two across by one down for Y, which uses table 0, while Cb and Cr share table
  // 1.
  std::string sof = {8, static_cast<char>(height >> 8), static_cast<char>(height & 0xFF), static_cast<char>(width >> 8),
                     static_cast<char>(width & 0xFF), 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1};
  Marker(&s, 0xC0, sof);
  std::string dht;
  AddHuffmanTable(&dht, 0x00, kDcLuminance);
  AddHuffmanTable(&dht, 0x10, kAcLuminance);
  AddHuffmanTable(&dht, 0x01, kDcChrominance);
  AddHuffmanTable(&dht, 0x11, kAcChrominance);
  Marker(&s, 0xC4, dht);
  Marker(&s, 0xDA, std::string{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
  // Copied unchanged, so the scan must already have its 0xFF bytes stuffed and its last byte
  // padded.
  s.append(reinterpret_cast<const char*>(scan.data()), scan.size());
  s.push_back(static_cast<char>(0xFF));
  s.push_back(static_cast<char>(0xD9));
  return s;
}

struct Gray {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// A binary PGM (P5, maxval 255) as djpeg -grayscale -pnm writes it.
inline bool ParsePgm(const std::string& bytes, Gray* out) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> out->width >> out->height >> maxval;
  // A failed extraction leaves a zero or a wrong maxval, so a malformed header stops here before
  // anything is allocated.
  if (magic != "P5" || maxval != 255 || out->width <= 0 || out->height <= 0) return false;
  // Exactly one whitespace byte precedes the pixels; skipping more could swallow pixels whose
  // value happens to be a space or newline.
  in.get();
  const size_t n = static_cast<size_t>(out->width) * out->height;
  out->pixels.resize(n);
  in.read(reinterpret_cast<char*>(out->pixels.data()), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n;
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Mismatched or empty images score 0, so a minimum-quality check fails instead of reading out of
  // bounds.
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    se += d * d;
  }
  // Identical images would divide by zero; 99 stands in for infinity. For comparison, a difference
  // of 1 in every pixel gives about 48.1 dB.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

}  // namespace taketest
