// CoverageColumns: the sub-columns of a run of crossings, floor(x) with x
// held to ±1e9 (NaN as −1e9), read from consecutive sub-rows of one chain stored forwards
// (step 1) or backwards (step −1), and the order check of the runs of
// several chains. SSE2 kernels with scalar twins.
#pragma once

#include <cstdint>

// out[k] = floor(clamp(at[k × step], −1e9, 1e9)) for k below count.
void Coverage_Columns(const double* at, int32_t step, int32_t count, int32_t* out);
void Coverage_ColumnsScalar(const double* at, int32_t step, int32_t count, int32_t* out);

// True when the runs of n chains, `stride` columns apart, keep their order
// on each of their first `rows` columns: run i − 1 never right of run i.
bool Coverage_ColumnsOrdered(const int32_t* columns, int32_t stride, int32_t n, int32_t rows);
bool Coverage_ColumnsOrderedScalar(const int32_t* columns, int32_t stride, int32_t n, int32_t rows);

// One sub-column, as the kernels compute it.
[[gnu::always_inline]] inline int32_t Coverage_Column(double x) {
  const double m = 1e9 < x ? 1e9 : x;  // NaN stays and becomes −1e9 below
  const double cx = -1e9 < m ? m : -1e9;
  const int32_t at = static_cast<int32_t>(cx);
  return at - (at > cx);
}
