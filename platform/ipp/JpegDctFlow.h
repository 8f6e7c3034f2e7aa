// The 8-point flow graph of the AAN factorisation of the forward DCT, written
// once over a value type with +, - and * so that the plain
// (float) and vector (four floats) kernels perform the same operations in the
// same order and give identical results. Outputs carry the AAN scale
// factors; the callers fold them into their scaling tables.
#pragma once

namespace ippjpeg {

// d[0..7] are the samples of one line in place of their scaled coefficients.
template <typename V>
inline void ForwardFlow(V* d) {
  const V c707(0.707106781f), c382(0.382683433f), c541(0.541196100f), c1306(1.306562965f);
  V t0 = d[0] + d[7], t7 = d[0] - d[7];
  V t1 = d[1] + d[6], t6 = d[1] - d[6];
  V t2 = d[2] + d[5], t5 = d[2] - d[5];
  V t3 = d[3] + d[4], t4 = d[3] - d[4];
  // Even part.
  V t10 = t0 + t3, t13 = t0 - t3, t11 = t1 + t2, t12 = t1 - t2;
  d[0] = t10 + t11;
  d[4] = t10 - t11;
  V z1 = (t12 + t13) * c707;
  d[2] = t13 + z1;
  d[6] = t13 - z1;
  // Odd part.
  t10 = t4 + t5;
  t11 = t5 + t6;
  t12 = t6 + t7;
  V z5 = (t10 - t12) * c382;
  V z2 = c541 * t10 + z5;
  V z4 = c1306 * t12 + z5;
  V z3 = t11 * c707;
  V z11 = t7 + z3, z13 = t7 - z3;
  d[5] = z13 + z2;
  d[3] = z13 - z2;
  d[1] = z11 + z4;
  d[7] = z11 - z4;
}

}  // namespace ippjpeg
