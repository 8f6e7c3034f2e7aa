// What the second keyer does to a key map: cleaning it of foreground objects
// (every cleared pixel refilled from the backdrop around it) and halving it
// towards the quarter-resolution reference. Both work on 4-byte B, G, R, A
// pixels, top-down, in place or into a caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct KeyMapCleaning {
  // p0: brightness threshold, p1: minimum chroma, p2: angle tolerance,
  // p3: length tolerance, p4: local brightness, p5: global brightness,
  // p6: erosion radius.
  float p[7] = {0.4f, 0.32f, 0.2f, 0.2f, 0.2f, 0.5f, 4.0f};
};

// Cleans a width x height map with rows of `stride` bytes. False when the
// work tables cannot be had (the map is then unchanged).
bool CleanKeyMap(uint8_t* pixels, uint32_t width, uint32_t height, int32_t stride, const KeyMapCleaning& params);

// Halves a w x h picture into ((w + 1) / 2) x ((h + 1) / 2) pixels with the
// keyer's integer weights (rows of `out` are (w + 1) / 2 x 4 bytes, packed).
void HalveKeyMap(const uint8_t* src, uint32_t width, uint32_t height, int32_t stride, std::vector<uint8_t>* out);
