// plvtool d3d ...: the Direct3D 9 stand-in from the shell.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PathText.h"
#include "platform/d3d9/SceneScript.h"
#include "studio/imaging/PixelFormats.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"

namespace plvtool {
namespace {

// d3d scene SCENE.txt OUT.png: renders a scene script (SceneScript.h) and
// writes the picture.
int D3dScene(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool d3d scene SCENE.txt OUT.png");
  std::vector<uint8_t> bytes;
  if (!d3d9::ReadWholeFile(d3d9::NormalisePath(args[0].c_str()), &bytes)) return Fail("cannot read " + args[0]);
  std::string path = d3d9::NormalisePath(args[0].c_str());
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
  d3d9::SceneResult r = d3d9::RunSceneScript(std::string(bytes.begin(), bytes.end()), base);
  if (!r.ok) return Fail(args[0] + ": " + r.error);
  if (r.width > 0x1FFFFFFF ||
      !WritePngPicture(d3d9::NormalisePath(args[1].c_str()), r.pixels.data(), r.width, r.height,
                       static_cast<int32_t>(r.width * 4), PixelFormat::X8R8G8B8))
    return Fail("cannot write " + args[1]);
  std::printf("%s: %ux%u\n", args[1].c_str(), r.width, r.height);
  return 0;
}

PLV_COMMAND("d3d scene", "SCENE.txt OUT.png", D3dScene);

}  // namespace
}  // namespace plvtool
