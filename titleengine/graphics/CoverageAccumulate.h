// CoverageAccumulate: the per-row pass of the coverage scan converter. A row
// of cells holds, per pixel, a cover delta (covered sub-rows entering at that
// pixel) and an area term (the sub-cells the pixel's window misses or gains
// against full cover); the pass sums the covers from the left and writes
// value[mul × cover + area] for every pixel. SSE2 kernel with a scalar twin.
#pragma once

#include <cstdint>

struct CoverageCells {
  int32_t* cover;  // read and cleared
  int32_t* area;
  const int32_t* keepCover = nullptr;  // optional second row of cells, read only
  const int32_t* keepArea = nullptr;
};

// Pixels lo .. hi (cells at the same indexes, zero before lo) into row[c × step];
// indexes are clamped to 0 .. maxIndex.
void Coverage_AccumulateRow(const CoverageCells& cells, int32_t lo, int32_t hi, int32_t mul, int32_t maxIndex,
                            const uint8_t* value, uint8_t* row, int32_t step);
void Coverage_AccumulateRowScalar(const CoverageCells& cells, int32_t lo, int32_t hi, int32_t mul, int32_t maxIndex,
                                  const uint8_t* value, uint8_t* row, int32_t step);
