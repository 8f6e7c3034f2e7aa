/*
 * Interprets a requirements script and stores its outcome in the view: wanted versions and sizes,
 * extra property sets, and settings on the listed devices. RunText makes a fixed series of passes
 * over one text, each rewinding to find its header. A pass sets mode_ and its target, then
 * RunBlock walks the lines up to End, asking Condition about each If and letting Assignment route
 * values to ApplyRecord, ApplyPropertySet or ApplyDevice. The methods share one reading position
 * (pos_, lineStart_, line_), so a helper that moves it decides what its caller reads next. Error
 * logs to the view with that position.
 */
#include "studio/shell/sysconfig/RequirementsScript.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/shell/sysconfig/MessageText.h"
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"

namespace sysconfig {

namespace {

// The largest int32_t, stored as the version for "none" so that it lies above any real version
// number.
constexpr int32_t kLargest = 2147483647;
// Applies to a name and, separately, to a value; a quoted value counts with both its quotes.
constexpr size_t kMaxName = 253;
constexpr size_t kMaxQuoted = 256;
constexpr size_t kMaxOpenIfs = 15;
// Limits the whole log entry in UTF-16 units, while kQuotedLine limits the quoted script line in
// bytes before its conversion.
constexpr size_t kErrorLine = 260;
constexpr size_t kQuotedLine = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Changes ASCII letters only and ignores the locale, so the bytes of a multi-byte UTF-8 character
// pass through unharmed.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string Lower(std::string text) {
  for (char& c : text) c = LowerChar(c);
  return text;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

// "%d": blanks, a sign, digits; false when no number starts the text.
bool ReadDecimal(std::string_view text, int32_t* value) {
  size_t i = 0;
  while (i < text.size() && (IsBlank(text[i]) || text[i] == '\n' || text[i] == '\r' || text[i] == '\v' ||
                             text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !IsDigit(text[i])) return false;
  int64_t v = 0;
  // The running value is held at 2^32, so a long row of digits cannot overflow, yet stays large
  // enough for the clamp below to act: "99999999999" gives 2147483647.
  for (; i < text.size() && IsDigit(text[i]); ++i) v = std::min<int64_t>(v * 10 + (text[i] - '0'), 1ll << 32);
  v = negative ? -v : v;
  *value = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  return true;
}

// No value gives 0 and a text that is not a number gives -1. Trailing characters are ignored, so
// "512mb" gives 512.
int32_t DecimalValue(const std::string& value) {
  if (value.empty()) return 0;
  int32_t v = 0;
  return ReadDecimal(value, &v) ? v : -1;
}

// A bare name counts as switched on, so an empty value gives 1. A leading number decides by being
// nonzero; any other word than yes or true gives 0.
int32_t BooleanValue(const std::string& value) {
  if (value.empty()) return 1;
  int32_t v = 0;
  if (ReadDecimal(value, &v)) return v != 0;
  if (SameText(value, "yes") || SameText(value, "true")) return 1;
  return 0;
}

// "%lf" of a prefix, in the C locale: [sign] digits [. digits] [e [sign] digits].
bool ReadDouble(const std::string& text, double* value) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false;
  while (i < text.size() && IsDigit(text[i])) ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, digits = true;
  }
  if (!digits) return false;
  // The exponent is taken only when a digit follows, so "1.5e" still reads as 1.5 and the "e" is
  // left over.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  const std::string number = text.substr(start, i - start);
  double v = 0;
  const char* b = number.c_str();
  // from_chars accepts a leading minus but no plus, so a plus is stepped over.
  const auto result = std::from_chars(b + (number[0] == '+' ? 1 : 0), b + number.size(), v);
  if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) return false;
  *value = v;
  return true;
}

// A name that can only address a property: atom characters and dots.
bool IsPropertyPath(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
    // Reading name[i + 1] stays in range because a name ending in a dot was refused above.
    // Refusing "%" matters too, since callers append a format code to the name and hand it to
    // psetf.
    if (!ok || (c == '.' && name[i + 1] == '.')) return false;
  }
  return true;
}

