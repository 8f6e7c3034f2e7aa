/*
 * Expands page templates by copying their text character by character and carrying out the
 * statements between "<%" and "%>". ProcessTemplateFile opens a template by name, ExpandTemplate
 * runs the reading loop, Statement splits a statement into tokens and Execute acts on them, going
 * back to ProcessTemplateFile for an include. The if stack, line state and marker position sit in
 * WebPageState and are shared by a page and its includes, while the reader and the start of a
 * marker loop belong to one file. Variables live in the CWebTemplates object, so what one page
 * sets is still there for the next.
 */
#include "studio/publishing/WebTemplate.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/win32/WideChar.h"
#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PublishSettings.h"

namespace {

// The three length limits cut text off without an error; characters beyond them are dropped.
constexpr size_t kTokenMax = 255;
constexpr size_t kValueMax = 255;
constexpr size_t kSettingMax = 256;
// One more than the four tokens of the longest valid statement, "if a op b".
constexpr int kMaxTokens = 5;
// Includes nest at most this deep, and a page opens at most this many: a
// template that includes itself (once or several times) ends there.
constexpr int kMaxIncludeDepth = 16;
// The depth limit alone would not bound the work: a template that includes itself twice would open
// 65535 templates over 16 levels.
constexpr int kMaxIncludes = 1024;

bool IsSkipped(int32_t c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 0xFEFF; }
bool IsDigit(int32_t c) { return c >= '0' && c <= '9'; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool SameNoCase(const std::u16string& a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Orders by ASCII-folded characters, and a text that begins another sorts before it: "Web" comes
// before "website".
int CompareNoCase(const std::u16string& a, const std::u16string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::u16string Ascii(const char* text) {
  std::u16string out;
  while (*text) out += static_cast<char16_t>(static_cast<unsigned char>(*text++));
  return out;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

// The real value of a number's text (0 when it is none).
double RealOf(const std::u16string& text) {
  // Narrowing turns non-ASCII characters into '?', where the number parser stops.
  std::string s = Narrow(text);
  size_t at = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over. Text after the
  // number is ignored: "12px" gives 12.
  if (at < s.size() && s[at] == '+') ++at;
  double value = 0;
  std::from_chars(s.data() + at, s.data() + s.size(), value);
  return value;
}

// Keeps six significant digits and drops trailing zeros, so 2.50 becomes "2.5". to_chars ignores
// the locale, so the decimal sign stays a dot.
std::u16string FormatG(double value) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return Ascii(std::string(buffer, r.ptr).c_str());
}

// The leading decimal integer of the text, held to the 32-bit range.
int64_t IntegerOf(const std::u16string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    // Holding the value down inside the loop keeps long digit strings from overflowing. The cap is
    // one above INT32_MAX to leave room for the smallest negative: "-3000000000" gives
    // -2147483648, while "3000000000" is lowered to 2147483647 at the end.
    if (value > 2147483648LL) value = 2147483648LL;
  }
  value = negative ? -value : value;
  return value > INT32_MAX ? INT32_MAX : value;
}

std::u16string Decimal(int64_t value) { return Ascii(std::to_string(value).c_str()); }

// 32-bit two's-complement wrap of an integer result ("%d").
int64_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

// Allows one sign, one dot and needs at least one digit: "+.5" passes, "-" and "." do not. hasDot
// may be set even when the answer is false.
bool IsNumberText(const std::u16string& text, bool* hasDot) {
  size_t i = 0;
  *hasDot = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  bool digits = false;
  for (; i < text.size(); ++i) {
    if (IsDigit(text[i])) {
      digits = true;
    } else if (text[i] == u'.' && !*hasDot) {
      *hasDot = true;
    } else {
      return false;
    }
  }
  return digits;
}

}  // namespace

// ---- Reading and writing characters ----

int32_t TemplateReader::Byte() {
  if (offset_ >= bytes_.size()) return -1;
  // The unsigned cast keeps a 0xFF byte at 255, apart from the -1 that marks the end.
  return static_cast<unsigned char>(bytes_[offset_++]);
}

// Returns the next character or -1 at the end. The value -2 marks an empty push-back slot, because
// -1 is itself a value that callers push back.
int32_t TemplateReader::Read() {
  if (pushed_ != -2) {
    const int32_t c = pushed_;
    pushed_ = -2;
    return c;
  }
  switch (mode_) {
    case kDetect: {
      const int32_t b0 = Byte();
      if (b0 < 0) {
        mode_ = kEnded;
        return -1;
      }
      // A zero first byte is taken as the high half of a big-endian pair without a mark: 00 3C
      // yields '<'.
      if (b0 == 0) {
        mode_ = kBigEndian;
        const int32_t c = Byte();
        if (c < 0) mode_ = kEnded;
        return c;
      }
      // A byte-order mark is passed on as 0xFEFF rather than swallowed, since ExpandTemplate looks
      // for it; WritePageChar drops it later.
      const int32_t b1 = Byte();
      if (b0 == 0xFF && b1 == 0xFE) {
        mode_ = kLittleEndian;
        return 0xFEFF;
      }
      if (b0 == 0xFE && b1 == 0xFF) {
        mode_ = kBigEndian;
        return 0xFEFF;
      }
      // A zero second byte is taken as little-endian text without a mark: 3C 00 yields '<'.
      if (b1 == 0 && b0 != 0xFF && b0 != 0xFE) {
        mode_ = kLittleEndian;
        return b0;
      }
      // The second byte belongs to the next read. At the end of the input Byte did not advance, so
      // there is nothing to step back over.
      if (b1 >= 0) --offset_;
      mode_ = kSingleByte;
      return b0;
    }
    case kBigEndian:
    case kLittleEndian: {
      const int32_t a = Byte();
      const int32_t b = a < 0 ? -1 : Byte();
      // A single byte left at the end of two-byte text is dropped.
      if (b < 0) {
        mode_ = kEnded;
        return -1;
      }
      return mode_ == kBigEndian ? (a << 8 | b) : (b << 8 | a);
    }
    // Bytes are passed on one by one without decoding; WritePageChar writes values below 256 as
    // single bytes, so UTF-8 text comes out unchanged.
    case kSingleByte: {
      const int32_t c = Byte();
      if (c < 0) mode_ = kEnded;
      return c;
    }
    default:
      return -1;
  }
}

// Drops a line feed or carriage return when one of the same kind was written since the last other
// character. Bit 0x100 remembers the line feed and 0x200 the carriage return, so CR LF CR LF
// leaves a single CR LF. This removes the empty lines that statements leave behind. A space
// between line ends clears both bits.
void WritePageChar(uint32_t* lineFlags, int32_t c, std::string* out) {
  if (c < 0) return;
  if (c == 0xFEFF) return;
  if (c == '\n') {
    if (*lineFlags & 0x100) return;
    *lineFlags |= 0x100;
  } else if (c == '\r') {
    if (*lineFlags & 0x200) return;
    *lineFlags |= 0x200;
  } else {
    *lineFlags &= ~0x300u;
  }
  if (c < 256) {
    out->push_back(static_cast<char>(c));
  } else {
    // Characters that do not fit a byte become HTML references: 0x20AC is written as "&#x20AC;".
    char reference[16];
    std::snprintf(reference, sizeof reference, "&#x%04X;", static_cast<unsigned>(c));
    out->append(reference);
  }
}

bool IsTemplateWordChar(int32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c)) return true;
  if (c == '.' || c == '_' || c == '-' || c == '+') return true;
  // Characters from 0x100 up may form names, but 0x80 to 0xFF may not: outside quotes such a byte
  // makes the statement malformed.
  return c >= 0x100 && c != 0xFFFE && c != 0xFFFF;
}

