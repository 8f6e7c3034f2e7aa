// Reading and writing the text of dialog templates, menus and accelerator
// tables. This file needs nothing beyond the plain headers, so the pack
// builder compiles it too.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>

#include "platform/resources/PackFormat.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ResourceScript.h"

namespace plvui {
namespace {

// Turns the text of dialog, menu and accelerator blocks into template structures and writes such
// structures back as text. Parser cuts the text into lines of tokens; Run picks a block reader by
// the first word, and that reader pulls lines up to its END before adding the finished template to
// the ResourceScript. The first error is kept with its line number and stops all further reading.
// The writers emit numbers instead of names and escape strings in the form the parser decodes, so
// both sides must change together.
struct NamedValue {
  const char* name;
  DWORD value;
};

// Every style a script may name.
constexpr NamedValue kStyles[] = {
    {"WS_OVERLAPPED", WS_OVERLAPPED},     {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},               {"WS_MINIMIZE", WS_MINIMIZE},
    {"WS_VISIBLE", WS_VISIBLE},           {"WS_DISABLED", WS_DISABLED},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_MAXIMIZE", WS_MAXIMIZE},         {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},             {"WS_DLGFRAME", WS_DLGFRAME},
    {"WS_VSCROLL", WS_VSCROLL},           {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU},           {"WS_THICKFRAME", WS_THICKFRAME},
    {"WS_GROUP", WS_GROUP},               {"WS_TABSTOP", WS_TABSTOP},
    {"WS_MINIMIZEBOX", WS_MINIMIZEBOX},   {"WS_MAXIMIZEBOX", WS_MAXIMIZEBOX},
    {"WS_OVERLAPPEDWINDOW", WS_OVERLAPPEDWINDOW}, {"WS_POPUPWINDOW", WS_POPUPWINDOW},
    {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME}, {"WS_EX_NOPARENTNOTIFY", WS_EX_NOPARENTNOTIFY},
    {"WS_EX_TOPMOST", WS_EX_TOPMOST},     {"WS_EX_ACCEPTFILES", WS_EX_ACCEPTFILES},
    {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT}, {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
    {"WS_EX_WINDOWEDGE", WS_EX_WINDOWEDGE}, {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
    {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT}, {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
    {"WS_EX_APPWINDOW", WS_EX_APPWINDOW}, {"WS_EX_LAYERED", WS_EX_LAYERED},
    {"DS_ABSALIGN", DS_ABSALIGN},         {"DS_SYSMODAL", DS_SYSMODAL},
    {"DS_3DLOOK", DS_3DLOOK},             {"DS_FIXEDSYS", DS_FIXEDSYS},
    {"DS_NOFAILCREATE", DS_NOFAILCREATE}, {"DS_SETFONT", DS_SETFONT},
    {"DS_MODALFRAME", DS_MODALFRAME},     {"DS_NOIDLEMSG", DS_NOIDLEMSG},
    {"DS_SETFOREGROUND", DS_SETFOREGROUND}, {"DS_CONTROL", DS_CONTROL},
    {"DS_CENTER", DS_CENTER},             {"DS_CENTERMOUSE", DS_CENTERMOUSE},
    {"DS_CONTEXTHELP", DS_CONTEXTHELP},   {"DS_SHELLFONT", DS_SHELLFONT},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},     {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},         {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON},   {"BS_3STATE", BS_3STATE},
    {"BS_AUTO3STATE", BS_AUTO3STATE},     {"BS_GROUPBOX", BS_GROUPBOX},
    {"BS_USERBUTTON", BS_USERBUTTON},     {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"BS_PUSHBOX", BS_PUSHBOX},           {"BS_OWNERDRAW", BS_OWNERDRAW},
    {"BS_LEFTTEXT", BS_LEFTTEXT},         {"BS_TEXT", BS_TEXT},
    {"BS_ICON", BS_ICON},                 {"BS_BITMAP", BS_BITMAP},
    {"BS_LEFT", BS_LEFT},                 {"BS_RIGHT", BS_RIGHT},
    {"BS_CENTER", BS_CENTER},             {"BS_TOP", BS_TOP},
    {"BS_BOTTOM", BS_BOTTOM},             {"BS_VCENTER", BS_VCENTER},
    {"BS_PUSHLIKE", BS_PUSHLIKE},         {"BS_MULTILINE", BS_MULTILINE},
    {"BS_NOTIFY", BS_NOTIFY},             {"BS_FLAT", BS_FLAT},
    {"SS_LEFT", SS_LEFT},                 {"SS_CENTER", SS_CENTER},
    {"SS_RIGHT", SS_RIGHT},               {"SS_ICON", SS_ICON},
    {"SS_BLACKRECT", SS_BLACKRECT},       {"SS_GRAYRECT", SS_GRAYRECT},
    {"SS_WHITERECT", SS_WHITERECT},       {"SS_BLACKFRAME", SS_BLACKFRAME},
    {"SS_GRAYFRAME", SS_GRAYFRAME},       {"SS_WHITEFRAME", SS_WHITEFRAME},
    {"SS_SIMPLE", SS_SIMPLE},             {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP},
    {"SS_OWNERDRAW", SS_OWNERDRAW},       {"SS_BITMAP", SS_BITMAP},
    {"SS_ETCHEDHORZ", SS_ETCHEDHORZ},     {"SS_ETCHEDVERT", SS_ETCHEDVERT},
    {"SS_ETCHEDFRAME", SS_ETCHEDFRAME},   {"SS_NOPREFIX", SS_NOPREFIX},
    {"SS_NOTIFY", SS_NOTIFY},             {"SS_CENTERIMAGE", SS_CENTERIMAGE},
    {"SS_RIGHTJUST", SS_RIGHTJUST},       {"SS_REALSIZEIMAGE", SS_REALSIZEIMAGE},
    {"SS_SUNKEN", SS_SUNKEN},             {"SS_ENDELLIPSIS", SS_ENDELLIPSIS},
    {"SS_PATHELLIPSIS", SS_PATHELLIPSIS}, {"SS_WORDELLIPSIS", SS_WORDELLIPSIS},
    {"ES_LEFT", ES_LEFT},                 {"ES_CENTER", ES_CENTER},
    {"ES_RIGHT", ES_RIGHT},               {"ES_MULTILINE", ES_MULTILINE},
    {"ES_UPPERCASE", ES_UPPERCASE},       {"ES_LOWERCASE", ES_LOWERCASE},
    {"ES_PASSWORD", ES_PASSWORD},         {"ES_AUTOVSCROLL", ES_AUTOVSCROLL},
    {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},   {"ES_NOHIDESEL", ES_NOHIDESEL},
    {"ES_READONLY", ES_READONLY},         {"ES_WANTRETURN", ES_WANTRETURN},
    {"ES_NUMBER", ES_NUMBER},             {"CBS_SIMPLE", CBS_SIMPLE},
    {"CBS_DROPDOWN", CBS_DROPDOWN},       {"CBS_DROPDOWNLIST", CBS_DROPDOWNLIST},
    {"CBS_OWNERDRAWFIXED", CBS_OWNERDRAWFIXED}, {"CBS_AUTOHSCROLL", CBS_AUTOHSCROLL},
    {"CBS_SORT", CBS_SORT},               {"CBS_HASSTRINGS", CBS_HASSTRINGS},
    {"CBS_NOINTEGRALHEIGHT", CBS_NOINTEGRALHEIGHT}, {"CBS_DISABLENOSCROLL", CBS_DISABLENOSCROLL},
    {"TBS_AUTOTICKS", TBS_AUTOTICKS},     {"TBS_VERT", TBS_VERT},
    {"TBS_HORZ", TBS_HORZ},               {"TBS_TOP", TBS_TOP},
    {"TBS_BOTTOM", TBS_BOTTOM},           {"TBS_LEFT", TBS_LEFT},
    {"TBS_RIGHT", TBS_RIGHT},             {"TBS_BOTH", TBS_BOTH},
    {"TBS_NOTICKS", TBS_NOTICKS},         {"TBS_ENABLESELRANGE", TBS_ENABLESELRANGE},
    {"TBS_FIXEDLENGTH", TBS_FIXEDLENGTH}, {"TBS_NOTHUMB", TBS_NOTHUMB},
    {"PBS_SMOOTH", PBS_SMOOTH},           {"PBS_VERTICAL", PBS_VERTICAL},
    {"PBS_MARQUEE", PBS_MARQUEE},         {"SBS_HORZ", SBS_HORZ},
    {"SBS_VERT", SBS_VERT},
};

// These names need no number in a script, and Id refuses an attempt to define one of them.
constexpr NamedValue kStandardIds[] = {
    {"IDOK", 1},     {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5},
    {"IDYES", 6},    {"IDNO", 7},     {"IDCLOSE", 8}, {"IDHELP", 9},
};

struct ClassKeyword {
  const char* keyword;
  const char16_t* className;
};
// Short words for common window classes. Any other class is given as a quoted name, which is also
// the form WriteDialogTemplate uses for every control.
constexpr ClassKeyword kClasses[] = {
    {"BUTTON", u"Button"},       {"STATIC", u"Static"},
    {"EDIT", u"Edit"},           {"COMBOBOX", u"ComboBox"},
    {"SCROLLBAR", u"ScrollBar"}, {"TRACKBAR", u"msctls_trackbar32"},
    {"PROGRESS", u"msctls_progress32"},
};

struct KeyName {
  const char* name;
  WORD vk;
};
// Several spellings may lead to one key. ParseAcceleratorKey compares them without regard to case,
// after single characters, F keys and # codes have been tried.
constexpr KeyName kKeys[] = {
    {"Enter", VK_RETURN},   {"Return", VK_RETURN}, {"Esc", VK_ESCAPE},      {"Escape", VK_ESCAPE},
    {"Tab", VK_TAB},        {"Space", VK_SPACE},   {"Backspace", VK_BACK},  {"Back", VK_BACK},
    {"Delete", VK_DELETE},  {"Del", VK_DELETE},    {"Insert", VK_INSERT},   {"Ins", VK_INSERT},
    {"Home", VK_HOME},      {"End", VK_END},       {"PageUp", VK_PRIOR},    {"PgUp", VK_PRIOR},
    {"PageDown", VK_NEXT},  {"PgDn", VK_NEXT},     {"Left", VK_LEFT},       {"Right", VK_RIGHT},
    {"Up", VK_UP},          {"Down", VK_DOWN},     {"Plus", VK_OEM_PLUS},   {"Minus", VK_OEM_MINUS},
    {"Pause", VK_PAUSE},    {"Help", VK_HELP},     {"Add", VK_ADD},         {"Subtract", VK_SUBTRACT},
    {"Multiply", VK_MULTIPLY}, {"Divide", VK_DIVIDE},
};

// Folds only the ASCII letters, so the result does not depend on the locale.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// `quoted` tells which of the two strings is filled. An unquoted word has at least one character,
// while a quoted string may be empty.
struct Token {
  std::string text;     // an unquoted word
  std::u16string wide;  // a quoted string
  bool quoted = false;
};

// A reader for one script, used once: the position, line count and id names run on from block to
// block and are not reset.
class Parser {
 public:
  Parser(std::string_view text, ResourceScript* out, std::string* error) : text_(text), out_(out), error_(error) {}

  bool Run() {
    while (NextLine()) {
      if (tokens_.empty()) continue;
      const std::string& head = tokens_[0].text;
      if (tokens_[0].quoted) return Fail("a block starts with DIALOG, MENU or ACCELERATORS");
      if (head == "DIALOG") {
        if (!Dialog()) return false;
      } else if (head == "MENU") {
        if (!Menu()) return false;
      } else if (head == "ACCELERATORS") {
        if (!Accelerators()) return false;
      } else {
        return Fail("unknown block \"" + head + "\" (DIALOG, MENU or ACCELERATORS)");
      }
    }
    // NextLine returns false both at the end of the text and on a bad token; the error string
    // tells the two apart.
    return error_->empty();
  }

 private:
  // Keeps the first error, since later ones may only follow from it. It returns false so that
  // callers can write `return Fail(...)`.
  bool Fail(const std::string& message) {
    if (error_->empty()) *error_ = "line " + std::to_string(line_) + ": " + message;
    return false;
  }

  // Splits the next line into tokens; false at the end of the text (or on a
  // bad token, with the error set).
  bool NextLine() {
    tokens_.clear();
    pos_ = 0;
    // A recorded error ends the reading here too, so no block reader can go on past a bad token.
    if (offset_ >= text_.size() || !error_->empty()) return false;
    size_t end = text_.find('\n', offset_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(offset_, end - offset_);
    // For a last line without a line break this lands one past the end, which the test at the top
    // takes as finished.
    offset_ = end + 1;
    ++line_;
    size_t i = 0;
    while (i < line.size()) {
      const char c = line[i];
      // The carriage return counts as a blank, so text with CRLF line ends reads the same.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        continue;
      }
      // Outside quotes a # starts a comment. A key code such as "#65" must therefore stand in
      // quotes.
      if (c == '#') break;
      Token t;
      if (c == '"') {
        t.quoted = true;
        ++i;
        bool closed = false;
        std::string pending;  // UTF-8 not yet decoded
        // Bytes are gathered and decoded together, because a character of several bytes cannot be
        // decoded one byte at a time.
        auto flush = [&]() {
          std::u16string wide;
          if (!plv::resources::PackUtf8ToUtf16(pending, &wide)) return false;
          t.wide += wide;
          pending.clear();
          return true;
        };
        while (i < line.size()) {
          const char d = line[i++];
          if (d == '"') {
            closed = true;
            break;
          }
          if (d != '\\') {
            pending.push_back(d);
            continue;
          }
          // A backslash at the end of the line leaves `closed` false, so it is reported as a
          // string that is not closed.
          if (i >= line.size()) break;
          const char e = line[i++];
          switch (e) {
            case 'n': pending.push_back('\n'); break;
            case 'r': pending.push_back('\r'); break;
            case 't': pending.push_back('\t'); break;
            case '\\': pending.push_back('\\'); break;
            case '"': pending.push_back('"'); break;
            case 'u': {
              unsigned value = 0;
              if (i + 4 > line.size() ||
                  std::from_chars(line.data() + i, line.data() + i + 4, value, 16).ptr != line.data() + i + 4) {
                Fail("\\u needs four hexadecimal digits");
                return false;
              }
              i += 4;
              if (!flush()) {
                Fail("a string is not valid UTF-8");
                return false;
              }
              // One UTF-16 unit is added as it stands, so a character beyond 0xFFFF is written as
              // two escapes, one for each surrogate.
              t.wide.push_back(static_cast<char16_t>(value));
              break;
            }
            default: Fail(std::string("unknown escape \\") + e); return false;
          }
        }
        if (!closed) {
          Fail("a string is not closed");
          return false;
        }
        if (!flush()) {
          Fail("a string is not valid UTF-8");
          return false;
        }
        // The limit counts UTF-16 units after decoding, so an escape such as \n counts as one.
        if (t.wide.size() > kMaxScriptText) {
          Fail("a string is longer than 4096 characters");
          return false;
        }
      } else {
        // A quote or # ends a word even without a blank before it, so EDIT"abc" gives a word and a
        // string.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"' &&
               line[i] != '#')
          t.text.push_back(line[i++]);
      }
      tokens_.push_back(std::move(t));
    }
    // Style expressions may put blanks around '|': join them.
    std::vector<Token> joined;
    // Each style field has to be one token. WS_CHILD | WS_VISIBLE arrives as three words and
    // leaves as WS_CHILD|WS_VISIBLE; a quoted string on either side is never joined.
    for (Token& t : tokens_) {
      if (!joined.empty() && !t.quoted && !joined.back().quoted &&
          (t.text.front() == '|' || joined.back().text.back() == '|')) {
        joined.back().text += t.text;
        continue;
      }
      joined.push_back(std::move(t));
    }
    tokens_ = std::move(joined);
    return true;
  }

  bool More() const { return pos_ < tokens_.size(); }
  const Token* Peek() const { return More() ? &tokens_[pos_] : nullptr; }

  // Takes the next token only if it is unquoted; on failure the position stays where it was.
  bool Word(std::string* out, const char* what) {
    if (!More() || tokens_[pos_].quoted) return Fail(std::string("expected ") + what);
    *out = tokens_[pos_++].text;
    return true;
  }

  bool Text(std::u16string* out, const char* what) {
    if (!More() || !tokens_[pos_].quoted) return Fail(std::string("expected ") + what + " in double quotes");
    *out = tokens_[pos_++].wide;
    return true;
  }

  // Accepts an optional sign, then decimal or 0x digits, and nothing after them. The magnitude may
  // go up to 0xFFFFFFFF, and the 64-bit result holds that as well as its negative: -0x10 gives
  // -16. It sets no error itself, so callers can go on to try the word as a name.
  bool Number(std::string_view text, int64_t* out) {
    if (text.empty()) return false;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
      negative = text[0] == '-';
      text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text.remove_prefix(2);
    }
    uint64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value > 0xFFFFFFFFull) return false;
    *out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    return true;
  }