// The driver version text "a.b.c.d" as one 64-bit value of four 16-bit
// decimal parts; missing parts are 0.
uint64_t DriverVersionValue(const std::u16string& text) {
  uint64_t value = 0;
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    // Holding each part at 0xFFFF keeps it from spilling into its neighbour and the multiplication
    // from overflowing.
    uint32_t n = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') n = std::min<uint32_t>(n * 10 + (text[i++] - u'0'), 0xFFFF);
    value |= static_cast<uint64_t>(n & 0xFFFF) << (48 - 16 * part);
    if (i < text.size() && text[i] == u'.') ++i;
    else break;
  }
  return value;
}

struct OsName {
  const char* name;
  int32_t tag;
};
// Condition compares these tags with OS.Tag by size, so their order matters: the 9x names lie
// below the NT ones, and "os >= win2000" holds for tag 9 but not for winme's 5.
constexpr OsName kOsTags[] = {{"win95", 2}, {"win98se", 4}, {"win98", 3}, {"winme", 5},
                              {"win2000", 8}, {"winxp", 9}, {"win2003", 10}};

}  // namespace

std::u16string ScriptNameOf(const std::u16string& path) {
  const size_t at = path.find_last_of(u"/\\");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

RequirementsScript::RequirementsScript(SystemInfoDiagnostics* view, const std::vector<std::u16string>* messages,
                                       const D3DAdapterProbe* d3d)
    : view_(view), messages_(messages), d3d_(d3d) {}

// A file that cannot be opened is not reported separately: it leaves the text empty, so RunText
// finds no Requirements header and returns E_FAIL.
HRESULT RequirementsScript::Run(const WCHAR* scriptPath) {
  if (!scriptPath || !*scriptPath) return E_INVALIDARG;
  if (!view_) return E_POINTER;
  const std::u16string path(scriptPath);
  std::string bytes;
  {
    std::ifstream in(Utf16ToUtf8(path), std::ios::binary);
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return RunText(bytes, ScriptNameOf(path));
}

// Runs the passes in a fixed order and stops with E_FAIL at the first one that fails; facts stored
// before that stay in the view. SyntaxError is reset at the start, but entries already in the log
// are not removed.
HRESULT RequirementsScript::RunText(std::string_view bytes, const std::u16string& name) {
  if (!view_) return E_POINTER;
  scriptName_ = name;
  view_->SetInt("SyntaxError", 0);
  const size_t nul = bytes.find('\0');
  try {
    // The script ends at its first null byte. The carriage return added next gives the last line
    // an end, which the line scans rely on.
    text_.assign(bytes.substr(0, nul));
    text_ += '\r';
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // 1-2: the requirement records.
  const std::pair<const char*, const char*> records[] = {{"Requirements", "Requirements."},
                                                         {"Recommendations", "Recommendations."}};
  // Both headers must be present, even if their blocks set nothing. target_ is the prefix
  // ApplyRecord puts before each fact name.
  for (const auto& [header, target] : records) {
    mode_ = Mode::kRecord;
    target_ = target;
    if (!FindHeader(header) || !RunBlock()) return E_FAIL;
  }
  // 3: extra property sets.
  if (!PropertySetPhase()) return E_FAIL;
  // 4: before the devices.
  mode_ = Mode::kDevice;
  // With no current device, assignments in this block are parsed but ApplyDevice stores nothing.
  device_ = nullptr;
  if (!FindHeader("StartingApplytoAll") || !RunBlock()) return E_FAIL;
  // 5-7: each device's vendor section.
  const std::pair<const char*, const char*> lists[] = {{"DisplayVendor", "DX.DisplayDevices"},
                                                       {"AudioVendor", "DX.SoundDevices"},
                                                       {"AudioCaptureVendor", "DX.SoundCaptureDevices"}};
  for (size_t phase = 0; phase < 3; ++phase) {
    const uint32_t count = view_->Count(lists[phase].second);
    for (uint32_t i = 0; i < count; ++i) {
      IQBPropertySet* device = view_->ListEntry(lists[phase].second, i);
      if (!device) continue;
      device_ = device;
      // The flags select which names ApplyDevice accepts; capture devices have neither flag and
      // take just the common ones. The list index doubles as the Direct3D adapter number, and
      // other devices use adapter 0.
      display_ = phase == 0;
      sound_ = phase == 1;
      displayAdapter_ = display_ ? i : 0;
      const bool ok = VendorSection(lists[phase].first);
      // The pointer is cleared before the reference is released, so no later step can reach a
      // device that may be gone. This also happens on failure, before the return.
      device_ = nullptr;
      display_ = sound_ = false;
      displayAdapter_ = 0;
      device->Release();
      if (!ok) return E_FAIL;
    }
  }
  // 8: after the devices.
  if (!FindHeader("FinishingApplytoAll") || !RunBlock()) return E_FAIL;
  return S_OK;
}

// The character after the keyword must end it, so "win98" does not match at "win98se", "End" not
// at "EndIf" and "caps" not at "caps2". The order in which callers try their keywords is therefore
// free.
bool RequirementsScript::KeywordAt(size_t p, std::string_view keyword) const {
  if (p + keyword.size() > text_.size()) return false;
  if (!SameText(std::string_view(text_).substr(p, keyword.size()), keyword)) return false;
  const size_t after = p + keyword.size();
  if (after == text_.size()) return true;
  const char c = text_[after];
  return c == '\t' || c == '\r' || c == ' ' || c == '!' || c == '<' || c == '=' || c == '>';
}

void RequirementsScript::SkipBlanks() {
  while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
}

void RequirementsScript::Top() {
  pos_ = lineStart_ = 0;
  line_ = 1;
}

// Lines end at a carriage return, with an optional line feed after it; a line feed alone does not
// end one. Without another carriage return the position moves to the end of the text, which stops
// the callers' loops.
void RequirementsScript::NextLine() {
  const size_t cr = text_.find('\r', std::max(pos_, lineStart_));
  if (cr == std::string::npos) {
    pos_ = lineStart_ = text_.size();
    return;
  }
  pos_ = cr + 1;
  if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
  lineStart_ = pos_;
  ++line_;
}

// Searches from the top, so the first matching header counts. On success the position is the line
// after the header, where RunBlock expects to start.
bool RequirementsScript::FindHeader(std::string_view keyword) {
  for (Top(); !AtEnd(); NextLine()) {
    if (LineBegins(keyword)) {
      NextLine();
      return true;
    }
  }
  return false;
}

// The error number is the index into the table. An empty or absent text falls back to entry 41,
// and a table too short for that gives an empty text.
const std::u16string& RequirementsScript::MessageText(int number) const {
  static const std::u16string empty;
  if (!messages_) return empty;
  const std::vector<std::u16string>& m = *messages_;
  if (number >= 1 && number <= 41 && static_cast<size_t>(number) < m.size() && !m[number].empty()) return m[number];
  return m.size() > 41 ? m[41] : empty;
}

void RequirementsScript::Error(int number) {
  // The current line from its start: at most 64 bytes, up to its CR, cut
  // on a character boundary.
  size_t end = text_.find('\r', lineStart_);
  if (end == std::string::npos) end = text_.size();
  size_t length = std::min(end - std::min(lineStart_, end), kQuotedLine);
  // Steps back while the cut would fall before a UTF-8 continuation byte: a three-byte character
  // starting at byte 62 makes a cut at 64 move to 62.
  while (length > 0 && length < end - lineStart_ &&
         (static_cast<unsigned char>(text_[lineStart_ + length]) & 0xC0) == 0x80)
    --length;
  const std::u16string quoted = Utf8ToUtf16(std::string_view(text_).substr(std::min(lineStart_, text_.size()), length));
  std::u16string entry = scriptName_ + u"(" + Utf8ToUtf16(std::to_string(line_)) + u"): " + MessageText(number) +
                         u"\t" + quoted;
  if (entry.size() > kErrorLine) entry.resize(kErrorLine);
  view_->Append("SyntaxErrorLog", entry);
  view_->SetInt("SyntaxError", 1);
}

// Numbers here are hexadecimal with a two-character prefix: "0x3E8" reads as 1000, while "1000"
// loses its "10" and reads as 0. On failure an error is logged and value is left alone.
bool RequirementsScript::ReadHex(uint32_t* value) {
  SkipBlanks();
  // Two characters (meant to be "0x") are passed over unexamined, but never
  // the line's end.
  for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] != '\r'; ++i) ++pos_;
  uint32_t v = 0;
  size_t digits = 0;
  while (pos_ < text_.size()) {
    const char c = LowerChar(text_[pos_]);
    uint32_t d;
    if (IsDigit(c)) d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else break;
    // Eight digits fill the 32 bits exactly, so a ninth is refused before it could push the first
    // one out.
    if (++digits > 8) {
      Error(26);
      return false;
    }
    v = v * 16 + d;
    ++pos_;
  }
  if (!digits) {
    Error(19);
    return false;
  }
  SkipBlanks();
  *value = v;
  return true;
}

// Returns the text without its quotes and leaves the position past the closing quote and any
// blanks.
bool RequirementsScript::ReadQuoted(std::string* value) {
  SkipBlanks();
  if (At(pos_) != '"' || AtEnd()) {
    Error(20);
    return false;
  }
  const size_t start = ++pos_;
  const size_t close = text_.find('"', start);
  if (close == std::string::npos || close - start > kMaxQuoted) {
    Error(27);
    return false;
  }
  value->assign(text_, start, close - start);
  pos_ = close + 1;
  SkipBlanks();
  return true;
}

// Checks the length, braces and dashes of the {8-4-4-4-12} form but not the digits, and returns it
// in upper case for Condition's comparison. It logs nothing; the caller does.
bool RequirementsScript::ReadGuid(std::string* value) {
  SkipBlanks();
  if (pos_ + 38 + 2 > text_.size()) return false;
  const std::string_view g = std::string_view(text_).substr(pos_, 38);
  if (g[0] != '{' || g[37] != '}' || g[9] != '-' || g[14] != '-' || g[19] != '-' || g[24] != '-') return false;
  value->assign(g);
  for (char& c : *value)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  pos_ += 38;
  return true;
}

// Runs statements from the current line through End or Break and leaves the position on the line
// after it. The return value is that of the last If, PropertySet or assignment that was handled;
// an earlier failed one leaves its log entry but does not stop the block. Errors in the block's
// structure return false at once.
bool RequirementsScript::RunBlock() {
  std::vector<int> ifs;
  // 0 is outside any If, 1 inside one that holds, 2 inside one being skipped. ifs keeps the state
  // to return to at each EndIf.
  int state = 0;
  bool result = true;
  for (;; NextLine()) {
    pos_ = lineStart_;
    // Meeting another section's header or the end of the text means that this block has no End.
    if (AtEnd() || LineBegins("DisplayVendor") || LineBegins("AudioVendor") || LineBegins("Requirements")) {
      Error(24);
      return false;
    }
    SkipBlanks();
    const char c = At(pos_);
    // Device lines are passed over as well, so several of them in a row can share the block that
    // follows.
    if (c == '\r' || (c == '/' && At(pos_ + 1) == '/') || IsDigit(c) || KeywordAt(pos_, "unknown")) continue;
    if (KeywordAt(pos_, "End") || KeywordAt(pos_, "Break")) {
      if (state != 0 || !ifs.empty()) {
        Error(40);
        return false;
      }
      NextLine();
      return result;
    }
    if (KeywordAt(pos_, "If")) {
      if (ifs.size() >= kMaxOpenIfs) {
        Error(39);
        return false;
      }
      ifs.push_back(state);
      pos_ += 2;
      const Cond cond = Condition();
      if (cond == Cond::kError) {
        result = false;
      } else {
        result = true;
        // A condition that holds does not lift an outer skip: with the outer If false the state is
        // 2, an inner true one leaves it at 2, and its EndIf restores 2. Conditions are evaluated
        // even while skipping, so their errors are still logged.
        if (cond == Cond::kFalse) state = 2;
        else if (state != 2) state = 1;
      }
      continue;
    }
    if (KeywordAt(pos_, "EndIf")) {
      if (ifs.empty()) {
        Error(25);
        return false;
      }
      state = ifs.back();
      ifs.pop_back();
      continue;
    }
    if (state == 2) continue;
    // Such a line is checked for its form and otherwise ignored here; PropertySetPhase does its
    // own search for these headers.
    if (KeywordAt(pos_, "PropertySet")) {
      pos_ += std::strlen("PropertySet");
      SkipBlanks();
      if (At(pos_) != '=') {
        Error(20);
        return false;
      }
      ++pos_;
      std::string ignored;
      if (!ReadQuoted(&ignored)) return false;
      result = true;
      continue;
    }
    bool failBlock = false;
    result = Assignment(&failBlock);
    if (failBlock) return false;
  }
}

// Reads "name = value" or a bare name, which passes on an empty value. A false return normally
// costs just this line; failBlock is set for an overlong name alone and ends the block.
bool RequirementsScript::Assignment(bool* failBlock) {
  const size_t start = pos_;
  while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '=' && text_[pos_] != '\r') ++pos_;
  if (pos_ - start > kMaxName) {
    Error(28);
    *failBlock = true;
    return false;
  }
  const std::string name = Lower(text_.substr(start, pos_ - start));
  SkipBlanks();
  std::string value;
  if (At(pos_) != '\r') {
    if (At(pos_) != '=') {
      Error(22);
      return false;
    }
    ++pos_;
    SkipBlanks();
    if (At(pos_) == '"') {
      // The search also stops at the line's end, so a missing closing quote cannot swallow the
      // following lines.
      const size_t close = text_.find_first_of("\"\r", pos_ + 1);
      if (close == std::string::npos || text_[close] == '\r') {
        Error(20);
        return false;
      }
      // The quotes stay on the value, which tells ApplyPropertySet that "1.5" in quotes is text,
      // not a number. Case is kept too, unlike in the unquoted branch, where the value ends at the
      // first blank.
      value = text_.substr(pos_, close + 1 - pos_);
      pos_ = close + 1;
    } else {
      const size_t vs = pos_;
      while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != '\r') ++pos_;
      value = Lower(text_.substr(vs, pos_ - vs));
    }
    if (value.size() > kMaxName) {
      Error(28);
      return false;
    }
  }
  switch (mode_) {
    case Mode::kRecord: ApplyRecord(name, value); break;
    case Mode::kPropertySet: ApplyPropertySet(name, value); break;
    case Mode::kDevice: ApplyDevice(name, value); break;
  }
  return true;
}

