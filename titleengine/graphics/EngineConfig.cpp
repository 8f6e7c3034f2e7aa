/*
 * Reads the CG.ini text into g_kept and the live engine settings, and builds the text again for
 * writing. An index into kKeys stands for the same key in g_kept, ApplyLine and ValueOf. Incoming
 * text is split into lines for ApplyLine, which stores the value of a known key and passes some on
 * to the resolution manager, the flicker filter or g_keyDefringe. Going out, Ini_FormatConfig asks
 * ValueOf for each key, which takes live values before stored ones. Reading adds to what is
 * stored; Ini_ClearConfig empties it.
 */
#include "titleengine/graphics/EngineConfig.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/ReplacementFile.h"
#include "titleengine/graphics/EngineState.h"
#include "titleengine/graphics/ResolutionMgr.h"
#include "titleengine/graphics/VideoOutput.h"

namespace {

int g_keyDefringe = 0;
constexpr size_t kMaxConfigBytes = 1 << 20;
constexpr ptrdiff_t kIniLinePiece = 199;

enum class Kind { kInteger, kFloat, kText };

struct Key {
  bool video;  // [VIDEO], else [EDITOR]
  const char* name;
  Kind kind;
  // Null means no line without a value, and Ini_GetText then gives empty text. For keys that
  // ValueOf takes from live settings, such as PAGE_WIDTH, this serves Ini_GetText alone.
  const char* fallback;  // written while the file gave no value
};

// The keys in the order they are written.
constexpr Key kKeys[] = {
    {false, "INI_VERSION", Kind::kInteger, "2"},
    {false, "PAGE_WIDTH", Kind::kInteger, "0"},
    {false, "PAGE_HEIGHT", Kind::kInteger, "0"},
    {false, "VIDEO_FORMAT_AUTODETECT", Kind::kInteger, "0"},
    {false, "VIDEO_FORMAT", Kind::kText, ""},
    {false, "HW_VIDEO_FORMAT", Kind::kText, nullptr},
    {false, "SAFE_TITLE_ENABLE", Kind::kInteger, "1"},
    {false, "SAFE_TITLE_PERCENT", Kind::kFloat, "80"},
    {false, "VIDEO_KEY_DEFRINGE", Kind::kInteger, "0"},
    {false, "AUTO_PREVIEW_ENABLE", Kind::kInteger, "1"},
    {false, "AUTO_PREVIEW_DELAY", Kind::kInteger, "5000"},
    {false, "EXPORT_SPEED_POLARITY", Kind::kInteger, "1"},
    {false, "EXPORT_POSITION_POLARITY", Kind::kInteger, "0"},
    {false, "PROJECTS_FOLDER", Kind::kText, ""},
    {false, "IMAGE_FOLDER", Kind::kText, ""},
    {false, "EXPORT_FOLDER", Kind::kText, ""},
    {false, "TEXT_DOCUMENT_FOLDER", Kind::kText, "My Documents"},
    {false, "TYPEFACE", Kind::kText, ""},
    {false, "AUTO_STARTUP", Kind::kInteger, "0"},
    {false, "LAST_OPENED_PROJECT", Kind::kText, ""},
    {false, "AUTO_OPEN_LAST_PROJECT", Kind::kInteger, "0"},
    {false, "EMBED_IMPORTED_GRAPHICS", Kind::kInteger, "1"},
    {false, "EDIT_MODE", Kind::kInteger, "0"},
    {false, "KEYBOARD", Kind::kInteger, "0"},
    {false, "STYLES_FOLDER", Kind::kText, nullptr},  // read, never written
    {true, "PREVIEW_BUFFER", Kind::kInteger, "0"},
    {true, "OVERLAY_SOURCE", Kind::kInteger, "0"},
    {true, "VIDEO_INPUT_TYPE", Kind::kInteger, "0"},
    {true, "VIDEO_OUTPUT_TYPE", Kind::kInteger, "0"},
    {true, "NOTCH_FILTER", Kind::kInteger, "1"},
    {true, "SW_FLICKER_FILTER", Kind::kInteger, "0"},
    {true, "HW_FLICKER_FILTER", Kind::kInteger, "1"},
    {true, "GPI_IN", Kind::kInteger, "4"},
};
constexpr size_t kKeyCount = std::size(kKeys);

// Both arrays run parallel to kKeys. The given flag tells an empty value, as in "TYPEFACE=", from
// a key that never came and so takes its default.
struct Kept {
  std::array<std::string, kKeyCount> text;
  std::array<bool, kKeyCount> given{};
} g_kept;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Leading blanks and a sign, then decimal digits; saturates instead of overflowing.
int DecimalAt(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  long long v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    // Holding the value just past the int range keeps further digits from overflowing the long
    // long. 3000000000 ends as 2147483647 and -3000000000 as -2147483648; text without digits
    // gives 0.
    if (v > 0x7FFFFFFFLL) v = 0x80000000LL;
  }
  if (negative) v = -v;
  if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
  return static_cast<int>(v);
}

