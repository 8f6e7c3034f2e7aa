// plvtool d3d ...: the Direct3D 9 stand-in from the shell.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PathText.h"
#include "platform/d3d9/SceneScript.h"
#include "studio/imaging/PixelFormats.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"

namespace plvtool {
namespace {

// d3d scene SCENE.txt OUT.png [--threads N]: renders a scene script
// (SceneScript.h) on N rasteriser threads and writes the picture.
int D3dScene(const Args& all) {
  Args args;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] != "--threads") {
      args.push_back(all[i]);
      continue;
    }
    char* end = nullptr;
    // When the number is missing n stays 0, and the n < 1 test refuses it before the null end is
    // read. For "8x" strtol stops at the x, so the check on *end refuses that too.
    long n = i + 1 < all.size() ? std::strtol(all[i + 1].c_str(), &end, 10) : 0;
    if (n < 1 || n > 64 || *end != '\0') return Fail("--threads takes a number from 1 to 64");
    D3dSetRasterThreads(static_cast<uint32_t>(n));
    // Steps over the number, so the option may stand before, between or after the two file names.
    ++i;
  }
  if (args.size() != 2) return Fail("usage: plvtool d3d scene SCENE.txt OUT.png [--threads N]");
  std::vector<uint8_t> bytes;
  if (!d3d9::ReadWholeFile(d3d9::NormalisePath(args[0].c_str()), &bytes)) return Fail("cannot read " + args[0]);
  std::string path = d3d9::NormalisePath(args[0].c_str());
  size_t slash = path.rfind('/');
  // The script's own directory is passed as the base: "scenes/a.txt" gives "scenes", and a bare
  // "a.txt" gives ".".
  std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
  d3d9::SceneResult r = d3d9::RunSceneScript(std::string(bytes.begin(), bytes.end()), base);
  if (!r.ok) return Fail(args[0] + ": " + r.error);
  // The row stride is a signed 32-bit byte count. 0x1FFFFFFF pixels of 4 bytes make 0x7FFFFFFC,
  // which still fits; one pixel more would not.
  if (r.width > 0x1FFFFFFF ||
      !WritePngPicture(d3d9::NormalisePath(args[1].c_str()), r.pixels.data(), r.width, r.height,
                       static_cast<int32_t>(r.width * 4), PixelFormat::X8R8G8B8))
    return Fail("cannot write " + args[1]);
  std::printf("%s: %ux%u\n", args[1].c_str(), r.width, r.height);
  return 0;
}

PLV_COMMAND("d3d scene", "SCENE.txt OUT.png [--threads N]", D3dScene);

}  // namespace
}  // namespace plvtool