// Stores one wanted value under the current prefix, Requirements or Recommendations. An unknown
// name is ignored without an error.
void RequirementsScript::ApplyRecord(const std::string& name, const std::string& value) {
  const auto put = [this](const char* fact, int32_t v) { view_->SetInt(target_ + fact, v); };
  const std::pair<const char*, const char*> decimals[] = {
      {"cpuspeedmhz", "CpuSpeedMHz"},         {"systemrammb", "SystemRAMMB"},
      {"displayrammb", "DisplayRAMMB"},       {"freediskspacemb", "FreeDiskSpaceMB"},
      {"horizontalresolution", "HorizontalResolution"}, {"verticalresolution", "VerticalResolution"}};
  for (const auto& [key, fact] : decimals) {
    if (name == key) return put(fact, DecimalValue(value));
  }
  if (name == "wow64") return put("WOW64", BooleanValue(value));
  if (name == "windows64") return put("Windows64", BooleanValue(value));
  if (name == "win9xminimumversion") {
    struct Nine {
      const char* name;
      int32_t major, minor, letter;
    };
    // The third number tells editions of the same version apart: 97 is the letter "a", 32 a space
    // for no letter.
    static constexpr Nine kNames[] = {{"win95", 4, 0, 32},  {"win98", 4, 10, 32},
                                      {"win98se", 4, 10, 97}, {"winme", 4, 90, 32},
                                      {"none", kLargest, kLargest, 32}};
    for (const Nine& n : kNames) {
      if (SameText(value, n.name)) {
        put("Win9XVersionMajor", n.major);
        put("Win9XVersionMinor", n.minor);
        put("Win9XVersionCSD", n.letter);
        return;
      }
    }
    // An unknown name is logged, and zeros replace whatever version an earlier line stored. The
    // assignment still counts as successful, so the block goes on.
    Error(32);
    put("Win9XVersionMajor", 0);
    put("Win9XVersionMinor", 0);
    put("Win9XVersionCSD", 32);
    return;
  }
  if (name == "winntminimumversion") {
    struct Nt {
      const char* name;
      int32_t major, minor;
    };
    static constexpr Nt kNames[] = {{"winnt3.51", 3, 51}, {"winnt4", 4, 0},  {"win2000", 5, 0},
                                    {"winxp", 5, 1},      {"win2003", 5, 2}, {"none", kLargest, kLargest}};
    for (const Nt& n : kNames) {
      if (SameText(value, n.name)) {
        put("WinNTVersionMajor", n.major);
        put("WinNTVersionMinor", n.minor);
        return;
      }
    }
    Error(32);
    put("WinNTVersionMajor", 0);
    put("WinNTVersionMinor", 0);
    return;
  }
  // Splits the value by position: digits, one separator of any kind, digits, one letter. "9.0c"
  // gives 9, 0 and 99; "8.1" gives 8, 1 and 32.
  if (name == "directx") {
    size_t i = 0;
    int32_t major = 0, minor = 0;
    size_t digits = 0;
    // Seven digits at most keep the number within int32_t without an overflow test.
    for (; i < value.size() && digits < 7 && IsDigit(value[i]); ++i, ++digits) major = major * 10 + (value[i] - '0');
    if (!digits) major = kLargest;
    if (i < value.size()) ++i;
    digits = 0;
    for (; i < value.size() && digits < 7 && IsDigit(value[i]); ++i, ++digits) minor = minor * 10 + (value[i] - '0');
    const int32_t letter = i < value.size() ? static_cast<unsigned char>(LowerChar(value[i])) : 32;
    put("DXVersionMajor", major);
    put("DXVersionMinor", minor);
    put("DXVersionLetter", letter);
  }
}

