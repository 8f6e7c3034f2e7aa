// plvtool publish texts: the publishing pages' number texts.
//   publish texts size N | rate N | duration N [--no-seconds] | safe PATH
#include <cstdio>
#include <string>

#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/publishing/SizeTexts.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/HeadlessStudio.h"

namespace plvtool {
namespace {

// Prints how the publishing code words a size, bit rate or duration, or how it cleans a file name.
// The first argument selects the formatter and the second is its input; this one usage string
// serves both the error messages and the command's registration.
constexpr const char* kUsage = "size N | rate N | duration N [--no-seconds] | safe PATH";

int PublishTexts(const Args& args) {
  if (!GetResourcePackModule())
    if (HMODULE language = LoadLibraryW(u"Plovora30en_US.dll")) SetResourceModule(language);
  if (args.size() < 2) return Fail(std::string("publish texts: usage: publish texts ") + kUsage);
  const std::string& kind = args[0];
  // Handled before the number check, since its argument is a path.
  if (kind == "safe" && args.size() == 2) {
    std::u16string path = Utf8ToUtf16(args[1]);
    MakeSafeFileName(&path);
    std::printf("%s\n", Utf16ToUtf8(path).c_str());
    return 0;
  }
  int64_t n = 0;
  if (!ParseI64(args[1], &n)) return Fail("publish texts: not a number: " + args[1]);
  std::u16string a, b;
  if (kind == "size" && args.size() == 2) {
    FormatByteSize(n, &a, &b);
    std::printf("%s\n%s\n", Utf16ToUtf8(a).c_str(), Utf16ToUtf8(b).c_str());
  } else if (kind == "rate" && args.size() == 2) {
    FormatBitRate(n, &a);
    std::printf("%s\n", Utf16ToUtf8(a).c_str());
  } else if (kind == "duration" && (args.size() == 2 || (args.size() == 3 && args[2] == "--no-seconds"))) {
    // Seconds are shown by default: two arguments pass true, and a third, --no-seconds, passes
    // false.
    FormatDuration(n, &a, args.size() == 2);
    std::printf("%s\n", Utf16ToUtf8(a).c_str());
  } else {
    // Also reached by a known kind with surplus arguments, such as "size 5 6".
    return Fail(std::string("publish texts: usage: publish texts ") + kUsage);
  }
  return 0;
}

PLV_COMMAND("publish texts", kUsage, PublishTexts);

}  // namespace
}  // namespace plvtool
