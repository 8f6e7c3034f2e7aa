// Inside the fonts stand-in: the FreeType face a DC's font resolves to, held
// under the face's lock while a callback works on it, and the table of
// Windows face names served by Linux faces.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/fonts/Fonts.h"

namespace plvfonts {

// Calls fn(FT_Face, pixels per font unit across, pixels per font unit up)
// under the face's lock; `failure` when the DC has no usable face.
DWORD WithSelectedFace(HDC dc, const std::function<DWORD(void*, double, double)>& fn, DWORD failure);

// A Windows face name and the Linux family that stands in for it.
struct FaceAlias {
  const char* name;
  const char* target;
};
std::span<const FaceAlias> FaceAliases();

// Drops the remembered name-to-face answers (after faces were added).
void ForgetResolvedFaces();

// A font file held in memory, found by `name` (before the installed faces)
// until removed; fonts made from it stay usable until deleted. Returns its id.
int AddMemoryFace(std::vector<uint8_t> bytes, const std::string& name);
bool RemoveMemoryFace(int id);

}  // namespace plvfonts
