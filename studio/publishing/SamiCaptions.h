// SAMI captions of a publication: the presenter's script with the times at
// which the teleprompter reached each line ("TPSCRIPTOFFSET" of the
// publishing settings) becomes a caption file; lines that begin with a name
// in square brackets become speaker labels.
//
// SamiWriter appends the pieces of the format to a wide text; the caption
// builder runs over the script's vectors, reading past neither end.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/Types.h"

struct IQBPropertySet;

class SamiWriter {
 public:
  explicit SamiWriter(std::u16string* out) : out_(out) {}
  // Title, copyright and file name as given; the writer escapes the texts.
  void WriteHeader(const std::u16string& title, const std::u16string& copyright, const std::u16string& file);
  void WriteClassStyle();
  void WriteSync(int64_t milliseconds);
  void WriteSource(const std::u16string& text);
  void WriteParagraph(const std::u16string& text);
  void WriteFooter();
  void WriteClassAttribute();

 private:
  void Line(const std::u16string& text);
  std::u16string* out_;
};

// One script line and the second at which the prompter reached it.
struct ScriptLine {
  std::u16string text;
  float seconds = 0;
};

// The caption text of a script (header, one sync block per caption, the
// closing block, the footer).
std::u16string BuildSamiText(const std::vector<ScriptLine>& lines, const std::u16string& title,
                             const std::u16string& copyright, const std::u16string& file);
// The script of the settings' "TPSCRIPTOFFSET%p": TEXTLINE and TIMEOFFSET
// entries at the same index (a missing time is 0). A negative result when
// the settings hold no script timing.
HRESULT ReadScriptTiming(IQBPropertySet* settings, std::vector<ScriptLine>* lines);
// BuildCaptionText: the caption text of the publishing settings (title,
// copyright and file name from them); negative and empty without timing.
HRESULT BuildCaptionText(IQBPropertySet* settings, std::u16string* text);
// The file's bytes: Windows-1252 when every character has a byte there,
// else UTF-8 after a byte-order mark.
std::string EncodeCaptionFile(const std::u16string& text);