  // Both limits are included. The range is tested on the 64-bit value, before the cast to int
  // could cut it.
  bool Int(int* out, const char* what, int min, int max) {
    std::string word;
    if (!Word(&word, what)) return false;
    int64_t v;
    if (!Number(word, &v)) return Fail(std::string(what) + " \"" + word + "\" is not a number");
    if (v < min || v > max)
      return Fail(std::string(what) + " " + word + " is outside " + std::to_string(min) + ".." + std::to_string(max));
    *out = static_cast<int>(v);
    return true;
  }

  // NUMBER, NAME=NUMBER or a known NAME.
  bool Id(int* out, const char* kind, int min) {
    std::string word;
    if (!Word(&word, "an id")) return false;
    const size_t eq = word.find('=');
    int64_t v;
    if (eq == std::string::npos) {
      if (Number(word, &v)) {
        if (v < min || v > 65535) return Fail("id " + word + " is outside " + std::to_string(min) + "..65535");
        *out = static_cast<int>(v);
        return true;
      }
      if (word == "IDC_STATIC") {
        *out = -1;
        return true;
      }
      for (const NamedValue& s : kStandardIds)
        if (word == s.name) {
          *out = static_cast<int>(s.value);
          return true;
        }
      // A plain name must have been given its number earlier in the script, in any block; there is
      // no look ahead.
      auto it = names_.find(word);
      if (it == names_.end()) return Fail("the id name " + word + " has no number (write " + word + "=<number>)");
      *out = it->second;
      return true;
    }
    const std::string name = word.substr(0, eq);
    if (!ValidName(name)) return Fail("\"" + name + "\" is not an id name (letters, digits and _)");
    if (name == "IDC_STATIC") return Fail("IDC_STATIC is a standard id; write it alone");
    for (const NamedValue& s : kStandardIds)
      if (name == s.name) return Fail(name + " is a standard id; write it alone");
    // The text after = goes through Number too, so NAME=0x64 defines 100.
    if (!Number(std::string_view(word).substr(eq + 1), &v) || v < min || v > 65535)
      return Fail("id " + word + ": the number is outside " + std::to_string(min) + "..65535");
    auto it = names_.find(name);
    // Repeating a name with the same number is accepted. After NAME=40, NAME=41 fails, so one name
    // cannot mean two ids.
    if (it != names_.end() && it->second != v)
      return Fail(name + " is " + std::to_string(it->second) + " already, not " + std::to_string(v));
    // Only the first definition is recorded, so out_->names holds each name once, with the line
    // where it first got its number.
    if (it == names_.end()) {
      names_[name] = static_cast<int>(v);
      out_->names.push_back({name, static_cast<int>(v), kind, line_});
    }
    *out = static_cast<int>(v);
    return true;
  }