// Chooses the property's type from the value's look: 12 becomes an integer, 1.5 a floating-point
// number, the rest text. A name without a value stores nothing.
void RequirementsScript::ApplyPropertySet(const std::string& name, const std::string& value) {
  if (!section_ || value.empty() || !IsPropertyPath(name)) return;
  if (value.find('.') != std::string::npos) {
    double d = 0;
    if (ReadDouble(value, &d)) {
      // In psetf "%d" takes a double and "%i" an integer, unlike in printf, so the code must match
      // the argument passed.
      psetf(section_, (name + "%d").c_str(), d);
      return;
    }
  } else {
    int32_t v = 0;
    if (ReadDecimal(value, &v)) {
      psetf(section_, (name + "%i").c_str(), v);
      return;
    }
  }
  std::string text = value;
  // A quoted value reaches this point because its leading quote stops both number readers.
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  psetf(section_, (name + "%S").c_str(), Utf8ToUtf16(text));
}

// Writes a setting straight into the current device's property set. Names that do not fit the kind
// of device are ignored without an error, as are all names while there is no device.
void RequirementsScript::ApplyDevice(const std::string& name, const std::string& value) {
  if (!device_) return;
  static constexpr const char* kDeviceFlags[] = {"InvalidDriver", "UnsupportedDevice", "OldDriver", "PrototypeDevice"};
  for (const char* flag : kDeviceFlags)
    if (SameText(name, flag)) return PutInt(device_, flag, BooleanValue(value));
  if (name == "supporturl") return PutText(device_, "SupportUrl", Utf8ToUtf16(value));
  if (display_) {
    static constexpr const char* kDisplayFlags[] = {"DisableAlphaRenderTargets", "DisableDriverManagement",
                                                    "DisableRenderTargets",      "DisableSpecular",
                                                    "DoNotUseMinMaxBlendOp",     "LinearTextureAddressing",
                                                    "UseAnisotropicFilter",      "UseFixedFunction"};
    for (const char* flag : kDisplayFlags)
      if (SameText(name, flag)) return PutInt(device_, flag, BooleanValue(value));
    for (const char* number : {"MaximumResolution", "ShaderSearchStart"})
      if (SameText(name, number)) return PutInt(device_, number, DecimalValue(value));
  }
  if (sound_ && name == "enablestopstart") PutInt(device_, "EnableStopStart", BooleanValue(value));
}

