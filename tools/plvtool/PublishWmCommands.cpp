// plvtool publish wm-header: the Windows Media writer's header step on a
// written file, and script commands added as the writer adds caption events.
//   publish wm-header FILE.wmv --settings FILE [--script 'FRAME|COMMAND|CONTENT[|FRAMESTRING]']...
// The settings' "FrameRate%i" (default 30) gives the frame period; prints
// "markers N scripts N" as the header then holds them and "result 0x%08X".
#include <cstdio>
#include <string>
#include <vector>

#include "platform/media/AsfHeaderEditor.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/AsfFormatWriter.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"

namespace plvtool {
namespace {

// Empty fields are kept, also at the end: "5|URL|" gives three parts, the last one empty. Even an
// empty text gives one part.
std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    parts.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return parts;
    start = bar + 1;
  }
}

std::u16string Cut(const std::string& text) { return CutScriptText(Utf8ToUtf16(text)); }

int PublishWmHeader(const Args& args) {
  const char* usage = "usage: plvtool publish wm-header FILE.wmv --settings FILE [--script 'FRAME|COMMAND|CONTENT[|FRAMESTRING]']...";
  if (args.empty()) return Fail(usage);
  const std::string file = args[0];
  std::string settingsFile;
  std::vector<std::vector<std::string>> scripts;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--settings" && i + 1 < args.size()) {
      settingsFile = args[++i];
    } else if (args[i] == "--script" && i + 1 < args.size()) {
      std::vector<std::string> parts = SplitBars(args[++i]);
      int64_t frame = -1;
      // Frames are checked before any file is opened, so a bad script leaves the movie untouched.
      // The upper limit also keeps frame times period, at most about 1.1e16, well inside 64 bits.
      if ((parts.size() != 3 && parts.size() != 4) || !ParseI64(parts[0], &frame) || frame < 0 || frame > (1 << 30))
        return Fail("publish wm-header: --script takes FRAME|COMMAND|CONTENT[|FRAMESTRING]");
      scripts.push_back(std::move(parts));
    } else {
      return Fail(usage);
    }
  }
  if (settingsFile.empty()) return Fail(usage);
  IQBPropertySet* settings = nullptr;
  if (FAILED(CreatePropertySet(&settings)) || !settings) return Fail("out of memory");
  HRESULT hr = LoadPropertySetFileA(settingsFile.c_str(), settings, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN);
  if (FAILED(hr)) {
    settings->Release();
    return Fail("publish wm-header: cannot read " + settingsFile + ": " + Hex(hr));
  }
  int32_t rate = 30;
  pgetf(settings, "FrameRate%i", &rate);
  // The period is in units of 100 ns and is rounded down: rate 30 gives 333333, which puts frame
  // 90 at 29999970. A rate of zero or less falls back to 30 and so avoids a division by zero.
  const int64_t period = 10000000 / (rate > 0 ? rate : 30);
  const std::u16string target = Utf8ToUtf16(file);
  // This step finishes before the editor opens the same file, so the scripts are added to the
  // header it has written.
  hr = WriteAsfHeaderAndMarkers(settings, target);
  settings->Release();
  if (SUCCEEDED(hr) && !scripts.empty()) {
    AsfHeaderEditor editor;
    hr = editor.Open(target);
    for (const std::vector<std::string>& s : scripts) {
      // Stops at a failed Open as well as at a failed AddScript. Flush is then skipped, and hr
      // keeps the first error.
      if (FAILED(hr)) break;
      int64_t frame = 0;
      // The result needs no test here, because the same text was parsed when the arguments were
      // read.
      ParseI64(s[0], &frame);
      // The fields are first joined into a sample and then parsed back into a command, so type and
      // text come from the sample form and not straight from the arguments.
      const std::u16string sample = AsfScriptSample(Cut(s[1]), Cut(s[2]), s.size() == 4 ? Cut(s[3]) : u"");
      const AsfScriptCommand c = AsfScriptCommandFromSample(sample, frame * period);
      hr = editor.AddScript(c.type, c.command, c.time);
    }
    if (SUCCEEDED(hr)) hr = editor.Flush();
  }
  // A second editor opens the file anew, so the counts reflect what the file holds and not what
  // the first editor has in memory.
  AsfHeaderEditor check;
  if (SUCCEEDED(hr) && SUCCEEDED(check.Open(target)))
    std::printf("markers %zu scripts %zu\n", check.Markers().size(), check.Scripts().size());
  std::printf("result 0x%08X\n", static_cast<uint32_t>(hr));
  return hr == 0 ? 0 : 1;
}

}  // namespace

PLV_COMMAND("publish wm-header", "FILE.wmv --settings FILE [--script 'FRAME|COMMAND|CONTENT[|FRAMESTRING]']...",
            PublishWmHeader);

}  // namespace plvtool