  // A leading digit is refused, so a name cannot be mistaken for a number. Only ASCII letters,
  // digits and _ are allowed.
  static bool ValidName(const std::string& name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name)
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
  }

  // NAME|NAME|0x10|~NAME applied to *style.
  bool Styles(DWORD* style) {
    std::string word;
    if (!Word(&word, "styles")) return false;
    size_t start = 0;
    while (start <= word.size()) {
      const size_t bar = word.find('|', start);
      std::string part = word.substr(start, (bar == std::string::npos ? word.size() : bar) - start);
      // One past the end stops the loop. After a trailing bar `start` equals the size, so one more
      // turn runs, finds an empty part and reports it.
      start = bar == std::string::npos ? word.size() + 1 : bar + 1;
      if (part.empty()) return Fail("empty style in \"" + word + "\"");
      bool remove = false;
      if (part[0] == '~') {
        remove = true;
        part.erase(0, 1);
      }
      DWORD value = 0;
      int64_t number;
      bool found = false;
      if (Number(part, &number)) {
        value = static_cast<DWORD>(number);
        found = true;
      } else {
        // The table is searched by exact spelling, and a style is not checked against the kind of
        // control it is used on.
        for (const NamedValue& s : kStyles)
          if (part == s.name) {
            value = s.value;
            found = true;
            break;
          }
      }
      if (!found) return Fail("unknown style " + part);
      if (remove) *style &= ~value;
      else *style |= value;
    }
    return true;
  }

