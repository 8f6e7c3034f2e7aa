// Inside the fonts stand-in: the FreeType face a DC's font resolves to, held
// under the face's lock while a callback works on it.
#pragma once

#include <functional>

#include "platform/fonts/Fonts.h"

namespace plvfonts {

// Calls fn(FT_Face, pixels per font unit across, pixels per font unit up)
// under the face's lock; `failure` when the DC has no usable face.
DWORD WithSelectedFace(HDC dc, const std::function<DWORD(void*, double, double)>& fn, DWORD failure);

}  // namespace plvfonts
