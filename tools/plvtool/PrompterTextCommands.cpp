// plvtool prompter html|timings: the script text an HTML fragment gives, and
// the line timings the show stores with itself ("TPSCRIPTOFFSET").
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/InputFile.h"
#include "platform/win32/WideChar.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySet.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/ScriptHtml.h"
#include "studio/prompter/ScriptLoad.h"
#include "tools/plvtool/PrompterStage.h"

namespace plvtool {
namespace {

using namespace Quelbrook;
using namespace prompter;

// UTF-16 after a byte-order mark (either order), else UTF-8.
std::u16string DecodeHtml(const std::string& bytes) {
  // The cast matters where char is signed: 0xFF would read as -1, fail the mark tests below and
  // spread its sign bits when shifted.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF))) {
    const bool little = b(0) == 0xFF;
    std::u16string out;
    // Starts past the two mark bytes and takes whole pairs, so an odd last byte is dropped.
    // Little-endian 41 00 and big-endian 00 41 both give 0x0041.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      out.push_back(static_cast<char16_t>(little ? b(i) | (b(i + 1) << 8) : (b(i) << 8) | b(i + 1)));
    return out;
  }
  // The three-byte UTF-8 mark is skipped so that it does not become a character of the text.
  size_t from = bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF ? 3 : 0;
  return Utf8ToUtf16(std::string_view(bytes).substr(from));
}

int PrompterHtml(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool prompter html FILE");
  std::string bytes, error;
  if (!plv::win32::ReadInputFile(args[0], kMaxScriptFileBytes, &bytes, &error)) return Fail("prompter html: " + error);
  const std::u16string html = DecodeHtml(bytes);
  std::u16string text;
  HtmlToText(html.data(), static_cast<int32_t>(html.size()), &text);
  // The length counts UTF-16 units before escaping: a line feed prints as two characters but
  // counts as one.
  std::printf("text \"%s\"\nlength %zu\n", Escape(text).c_str(), text.size());
  return 0;
}

int PrompterTimings(const Args& args) {
  const char* usage = "usage: plvtool prompter timings SCRIPT [--speed N] [--font FACE:HEIGHT[:FLAGS]]";
  std::string path, font;
  // -1 means no --speed was given; the script's own speed is then used.
  int64_t speed = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--font" && i + 1 < args.size()) font = args[++i];
    else if (args[i] == "--speed" && i + 1 < args.size()) {
      if (!ParseInt(args[++i], &speed) || speed < 1 || speed > 20) return Fail("prompter timings: bad --speed");
    } else if (path.empty()) path = args[i];
    else return Fail(usage);
  }
  if (path.empty()) return Fail(usage);
  Script script;
  std::string error;
  if (!ReadScript(path, &script, &error)) return Fail("prompter timings: " + error);
  // Parsed after the script is read, so the option is applied over the font the script file gave.
  if (!font.empty() && !ParseFont(font, &script)) return Fail("prompter timings: bad --font " + font);
  CD3DTeleprompter prompter;
  // After the construction, which starts the process at speed 10.
  if (speed < 0) speed = script.speed >= 1 && script.speed <= 20 ? script.speed : 10;
  // The speed is within 1 to 20 by now: the option was checked while parsing, and a script speed
  // outside that range, say 25, has become 10.
  StoreTeleprompterSpeed(static_cast<uint32_t>(speed));
  SetTeleprompterText(prompter, &script.text, script.height, script.face, script.flags);
  // The export below needs a laid-out script, so a missing font ends the command here.
  if (!prompter.ScriptFont()) return Fail("prompter timings: no font for the script");
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != 0 || !set) return Fail("prompter timings: no property set");
  set->AddRef();
  // Fills the set with four parallel properties; entry i of each describes the same line.
  prompter.ExportLineTimings(set);
  const QBAtom textLine = AtomFromName("TEXTLINE"), charIndex = AtomFromName("CHARINDEX");
  const QBAtom charOffset = AtomFromName("CHAROFFSET"), timeOffset = AtomFromName("TIMEOFFSET");
  uint32_t count = 0, size = sizeof(count);
  if (set->GetProp(nullptr, 0, charIndex, &count, &size) != 0) count = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Declared inside the loop so that a failed read shows zeros, not the previous line's values.
    int32_t type = 0, index = 0;
    float offset = 0, time = 0;
    // The size goes in as the buffer's capacity and may come back changed, so it is set again
    // before each read.
    size = sizeof(index);
    set->GetProp(&type, i, charIndex, &index, &size);
    size = sizeof(offset);
    set->GetProp(&type, i, charOffset, &offset, &size);
    size = sizeof(time);
    set->GetProp(&type, i, timeOffset, &time, &size);
    uint32_t bytes = 0;
    // A null buffer asks only for the size in bytes. Ten bytes make a string of five UTF-16 units,
    // which the second call fills; an empty line skips that call.
    set->GetProp(&type, i, textLine, nullptr, &bytes);
    std::u16string line(bytes / 2, u'\0');
    if (bytes) set->GetProp(&type, i, textLine, line.data(), &bytes);
    std::printf("line %u index %d offset %s time %s text \"%s\"\n", i, index, Num(offset).c_str(), Num(time).c_str(),
                Escape(line).c_str());
  }
  std::printf("lines %u\n", count);
  set->Release();
  return 0;
}

PLV_COMMAND("prompter html", "FILE (UTF-8, or UTF-16 with a byte-order mark)", PrompterHtml);
PLV_COMMAND("prompter timings", "SCRIPT [--speed N] [--font FACE:HEIGHT[:FLAGS]]", PrompterTimings);

}  // namespace
}  // namespace plvtool
