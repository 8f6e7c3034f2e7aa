// The web page template language: templates are text files (single-byte,
// or UTF-16 of either order) in which statements between "<%" and "%>" write
// page variables and publishing settings, test conditions, include other
// templates, do integer arithmetic and repeat a block once per chapter
// marker. The engine reads a template from memory and appends the page's
// bytes to an output string.
//
// Lifecycle: one engine per web build; variables are defined, then each
// page is expanded with one WebPageState that carries over from page to
// page (condition stack, line flags, markers); Clear empties the variables.
// Not thread-safe; runs on the publication's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct IQBPropertySet;

// Kinds of a page variable's value (and of LookupVariable's answer).
enum : int32_t { kWebNoValue = 0, kWebText = 1, kWebNumber = 2 };

struct WebPageState {
  int32_t stack[16] = {1};
  int32_t depth = 0;
  int32_t layout = 3;
  int32_t resolution = 1;
  int32_t markerCount = 0;
  int32_t markerIndex = -1;
  int32_t targetKind = 3;
  // The marker being repeated (index into SyncMedia, -1 none) and the next
  // index a search looks at.
  int32_t currentMarker = -1;
  int32_t markerSearch = 0;
  uint32_t lineFlags = 0x300;
  bool firstSeen = false;
  bool contentWanted = false;
  bool hasStyle = false;
  std::string* out = nullptr;
};

// One character at a time from a template's bytes: the byte order is
// detected from its first bytes; one character can be pushed back.
class TemplateReader {
 public:
  explicit TemplateReader(std::string_view bytes) : bytes_(bytes) {}
  // The next character, or -1 at the end (for good, once reached).
  int32_t Read();
  void PushBack(int32_t c) { pushed_ = c; }

  struct Mark {
    size_t offset;
    int mode;
    int32_t pushed;
  };
  Mark Position() const { return {offset_, mode_, pushed_}; }
  void Seek(const Mark& mark) {
    offset_ = mark.offset;
    mode_ = mark.mode;
    pushed_ = mark.pushed;
  }

 private:
  enum Mode { kDetect, kBigEndian, kLittleEndian, kSingleByte, kEnded };
  int32_t Byte();
  std::string_view bytes_;
  size_t offset_ = 0;
  int mode_ = kDetect;
  int32_t pushed_ = -2;  // -2: nothing pushed back
};

// Appends one page character: runs of line breaks collapse (bit 8 after a
// line feed, bit 9 after a carriage return), U+FEFF is dropped, characters
// from U+0100 up become "&#xHHHH;".
void WritePageChar(uint32_t* lineFlags, int32_t c, std::string* out);
bool IsTemplateWordChar(int32_t c);

class CWebTemplates {
 public:
  // Reads "<name>.htx" of the target folder; false when it cannot be opened.
  std::function<bool(const std::u16string& name, std::string* bytes)> openTemplate;
  // A template that cannot be opened (box 14347 in the publisher).
  std::function<void(const std::u16string& name)> openFailed;
  // A line for the status log.
  std::function<void(const std::u16string& line)> statusLine;

  // The publishing settings the settings names and markers are read from
  // (no reference is taken).
  void SetSettings(IQBPropertySet* settings) { settings_ = settings; }
  void SetVariable(const std::u16string& name, const std::u16string& value, int32_t kind);
  void SetNumber(const std::u16string& name, int64_t value);
  // The variable's value and kind; false when the list has no such name.
  bool Variable(const std::u16string& name, std::u16string* value, int32_t* kind) const;
  void Clear() { variables_.clear(); }
  size_t VariableCount() const { return variables_.size(); }

  // Expands "<name>.htx" into state.out at this point.
  void ProcessTemplateFile(WebPageState& state, const std::u16string& name);
  // Expands one template's bytes into state.out.
  void ExpandTemplate(WebPageState& state, std::string_view bytes);

  // The value of a name (text replaced by it) and its kind; kWebNoValue when
  // the name has none.
  int32_t LookupVariable(WebPageState& state, std::u16string& text);
  // A token's value: quoted texts and numbers are their own; words are looked
  // up. Numbers come back in the "%g" form. False when it has no value.
  bool ResolveToken(WebPageState& state, int32_t& kind, std::u16string& text);

  // Entries of SyncMedia and whether entry i is listed on the page.
  uint32_t MarkerEntries() const;
  bool MarkerIncluded(uint32_t index) const;

 private:
  struct Variable_ {
    std::u16string value;
    int32_t kind;
  };
  struct Token {
    int32_t kind;  // 1 quoted, 2 number, 3 word
    std::u16string text;
  };
  // One expansion of a file: its reader and the marker block's start.
  struct FileContext {
    TemplateReader* reader;
    bool haveMark = false;
    TemplateReader::Mark mark{};
  };
  // Returns false when the processing of the file ends.
  bool Statement(WebPageState& state, FileContext& file);
  bool Execute(WebPageState& state, FileContext& file, Token* tokens, int count);
  bool Condition(WebPageState& state, Token* tokens, int count, bool* result);
  void Arithmetic(WebPageState& state, const std::u16string& op, const Token& name, const Token& operand);
  void WriteEscaped(WebPageState& state, const std::u16string& text);
  void WriteRaw(WebPageState& state, const std::u16string& text);
  bool FindMarker(WebPageState& state);
  std::u16string SettingText(const char* name) const;

  IQBPropertySet* settings_ = nullptr;
  std::map<std::u16string, Variable_> variables_;
  int includeDepth_ = 0;
  int includeCount_ = 0;
};
