// plvtool ui clip get|set: the desktop's clipboard as the program sees it,
// from a process of its own.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/UiApplication.h"
#include "platform/ui/UserMessaging.h"
#include "platform/win32/Clipboard.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PrompterStage.h"

namespace plvtool {
namespace {

// Reads or replaces the Unicode text on the clipboard, one operation to a process. Both commands
// start the window layer first, then open the clipboard, move the text through a locked global
// memory block and close the clipboard again. Setting can go on pumping messages for a given time,
// since the text is served from this process.
int UiClipGet(const Args& args) {
  if (!args.empty()) return Fail("usage: plvtool ui clip get");
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  std::u16string text;
  bool found = false;
  if (OpenClipboard(nullptr)) {
    if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) {
      if (const auto* p = static_cast<const char16_t*>(GlobalLock(block))) {
        // The scan stops at the terminator or at the block's end, whichever is first: an 8-byte
        // block holding "ab" and a zero has 4 units and yields 2.
        const size_t units = GlobalSize(block) / 2;
        size_t n = 0;
        while (n < units && p[n]) ++n;
        text.assign(p, n);
        found = true;
        // Unlocked but not freed, as the clipboard owns the block.
        GlobalUnlock(block);
      }
    }
    CloseClipboard();
  }
  if (found) std::printf("clip \"%s\"\n", prompter::Escape(text).c_str());
  else std::printf("clip none\n");
  // A clipboard that cannot be opened also prints "clip none" and returns 0.
  return 0;
}

int UiClipSet(const Args& args) {
  const char* usage = "usage: plvtool ui clip set TEXT [--hold SECONDS]";
  if (args.empty()) return Fail(usage);
  double hold = 0;
  if (args.size() == 3 && args[1] == "--hold") {
    if (!prompter::ParseNumber(args[2], &hold) || hold < 0 || hold > 3600) return Fail(usage);
  } else if (args.size() != 1) {
    return Fail(usage);
  }
  if (!InitUiApplication()) return Fail("the window layer could not start Qt");
  std::u16string text = Utf8ToUtf16(args[0]);
  // The terminator is part of the stored size: "ab" takes 3 units, 6 bytes.
  text.push_back(u'\0');
  if (!OpenClipboard(nullptr)) return Fail("ui clip set: the clipboard is busy");
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() * 2);
  if (block) {
    if (void* p = GlobalLock(block)) {
      std::memcpy(p, text.data(), text.size() * 2);
      GlobalUnlock(block);
    }
    // On success the block belongs to the clipboard, so it is freed here only on failure.
    if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
  }
  CloseClipboard();
  std::printf("clip set\n");
  std::fflush(stdout);
  // The desktop asks the holder for the text: answer while holding.
  const int64_t until = GetClock().Now() + static_cast<int64_t>(hold * 1e7);
  // The body runs once even with no hold. The clock counts 100 ns units, so --hold 2 waits
  // 20,000,000 of them.
  do {
    prompter::Pump();
    Sleep(5);
  } while (GetClock().Now() < until);
  return 0;
}

PLV_COMMAND("ui clip get", "", UiClipGet);
PLV_COMMAND("ui clip set", "TEXT [--hold SECONDS]", UiClipSet);

}  // namespace
}  // namespace plvtool
