#include "studio/publishing/SamiCaptions.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "studio/properties/Atom.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"

namespace {

// Goes into both the header's style rule and the Class attribute of the paragraphs; the two must
// match for a player to tie the captions to the language entry.
constexpr const char16_t* kClassName = u"ENCC";
constexpr const char16_t* kLanguage = u"en-US";
constexpr const char16_t* kDisplayName = u"English";
constexpr const char16_t* kSamiType = u"CC";
constexpr size_t kHeaderTextMax = 259;

// Text inside the markup: "&", "<" and ">" as entities.
std::u16string Escaped(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (c == u'&') out += u"&amp;";
    else if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else out += c;
  }
  return out;
}

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Windows-1252's characters of bytes 0x80 to 0x9F (0: no character).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Gives the byte, or -1 when the character has none. U+2022 sits at index 21 of the table and
// becomes 0x95. The control characters U+0080 to U+009F are not in the table, so they give -1 as
// well.
int Cp1252Byte(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == c && c != 0) return 0x80 + i;
  return -1;
}

// Expects a whole code point; surrogates are resolved by EncodeCaptionFile beforehand. The lead
// byte carries the top bits and each following byte six more: 0x20AC becomes E2 82 AC.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void SamiWriter::Line(const std::u16string& text) {
  *out_ += text;
  *out_ += u"\r\n";
}

// Writes neither a blank before nor a line end after, because callers place it in the middle of an
// open paragraph tag.
void SamiWriter::WriteClassAttribute() {
  *out_ += u"Class=";
  *out_ += kClassName;
}

void SamiWriter::WriteClassStyle() {
  Line(u"." + std::u16string(kClassName) + u" {Name:" + kDisplayName + u"; lang: " + kLanguage + u"; SAMI_Type: " +
       kSamiType + u";}");
}

void SamiWriter::WriteHeader(const std::u16string& title, const std::u16string& copyright, const std::u16string& file) {
  Line(u"<SAMI>");
  Line(u"<HEAD>");
  Line(u"<TITLE>" + Escaped(title.substr(0, kHeaderTextMax)) + u"</TITLE>");
  Line(u"<SAMIParam>");
  Line(u"   Copyright {" + Escaped(copyright.substr(0, kHeaderTextMax)) + u"}");
  Line(u"   Media { " + file + u"}");
  Line(u"   Metrics { time:ms; duration 10000; }");
  Line(u"   Spec { MSFT:1.0; }");
  Line(u"</SAMIParam>");
  Line(u"<STYLE TYPE=\"text/css\"><!--");
  Line(u"   P {margin-left; 10pt; margin-right: 10pt; font-size: 14pt;");
  Line(u"      text-align: left; font-family: tahoma, arial, sans-setif;");
  Line(u"      font-weight: normal; color: white; background-color: black;}");
  Line(u"");
  Line(u"   TABLE {Width: \"248pt\" ;}");
  Line(u"");
  WriteClassStyle();
  Line(u"");
  Line(u"\t#STDPrn { Name: Standard; margin-left: 14pt; margin-right: 14pt; font-size: 14pt; }");
  Line(u"");
  Line(u"\t#SmallPrn { Name:Small Print; margin-left: 15pt; margin-right: 15pt;");
  Line(u"\t\t\t\tfont-size: 12pt;  font-weight: bold; vertical-align: super; }");
  Line(u"");
  Line(u"\t#MedPrn { Name: Medium Print; margin-left: 4pt; margin-right: 4pt;");
  Line(u"\t\t\t  font-size: 18pt; }");
  Line(u"");
  Line(u"\t#BigPrn { Name: Big Print; color: yellow; margin-left: 4pt; margin-right: 4pt;");
  Line(u"\t\t\t  font-size: 24pt; }");
  Line(u"");
  Line(u"\t#BlackPrn { Name:Black Print; color: #000000; }");
  Line(u"");
  // WriteSource gives its paragraphs this ID, so the name has to stay the same in both places.
  Line(u"\t#Source { margin-left: 4pt; margin-bottom: 10pt; margin-top:0pt; margin-right:0pt;");
  Line(u"\t\t\t  font-weight: bold; color: teal; font-size: 12pt;");
  Line(u"\t\t\t  vertical-align: super; text-align:left;}");
  Line(u"   --> </Style>");
  Line(u"</HEAD>");
  Line(u"<BODY>");
}

