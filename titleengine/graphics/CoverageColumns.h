// CoverageColumns: the sub-columns of a run of crossings, floor(x) with x
// held to ±1e9 (NaN as −1e9), read from consecutive sub-rows of one chain stored forwards
// (step 1) or backwards (step −1). SSE2 kernel with a scalar twin.
#pragma once

#include <cstdint>

// out[k] = floor(clamp(at[k × step], −1e9, 1e9)) for k below count.
void Coverage_Columns(const double* at, int32_t step, int32_t count, int32_t* out);
void Coverage_ColumnsScalar(const double* at, int32_t step, int32_t count, int32_t* out);

// One sub-column, as the kernels compute it.
[[gnu::always_inline]] inline int32_t Coverage_Column(double x) {
  const double m = 1e9 < x ? 1e9 : x;  // NaN stays and becomes −1e9 below
  const double cx = -1e9 < m ? m : -1e9;
  const int32_t at = static_cast<int32_t>(cx);
  return at - (at > cx);
}