// ---- Variables ----

void CWebTemplates::SetVariable(const std::u16string& name, const std::u16string& value, int32_t kind) {
  // Names are cut to the same length as tokens, so a long name in a template still finds its
  // variable.
  variables_[name.substr(0, kValueMax)] = {value.substr(0, kValueMax), kind};
}

void CWebTemplates::SetNumber(const std::u16string& name, int64_t value) { SetVariable(name, Decimal(value), kWebNumber); }

bool CWebTemplates::Variable(const std::u16string& name, std::u16string* value, int32_t* kind) const {
  const auto found = variables_.find(name);
  if (found == variables_.end()) return false;
  if (value) *value = found->second.value;
  if (kind) *kind = found->second.kind;
  return true;
}

std::u16string CWebTemplates::SettingText(const char* name) const {
  std::u16string text;
  pgetf(settings_, (std::string(name) + "%S").c_str(), &text);
  if (text.size() > kSettingMax) text.resize(kSettingMax);
  return text;
}

uint32_t CWebTemplates::MarkerEntries() const {
  if (!settings_) return 0;
  uint32_t count = 0, length = sizeof(count);
  if (settings_->GetProp(nullptr, 0, AtomFromName("SyncMedia"), &count, &length) != 0) return 0;
  return count;
}

namespace {

// The caller owns the returned reference and has to release it. An entry that is not a property
// set gives null.
IQBPropertySet* MarkerSet(IQBPropertySet* settings, uint32_t index) {
  if (!settings) return nullptr;
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  if (settings->GetProp(&type, index, AtomFromName("SyncMedia"), &child, &length) != 0) return nullptr;
  if (type != QBATOM_PROPERTYSET || length != sizeof(child)) return nullptr;
  return child;
}

}  // namespace

