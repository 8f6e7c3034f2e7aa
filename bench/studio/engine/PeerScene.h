// What the compositing benchmarks and their OpenGL ES peers share: the
// engine camera's projection and a test picture.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// 45 degrees, 4:3, eye at z = -1.2071, column-major for GL with z flipped
// into GL's clip space.

inline void EngineCamera(float m[16]) {
  float f = 1.0f / std::tan(3.14159265f / 8), near = 0.1f, far = 100;
  std::memset(m, 0, 64);
  m[0] = f / (4.0f / 3.0f);
  m[5] = f;
  m[10] = (far + near) / (far - near);
  m[11] = 1;
  m[14] = -2 * far * near / (far - near) + m[10] * 1.2071f;
  m[15] = 1.2071f;
}

// B, G, R, A bytes: x, y, x ^ y, opaque.
inline std::vector<uint8_t> BenchPicture(int width, int height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * width + x) * 4];
      q[0] = static_cast<uint8_t>(x), q[1] = static_cast<uint8_t>(y), q[2] = static_cast<uint8_t>(x ^ y), q[3] = 255;
    }
  return p;
}
