/*
 * Records which attribute groups a style change touches, then lays those groups from a source
 * block over a character's own. Set, Reset and SetRange build the flags and the merge reads them
 * through Test. The merge begins with the character's whole style block, so a group that is not
 * selected keeps its present value.
 */
#include "titleengine/document/CGAttrChange.h"

#include <cstring>

#include "titleengine/document/TitleStyle.h"
#include "titleengine/graphics/CGChar.h"

void CGObjAttrMasks::Clear() { std::memset(flags, 0, sizeof flags); }

void CGObjAttrMasks::SetRange(int32_t first, int32_t last, int32_t value) {
  for (int32_t i = first; i <= last; ++i)
    if (i >= 0 && i < 56) flags[i] = value;
}

void CGObjAttrMasks::Set(int32_t code) {
  if (code == 55) {
    SetRange(0, 51, 1);
  } else if (code == 53) {
    SetRange(0, 51, 1);
    // Code 53 is 55 without groups 46 and 51, and it switches these two off even if they were on
    // before.
    flags[51] = flags[46] = 0;
  } else if (code == 54) {
    flags[3] = flags[2] = 1;
  } else if (code >= 0 && code < 56) {
    flags[code] = 1;
  }
}

void CGObjAttrMasks::Reset(int32_t code) {
  if (code == 55) SetRange(0, 51, 0);
  else if (code == 54) flags[3] = flags[2] = 0;
  else if (code != 53 && code >= 0 && code < 56) flags[code] = 0;
}

bool Char_MergeMaskedAttrs(const CGChar* c, const CGStyleAttrs& src, const CGObjAttrMasks& m, CGStyleAttrs* out) {
  const auto* style = c ? static_cast<const TitleStyle*>(c->style) : nullptr;
  // Without a character or a style the merge starts from a zeroed block.
  if (style) *out = style->attrs;
  else std::memset(out, 0, sizeof *out);
  if (m.Test(1)) {
    std::memset(out->FontGraphicName, 0, sizeof out->FontGraphicName);
    std::memcpy(out->FontGraphicName, src.FontGraphicName, sizeof src.FontGraphicName);
  }
  if (m.Test(2)) {
    const double ratio = src.SizeAssigned[0] != 0 ? out->SizeAssigned[0] / src.SizeAssigned[0] : 1;
    out->SizeAssigned[0] = src.SizeAssigned[0];
    out->SizeCur[0] = src.SizeCur[0];
    out->SizeAssigned[1] *= ratio;
    out->SizeCur[1] *= ratio;
  }
  // Stays after group 2, which writes the same two fields: with both selected, the source's own
  // values win.
  if (m.Test(3)) out->SizeAssigned[1] = src.SizeAssigned[1], out->SizeCur[1] = src.SizeCur[1];
  // One column per surface. Surface 0 has no size group, hence the -1; surface 1 uses 9 to 12,
  // surface 2 uses 15 to 18.
  constexpr int kEnabled[5] = {5, 9, 15, 21, 27}, kSize[5] = {-1, 10, 16, 22, 28}, kColour[5] = {4, 11, 17, 23, 29},
                kAlpha[5] = {6, 12, 18, 24, 30};
  for (int s = 0; s < 5; ++s) {
    CGSurfaceAttrs& o = out->surface[s];
    const CGSurfaceAttrs& i = src.surface[s];
    if (m.Test(kEnabled[s])) o.Enabled = i.Enabled;
    if (kSize[s] >= 0 && m.Test(kSize[s])) o.SizeParam = i.SizeParam;
    if (m.Test(kColour[s])) o.TextureColor = i.TextureColor, o.ColorMappingMode = i.ColorMappingMode;
    if (m.Test(kAlpha[s])) o.AlphaMask = i.AlphaMask;
  }
  if (m.Test(39)) out->UnderlineEnable = src.UnderlineEnable;
  if (m.Test(40) || m.Test(44)) out->ItalicAngle = src.ItalicAngle;
  if (m.Test(43)) out->BaselineUserPivotRotation = src.BaselineUserPivotRotation;
  if (m.Test(47)) out->Boldness = src.Boldness;
  return false;
}