bool CWebTemplates::MarkerIncluded(uint32_t index) const {
  IQBPropertySet* marker = MarkerSet(settings_, index);
  if (!marker) return false;
  int32_t on = 0;
  pgetf(marker, "TimeMarkerInt%i", &on);
  marker->Release();
  return on != 0;
}

// Replaces the name in text by its value and returns the value's kind. The order decides who wins:
// generator, true and false come before the variables and cannot be redefined, while a variable
// set by a template hides a setting-backed word such as title. On kWebNoValue the text may already
// have lost its sign, so callers that fall back to it start again from the token.
int32_t CWebTemplates::LookupVariable(WebPageState& state, std::u16string& text) {
  bool negated = false;
  // A leading minus negates: with page-width at 765, "-page-width" gives "-765". Built-in words
  // that yield text ignore the sign.
  if (!text.empty() && text[0] == u'-') {
    negated = true;
    text.erase(0, 1);
  } else if (!text.empty() && text[0] == u'+') {
    text.erase(0, 1);
  }
  auto number = [&](int64_t value) {
    text = Decimal(negated ? -value : value);
    return kWebNumber;
  };
  auto words = [&](const std::u16string& value) {
    text = value;
    return kWebText;
  };
  if (SameNoCase(text, u"generator")) return words(u"Plovora 3 (Tamrin)");
  if (SameNoCase(text, u"true") || SameNoCase(text, u"t")) return number(1);
  if (SameNoCase(text, u"false") || SameNoCase(text, u"f")) return number(0);
  if (const auto found = variables_.find(text); found != variables_.end()) {
    // A variable stored without a usable value ends the search here; the settings below are not
    // tried.
    if (found->second.kind == kWebNoValue) return kWebNoValue;
    text = (negated ? u"-" : u"") + found->second.value;
    return found->second.kind;
  }
  auto setting = [&](const char* name) {
    std::u16string value;
    pgetf(settings_, (std::string(name) + "%S").c_str(), &value);
    if (value.size() > kSettingMax) value.resize(kSettingMax);
    return words(value);
  };
  auto integer = [&](const char* name, int32_t fallback) {
    int32_t value = fallback;
    if (FAILED(pgetf(settings_, (std::string(name) + "%i").c_str(), &value))) value = fallback;
    return value;
  };
  const int32_t controls = integer("WebMovieControls", 0);
  if (SameNoCase(text, u"header")) return number(ReadPubFlag(settings_, "WebHeader", true) ? 1 : 0);
  if (SameNoCase(text, u"footer")) return number(ReadPubFlag(settings_, "WebFooter", true) ? 1 : 0);
  if (SameNoCase(text, u"auto-start")) {
    const bool on = ReadPubFlag(settings_, "WebAutoStartVideo", true);
    if (state.targetKind == 1) return words(on ? u"true" : u"false");
    return number(on ? 1 : 0);
  }
  if (SameNoCase(text, u"volume")) return number(integer("WebVolume", 75));
  static const std::pair<const char16_t*, const char*> kTexts[] = {
      {u"title", "WebTitle1"}, {u"sub-title", "WebTitle2"}, {u"foot", "WebFoot1"},
      {u"sub-foot", "WebFoot2"}, {u"author", "Author"},     {u"copyright", "Copyright"},
      {u"description", "ClipDescription"}, {u"keywords", "WebKeywords"}};
  for (const auto& [word, name] : kTexts)
    if (SameNoCase(text, word)) return setting(name);
  if (SameNoCase(text, u"movie") || SameNoCase(text, u"movie-smi")) {
    // The two words are told apart by length, "movie" having five characters. For a target
    // "D:/out/Trip.wmv" they give "Trip.wmv" and "Trip.smi".
    const bool smi = text.size() > 5;
    std::u16string target = SettingText("TargetFullname");
    const size_t slash = target.find_last_of(u"/\\");
    std::u16string name = slash == std::u16string::npos ? target : target.substr(slash + 1);
    if (smi) {
      const size_t dot = name.find_last_of(u'.');
      if (dot != std::u16string::npos) name.resize(dot);
      name += u".smi";
    }
    return words(name);
  }
  if (SameNoCase(text, u"movie-smi-visible")) return words(integer("Caption", 0) != 0 ? u"visible" : u"hidden");
  if (SameNoCase(text, u"movietype")) return number(state.targetKind == 1 ? 2 : state.targetKind == 2 ? 1 : 3);
  if (SameNoCase(text, u"uimode"))
    return words(controls == 1 ? u"mini" : controls == 2 ? u"none" : controls == 3 ? u"invisible" : u"full");
  if (SameNoCase(text, u"show-controls")) return number(controls == 2 || controls == 3 ? 0 : 1);
  if (text == u"marker-name" || text == u"marker-time-ms") {
    // Without a current marker (a block written once): empty and 0.
    IQBPropertySet* marker =
        state.currentMarker >= 0 ? MarkerSet(settings_, static_cast<uint32_t>(state.currentMarker)) : nullptr;
    std::u16string name;
    int64_t time = 0;
    if (marker) {
      pgetf(marker, "TimeMarkerName%S", &name);
      pgetf(marker, "Time%L", &time);
      marker->Release();
    }
    if (text == u"marker-name") return words(name.substr(0, kSettingMax));
    // Whole-number division cuts off the rest: a stored time of 25009999 gives 2500.
    return number(time / 10000);
  }
  // markerIndex counts from 0 over the included markers, so the first one is shown as 1.
  if (text == u"marker-index") return number(static_cast<int64_t>(state.markerIndex) + 1);
  return kWebNoValue;
}