// Leading blanks and a '+', then as much of a decimal number as there is (C locale).
double NumberAt(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  if (text[i] == '+') ++i;
  double v = 0;
  const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
  // Text that is no number, or one out of range, reads as 0.
  return r.ec == std::errc() ? v : 0;
}

// The '=' must follow the name directly, so VIDEO_FORMAT does not claim a line that begins
// VIDEO_FORMAT_AUTODETECT=. Only the line is put in upper case; the names in kKeys have to be so
// already.
bool StartsWithKey(const char* line, const char* end, const char* key) {
  for (; *key; ++key, ++line)
    if (line >= end || Upper(*line) != *key) return false;
  return line < end && *line == '=';
}

std::string Integer(long long v) { return std::to_string(v); }

std::string Fixed(double v) {
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("0.000000");
}

// The value written for key i; none when the line is left out.
std::optional<std::string> ValueOf(size_t i, CGResolutionMgr& r) {
  const std::string_view name = kKeys[i].name;
  if (name == "INI_VERSION") return Integer(2);
  if (name == "PAGE_WIDTH") return Integer(r.width);
  if (name == "PAGE_HEIGHT") return Integer(r.height);
  if (name == "VIDEO_FORMAT_AUTODETECT") {
    // Changes the live setting too, so formatting the text while the format is custom turns
    // autodetection off.
    if (r.format == CGResolutionMgr::CUSTOM_FORMAT) r.autoDetect = 0;
    return Integer(r.autoDetect);
  }
  if (name == "VIDEO_FORMAT") return std::string(CGResolutionMgr::GetModeKey(r.format));
  // Without hardware this falls through to the text last read; if there is none either, the line
  // is left out.
  if (name == "HW_VIDEO_FORMAT" && r.hardwarePresent)
    return std::string(
        CGResolutionMgr::GetModeKey(CGResolutionMgr::FindMode(r.hardwareWidth, r.hardwareHeight, r.hardwareAspect)));
  if (name == "VIDEO_KEY_DEFRINGE") return Integer(g_keyDefringe);
  if (name == "SW_FLICKER_FILTER") return Integer(Video_Settings().GetSoftwareFlickerFilter());
  if (name == "STYLES_FOLDER") return std::nullopt;
  const char* source = g_kept.given[i] ? g_kept.text[i].c_str() : kKeys[i].fallback;
  if (!source) return std::nullopt;
  const std::string text = source;
  switch (kKeys[i].kind) {
    // Numbers are parsed and printed again, so 12abc is written as 12 and an empty value as 0.
    case Kind::kInteger: return Integer(DecimalAt(text.data(), text.data() + text.size()));
    case Kind::kFloat: return Fixed(NumberAt(text));
    case Kind::kText: break;
  }
  return text;
}

}  // namespace

