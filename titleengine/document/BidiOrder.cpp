#include "titleengine/document/BidiOrder.h"

#include <algorithm>

BidiClass Bidi_ClassOf(uint16_t c) {
  if (c == 0x0020) return kBidiWS;
  if (c >= '0' && c <= '9') return kBidiEN;
  if ((c >= 0x0660 && c <= 0x066E) || (c >= 0x06F0 && c <= 0x06F9)) return kBidiAN;
  if ((c >= 0x0600 && c <= 0x06FF) || (c >= 0xFB56 && c <= 0xFEFC)) return kBidiAL;
  if ((c >= 0x05B0 && c <= 0x05FF) || (c >= 0xFB20 && c <= 0xFB4F)) return kBidiR;
  if (c == '$' || c == '%' || (c >= 0x00A2 && c <= 0x00A5) || c == 0x00B0 || c == 0x0E3F || c == 0x20A3 ||
      c == 0x20A4 || c == 0x20A7 || (c >= 0x20AA && c <= 0x20AC))
    return kBidiET;
  if (c >= 0x0021 && c <= 0x0028) return kBidiON;
  return kBidiL;
}

int Bidi_Levels(const uint8_t* classes, size_t n, uint8_t* levels) {
  // P2-P3: the first strong class decides.
  int paragraph = 0;
  for (size_t i = 0; i < n; ++i) {
    if (classes[i] == kBidiL) break;
    if (classes[i] == kBidiR || classes[i] == kBidiAL) {
      paragraph = 1;
      break;
    }
  }
  const uint8_t sos = paragraph ? kBidiR : kBidiL;
  uint8_t* t = levels;  // the classes are resolved in place of the levels first
  std::copy(classes, classes + n, t);
  // W2 and W3: European digits after Arabic letters are Arabic digits; AL is R.
  uint8_t strong = sos;
  for (size_t i = 0; i < n; ++i) {
    if (t[i] == kBidiL || t[i] == kBidiR || t[i] == kBidiAL) strong = t[i];
    if (t[i] == kBidiEN && strong == kBidiAL) t[i] = kBidiAN;
  }
  for (size_t i = 0; i < n; ++i)
    if (t[i] == kBidiAL) t[i] = kBidiR;
  // W5: terminators next to European digits join them; W6: the rest are neutral.
  for (size_t i = 0; i < n;) {
    if (t[i] != kBidiET) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && t[end] == kBidiET) ++end;
    const bool digits = (i > 0 && t[i - 1] == kBidiEN) || (end < n && t[end] == kBidiEN);
    for (size_t k = i; k < end; ++k) t[k] = digits ? kBidiEN : kBidiON;
    i = end;
  }
  // W7: European digits after L (or an L start) are L.
  strong = sos;
  for (size_t i = 0; i < n; ++i) {
    if (t[i] == kBidiL || t[i] == kBidiR) strong = t[i];
    else if (t[i] == kBidiEN && strong == kBidiL) t[i] = kBidiL;
  }
  // N1-N2: neutral runs take the direction around them (digits count as R),
  // else the paragraph's.
  auto direction = [](uint8_t c) -> int { return c == kBidiL ? 0 : 1; };
  for (size_t i = 0; i < n;) {
    if (t[i] != kBidiON && t[i] != kBidiWS) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && (t[end] == kBidiON || t[end] == kBidiWS)) ++end;
    const int before = i == 0 ? paragraph : direction(t[i - 1]);
    const int after = end == n ? paragraph : direction(t[end]);
    const uint8_t resolved = before == after ? (before ? kBidiR : kBidiL) : (paragraph ? kBidiR : kBidiL);
    for (size_t k = i; k < end; ++k) t[k] = resolved;
    i = end;
  }
  // I1-I2.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = t[i];
    if (paragraph == 0) levels[i] = static_cast<uint8_t>(c == kBidiR ? 1 : (c == kBidiAN || c == kBidiEN) ? 2 : 0);
    else levels[i] = static_cast<uint8_t>(c == kBidiL || c == kBidiEN || c == kBidiAN ? 2 : 1);
  }
  // L1: whitespace at the end of the line goes back to the paragraph level.
  for (size_t i = n; i > 0 && classes[i - 1] == kBidiWS; --i) levels[i - 1] = static_cast<uint8_t>(paragraph);
  return paragraph;
}

void Bidi_Order(const uint8_t* levels, size_t n, int32_t* order) {
  uint8_t highest = 0, lowestOdd = 255;
  for (size_t i = 0; i < n; ++i) {
    order[i] = static_cast<int32_t>(i);
    highest = std::max(highest, levels[i]);
    if (levels[i] & 1) lowestOdd = std::min(lowestOdd, levels[i]);
  }
  // L2: from the highest level down to the lowest odd one, reverse every run
  // at that level or above.
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (size_t i = 0; i < n;) {
      if (levels[order[i]] < level) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < n && levels[order[end]] >= level) ++end;
      std::reverse(order + i, order + end);
      i = end;
    }
  }
}
