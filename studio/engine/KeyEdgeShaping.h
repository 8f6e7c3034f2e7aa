// Shaping of a keyed frame's alpha edge: erosion (choke), a square mean
// (soften) and a contrast about a pivot, on float planes with a 4-element
// margin. Lifecycle: Begin for the frame size, the keyed rows written into
// Row(y), then Finish into the texture; the planes are kept for the next
// frame of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct KeyEdgeShape {
  float choke = 0, soften = 0, contrast = 0, pivot = 0;
  // Amounts limited to 0..1 (NaN as 0).
  KeyEdgeShape Limited() const;
  bool Any() const { return choke != 0 || soften != 0 || contrast != 0; }
};

class KeyEdgeShaper {
 public:
  static constexpr int32_t kMargin = 4;

  // False when the planes cannot be had.
  bool Begin(uint32_t width, uint32_t height);
  // The pixel plane's row y (width 32-bit pixels).
  uint8_t* Row(uint32_t y) { return reinterpret_cast<uint8_t*>(&pixels_[static_cast<size_t>(y) * width_]); }
  // Shapes the alpha and writes every row into dst (pitch bytes apart).
  void Finish(const KeyEdgeShape& shape, uint8_t* dst, int32_t pitch);
  // Drops the planes.
  void Release();

 private:
  float* Plane(int k) { return planes_[k].data() + static_cast<size_t>(kMargin) * stride_ + kMargin; }
  void ReplicateMargin(int k);
  // The filter at radius trunc(4 x amount) and, for a fraction, at the next
  // radius, mixed by the fraction; from plane `cur` into another. Returns
  // the plane that holds the result.
  int Pass(int cur, float amount, bool erode);

  uint32_t width_ = 0, height_ = 0;
  int32_t stride_ = 0;
  std::vector<uint32_t> pixels_;
  std::vector<float> planes_[3];
};
