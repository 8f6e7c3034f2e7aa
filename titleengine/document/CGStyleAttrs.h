// CGStyleAttrs: a style's attribute block, one fixed 3,680-byte record that
// styles compare and copy as a unit: what the thing is, its face or picture,
// sizes and slant, and its seven surfaces. Every gap is a named field kept
// zero, so equal styles are equal byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "titleengine/graphics/ColorBox.h"

#pragma pack(push, 1)
struct CGSurfaceAttrs {
  int32_t Enabled;
  int32_t BaseShapeSurface;
  int32_t StyleType;
  int32_t GraphicsOp;
  int32_t GraphicsOpAmt;
  int32_t DisplayPri;
  double SizeParam;
  double FeatherSize;
  int32_t BevelType;
  int32_t gap0;
  double BevelSize;
  double DirectionDeg;
  double DirectionOffset;
  ALPHA_COLOR_BOX TextureColor;
  uint8_t gap1;
  int32_t ColorMappingMode;
  ALPHA_COLOR_BOX AlphaMask;
  uint8_t gap2;
  int32_t ExcludeAlpha;
  int32_t UseBlackTrim;
  int32_t InvertAlpha;
};

struct CGStyleAttrs {
  int32_t ObjectType;  // 0 text, 1 box, 3 picture, 4 ellipse
  char FontGraphicName[256];
  int32_t FontType;
  double SizeAssigned[2];  // height, width
  double SizeCur[2];       // height, width
  double BaselineUserPivotRotation;
  double ItalicAngle;
  double Boldness;
  int32_t FlashEnable;
  int32_t SmallCapsEnable;
  double SmallCapsSizeScale;
  double Roundness;
  int32_t SubscriptMode;
  int32_t gap0;
  double SubscriptScale;
  double SubscriptOffsetFromDefaultPos;
  CGSurfaceAttrs surface[7];
  int32_t GraphicAlphaMode;
  int32_t GraphicBlackTrimLevel;
  int32_t UnderlineEnable;
  int32_t gap1;
  double UnderlineHeight;
  double UnderlineOffset;
  uint8_t reserved[32];
};
#pragma pack(pop)

static_assert(sizeof(CGSurfaceAttrs) == 464);
static_assert(offsetof(CGSurfaceAttrs, TextureColor) == 72 && offsetof(CGSurfaceAttrs, AlphaMask) == 264);
static_assert(offsetof(CGStyleAttrs, SizeAssigned) == 264 && offsetof(CGStyleAttrs, surface) == 368);
static_assert(sizeof(CGStyleAttrs) == 3680);

// Surface 0 on, then the bases linked (Style_LinkSurfaceChain).
void Style_InitSurfaceChain(CGStyleAttrs* attrs);
// Bases of surfaces 0 and 1 are 0; 2 grows from 1 when 1 is on; 3 and 4 from
// the outermost of 2 and 1 that is on; 5 and 6 keep theirs.
void Style_LinkSurfaceChain(CGStyleAttrs* attrs);
// The target becomes the source but keeps its object type, and unless both
// are text its face or picture name, face type and sizes.
void Style_PasteAttrs(CGStyleAttrs* target, const CGStyleAttrs* source);