  // Called after the last field of a line, so that extra tokens are reported instead of silently
  // dropped.
  bool EndOfLine() {
    if (More()) return Fail("unexpected \"" + tokens_[pos_].text + "\"");
    return true;
  }

  // Lines between DIALOG and END may come in any order, and a repeated CAPTION, STYLE, EXSTYLE or
  // FONT replaces the earlier one. The template is added to the output only once END is reached.
  bool Dialog() {
    DialogTemplate d;
    pos_ = 1;
    if (!Id(&d.id, "dialog", 1) || !Int(&d.x, "x", -32768, 32767) || !Int(&d.y, "y", -32768, 32767) ||
        !Int(&d.cx, "width", 0, 32767) || !Int(&d.cy, "height", 0, 32767) || !EndOfLine())
      return false;
    bool styleGiven = false;
    for (;;) {
      // NextLine has set the error already if a token was bad; only a text that ran out needs the
      // message about END.
      if (!NextLine()) return error_->empty() ? Fail("DIALOG " + std::to_string(d.id) + " has no END") : false;
      if (tokens_.empty()) continue;
      if (tokens_[0].quoted) return Fail("a dialog line starts with a keyword");
      const std::string key = tokens_[0].text;
      pos_ = 1;
      if (key == "END") {
        if (!EndOfLine()) return false;
        break;
      }
      if (key == "CAPTION") {
        if (!Text(&d.caption, "the caption") || !EndOfLine()) return false;
      } else if (key == "STYLE") {
        // Cleared first, so the STYLE line gives the whole value and a ~NAME at its start has
        // nothing to remove.
        d.style = 0;
        styleGiven = true;
        if (!Styles(&d.style) || !EndOfLine()) return false;
      } else if (key == "EXSTYLE") {
        d.exStyle = 0;
        if (!Styles(&d.exStyle) || !EndOfLine()) return false;
      } else if (key == "FONT") {
        if (!Int(&d.pointSize, "the point size", 1, 144) || !Text(&d.face, "the face name")) return false;
        // LF_FACESIZE counts the terminating null, so the name itself has to be shorter than that.
        if (d.face.empty() || d.face.size() >= LF_FACESIZE) return Fail("a face name has 1 to 31 characters");
        // Weight and italic are optional but positional: italic can be given only after a weight.
        if (More() && !Int(&d.weight, "the weight", 0, 1000)) return false;
        int italic = 0;
        if (More() && !Int(&italic, "italic", 0, 1)) return false;
        d.italic = italic != 0;
        if (!EndOfLine()) return false;
      } else if (key == "CONTROL") {
        if (d.controls.size() >= kMaxScriptControls) return Fail("a dialog has at most 1024 controls");
        ControlTemplate c;
        // Keeps the source line with the control, so later messages can point to it.
        c.line = line_;
        if (!Id(&c.id, "control", -1)) return false;
        // The class is only looked at here, because a quoted name and a keyword are read in
        // different ways. Text moves past the first; the keyword branch has to step over its own
        // token.
        const Token* cls = Peek();
        if (!cls) return Fail("expected a control class");
        if (cls->quoted) {
          if (!Text(&c.className, "the class name")) return false;
          if (c.className.empty() || c.className.size() > 255) return Fail("a class name has 1 to 255 characters");
        } else {
          bool known = false;
          for (const ClassKeyword& k : kClasses)
            if (cls->text == k.keyword) {
              c.className = k.className;
              known = true;
            }
          if (!known)
            return Fail("unknown control class " + cls->text +
                        " (BUTTON, STATIC, EDIT, COMBOBOX, SCROLLBAR, TRACKBAR, PROGRESS or a \"class name\")");
          ++pos_;
        }
        // Controls start as visible children, and the style field adds to that. A hidden control
        // has to say ~WS_VISIBLE, which is why the writer emits removals.
        c.style = WS_CHILD | WS_VISIBLE;
        if (!Text(&c.text, "the control text") || !Styles(&c.style) || !Int(&c.x, "x", -32768, 32767) ||
            !Int(&c.y, "y", -32768, 32767) || !Int(&c.cx, "width", 0, 32767) || !Int(&c.cy, "height", 0, 32767))
          return false;
        // The extended style may be left out at the end of the line; the template's own initial
        // value then stays.
        if (More() && !Styles(&c.exStyle)) return false;
        if (!EndOfLine()) return false;
        d.controls.push_back(std::move(c));
      } else {
        return Fail("unknown dialog line " + key + " (CAPTION, STYLE, EXSTYLE, FONT, CONTROL or END)");
      }
    }
    // This default applies only without a STYLE line. STYLE 0 counts as given and stays without a
    // caption or frame.
    if (!styleGiven) d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    // Added even when the STYLE line leaves it out or removes it, so every parsed dialog is marked
    // as having a font.
    d.style |= DS_SETFONT;
    out_->dialogs.push_back(std::move(d));
    return true;
  }

