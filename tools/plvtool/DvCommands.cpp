// plvtool dv isdv FILE: "1" when the file, read through the AVI splitter,
// offers a DV video stream, else "0".
#include <cstdio>

#include "platform/win32/WideChar.h"
#include "studio/engine/DVFile.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

int DvIsDv(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool dv isdv FILE");
  std::printf("%d\n", IsDVFile(Utf8ToUtf16(args[0]).c_str()) ? 1 : 0);
  return 0;
}

}  // namespace

PLV_COMMAND("dv isdv", "FILE", DvIsDv);

}  // namespace plvtool