namespace {

// One "KEY=value" line of the given section (0: any key) taken in.
void ApplyLine(const char* line, const char* last, int section) {
  for (size_t i = 0; i < kKeyCount; ++i) {
    // Section 1 admits the [EDITOR] keys and 2 the [VIDEO] keys, so a key under the wrong header
    // is passed over.
    if (section != 0 && kKeys[i].video != (section == 2)) continue;
    if (!StartsWithKey(line, last, kKeys[i].name)) continue;
    const char* value = line + std::char_traits<char>::length(kKeys[i].name) + 1;
    std::string& kept = g_kept.text[i];
    kept.assign(value, last);
    g_kept.given[i] = true;
    const std::string_view name = kKeys[i].name;
    CGResolutionMgr& r = Engine_Resolution();
    if (name == "VIDEO_KEY_DEFRINGE") g_keyDefringe = DecimalAt(value, last);
    if (name == "SW_FLICKER_FILTER") Video_StoreSoftwareFlickerFilter(DecimalAt(value, last));
    if (name == "SAFE_TITLE_PERCENT" && NumberAt(kept) < 20) kept = "80";
    // 32769 is stored as 32768, and a value without that bit as 0.
    if (name == "EDIT_MODE") kept = Integer(DecimalAt(value, last) & 0x8000);
    // The size goes to the settings fields, not to the width and height that ValueOf writes.
    if (name == "PAGE_WIDTH") r.settingsWidth = DecimalAt(value, last);
    if (name == "PAGE_HEIGHT") r.settingsHeight = DecimalAt(value, last);
    if (name == "VIDEO_FORMAT_AUTODETECT") r.autoDetect = r.settingsAutodetect = DecimalAt(value, last);
    if (name == "VIDEO_FORMAT") {
      r.settingsMode = CGResolutionMgr::FindModeByKey(kept.c_str());
      r.GetModeSize(r.settingsMode, nullptr, nullptr, &r.settingsAspect, nullptr);
      if (r.settingsAspect < 0.1f) r.settingsAspect = 1.33334f;
      r.settingsPresent = 1;
    }
    if (name == "HW_VIDEO_FORMAT") {
      const int mode = CGResolutionMgr::FindModeByKey(kept.c_str());
      // The size is looked up through a separate manager and lands in the lastHardware fields, so
      // the hardware values ValueOf uses stay untouched.
      CGResolutionMgr probe;
      probe.Clear();
      probe.GetModeSize(mode, &r.lastHardwareWidth, &r.lastHardwareHeight, &r.lastHardwareAspect, nullptr);
      r.lastHardwarePresent = 1;
    }
    return;
  }
}

}  // namespace

// Takes whole lines of any length; header lines pass without effect because they match no key. The
// INI_VERSION check of Ini_ReadConfigText is not made here.
void Ini_ParseConfig(const char* text, size_t size) {
  if (!text) return;
  const char* end = text + size;
  const char* line = text;
  while (line < end) {
    const char* stop = line;
    while (stop < end && *stop != '\n') ++stop;
    const char* last = stop;
    if (last > line && last[-1] == '\r') --last;
    ApplyLine(line, last, 0);
    line = stop + 1;
  }
}

void Ini_ReadConfigText(const char* text, size_t size) {
  if (!text) return;
  CGResolutionMgr& r = Engine_Resolution();
  int section = 0;
  const char* end = text + size;
  const char* p = text;
  while (p < end) {
    // Lines of at most 199 characters; a longer line comes in pieces.
    const char* stop = p;
    while (stop < end && *stop != '\n' && stop - p < kIniLinePiece) ++stop;
    const char* last = stop;
    if (last > p && last[-1] == '\r') --last;
    if (last > p && *p == '[') {
      const std::string head(p, last);
      auto prefix = [&](const char* h) {
        for (size_t i = 0; h[i]; ++i)
          if (i >= head.size() || Upper(head[i]) != h[i]) return false;
        return true;
      };
      section = prefix("[EDITOR]") ? 1 : prefix("[VIDEO]") ? 2 : 0;
    } else if (section != 0) {
      // Section 0 must not get this far, because ApplyLine would then admit every key.
      ApplyLine(p, last, section);
    }
    // A piece that stopped at the limit goes on at the same character, so 250 characters come as
    // 199 and 51. The second piece is matched against the keys like a line of its own.
    p = stop < end && *stop == '\n' ? stop + 1 : stop;
  }
  // A version that was never given counts as 0. Only the flag is dropped; the mode and aspect
  // already stored stay.
  if (Ini_GetInt("INI_VERSION", 0) < 2) r.settingsPresent = 0;
}