  // Reads flags up to the end of the line, so its callers need no EndOfLine. Numbers and names may
  // be mixed, and all are combined.
  bool MenuFlags(UINT* flags) {
    while (More()) {
      std::string word;
      if (!Word(&word, "a menu flag")) return false;
      int64_t number;
      // The popup bit is masked out of numbers because only the POPUP keyword may set it:
      // WriteItems relies on that bit to write the children and their END.
      if (Number(word, &number)) *flags |= static_cast<UINT>(number) & ~static_cast<UINT>(MF_POPUP);
      else if (word == "GRAYED") *flags |= MF_GRAYED;
      else if (word == "DISABLED") *flags |= MF_DISABLED;
      else if (word == "CHECKED") *flags |= MF_CHECKED;
      else if (word == "RADIO") *flags |= MFT_RADIOCHECK;
      else return Fail("unknown menu flag " + word + " (GRAYED, DISABLED, CHECKED, RADIO)");
    }
    return true;
  }

  // Reads one level of a menu up to its END. Each POPUP calls this again for its children, and the
  // inner call takes the END that closes the popup.
  bool MenuItems(std::vector<MenuItemTemplate>* items, int depth, int menuId) {
    for (;;) {
      if (!NextLine()) return error_->empty() ? Fail("MENU " + std::to_string(menuId) + " has no END") : false;
      if (tokens_.empty()) continue;
      if (tokens_[0].quoted) return Fail("a menu line starts with POPUP, ITEM, SEPARATOR or END");
      const std::string key = tokens_[0].text;
      pos_ = 1;
      // Counts over all levels of one menu, and END lines add to it too. This bounds the size of
      // the whole tree, not of one popup.
      if (++itemCount_ > kMaxMenuItems) return Fail("a menu has at most 4096 items");
      if (key == "END") return EndOfLine();
      MenuItemTemplate item;
      if (key == "SEPARATOR") {
        item.flags = MF_SEPARATOR;
        if (!EndOfLine()) return false;
      } else if (key == "ITEM") {
        if (!Id(&item.id, "command", 0) || !Text(&item.text, "the item text") || !MenuFlags(&item.flags)) return false;
      } else if (key == "POPUP") {
        // The top level has depth 1. The test comes before the call, so the depth limit also
        // bounds the recursion.
        if (depth >= kMaxMenuDepth) return Fail("menus nest at most 8 deep");
        if (!Text(&item.text, "the popup text") || !MenuFlags(&item.flags)) return false;
        item.flags |= MF_POPUP;
        if (!MenuItems(&item.children, depth + 1, menuId)) return false;
      } else {
        return Fail("unknown menu line " + key + " (POPUP, ITEM, SEPARATOR or END)");
      }
      // Added after its children have been read, so a popup is complete when it is moved into the
      // list.
      items->push_back(std::move(item));
    }
  }

