// A small scripted scene drawn through the stand-in, so that a picture can
// be described in a text file, rendered and compared. One command per line,
// words separated by blanks, "#" starts a comment:
//
//   target W H [FORMAT]           back buffer (default 640 480 X8R8G8B8; W, H <= 4096)
//   clear COLOR                   clears to a colour (0xAARRGGBB)
//   texture NAME file PATH        a picture file (PNG, JPEG, BMP) inside the script's folder
//   texture NAME solid W H COLOR  a texture of one colour
//   texture NAME checker W H CELL COLOR1 COLOR2
//   texture NAME gradient W H COLOR1 COLOR2   left to right
//                                 (at most 64 textures, 256 MB together)
//   bind STAGE NAME|none          the texture a stage samples
//   state NAME VALUE              render state: alphablend, srcblend, destblend, blendop,
//                                 alphatest, alpharef, alphafunc, tfactor, cull, shade
//   stage STAGE NAME VALUE        colorop, colorarg0/1/2, alphaop, alphaarg0/1/2, resultarg
//   sampler STAGE NAME VALUE      addressu, addressv, minfilter, magfilter, mipfilter, border
//   quad X0 Y0 X1 Y1 [U0 V0 U1 V1 [COLOR]]   a screen-space quad covering pixels
//                                 [X0, X1) x [Y0, Y1), texture coordinates 0..1 by default
//   tri X0 Y0 X1 Y1 X2 Y2 COLOR0 COLOR1 COLOR2   a Gouraud-shaded screen-space triangle
//
// Values are numbers (decimal, or hexadecimal with 0x) or names taken from
// the Direct3D names without their prefix, in any case: on, off, srcalpha,
// invsrcalpha, one, zero, modulate, selectarg1, texture, diffuse, tfactor,
// current, linear, point, none, clamp, wrap, mirror, greaterequal, ...
//
// A picture path is relative to the script, with "/" or "\\"; absolute
// paths, drives and paths (or links) that lead out of the script's folder are
// refused. A script clears, fills and draws at most 2^28 pixels in all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d3d9 {

struct SceneResult {
  bool ok = false;
  std::string error;  // "line N: ..." when not ok
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // A8R8G8B8, top row first
};

// Renders the script. Picture files are read from inside baseDir, and not
// at all when allowFiles is false. Nothing in the script can make it read
// or write anything else.
SceneResult RunSceneScript(const std::string& text, const std::string& baseDir, bool allowFiles = true);

}  // namespace d3d9