// On entry kind is a token kind (1 quoted, 2 number, 3 word) and on return it is a value kind; the
// same integer serves both. Quoted text is taken literally and words are looked up. False means
// that a word has no value.
bool CWebTemplates::ResolveToken(WebPageState& state, int32_t& kind, std::u16string& text) {
  if (kind == 1) {
    kind = kWebText;
    return true;
  }
  if (kind == 2) {
    kind = kWebNumber;
  } else {
    kind = LookupVariable(state, text);
    if (kind == kWebNoValue) return false;
  }
  // Brings numbers to one spelling: "007" becomes "7" and "2.50" becomes "2.5".
  if (kind == kWebNumber) text = FormatG(RealOf(text));
  return true;
}

// ---- Writing ----

void CWebTemplates::WriteRaw(WebPageState& state, const std::u16string& text) {
  for (char16_t c : text) WritePageChar(&state.lineFlags, c, state.out);
}

// Used for looked-up values, so that a title such as "A & B" cannot break the page's markup; the
// html statement writes through WriteRaw instead.
void CWebTemplates::WriteEscaped(WebPageState& state, const std::u16string& text) {
  for (char16_t c : text) {
    const char* entity = c == u'"' ? "&quot;" : c == u'&' ? "&amp;" : c == u'\'' ? "&#39;" : c == u'<' ? "&lt;"
                         : c == u'>' ? "&gt;" : nullptr;
    if (!entity) {
      WritePageChar(&state.lineFlags, c, state.out);
      continue;
    }
    for (const char* p = entity; *p; ++p) WritePageChar(&state.lineFlags, static_cast<unsigned char>(*p), state.out);
  }
}