  bool Menu() {
    MenuTemplate m;
    pos_ = 1;
    if (!Id(&m.id, "menu", 1) || !EndOfLine()) return false;
    // Each menu starts with its own allowance of items.
    itemCount_ = 0;
    if (!MenuItems(&m.items, 1, m.id)) return false;
    out_->menus.push_back(std::move(m));
    return true;
  }

  bool Accelerators() {
    AcceleratorTemplate a;
    pos_ = 1;
    if (!Id(&a.id, "accelerators", 1) || !EndOfLine()) return false;
    for (;;) {
      if (!NextLine()) return error_->empty() ? Fail("ACCELERATORS " + std::to_string(a.id) + " has no END") : false;
      if (tokens_.empty()) continue;
      // Only an unquoted END closes the table; a quoted "END" is the End key, as key names ignore
      // case.
      if (!tokens_[0].quoted && tokens_[0].text == "END") {
        pos_ = 1;
        if (!EndOfLine()) return false;
        break;
      }
      if (a.entries.size() >= kMaxAccelerators) return Fail("an accelerator table has at most 1024 keys");
      // These lines have no keyword: the quoted key is the first token, so reading starts at 0 and
      // not at 1.
      pos_ = 0;
      std::u16string keyText;
      if (!Text(&keyText, "the key")) return false;
      ACCEL accel{};
      const std::string key = plv::resources::PackUtf16ToUtf8(keyText);
      if (!ParseAcceleratorKey(key, &accel)) return Fail("unknown key \"" + key + "\"");
      int command;
      if (!Id(&command, "command", 0)) return false;
      accel.cmd = static_cast<WORD>(command);
      if (More()) {
        std::string flag;
        if (!Word(&flag, "NOINVERT")) return false;
        if (flag != "NOINVERT") return Fail("unknown accelerator flag " + flag);
        // ParseAcceleratorKey has already set the modifier bits, so this one is added to them.
        accel.fVirt |= FNOINVERT;
      }
      if (!EndOfLine()) return false;
      a.entries.push_back(accel);
    }
    out_->accelerators.push_back(std::move(a));
    return true;
  }

