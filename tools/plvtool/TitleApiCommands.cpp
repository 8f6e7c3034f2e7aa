// plvtool title fill|api|engine|resolution: the title engine as a host
// drives it through its exported functions.
//   title fill TEMPLATE [NAME=TEXT | #N=TEXT]... OUT.png [--open W H] [--tga OUT.tga] [--save OUT.pg]
//              [--export-on-save] [--preview W H OUT.png]
//   title api picon PAGE.pg OUT.png [W H]      title api export-image PAGE.pg OUT
//   title engine [--keyboard K]
//   title resolution find W H ASPECT | key TEXT | size INDEX
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/win32/WideChar.h"
#include "studio/imaging/PixelFormats.h"
#include "titleengine/editor/EngineStartup.h"
#include "titleengine/editor/api/ZEBT.h"
#include "titleengine/graphics/ResolutionMgr.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TextEscapes.h"
#include "tools/plvtool/PngOut.h"

namespace plvtool {
namespace {

// Calls the title engine the way a host does: arguments are checked, the engine is opened, its
// results are printed, and it is closed again. Field names and texts cross over as UTF-16 units
// converted from UTF-8 and back, while export paths are passed as given. Bitmaps come back as
// handles, which SaveBitmap writes and frees. The resolution command opens no engine and asks
// CGResolutionMgr directly.
constexpr uint32_t kMaxSide = 16384;
// Length in UTF-16 units of the name and text buffers in Fill. The same constant is passed to
// EBT_API_FieldGetInfo, so the buffers and the stated size stay equal.
constexpr uint32_t kFieldUnits = 260;

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Accepts 1 to 16384 and leaves out unchanged on failure: "16384" passes, "0" and "16385" don't.
bool Side(const std::string& text, uint32_t* out) {
  uint64_t v = 0;
  if (!ParseUnsigned(text, &v) || v == 0 || v > kMaxSide) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::u16string Wide(const std::string& utf8) { return Utf8ToUtf16(utf8); }
// Points into s, so the string must outlive the use and stay unmodified. Callers keep it in a
// named local for that reason.
const uint16_t* Units(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

// "\n" (and a real line feed) breaks the paragraph; "\\" is a backslash.
std::string Unescape(const std::string& text) { return UnescapeLineBreaks(text); }

// A 32-bit DIB section as a PNG (opaque pixels).
bool SaveBitmap(void* handle, const std::string& path) {
  // Takes over the handle and deletes it whether or not the PNG is written, so callers must not
  // use it afterwards. A null handle gives false.
  HBITMAP bitmap = static_cast<HBITMAP>(handle);
  DIBSECTION ds{};
  bool ok = false;
  // GetObjectW reports the full DIBSECTION size for DIB sections alone; another kind of bitmap
  // returns a smaller size and is refused. A positive biHeight marks rows stored bottom-up, which
  // the writer is told through its last argument.
  if (bitmap && GetObjectW(bitmap, sizeof ds, &ds) == int(sizeof ds) && ds.dsBm.bmBits)
    ok = WritePngPicture(path, ds.dsBm.bmBits, uint32_t(ds.dsBm.bmWidth), uint32_t(ds.dsBm.bmHeight),
                         ds.dsBm.bmWidthBytes, PixelFormat::X8R8G8B8, ds.dsBmih.biHeight > 0);
  if (bitmap) DeleteObject(bitmap);
  return ok;
}

std::string Narrow(const uint16_t* units) { return Utf16ToUtf8(reinterpret_cast<const char16_t*>(units)); }

// Works in two phases: the arguments are all checked before the engine is opened, so a usage error
// has nothing to close.
int Fill(const Args& args) {
  const char* usage =
      "usage: title fill TEMPLATE [NAME=TEXT | #N=TEXT]... OUT.png [--open W H] [--tga OUT.tga] [--save OUT.pg] "
      "[--export-on-save] [--preview W H OUT.png]";
  std::vector<std::string> plain;
  uint32_t openW = 640, openH = 480, previewW = 0, previewH = 0;
  std::string tga, save, preview;
  int exportOnSave = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Counts the arguments after this one. An option with too few of them fails its own test and
    // drops to the "--" branch, which reports the usage.
    const size_t left = args.size() - i - 1;
    if (a == "--open" && left >= 2) {
      if (!Side(args[i + 1], &openW) || !Side(args[i + 2], &openH)) return Fail(usage);
      i += 2;
    } else if (a == "--tga" && left >= 1) {
      tga = args[++i];
    } else if (a == "--save" && left >= 1) {
      save = args[++i];
    } else if (a == "--export-on-save") {
      exportOnSave = 1;
    } else if (a == "--preview" && left >= 3) {
      if (!Side(args[i + 1], &previewW) || !Side(args[i + 2], &previewH)) return Fail(usage);
      preview = args[i + 3];
      i += 3;
    } else if (a.rfind("--", 0) == 0) {
      return Fail(usage);
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() < 2) return Fail(usage);
  // Plain arguments are the template first and the output last, with the replacements between
  // them: for T A=x #3=y O the loop below takes indexes 1 and 2.
  const std::string& out = plain.back();
  struct Replacement {
    std::string name, text;
    bool byNumber;
    // Set from "#N" when byNumber is true; otherwise it stays 0 and the index is looked up by
    // name.
    uint32_t number;
  };
  std::vector<Replacement> replacements;
  for (size_t i = 1; i + 1 < plain.size(); ++i) {
    // Splits at the first "=", so the text may contain more of them: A=b=c sets field A to b=c.
    const size_t eq = plain[i].find('=');
    if (eq == std::string::npos) return Fail(usage);
    Replacement r{plain[i].substr(0, eq), Unescape(plain[i].substr(eq + 1)), false, 0};
    if (!r.name.empty() && r.name[0] == '#') {
      uint64_t n = 0;
      if (!ParseUnsigned(r.name.substr(1), &n) || n > 0xFFFFFFFFu) return Fail(usage);
      r.byNumber = true;
      r.number = static_cast<uint32_t>(n);
    }
    replacements.push_back(r);
  }

  EBT_API_Open(openW, openH);
  const std::u16string templatePath = Wide(plain[0]);
  const int32_t opened = EBT_API_PageTemplateOpenW(Units(templatePath));
  std::printf("open %d\n", opened);
  // Of the open results, -2 alone ends the command here. Any other value is printed and the work
  // goes on.
  if (opened == -2) {
    EBT_API_Close();
    return 1;
  }
  // Starts at 0, so the listing is empty if the call doesn't set it.
  uint32_t count = 0;
  EBT_API_PageGetTextFieldCount(&count);
  std::printf("fields %u\n", count);
  for (uint32_t i = 0; i < count; ++i) {
    // Cleared for each field, so a name or text can't carry over from the field before.
    uint16_t name[kFieldUnits] = {}, text[kFieldUnits] = {};
    uint32_t reserved = 0, top = 0, left = 0, width = 0, height = 0, e1 = 0, e2 = 0, e3 = 0, valign = 0;
    int e4 = 0, e5 = 0;
    EBT_API_FieldGetInfo(i, kFieldUnits, &reserved, name, text, &top, &left, &width, &height, &e1, &e2, &e3, &valign,
                         &e4, &e5);
    // Box values arrive as unsigned but are printed as signed, so 0xFFFFFFFF shows as -1.
    std::printf("field %u name \"%s\" text \"%s\" box %d %d %d %d valign %u\n", i, Narrow(name).c_str(),
                Narrow(text).c_str(), static_cast<int32_t>(top), static_cast<int32_t>(left),
                static_cast<int32_t>(width), static_cast<int32_t>(height), valign);
  }
  bool unknown = false;
  for (const Replacement& r : replacements) {
    // A number from "#N" isn't compared with count; the result of EBT_API_FieldReplaceText tells
    // whether it was accepted.
    uint32_t index = r.number;
    if (!r.byNumber) {
      const std::u16string name = Wide(r.name);
      EBT_API_FieldGetTagFromName(Units(name), &index);
    }
    const std::u16string text = Wide(r.text);
    const int32_t result = EBT_API_FieldReplaceText(index, Units(text));
    // A failed replacement doesn't stop the remaining ones or the exports; it turns the exit code
    // into 1 at the end.
    if (result != 0) unknown = true;
    std::printf("replace \"%s\" index %d result %d\n", r.name.c_str(), static_cast<int32_t>(index), result);
  }
  // The exports, the save and the preview come after the replacements, so they work on the changed
  // page.
  EBT_API_PageExportAsPNG(out.c_str());
  int status = Exists(out) ? 0 : Fail("cannot write " + out);
  if (!tga.empty()) EBT_API_PageExportAsTGA(tga.c_str());
  if (!save.empty()) EBT_API_PageTemplateSaveAs(save.c_str(), exportOnSave);
  if (!preview.empty()) {
    void* bitmap = nullptr;
    EBT_API_PageGetPreviewHBitmap(previewW, previewH, &bitmap);
    // SaveBitmap frees the preview handle, so nothing is left to delete here even when writing
    // fails.
    if (!SaveBitmap(bitmap, preview)) status = Fail("cannot write " + preview);
  }
  EBT_API_Close();
  return unknown ? 1 : status;
}

int ApiPicon(const Args& args) {
  const char* usage = "usage: title api picon PAGE.pg OUT.png [W H]";
  uint32_t w = 64, h = 48;
  // W and H come together or not at all, so three arguments are refused.
  if (args.size() != 2 && args.size() != 4) return Fail(usage);
  if (args.size() == 4 && (!Side(args[2], &w) || !Side(args[3], &h))) return Fail(usage);
  EBT_API_Open(640, 480);
  void* bitmap = nullptr;
  const int32_t result = EBT_API_FileGetEmbeddedPicon(args[0].c_str(), w, h, &bitmap);
  std::printf("result %d\n", result);
  // A returned bitmap is saved, and thereby freed, even when result isn't 0. The exit code is 0
  // only when both went well.
  const bool saved = bitmap && SaveBitmap(bitmap, args[1]);
  EBT_API_Close();
  return result == 0 && saved ? 0 : 1;
}

int ApiExportImage(const Args& args) {
  if (args.size() != 2) return Fail("usage: title api export-image PAGE.pg OUT");
  EBT_API_Open(640, 480);
  const int32_t result = EBT_API_FileSaveEmbeddedExportFileAs(args[0].c_str(), args[1].c_str());
  std::printf("result %d\n", result);
  EBT_API_Close();
  return result == 0 ? 0 : 1;
}

int Engine(const Args& args) {
  double keyboard = 0;
  bool setKeyboard = false;
  if (args.size() == 2 && args[0] == "--keyboard") {
    uint64_t k = 0;
    // The bound keeps K within int, the type the listing below casts the value to.
    if (!ParseUnsigned(args[1], &k) || k > 0x7FFFFFFF) return Fail("usage: title engine [--keyboard K]");
    keyboard = static_cast<double>(k);
    setKeyboard = true;
  } else if (!args.empty()) {
    return Fail("usage: title engine [--keyboard K]");
  }
  EBT_API_Open(640, 480);
  const EngineStartup& s = Engine_Startup();
  // Both paths are built as separate strings while the engine is open, so they can be tested again
  // after EBT_API_Close.
  const std::string ini = s.titleFolder + "/Util/CG.ini";
  const std::string marker = s.titleFolder + "/edit.rec";
  // A last argument of 1 writes the value and 0 reads it. The write comes before the listing, so
  // the line for 0x401B is read back after it.
  if (setKeyboard) Settings_AccessValue(0x401B, &keyboard, 1);
  double w = 0, h = 0, phase = 0;
  Settings_AccessValue(0x4010, &w, 0);
  Settings_AccessValue(0x4011, &h, 0);
  Settings_AccessValue(0x4012, &phase, 0);
  std::printf("phase %d page %d %d folder %s ini %d marker %d\n", static_cast<int>(phase), static_cast<int>(w),
              static_cast<int>(h), s.titleFolder.c_str(), Exists(ini) ? 1 : 0, Exists(marker) ? 1 : 0);
  for (uint32_t id : {0x4001u, 0x4002u, 0x4003u, 0x4008u, 0x4009u, 0x400Au, 0x400Bu, 0x400Cu, 0x400Du, 0x400Fu,
                      0x4010u, 0x4011u, 0x4012u, 0x401Au, 0x401Bu}) {
    double v = 0;
    Settings_AccessValue(id, &v, 0);
    std::printf("setting 0x%04X %d\n", id, static_cast<int>(v));
  }
  EBT_API_Close();
  // Checking both files again after the close shows, next to the first line, what closing does to
  // them.
  std::printf("closed marker %d ini %d\n", Exists(marker) ? 1 : 0, Exists(ini) ? 1 : 0);
  return 0;
}

int Resolution(const Args& args) {
  const char* usage = "usage: title resolution find W H ASPECT | key TEXT | size INDEX";
  CGResolutionMgr r;
  int mode = CGResolutionMgr::CUSTOM_FORMAT;
  if (args.size() == 4 && args[0] == "find") {
    uint32_t w = 0, h = 0;
    char* end = nullptr;
    const float a = std::strtof(args[3].c_str(), &end);
    // The test of *end refuses trailing text such as 1.33x. Writing !(a > 0) also catches NaN,
    // which a <= 0 would let through.
    if (!Side(args[1], &w) || !Side(args[2], &h) || !end || *end || !(a > 0)) return Fail(usage);
    const int32_t wi = static_cast<int32_t>(w), hi = static_cast<int32_t>(h);
    // Gives r the requested size before GetModeSize is asked; the key and size forms query r as it
    // was constructed.
    r.SetSize(wi, hi, a, CGResolutionMgr::PixelAspect(wi, hi, a));
    mode = CGResolutionMgr::FindMode(wi, hi, a);
  } else if (args.size() == 2 && args[0] == "key") {
    mode = CGResolutionMgr::FindModeByKey(args[1].c_str());
  } else if (args.size() == 2 && args[0] == "size") {
    uint64_t index = 0;
    // Doesn't test against kModeCount, so an index past the table also reaches GetModeSize.
    if (!ParseUnsigned(args[1], &index) || index > 1000) return Fail(usage);
    mode = static_cast<int>(index);
  } else {
    return Fail(usage);
  }
  int32_t w = 0, h = 0;
  float a = 0, pa = 0;
  r.GetModeSize(mode, &w, &h, &a, &pa);
  // Table modes run from 0 to kModeCount - 1. GetModeSize got the mode as it was, but key and text
  // are looked up with CUSTOM_FORMAT in place of a mode outside that range, -1 for example.
  const int shown = mode < 0 || mode >= CGResolutionMgr::kModeCount ? CGResolutionMgr::CUSTOM_FORMAT : mode;
  std::printf("mode %d key %s text \"%s\" size %d %d aspect %.7f pixel %.7f\n", shown,
              CGResolutionMgr::GetModeKey(shown), CGResolutionMgr::GetModeMenuText(shown), w, h,
              static_cast<double>(a), static_cast<double>(pa));
  return 0;
}

}  // namespace

PLV_COMMAND("title fill",
            "TEMPLATE [NAME=TEXT | #N=TEXT]... OUT.png [--open W H] [--tga OUT.tga] [--save OUT.pg] "
            "[--export-on-save] [--preview W H OUT.png]",
            Fill);
PLV_COMMAND("title api picon", "PAGE.pg OUT.png [W H]", ApiPicon);
PLV_COMMAND("title api export-image", "PAGE.pg OUT", ApiExportImage);
PLV_COMMAND("title engine", "[--keyboard K]", Engine);
PLV_COMMAND("title resolution", "find W H ASPECT | key TEXT | size INDEX", Resolution);

}  // namespace plvtool