// ---- Expanding ----

void CWebTemplates::ProcessTemplateFile(WebPageState& state, const std::u16string& name) {
  std::string bytes;
  // The outermost template starts a new count, giving each page its full allowance of includes.
  if (includeDepth_ == 0) includeCount_ = 0;
  if (includeDepth_ >= kMaxIncludeDepth || includeCount_ >= kMaxIncludes) {
    if (statusLine) statusLine(u"Web pages: too many includes at " + name);
    return;
  }
  // Counted before opening, so names that cannot be opened use up the allowance too.
  ++includeCount_;
  if (!openTemplate || !openTemplate(name, &bytes)) {
    if (openFailed) openFailed(name);
    return;
  }
  ++includeDepth_;
  ExpandTemplate(state, bytes);
  --includeDepth_;
}

void CWebTemplates::ExpandTemplate(WebPageState& state, std::string_view bytes) {
  // Matters when text is expanded directly; below ProcessTemplateFile the depth is at least 1 and
  // the count goes on.
  if (includeDepth_ == 0) includeCount_ = 0;
  TemplateReader reader(bytes);
  FileContext file{&reader};
  // Clears the line bits at the start of a page, so that a line end left over from the previous
  // page does not swallow this page's first one. The character is only looked at and then put
  // back. After a byte-order mark firstSeen stays unset.
  if (!state.firstSeen) {
    const int32_t first = reader.Read();
    if (first != 0xFEFF) {
      state.firstSeen = true;
      state.lineFlags &= ~0x300u;
    }
    reader.PushBack(first);
  }
  for (;;) {
    const int32_t c = reader.Read();
    if (c < 0) return;
    // The lowest bit of the top stack entry says whether text is written. Statements are read in
    // silent blocks as well, which keeps nested if and endif matched.
    const bool writing = (state.stack[state.depth] & 1) != 0;
    if (c == '<') {
      const int32_t next = reader.Read();
      if (next == '%') {
        // False ends this template only; a template that included it carries on after the include.
        if (!Statement(state, file)) return;
        continue;
      }
      if (writing) WritePageChar(&state.lineFlags, '<', state.out);
      // The character after '<' may itself open a statement, as in "<<%", so it goes through the
      // loop again.
      reader.PushBack(next);
      continue;
    }
    if (writing) WritePageChar(&state.lineFlags, c, state.out);
  }
}

