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

enum class Kind { kInteger, kFloat, kText };

struct Key {
  bool video;  // [VIDEO], else [EDITOR]
  const char* name;
  Kind kind;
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
  return r.ec == std::errc() ? v : 0;
}

bool StartsWithKey(const char* line, const char* end, const char* key) {
  for (; *key; ++key, ++line)
    if (line >= end || Upper(*line) != *key) return false;
  return line < end && *line == '=';
}

const char* ModeKey(int format) {
  switch (format) {
    case CGResolutionMgr::NTSC_CCIR: return "NTSC_CCIR";
    case CGResolutionMgr::PAL_CCIR: return "PAL_CCIR";
    case CGResolutionMgr::HARDWARE_FORMAT: return "HARDWARE_FORMAT";
    default: return "CUSTOM_FORMAT";
  }
}

// The format whose size the hardware size matches.
int HardwareMode(const CGResolutionMgr& r) {
  for (int index : {CGResolutionMgr::NTSC_CCIR, CGResolutionMgr::PAL_CCIR}) {
    int32_t w = 0, h = 0;
    r.GetModeSize(index, &w, &h, nullptr, nullptr);
    if (w == r.hardwareWidth && h == r.hardwareHeight) return index;
  }
  return CGResolutionMgr::CUSTOM_FORMAT;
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
    if (r.format == CGResolutionMgr::CUSTOM_FORMAT) r.autoDetect = 0;
    return Integer(r.autoDetect);
  }
  if (name == "VIDEO_FORMAT") return std::string(ModeKey(r.format));
  if (name == "HW_VIDEO_FORMAT" && r.hardwareWidth > 0 && r.hardwareHeight > 0)
    return std::string(ModeKey(HardwareMode(r)));
  if (name == "VIDEO_KEY_DEFRINGE") return Integer(g_keyDefringe);
  if (name == "SW_FLICKER_FILTER") return Integer(Video_Settings().GetSoftwareFlickerFilter());
  if (name == "STYLES_FOLDER") return std::nullopt;
  const char* source = g_kept.given[i] ? g_kept.text[i].c_str() : kKeys[i].fallback;
  if (!source) return std::nullopt;
  const std::string text = source;
  switch (kKeys[i].kind) {
    case Kind::kInteger: return Integer(DecimalAt(text.data(), text.data() + text.size()));
    case Kind::kFloat: return Fixed(NumberAt(text));
    case Kind::kText: break;
  }
  return text;
}

}  // namespace

void Ini_ParseConfig(const char* text, size_t size) {
  if (!text) return;
  const char* end = text + size;
  const char* line = text;
  while (line < end) {
    const char* stop = line;
    while (stop < end && *stop != '\n') ++stop;
    const char* last = stop;
    if (last > line && last[-1] == '\r') --last;
    for (size_t i = 0; i < kKeyCount; ++i) {
      if (!StartsWithKey(line, last, kKeys[i].name)) continue;
      const char* value = line + std::char_traits<char>::length(kKeys[i].name) + 1;
      g_kept.text[i].assign(value, last);
      g_kept.given[i] = true;
      const std::string_view name = kKeys[i].name;
      if (name == "VIDEO_KEY_DEFRINGE") g_keyDefringe = DecimalAt(value, last);
      if (name == "SW_FLICKER_FILTER") Video_StoreSoftwareFlickerFilter(DecimalAt(value, last));
      break;
    }
    line = stop + 1;
  }
}

void Ini_ReadConfig() {
  const std::string path = Engine_UtilFolder() + "/CG.ini";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  std::vector<char> text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && text.size() < kMaxConfigBytes)
    text.insert(text.end(), chunk, chunk + n);
  std::fclose(f);
  Ini_ParseConfig(text.data(), text.size());
}

std::string Ini_FormatConfig() {
  CGResolutionMgr& r = Engine_Resolution();
  std::string out = "\r\n[EDITOR]\r\n";
  bool video = false;
  for (size_t i = 0; i < kKeyCount; ++i) {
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

void Ini_ClearConfig() { g_kept = Kept{}; }

bool Ini_EditMode() {
  for (size_t i = 0; i < kKeyCount; ++i) {
    if (std::string_view(kKeys[i].name) != "EDIT_MODE" || !g_kept.given[i]) continue;
    const std::string& t = g_kept.text[i];
    return (DecimalAt(t.data(), t.data() + t.size()) & 0x8000) != 0;
  }
  return false;
}

int Ini_KeyDefringe() { return g_keyDefringe; }
void Ini_SetKeyDefringe(int value) { g_keyDefringe = value; }
