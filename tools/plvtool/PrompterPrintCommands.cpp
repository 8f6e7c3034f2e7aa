// plvtool prompter print: the script printed through the teleprompter's
// print command with the default printer's page setup given here and the
// print dialog answered "print to file".
//   prompter print SCRIPT OUT.pdf [--paper letter|a4] [--landscape] [--dpi N] [--font FACE:HEIGHT[:FLAGS]]
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ui/DialogService.h"
#include "platform/ui/Printing.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptLoad.h"
#include "studio/prompter/ScriptPrinting.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PrompterStage.h"

namespace plvtool {
namespace {

using namespace Quelbrook;
using namespace prompter;

// Runs one print job with no user present: arguments become a printer setup and a Script, the
// Script is loaded into a teleprompter that is given no window here, and PrintScript is then
// called with its dialog answers queued beforehand. What the job draws comes back through an
// observer as text lines, so the layout can be compared without opening the PDF. The printer, the
// dialog answer and the observer must all be in place before PrintScript runs.
constexpr const char* kUsage =
    "SCRIPT OUT.pdf [--paper letter|a4] [--landscape] [--dpi N] [--font FACE:HEIGHT[:FLAGS]]";

// Turns print callbacks into output lines. It keeps the last page number reported, which later
// decides the exit status.
class PrintLines : public ScriptPrintObserver {
 public:
  void OnLayout(const ScriptPrintLayout&) override {}
  void OnPage(int32_t page) override {
    std::printf("page %d\n", page);
    pages = page;
  }
  void OnRun(int32_t page, int32_t x, int32_t y, int32_t width, std::u16string_view text) override {
    std::printf("run %d %d %d %d \"%s\"\n", page, x, y, width, Escape(text).c_str());
  }
  int32_t pages = 0;
};

int PrompterPrint(const Args& args) {
  const std::string usage = std::string("prompter print: usage: prompter print ") + kUsage;
  std::vector<std::string> paths;
  std::string font;
  plvui::PrinterDefaults printer;
  printer.paper = DMPAPER_LETTER;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that takes a value matches only when another argument follows. A trailing "--dpi"
    // therefore falls through to the dash test below and gives the usage message instead of
    // reading past the end.
    if (a == "--paper" && i + 1 < args.size()) {
      const std::string& p = args[++i];
      if (p == "letter") printer.paper = DMPAPER_LETTER;
      else if (p == "a4") printer.paper = DMPAPER_A4;
      else return Fail("prompter print: bad --paper " + p);
    } else if (a == "--landscape") {
      printer.landscape = true;
    } else if (a == "--dpi" && i + 1 < args.size()) {
      int64_t dpi = 0;
      // The range check comes before the narrowing to int, so the cast cannot lose anything.
      if (!ParseInt(args[++i], &dpi) || dpi < 72 || dpi > 2400) return Fail("prompter print: bad --dpi");
      printer.dpi = static_cast<int>(dpi);
    } else if (a == "--font" && i + 1 < args.size()) {
      font = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Fail(usage);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) return Fail(usage);
  Script script;
  std::string error;
  if (!ReadScript(paths[0], &script, &error)) return Fail("prompter print: " + error);
  // Applied after ReadScript so that the option replaces the face, height and flags a show file
  // brought with it.
  if (!font.empty() && !ParseFont(font, &script)) return Fail("prompter print: bad --font " + font);
  // The last argument 0 keeps a platform already set in the environment. Qt picks its platform
  // when the application starts, so this has to come before InitUiApplication.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  InitUiApplication();
  CD3DTeleprompter prompter;
  // A speed outside 1 to 20 is not stored, and the process keeps the one it has.
  if (script.speed >= 1 && script.speed <= 20) StoreTeleprompterSpeed(static_cast<uint32_t>(script.speed));
  SetTeleprompterText(prompter, &script.text, script.height, script.face, script.flags);
  plvui::SetDefaultPrinter(printer);
  plvui::ScriptedDialogService dialogs;
  std::error_code ec;
  const std::filesystem::path out = std::filesystem::absolute(paths[1], ec);
  // If the absolute path cannot be worked out, the path is used as typed.
  dialogs.AnswerPrintToFile(Utf8ToUtf16(ec ? paths[1] : out.string()));
  PrintLines lines;
  SetScriptPrintObserver(&lines);
  prompter.PrintScript(false, u"Script", u"Plovora");
  // The observer is a pointer to a local, so it is taken back before this function returns.
  SetScriptPrintObserver(nullptr);
  for (const auto& q : dialogs.Asked())
    if (q.kind == plvui::ScriptedDialogService::Kind::MessageBox)
      std::printf("message \"%s\"\n", Escape(q.text).c_str());
  std::printf("pages %d\n", lines.pages);
  return lines.pages > 0 ? 0 : 1;
}

PLV_COMMAND("prompter print", kUsage, PrompterPrint);

}  // namespace
}  // namespace plvtool