// Collects tokens up to "%>" and returns false when the rest of the template is to be dropped. A
// malformed statement is skipped without output and the template goes on.
bool CWebTemplates::Statement(WebPageState& state, FileContext& file) {
  TemplateReader& r = *file.reader;
  Token tokens[kMaxTokens];
  int count = 0;
  bool malformed = false;
  auto add = [&](int32_t kind, std::u16string&& text) {
    // Surplus tokens are counted but not stored, and the count stops at 6. That is enough for the
    // length test at the end to reject the statement.
    if (count < kMaxTokens) tokens[count] = {kind, std::move(text)};
    if (count <= kMaxTokens) ++count;
  };
  auto append = [](std::u16string& text, int32_t c) {
    if (text.size() < kTokenMax) text += static_cast<char16_t>(c);
  };
  for (;;) {
    int32_t c = r.Read();
    // A statement cut off by the end of the input is still carried out with the tokens read so
    // far.
    if (c < 0) break;
    if (IsSkipped(c)) continue;
    if (c == '%') {
      const int32_t next = r.Read();
      if (next == '>') break;
      // Reading continues to the closing "%>", so the rest of a bad statement does not end up in
      // the page.
      malformed = true;
      r.PushBack(next);
      continue;
    }
    std::u16string text;
    if (c == '"' || c == '\'') {
      // Inside quotes "%>" is ordinary text. There is no escape character; a quote of one kind is
      // written inside the other. A quote left open runs to the end of the input.
      for (int32_t q = r.Read(); q >= 0 && q != c; q = r.Read()) append(text, q);
      add(1, std::move(text));
    } else if (IsDigit(c) || ((c == '+' || c == '-' || c == '.') && [&] {
                 const int32_t next = r.Read();
                 r.PushBack(next);
                 return IsDigit(next);
               }())) {
      append(text, c);
      int32_t d = r.Read();
      while (IsDigit(d)) {
        append(text, d);
        d = r.Read();
      }
      if (d == '.') {
        append(text, d);
        d = r.Read();
        while (IsDigit(d)) {
          append(text, d);
          d = r.Read();
        }
      }
      r.PushBack(d);
      add(2, std::move(text));
    } else if (c == '=') {
      add(3, u"=");
    } else if (IsTemplateWordChar(c)) {
      int32_t w = c;
      while (IsTemplateWordChar(w)) {
        append(text, w);
        w = r.Read();
      }
      r.PushBack(w);
      // Recognized before the rest is split into tokens, so a comment may hold quotes or stray
      // characters. It ends at the first "%>", even inside quotes, and is skipped the same way in
      // silent blocks.
      const bool comment = count == 0 && text == u"comment";
      add(3, std::move(text));
      if (comment) {
        for (int32_t s = r.Read(); s >= 0; s = r.Read()) {
          if (s != '%') continue;
          const int32_t next = r.Read();
          if (next == '>') break;
          r.PushBack(next);
        }
        return true;
      }
    } else {
      malformed = true;
    }
  }
  if (malformed || count < 1 || count > 4 || tokens[0].kind != 3) return true;
  return Execute(state, file, tokens, count);
}