int Ini_ReadConfig() {
  const std::string path = Engine_UtilFolder() + "/CG.ini";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::vector<char> text;
  char chunk[4096];
  size_t n;
  // Reading stops at 1 MiB, which is 256 full chunks, and the rest of a larger file is ignored.
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < kMaxConfigBytes)
    text.insert(text.end(), chunk, chunk + n);
  std::fclose(f);
  Ini_ReadConfigText(text.data(), text.size());
  return 1;
}

bool Ini_Given(const char* key) {
  for (size_t i = 0; i < kKeyCount; ++i)
    if (std::string_view(kKeys[i].name) == key) return g_kept.given[i];
  return false;
}

std::string Ini_GetText(const char* key) {
  for (size_t i = 0; i < kKeyCount; ++i)
    if (std::string_view(kKeys[i].name) == key)
      return g_kept.given[i] ? g_kept.text[i] : std::string(kKeys[i].fallback ? kKeys[i].fallback : "");
  return {};
}

int Ini_GetInt(const char* key, int fallback) {
  if (!Ini_Given(key)) return fallback;
  const std::string t = Ini_GetText(key);
  return DecimalAt(t.data(), t.data() + t.size());
}

double Ini_GetDouble(const char* key, double fallback) { return Ini_Given(key) ? NumberAt(Ini_GetText(key)) : fallback; }

// Stores the text alone, without ApplyLine's limits and without touching live settings. For a key
// that ValueOf takes live, the new text is therefore not what gets written. An unknown key changes
// nothing.
void Ini_SetText(const char* key, const std::string& value) {
  for (size_t i = 0; i < kKeyCount; ++i)
    if (std::string_view(kKeys[i].name) == key) g_kept.text[i] = value, g_kept.given[i] = true;
}

std::string Ini_FormatConfig() {
  CGResolutionMgr& r = Engine_Resolution();
  std::string out = "\r\n[EDITOR]\r\n";
  bool video = false;
  for (size_t i = 0; i < kKeyCount; ++i) {
    // The header is added at the first [VIDEO] key, so kKeys must hold all [EDITOR] keys before
    // it.
    if (kKeys[i].video && !video) {
      out += "\r\n[VIDEO]\r\n";
      video = true;
    }
    const std::optional<std::string> value = ValueOf(i, r);
    if (!value) continue;
    out.append(kKeys[i].name).append("=").append(*value).append("\r\n");
  }
  return out + "\r\n";
}

void Ini_WriteConfig() {
  const std::string text = Ini_FormatConfig();
  plv::win32::ReplaceFileContents(Engine_UtilFolder() + "/CG.ini", text.data(), text.size());
}

// The resolution manager, the flicker filter and g_keyDefringe keep the values they were given.
void Ini_ClearConfig() { g_kept = Kept{}; }

bool Ini_EditMode() {
  for (size_t i = 0; i < kKeyCount; ++i) {
    if (std::string_view(kKeys[i].name) != "EDIT_MODE" || !g_kept.given[i]) continue;
    const std::string& t = g_kept.text[i];
    // Masked again because Ini_SetText can store a value that ApplyLine has not reduced.
    return (DecimalAt(t.data(), t.data() + t.size()) & 0x8000) != 0;
  }
  return false;
}

int Ini_KeyDefringe() { return g_keyDefringe; }
void Ini_SetKeyDefringe(int value) { g_keyDefringe = value; }