void SamiWriter::WriteSync(int64_t milliseconds) { Line(u"   <Sync Start=" + Ascii(std::to_string(milliseconds)) + u">"); }

// The text goes in as ready markup and is not escaped here. Callers escape script text first,
// which lets them pass a no-break space entity for a blank label.
void SamiWriter::WriteSource(const std::u16string& text) {
  *out_ += u"   <P ";
  WriteClassAttribute();
  Line(u" ID=Source>" + text);
}

// Takes ready markup like WriteSource. The blank line after it separates one sync block from the
// next.
void SamiWriter::WriteParagraph(const std::u16string& text) {
  *out_ += u"   <P ";
  WriteClassAttribute();
  Line(u">" + text);
  Line(u"");
}

void SamiWriter::WriteFooter() { Line(u"</BODY></SAMI>"); }

std::u16string BuildSamiText(const std::vector<ScriptLine>& lines, const std::u16string& title,
                             const std::u16string& copyright, const std::u16string& file) {
  std::u16string text;
  SamiWriter writer(&text);
  writer.WriteHeader(title, copyright, file);
  const int64_t n = static_cast<int64_t>(lines.size());
  // Entries past either end are empty, at time 0.
  auto entry = [&](int64_t k) -> const std::u16string& {
    // Static, so the reference returned for an entry outside the script stays valid after the
    // call.
    static const std::u16string kEmpty;
    return k >= 0 && k < n ? lines[static_cast<size_t>(k)].text : kEmpty;
  };
  // Seconds become whole milliseconds, cut toward zero: 1.5 gives 1500. The clamp keeps the value
  // within what the 64-bit cast can hold, and a time that is not finite gives 0.
  auto ms = [&](int64_t k, double extra) {
    const double seconds = (k >= 0 && k < n ? lines[static_cast<size_t>(k)].seconds : 0.0) + extra;
    const double value = std::trunc(seconds * 1000.0);
    return std::isfinite(value) ? static_cast<int64_t>(std::clamp(value, -9.0e15, 9.0e15)) : 0;
  };
  auto startsWith = [](const std::u16string& s, char16_t c) { return !s.empty() && s[0] == c; };
  int64_t i = 0;
  while (i < n) {
    std::u16string line = entry(i);
    // Entries that begin with a line break are skipped at the start of the script only, so the
    // first block carries the time of the first entry with something to show. If nothing else is
    // left, just the closing block follows.
    if (i == 0) {
      while (startsWith(line, u'\n') && i < n) line = entry(++i);
      if (i >= n) break;
    }
    // Written before any entries are merged below, so a block starts at the time of its first
    // entry.
    writer.WriteSync(ms(i, 0));
    if (startsWith(line, u'[')) {
      size_t close = line.find(u']');
      // A speaker label may be broken over up to three entries. They are joined only if one of the
      // next two holds the closing bracket; "[An" followed by "na]" gives the label "Anna" and
      // uses up both. Without a closing bracket no label is written, and the block is blank.
      if (close == std::u16string::npos) {
        const std::u16string& next = entry(i + 1);
        if (next.find(u']') != std::u16string::npos) {
          line += next;
          i += 1;
        } else if (entry(i + 2).find(u']') != std::u16string::npos) {
          line += next + entry(i + 2);
          i += 2;
        }
        close = line.find(u']');
      }
      if (close != std::u16string::npos) {
        const std::u16string speaker = line.substr(1, close - 1);
        writer.WriteSource(speaker.empty() ? u"&nbsp;" : Escaped(speaker));
      }
      writer.WriteParagraph(u"&nbsp;");
    } else if (line.empty() || startsWith(line, u'\n')) {
      writer.WriteParagraph(u"&nbsp;");
    } else {
      const std::u16string& next = entry(i + 1);
      // Two plain entries in a row form one caption, joined without a separator. An entry that is
      // empty or starts a label or a line break is left for its own block.
      if (i + 1 < n && !next.empty() && !startsWith(next, u'[') && !startsWith(next, u'\n')) {
        line += next;
        i += 1;
      }
      writer.WriteParagraph(Escaped(line));
    }
    i += 1;
  }
  // Clears the screen four seconds after the entry two before the end. With four entries shown as
  // two pairs i ends at 4, so entry 2, the start of the last pair, at 10 s gives 14000. An empty
  // script gives 4000.
  writer.WriteSync(ms(std::max<int64_t>(i - 2, 0), 4.0));
  writer.WriteSource(u"&nbsp;");
  writer.WriteParagraph(u"&nbsp;");
  writer.WriteFooter();
  return text;
}

