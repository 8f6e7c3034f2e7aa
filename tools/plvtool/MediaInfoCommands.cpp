// plvtool mediainfo FILE: the file browser's description of a file: the
// media facts read from it, then the texts the browser shows.
#include <cstdio>
#include <string>

#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/app/MediaFileInfo.h"
#include "studio/app/ShellItemInfo.h"
#include "studio/imaging/ImageModules.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// An empty text prints no line at all, so callers need not test for it.
void PrintText(const char* label, const std::u16string& text) {
  if (!text.empty()) std::printf("%s: %s\n", label, Utf16ToUtf8(text).c_str());
}

int MediaInfo(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool mediainfo FILE");
  RegisterImagingStatics();
  const std::u16string path = Utf8ToUtf16(args[0]);
  ShellItemInfo item;
  item.path = path;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it must be ruled
  // out before that bit is tested.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) item.attributes = SFGAO_FOLDER;
  item.LoadFileInfo(false);
  if (item.size < 0) return Fail("cannot read " + args[0]);
  MediaFileInfo facts;
  // A failure here is held back until the end: the lines that can be filled are still printed, and
  // only then does the command report hr and return 1.
  const HRESULT hr = facts.Read(path.c_str());
  std::printf("type: %d\n", facts.fileType);
  // A negative duration means there is none to show, while 0 is printed as 0.000.
  if (facts.videoDuration >= 0) std::printf("video-duration: %.3f\n", facts.videoDuration);
  if (facts.audioDuration >= 0) std::printf("audio-duration: %.3f\n", facts.audioDuration);
  if (facts.width && facts.height) std::printf("picture: %d x %d\n", facts.width, facts.height);
  item.BuildInfoText();
  PrintText("kind", item.kind);
  std::u16string details = item.details;
  // Prints one "details" line for each line of the text: "a\nb" gives two. A newline at the end
  // adds nothing, because start then equals the size, and blank lines are dropped by PrintText.
  for (size_t start = 0; start < details.size();) {
    size_t end = details.find(u'\n', start);
    if (end == std::u16string::npos) end = details.size();
    PrintText("details", details.substr(start, end - start));
    start = end + 1;
  }
  PrintText("metadata", item.metadata);
  PrintText("size", item.sizeText);
  PrintText("date", item.dateText);
  if (FAILED(hr)) return Fail("cannot read the media facts of " + args[0] + ": " + Hex(hr));
  return 0;
}

PLV_COMMAND("mediainfo", "FILE", MediaInfo);

}  // namespace
}  // namespace plvtool