  // Only a view: the caller's text must stay in place for as long as the parser is used.
  std::string_view text_;
  ResourceScript* out_;
  // Also the stop signal: once it is not empty, NextLine returns nothing more.
  std::string* error_;
  // Where the next line starts in the text, while pos_ is the next token within the current line.
  size_t offset_ = 0;
  int line_ = 0;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  size_t itemCount_ = 0;
  // Shared by all blocks of the script, so a name defined in a menu can be used in an accelerator
  // table below it.
  std::map<std::string, int> names_;
};

// Writes a string so that NextLine reads back the same UTF-16 units. Ordinary characters are
// gathered and converted to UTF-8 in one go, with a flush before each escape to keep the order.
std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  std::u16string plain;
  auto flush = [&] {
    out += plv::resources::PackUtf16ToUtf8(plain);
    plain.clear();
  };
  for (char16_t c : text) {
    const char* escape = nullptr;
    switch (c) {
      case u'"': escape = "\\\""; break;
      case u'\\': escape = "\\\\"; break;
      case u'\n': escape = "\\n"; break;
      case u'\r': escape = "\\r"; break;
      case u'\t': escape = "\\t"; break;
      default: break;
    }
    if (escape) {
      flush();
      out += escape;
    } else if (c < 0x20 || (c >= 0xD800 && c < 0xE000)) {
      // Control characters and surrogates (paired or not) travel as \u.
      flush();
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      plain.push_back(c);
    }
  }
  flush();
  return out + "\"";
}

// The 0x form is one Number accepts, and 0 is written as 0x0, so the field is never left out.
std::string Hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(v));
  return buf;
}

void WriteItems(const std::vector<MenuItemTemplate>& items, int depth, std::string* out) {
  const std::string indent(static_cast<size_t>(depth) * 2, ' ');
  for (const MenuItemTemplate& item : items) {
    // Tested first, because a separator line has no fields: its id, text and other flags are not
    // written.
    if (item.flags & MF_SEPARATOR) {
      *out += indent + "SEPARATOR\n";
    } else if (item.flags & MF_POPUP) {
      *out += indent + "POPUP " + Quote(item.text) + " " + Hex(item.flags & ~MF_POPUP) + "\n";
      WriteItems(item.children, depth + 1, out);
      *out += indent + "END\n";
    } else {
      *out += indent + "ITEM " + std::to_string(item.id) + " " + Quote(item.text) + " " + Hex(item.flags) + "\n";
    }
  }
}

}  // namespace

bool ParseResourceScript(std::string_view text, ResourceScript* out, std::string* error) {
  error->clear();
  *out = ResourceScript{};
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first word and make
  // the block unknown.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Parser parser(text, out, error);
  return parser.Run();
}