// Evaluates "name operator value" after If. Each failure is logged and gives kError, which
// RunBlock keeps apart from a false condition. Facts that need a device count as 0 or empty when
// there is none.
RequirementsScript::Cond RequirementsScript::Condition() {
  SkipBlanks();
  enum Left { kCpu, kRam, kDisplayRam, kSubSys, kRevision, kCaps, kOs, kGuid, kDriver };
  Left left;
  size_t capability = 0;
  const std::pair<const char*, Left> names[] = {{"cpuspeedmhz", kCpu},   {"SystemRAMMB", kRam},
                                                {"DisplayRAMMB", kDisplayRam}, {"SubSysID", kSubSys},
                                                {"Revision", kRevision}, {"os", kOs},
                                                {"guid", kGuid},         {"Driver", kDriver}};
  size_t length = 0;
  bool found = false;
  for (const auto& [n, l] : names) {
    if (KeywordAt(pos_, n)) {
      left = l;
      length = std::strlen(n);
      found = true;
      break;
    }
  }
  for (size_t i = 0; !found && i < kCapabilityCount; ++i) {
    if (KeywordAt(pos_, kCapabilityNames[i])) {
      left = kCaps;
      capability = i;
      length = std::strlen(kCapabilityNames[i]);
      found = true;
    }
  }
  if (!found) {
    Error(29);
    return Cond::kError;
  }
  pos_ += length;
  SkipBlanks();
  enum Op { kEq, kNe, kGe, kLe, kGt, kLt };
  Op op;
  // The two-character operators come first; otherwise ">=" would be taken as ">" and leave the "="
  // in front of the value.
  const std::pair<const char*, Op> ops[] = {{"==", kEq}, {"!=", kNe}, {">=", kGe}, {"<=", kLe}, {">", kGt}, {"<", kLt}};
  found = false;
  for (const auto& [text, o] : ops) {
    if (text_.compare(pos_, std::strlen(text), text) == 0) {
      op = o;
      pos_ += std::strlen(text);
      found = true;
      break;
    }
  }
  if (!found) {
    Error(30);
    return Cond::kError;
  }
  SkipBlanks();
  // Compares without sign, so a negative fact converted to uint32_t counts as a very large number.
  const auto compare = [op](uint64_t a, uint64_t b) {
    switch (op) {
      case kEq: return a == b;
      case kNe: return a != b;
      case kGe: return a >= b;
      case kLe: return a <= b;
      case kGt: return a > b;
      default: return a < b;
    }
  };
  const auto result = [](bool b) { return b ? Cond::kTrue : Cond::kFalse; };
  if (left == kGuid) {
    if (op != kEq && op != kNe) {
      Error(37);
      return Cond::kError;
    }
    std::string guid;
    if (!ReadGuid(&guid)) {
      Error(34);
      return Cond::kError;
    }
    // Upper case on both sides makes the comparison ignore case. Without a device this text is
    // empty, so "==" is false and "!=" true.
    std::u16string mine = device_ ? SetText(device_, "GuidDeviceID") : std::u16string();
    for (char16_t& c : mine)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    const bool same = mine == Utf8ToUtf16(guid);
    return result(op == kEq ? same : !same);
  }
  if (left == kOs) {
    for (const OsName& n : kOsTags) {
      if (KeywordAt(pos_, n.name))
        return result(compare(static_cast<uint32_t>(view_->Int("OS.Tag")), static_cast<uint32_t>(n.tag)));
    }
    Error(32);
    return Cond::kError;
  }
  if (left == kDriver) {
    uint64_t right = 0;
    for (int part = 0; part < 4; ++part) {
      uint32_t n = 0;
      if (!ReadHex(&n) || n > 0xFFFF) {
        Error(33);
        return Cond::kError;
      }
      right |= static_cast<uint64_t>(n) << (48 - 16 * part);
      if (At(pos_) != '.') break;
      ++pos_;
    }
    const uint64_t mine = device_ ? DriverVersionValue(SetText(device_, "DriverVersion")) : 0;
    return result(compare(mine, right));
  }
  // The remaining names all take one hexadecimal number: "cpuspeedmhz >= 0x3E8" asks for 1000 MHz.
  // A bad number is logged by ReadHex and again here.
  uint32_t right = 0;
  if (!ReadHex(&right)) {
    Error(19);
    return Cond::kError;
  }
  uint32_t mine = 0;
  switch (left) {
    case kCpu: mine = static_cast<uint32_t>(view_->Int("System.CPUSpeedMHz")); break;
    case kRam: mine = static_cast<uint32_t>(view_->Int("System.RAMMB")); break;
    case kDisplayRam: mine = display_ && device_ ? static_cast<uint32_t>(SetInt(device_, "RAMMB")) : 0; break;
    case kSubSys: mine = device_ ? SetUInt(device_, "SubSysID") : 0; break;
    case kRevision: mine = device_ ? SetUInt(device_, "Revision") : 0; break;
    case kCaps: {
      // The zeroed record and mine staying 0 cover an adapter whose capabilities cannot be read.
      // For a device that is not a display the adapter is 0.
      CapabilityRecord record{};
      if (d3d_ && d3d_->GetCapabilities(displayAdapter_, &record)) mine = record[capability];
      break;
    }
    default: break;
  }
  return result(compare(mine, right));
}