// Returns an error, with the list empty, if the timing set cannot be read or is null. A bad entry
// is no error: it is added with empty text or time 0, so list positions keep matching the indexes
// of the set.
HRESULT ReadScriptTiming(IQBPropertySet* settings, std::vector<ScriptLine>* lines) {
  lines->clear();
  IQBPropertySet* timing = nullptr;
  HRESULT hr = pgetf(settings, "TPSCRIPTOFFSET%p", &timing);
  if (FAILED(hr)) return hr;
  if (!timing) return E_FAIL;
  const QBAtom textAtom = AtomFromName("TEXTLINE"), timeAtom = AtomFromName("TIMEOFFSET");
  uint32_t count = 0, length = sizeof(count);
  // Without a type pointer the call yields the number of TEXTLINE entries; a failure counts as
  // none.
  if (timing->GetProp(nullptr, 0, textAtom, &count, &length) != 0) count = 0;
  for (uint32_t k = 0; k < count; ++k) {
    ScriptLine line;
    uint32_t bytes = 0;
    int32_t type = 0;
    // The first call asks for the type and size, the second fetches the text. An odd size is
    // rounded down to whole characters, so 7 bytes give 3, and closing zeros are removed
    // afterwards.
    if (timing->GetProp(&type, k, textAtom, nullptr, &bytes) == 0 && type == QBATOM_WCSTRING && bytes >= 2) {
      line.text.resize(bytes / 2);
      bytes = static_cast<uint32_t>(line.text.size() * 2);
      if (timing->GetProp(&type, k, textAtom, line.text.data(), &bytes) != 0) bytes = 0;
      line.text.resize(bytes / 2);
      while (!line.text.empty() && line.text.back() == 0) line.text.pop_back();
    }
    float seconds = 0;
    uint32_t size = sizeof(seconds);
    if (timing->GetProp(&type, k, timeAtom, &seconds, &size) != 0 || type != QBATOM_FLOAT32 || size != sizeof(seconds))
      seconds = 0;
    line.seconds = seconds;
    lines->push_back(std::move(line));
  }
  // Gives back the reference obtained through pgetf; the returns above it hold none.
  timing->Release();
  return hr;
}

HRESULT BuildCaptionText(IQBPropertySet* settings, std::u16string* text) {
  text->clear();
  std::vector<ScriptLine> lines;
  const HRESULT hr = ReadScriptTiming(settings, &lines);
  if (FAILED(hr)) return hr;
  std::u16string title, copyright, target;
  pgetf(settings, "Title%S", &title);
  pgetf(settings, "Copyright%S", &copyright);
  if (FAILED(pgetf(settings, "TargetFullname%S", &target))) pgetf(settings, "TargetFilename%S", &target);
  const size_t slash = target.find_last_of(u"/\\");
  const std::u16string file = slash == std::u16string::npos ? target : target.substr(slash + 1);
  *text = BuildSamiText(lines, title, copyright, file);
  return hr;
}

std::string EncodeCaptionFile(const std::u16string& text) {
  std::string single;
  single.reserve(text.size());
  bool fits = true;
  for (char16_t c : text) {
    const int b = Cp1252Byte(c);
    // One character without a byte is enough to discard the single-byte text and encode everything
    // again as UTF-8.
    if (b < 0) {
      fits = false;
      break;
    }
    single.push_back(static_cast<char>(b));
  }
  if (fits) return single;
  std::string utf8 = "\xEF\xBB\xBF";
  for (size_t k = 0; k < text.size(); ++k) {
    uint32_t cp = text[k];
    // A high surrogate is joined with a low one right after it, and both units are used up: D83D
    // DE00 gives 0x1F600. The size test comes first, so a high surrogate at the end of the text
    // reads nothing past it.
    if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < text.size() && text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[k + 1] - 0xDC00);
      ++k;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    AppendUtf8(cp, &utf8);
  }
  return utf8;
}