// Carries out one statement. The stack entry of an open if is 1 for a true condition, 4 for a
// false one whose else is still to come, 3 for an else being written, 2 for an else after a true
// branch, and 6 for an if inside a silent block. Odd entries write. In silent blocks nothing but
// if, else and endif has an effect.
bool CWebTemplates::Execute(WebPageState& state, FileContext& file, Token* tokens, int count) {
  const std::u16string& word = tokens[0].text;
  const int32_t top = state.stack[state.depth];
  if ((top & 1) == 0) {
    if (SameNoCase(word, u"if")) {
      // Index 15 is the last level used; an if beyond it ends the template.
      if (state.depth >= 15) return false;
      // The condition is not evaluated here. Neither branch may write, so the entry is 6, which
      // else leaves alone.
      state.stack[++state.depth] = 6;
    } else if (SameNoCase(word, u"else")) {
      if (top == 4) state.stack[state.depth] = 3;
    } else if (SameNoCase(word, u"endif")) {
      if (state.depth > 0) --state.depth;
    }
    return true;
  }
  if (SameNoCase(word, u"if")) {
    bool result = false;
    // An if that cannot be evaluated, for example on a name without a value, ends the template.
    // Nothing has been pushed yet, so the nesting stays as it was.
    if (!Condition(state, tokens, count, &result)) return false;
    state.stack[++state.depth] = result ? 1 : 4;
    return true;
  }
  if (SameNoCase(word, u"else")) {
    // An else outside an if is ignored; otherwise it would silence the rest of the page.
    if (state.depth > 0) state.stack[state.depth] = 2;
    return true;
  }
  if (SameNoCase(word, u"endif")) {
    if (state.depth > 0) --state.depth;
    return true;
  }
  if (SameNoCase(word, u"include")) {
    // The name is taken as written, quoted or not, without looking up a variable.
    if (count == 2) ProcessTemplateFile(state, tokens[1].text);
    return true;
  }
  for (const char16_t* ignored : {u"EscapeHTML", u"EscapeRAW", u"EscapeURL", u"begindetail", u"enddetail"})
    if (SameNoCase(word, ignored)) return true;
  // A quoted value is stored as text even if it looks like a number, which later decides how
  // conditions compare it. A word without a value is kept as its own text but marked kWebNoValue,
  // so a lookup still finds nothing.
  if (word == u"set" && count == 3) {
    int32_t kind = tokens[2].kind;
    std::u16string value = tokens[2].text;
    if (!ResolveToken(state, kind, value)) {
      value = tokens[2].text;
      kind = kWebNoValue;
    }
    SetVariable(tokens[1].text, value, kind);
    return true;
  }
  if ((word == u"add" || word == u"div" || word == u"mod") && count == 3) {
    Arithmetic(state, word, tokens[1], tokens[2]);
    return true;
  }
  // The token is looked up even when quoted, and an unknown name writes nothing. The html
  // statement below differs on this point: it writes an unknown token literally, so html "<br>"
  // puts the tag into the page.
  if (word == u"=" && count == 2) {
    std::u16string text = tokens[1].text;
    if (LookupVariable(state, text) != kWebNoValue) WriteEscaped(state, text);
    return true;
  }
  if (word == u"html" && count == 2) {
    std::u16string text = tokens[1].text;
    if (LookupVariable(state, text) == kWebNoValue) text = tokens[1].text;
    WriteRaw(state, text);
    return true;
  }
  if (word == u"marker-start") {
    file.haveMark = true;
    // The position lies just after this statement, so a jump back repeats the block without
    // running marker-start again. With no marker to show, the block is still written once.
    file.mark = file.reader->Position();
    state.markerIndex = -1;
    state.currentMarker = -1;
    state.markerSearch = 0;
    FindMarker(state);
    return true;
  }
  if (word == u"marker-end") {
    // Jumps back as long as another marker is found. With entries 0, 1 and 2 of which 1 is
    // excluded, the start selects 0, the first pass ends by selecting 2 and the second pass falls
    // through. The mark belongs to the file, so a marker-end in an include does not jump without
    // its own start.
    if (file.haveMark && FindMarker(state)) file.reader->Seek(file.mark);
    return true;
  }
  if (count == 1) {
    std::u16string text = word;
    if (LookupVariable(state, text) != kWebNoValue) WriteEscaped(state, text);
  }
  return true;
}

// Moves on to the next included marker. markerSearch is the index to try next, so repeated calls
// resume where the last one stopped. When none is left, currentMarker keeps the last marker found.
bool CWebTemplates::FindMarker(WebPageState& state) {
  if (state.layout == 4) {
    state.markerSearch = INT32_MAX;
    return false;
  }
  const uint32_t entries = MarkerEntries();
  while (state.markerSearch >= 0 && static_cast<uint32_t>(state.markerSearch) < entries) {
    const int32_t index = state.markerSearch++;
    if (!MarkerIncluded(static_cast<uint32_t>(index))) continue;
    state.currentMarker = index;
    ++state.markerIndex;
    return true;
  }
  return false;
}