// Applies the script's section for the current device: first the vendor's general blocks, then the
// block of the first device line that matches. A vendor or device the script does not list is no
// error and returns true.
bool RequirementsScript::VendorSection(std::string_view keyword) {
  const uint32_t vendor = SetUInt(device_, "VendorID");
  const uint32_t id = SetUInt(device_, "DeviceID");
  // 1. The vendor's header.
  bool matched = false;
  for (Top(); !AtEnd() && !matched; NextLine()) {
    if (!LineBegins(keyword)) continue;
    pos_ = lineStart_ + keyword.size();
    SkipBlanks();
    if (At(pos_) != '=') continue;
    ++pos_;
    uint32_t number = 0;
    if (KeywordAt(pos_, "unknown") || (ReadHex(&number) && number == vendor)) matched = true;
    // Leaves before the loop's own NextLine, so that the single NextLine below lands on the line
    // right after the header.
    if (matched) break;
  }
  // A vendor of 0xFFFFFFFF gets no settings, even from a header that matched.
  if (!matched || vendor == 0xFFFFFFFFu) return true;
  // 2. Vendor lines: blocks for every device of the vendor, until a device line.
  NextLine();
  for (;;) {
    if (AtEnd()) return true;
    pos_ = lineStart_;
    // Further headers of the same kind are stepped over, so several vendors listed one after
    // another can share a section.
    if (LineBegins(keyword)) {
      NextLine();
      continue;
    }
    SkipBlanks();
    const char c = At(pos_);
    if (c == '\r' || (c == '/' && At(pos_ + 1) == '/')) {
      NextLine();
      continue;
    }
    // A digit starts a device line and ends the general part. Other text is taken as a block, run
    // for each device of this vendor.
    if (IsDigit(c)) break;
    pos_ = lineStart_;
    if (!RunBlock()) return false;
  }
  // 3. The device search.
  for (;; NextLine()) {
    pos_ = lineStart_;
    if (AtEnd() || LineBegins("AudioVendor") || LineBegins("DisplayVendor")) return true;
    SkipBlanks();
    bool match = false;
    // Matches any device, and the first match wins, so specific device lines have to stand before
    // it to take effect.
    if (KeywordAt(pos_, "unknown")) {
      pos_ += std::strlen("unknown");
      match = true;
    } else if (IsDigit(At(pos_))) {
      uint32_t number = 0;
      match = ReadHex(&number) && number == id;
    }
    if (!match) continue;
    if (id == 0xFFFFFFFFu) return true;
    // 4. The device's block.
    SkipBlanks();
    if (At(pos_) != '=') {
      Error(23);
      return false;
    }
    ++pos_;
    std::string name;
    // The result is not used: a missing or malformed name is logged, but the device's block still
    // runs.
    ReadQuoted(&name);
    NextLine();
    return RunBlock();
  }
}