// Takes modifiers joined by + and then one key, as in Ctrl+Shift+F5. *out is written only on
// success.
bool ParseAcceleratorKey(std::string_view text, ACCEL* out) {
  ACCEL a{};
  a.fVirt = FVIRTKEY;
  while (true) {
    // The search starts at 1, so a + in first place is the key itself. Ctrl++ takes Ctrl as the
    // modifier and leaves "+", which becomes VK_OEM_PLUS.
    const size_t plus = text.find('+', 1);
    if (plus == std::string_view::npos) break;
    const std::string_view mod = text.substr(0, plus);
    if (EqualNoCase(mod, "Ctrl") || EqualNoCase(mod, "Control")) a.fVirt |= FCONTROL;
    else if (EqualNoCase(mod, "Shift")) a.fVirt |= FSHIFT;
    else if (EqualNoCase(mod, "Alt")) a.fVirt |= FALT;
    else return false;
    text.remove_prefix(plus + 1);
  }
  // Reached by an empty string and by text that ends after a modifier, such as Ctrl+.
  if (text.empty()) return false;
  if (text.size() == 1) {
    char c = text[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The virtual-key codes of letters and digits equal the ASCII codes of the capitals and
    // digits, so s and S both give 0x53.
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) a.key = static_cast<WORD>(c);
    else if (c == '+') a.key = VK_OEM_PLUS;
    else if (c == '-') a.key = VK_OEM_MINUS;
    else return false;
  } else if ((text[0] == 'F' || text[0] == 'f') && text.size() <= 3 && text[1] >= '1' && text[1] <= '9') {
    int n = 0;
    auto r = std::from_chars(text.data() + 1, text.data() + text.size(), n);
    // F1 to F24 exist. F5 gives VK_F1 + 4; F25 and text left over after the number, as in F1x,
    // fail.
    if (r.ptr != text.data() + text.size() || n < 1 || n > 24) return false;
    a.key = static_cast<WORD>(VK_F1 + n - 1);
  } else if (text[0] == '#') {
    // A # gives the virtual-key code in decimal, so keys without a name can be used too. This is
    // the form WriteAcceleratorTemplate writes.
    int n = 0;
    auto r = std::from_chars(text.data() + 1, text.data() + text.size(), n);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 1 || n > 254) return false;
    a.key = static_cast<WORD>(n);
  } else {
    bool found = false;
    for (const KeyName& k : kKeys)
      if (EqualNoCase(text, k.name)) {
        a.key = k.vk;
        found = true;
        break;
      }
    if (!found) return false;
  }
  *out = a;
  return true;
}

// Writes each field explicitly, including those a script may omit, so reading the text back does
// not depend on the parser's defaults. Ids come out as numbers and the names from the script are
// not kept.
std::string WriteDialogTemplate(const DialogTemplate& d) {
  std::string out = "DIALOG " + std::to_string(d.id) + " " + std::to_string(d.x) + " " + std::to_string(d.y) + " " +
                    std::to_string(d.cx) + " " + std::to_string(d.cy) + "\n";
  out += "  CAPTION " + Quote(d.caption) + "\n";
  out += "  STYLE " + Hex(d.style) + "\n";
  out += "  EXSTYLE " + Hex(d.exStyle) + "\n";
  out += "  FONT " + std::to_string(d.pointSize) + " " + Quote(d.face) + " " + std::to_string(d.weight) + " " +
         (d.italic ? "1" : "0") + "\n";
  for (const ControlTemplate& c : d.controls) {
    // Every style is written, so the implied WS_CHILD|WS_VISIBLE are kept or removed explicitly.
    DWORD removed = 0;
    if (!(c.style & WS_CHILD)) removed |= WS_CHILD;
    if (!(c.style & WS_VISIBLE)) removed |= WS_VISIBLE;
    // The parser starts from WS_CHILD|WS_VISIBLE, so a number alone could not clear either of
    // them. A hidden child with style 0x40000000 is written as 0x40000000|~WS_VISIBLE and reads
    // back as 0x40000000.
    std::string styles = Hex(c.style);
    if (removed & WS_CHILD) styles += "|~WS_CHILD";
    if (removed & WS_VISIBLE) styles += "|~WS_VISIBLE";
    out += "  CONTROL " + std::to_string(c.id) + " " + Quote(c.className) + " " + Quote(c.text) + " " + styles + " " +
           std::to_string(c.x) + " " + std::to_string(c.y) + " " + std::to_string(c.cx) + " " + std::to_string(c.cy) +
           " " + Hex(c.exStyle) + "\n";
  }
  out += "END\n";
  return out;
}

std::string WriteMenuTemplate(const MenuTemplate& m) {
  std::string out = "MENU " + std::to_string(m.id) + "\n";
  WriteItems(m.items, 1, &out);
  out += "END\n";
  return out;
}

// Each key is written as its code behind #, whatever name the script used: Ctrl+S comes out as
// "Ctrl+#83". The quotes are needed because a bare # would start a comment.
std::string WriteAcceleratorTemplate(const AcceleratorTemplate& a) {
  std::string out = "ACCELERATORS " + std::to_string(a.id) + "\n";
  for (const ACCEL& e : a.entries) {
    std::string key;
    if (e.fVirt & FCONTROL) key += "Ctrl+";
    if (e.fVirt & FSHIFT) key += "Shift+";
    if (e.fVirt & FALT) key += "Alt+";
    key += '#';
    key += std::to_string(e.key);
    out += "  \"" + key + "\" " + std::to_string(e.cmd) + ((e.fVirt & FNOINVERT) ? " NOINVERT" : "") + "\n";
  }
  out += "END\n";
  return out;
}

}  // namespace plvui
