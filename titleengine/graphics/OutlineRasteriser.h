// FER3: the stand-alone outline rasteriser. A glyph outline is read into
// closed polygons (y down, the outline's own units as tenths of a pixel),
// optionally mapped onto a quad, converted into sorted crossings on sub-rows
// relative to the raster adjust, and rendered as an anti-aliased mask with
// 10 × 10 samples per pixel into one byte of each 4-byte output pixel.
// FER3_Init once; per glyph outline -> (map) -> convert -> render;
// FER3_Shutdown at the end. Module state, one caller thread at a time.
// Results beyond kRasterMaxPixels on a side become a blank 5 × 5 result.
#pragma once

#include <cstdint>

#include "platform/fonts/GlyphOutline.h"
#include "titleengine/graphics/OutlinePoints.h"

double Fixed_ToDouble(FIXED f);
float Fixed_ToFloat(FIXED f);

int FER3_Init();
void FER3_Shutdown();
void FER3_Reset();
// GetGlyphOutlineA (GGO_NATIVE, identity) of the character into polygons.
void FER3_GlyphOutlineToPolygons(HDC dc, UINT character);
// The same from a GGO_NATIVE buffer.
void FER3_OutlineFromNative(const uint8_t* data, size_t size);
void FER3_AppendBaselinePoints();
// Maps n points (x / width, y / height) onto the quad, times scale; a whole
// mapped y moves 0.0001 up. Hands out points n − 3 and n − 2.
void FER3_MapPointsToQuad(OutlinePoint* points, int32_t n, double width, double height, double scale,
                          const double quadX[4], const double quadY[4], double* leftX, double* leftY, double* midX,
                          double* midY);
// Returns the sub-row count + 10.
int32_t PolyPointToFerPoints(OutlinePoint* points, int32_t n, double offsetX, double offsetY, double anchorX,
                             double anchorY);
int32_t FER3_ConvertOutline();
// Rows 0 .. min(rows, result height) − 1, `stride` bytes apart.
void FER3_Render(uint8_t* output, int32_t stride, int32_t rows);

// The stored outline: its points (the three baseline points sit behind the
// counted ones in FER3_Outline().refs) and bounds.
OutlinePoints& FER3_Outline();
double FER3_RasterAdjustX();
double FER3_RasterAdjustY();
int32_t FER3ResultBufferWidth();
int32_t FER3ResultBufferHeight();
void FER3_SetAnchor(double x, double y);
void FER3_GetAnchor(double* x, double* y);
// Percent, gamma and coverage-to-value tables (101, 256, 101 entries).
const uint8_t* FER3_PercentTable();
const uint8_t* FER3_GammaTable();
const uint8_t* FER3_CoverageTable();

struct FER3GouraudSpan {
  int32_t r, rStep, g, gStep, b, bStep;
  int32_t depth, depthStep;
  uint32_t* colour;
  int32_t* depthOut;
  int32_t count;
};
void FER3_FillGouraudSpan(FER3GouraudSpan* span);
int32_t FER3_ToFixed16(double x);