// Goes through the text once, giving each PropertySet header a new property set stored in the view
// under the quoted path. RunBlock leaves the position after End, so the search continues there
// without rewinding.
bool RequirementsScript::PropertySetPhase() {
  mode_ = Mode::kPropertySet;
  for (Top(); !AtEnd();) {
    if (!LineBegins("PropertySet")) {
      NextLine();
      continue;
    }
    pos_ = lineStart_ + std::strlen("PropertySet");
    SkipBlanks();
    if (At(pos_) != '=') {
      Error(21);
      return false;
    }
    ++pos_;
    std::string name;
    if (!ReadQuoted(&name)) return false;
    NextLine();
    IQBPropertySet* set = nullptr;
    // The path is checked first because it becomes part of the psetf format. Both calls return
    // zero on success, hence the negations.
    const bool made = IsPropertyPath(name) && !CreateRegisteredPropertySet(&set) && set &&
                      !psetf(view_->Set(), (name + "%p").c_str(), set);
    if (!made) {
      // The search for the next header goes on after this one.
      if (set) set->Release();
      continue;
    }
    section_ = set;
    const bool ok = RunBlock();
    // ApplyPropertySet writes through this pointer, so it is cleared before the local reference
    // goes, also when the block failed.
    section_ = nullptr;
    set->Release();
    if (!ok) return false;
  }
  return true;
}

}  // namespace sysconfig