// The return value says whether the condition could be evaluated; its outcome goes into result.
bool CWebTemplates::Condition(WebPageState& state, Token* tokens, int count, bool* result) {
  Token b;
  if (count == 3 && tokens[2].kind == 3 && SameNoCase(tokens[2].text, u"isempty")) {
    // isempty takes one operand, so an empty text fills the second place and the shared path below
    // serves both forms.
    b = {1, u""};
  } else if (count == 4) {
    b = tokens[3];
  } else {
    return false;
  }
  if (state.depth >= 15) return false;
  if (count != 3 && count != 4) return false;
  const Token& op = tokens[2];
  if (op.kind != 3) return false;
  int32_t kindA = tokens[1].kind, kindB = b.kind;
  std::u16string a = tokens[1].text, bText = b.text;
  if (!ResolveToken(state, kindA, a) || !ResolveToken(state, kindB, bText)) return false;
  int c = 0;
  // Numbers are compared by value when both sides are numbers: 10 gt 9 is true. If either side is
  // text, "10" sorts before "9" and the same test is false.
  if (kindA == kWebNumber && kindB == kWebNumber) {
    const double d = RealOf(a) - RealOf(bText);
    c = d > 0 ? 1 : d < 0 ? -1 : 0;
  } else {
    // Ignores ASCII case, whereas the contains operator below matches exactly.
    c = CompareNoCase(a, bText);
  }
  const std::u16string& o = op.text;
  if (SameNoCase(o, u"eq")) *result = c == 0;
  else if (SameNoCase(o, u"ne")) *result = c != 0;
  else if (SameNoCase(o, u"lt")) *result = c < 0;
  else if (SameNoCase(o, u"le")) *result = c <= 0;
  else if (SameNoCase(o, u"gt")) *result = c > 0;
  else if (SameNoCase(o, u"ge")) *result = c >= 0;
  else if (SameNoCase(o, u"contains")) *result = a.find(bText) != std::u16string::npos;
  else if (SameNoCase(o, u"isempty")) *result = a.empty();
  else if (SameNoCase(o, u"istypeeq")) {
    *result = false;
    bool dotB = false;
    // The right side is a type code and has to be a whole number, or the answer is false. A value
    // of 765 matches code 3 and code 4 but not code 11, which takes only 0 and 1.
    if (kindB == kWebNumber && IsNumberText(bText, &dotB) && !dotB) {
      const int64_t code = IntegerOf(bText);
      const bool number = kindA == kWebNumber;
      const bool whole = number && a.find(u'.') == std::u16string::npos;
      if (code == 2 || code == 3 || code == 14 || (code >= 16 && code <= 23))
        *result = whole;
      else if (code == 4 || code == 5)
        *result = number;
      else if (code == 8 || code == 30 || code == 31)
        *result = kindA == kWebText;
      else if (code == 11)
        *result = whole && (RealOf(a) == 0 || RealOf(a) == 1);
    }
  } else {
    *result = false;
  }
  return true;
}

// Stores the result back into the named variable. Calculation is in whole numbers: 2.9 add 1 gives
// 3. A variable that does not exist yet takes the operand itself for add and div, and 0 for mod.
void CWebTemplates::Arithmetic(WebPageState& state, const std::u16string& op, const Token& name,
                               const Token& operand) {
  int32_t kind = operand.kind;
  std::u16string value = operand.text;
  if (!ResolveToken(state, kind, value)) {
    value = operand.text;
    kind = kWebNoValue;
  }
  // Cut like the names in SetVariable, or an overlong name would miss the variable it created.
  const auto found = variables_.find(name.text.substr(0, kValueMax));
  if (found == variables_.end()) {
    if (op == u"mod") SetVariable(name.text, u"0", kWebNumber);
    else SetVariable(name.text, value, kind);
    return;
  }
  const int64_t left = IntegerOf(found->second.value);
  const int64_t right = IntegerOf(value);
  int64_t result = 0;
  if (op == u"add") {
    result = left + right;
  } else if (right == 0) {
    // Division by zero leaves the variable as it was.
    if (statusLine) statusLine(u"Web pages: " + op + u" of " + name.text + u" by zero ignored");
    return;
  } else {
    result = op == u"div" ? left / right : left % right;
  }
  // The 64-bit result is wrapped to 32 bits: 2147483647 add 1 gives -2147483648. Dividing
  // -2147483648 by -1 does not overflow in 64 bits and wraps back to itself.
  found->second.value = Decimal(Wrap32(result));
  // A variable that held text becomes a number too: "abc" add 2 leaves 2, because text without
  // leading digits counts as 0.
  found->second.kind = kWebNumber;
}
