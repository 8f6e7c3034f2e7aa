// CGTextImport: text put into the current layer at the cursor, and the text
// clipboard: what paste reads (CF_LOCALE with CF_UNICODETEXT, else CF_TEXT
// in the locale's ANSI code page) and what copy writes (CF_LOCALE, CF_TEXT
// and the CF_UNICODETEXT the desktop reads). No state: every call stands
// alone on the caller's thread and opens and closes the clipboard itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/Window.h"

class CGEditor;

namespace CGTextImport {

// Every unit of the NUL-terminated text at the cursor, line feed ending a
// paragraph (CGEditor::InputUnicodeChar).
void InsertWideText(CGEditor* editor, const uint16_t* text);
// The clipboard's text inserted the same way; 0 when it offers none.
int32_t PasteFromClipboard(CGEditor* editor);
// The selected text on the clipboard with the input locale; 1 when text was put.
int32_t CopySelectionToClipboard(CGEditor* editor);
// Empties the clipboard and puts the locale and the NUL-terminated ANSI
// text on it; 1 on success, 0 (clipboard closed, nothing left allocated)
// on any failure.
int32_t PutClipboardText(HWND window, uint32_t locale, const std::string& text);
// 1 with the clipboard's locale and text; 0 with an empty text when it has
// no locale or no text.
int32_t GetClipboardText(uint32_t* locale, std::u16string* text);

// One clipboard block as it was found (null data: the format is absent).
struct ClipBlock {
  const uint8_t* data = nullptr;
  size_t size = 0;
};
// The text of the three blocks: the locale's first 4 bytes, then the UTF-16
// units up to the first NUL inside the Unicode block, else the bytes up to
// the first NUL inside the ANSI block in the locale's ANSI code page. False
// (empty text) without a 4-byte locale, without either text block, or when
// the code page does not convert.
bool ReadClipboardBlocks(const ClipBlock& locale, const ClipBlock& unicode, const ClipBlock& ansi,
                         uint32_t* localeOut, std::u16string* text);

}  // namespace CGTextImport
