// CGEditor's input of outside text (the clipboard, the host's field text,
// imports) and the selected text the clipboard takes.
#include <string>

#include "platform/win32/CodePages.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/editor/CGProject.h"
#include "titleengine/editor/EngineStartup.h"
#include "titleengine/editor/KeyboardRemap.h"
#include "titleengine/editor/TextImport.h"

// Returns 0 for the null code and 1 otherwise, even when the character is dropped. breakChar says
// which of 13 and 10 counts as a break: with breakChar 13 the pair "\r\n" gives one break, because
// the 10 returns early.
int32_t CGEditor::InputUnicodeChar(uint16_t ch, int32_t, int32_t breakChar) {
  if (ch == 0) return 0;
  if (ch == u'|') {
    // Where the project cannot move on (one page), the bar is text and the
    // break after it stays a break.
    pageBreakSwallow = 1;
    // On success pageBreakSwallow stays set, so the next accepted break is used up instead of
    // starting an empty paragraph on the new page.
    if (Engine_Project().NextPage()) return 1;
    pageBreakSwallow = 0;
    InsertCharAtCursor(ch);
    return 1;
  }
  if (ch == u'\t') ch = u' ';
  if (ch == 13 || ch == 10) {
    if (ch != breakChar) return 1;
    // A page of type 2 takes a break as a space, so pasted lines run on in the same paragraph.
    if (pageType == 2) {
      InsertCharAtCursor(u' ');
      return 1;
    }
    if (!pageBreakSwallow) InsertParagraphBreak();
    pageBreakSwallow = 0;
    return 1;
  }
  InsertCharAtCursor(ch);
  return 1;
}

// A code of 256 or more is a double-byte character with its lead byte in the high half: 0x82A0
// becomes the bytes 0x82, 0xA0. Bytes that are invalid in the code page, or that do not give
// exactly one UTF-16 unit, return 0.
uint16_t CGEditor::AnsiCharToUnicode(int32_t code, int32_t charset) {
  const UINT page = static_cast<UINT>(CodePageFromCharset(charset));
  char bytes[2];
  int n = 0;
  if (code >= 256) bytes[n++] = static_cast<char>(code >> 8 & 0xFF);
  bytes[n++] = static_cast<char>(code & 0xFF);
  WCHAR out = 0;
  if (MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes, n, &out, 1) != 1) return 0;
  return out;
}

// A character that cannot be converted is skipped but still returns 1, so the caller can tell it
// from the null code.
int32_t CGEditor::InputAnsiChar(int32_t code, int32_t charset, int32_t breakChar) {
  if (code == 0) return 0;
  if (const uint16_t ch = AnsiCharToUnicode(code, charset)) InputUnicodeChar(ch, charset, breakChar);
  return 1;
}

int32_t CGEditor::PasteUnicodeText() {
  CGTextImport::PasteFromClipboard(this);
  return 1;
}

int32_t CGEditor::CopySelectedText() { return CGTextImport::CopySelectionToClipboard(this); }

// Each paragraph above layer 0 adds a line break, whether or not it holds selected text. With "AB"
// selected in the first of two paragraphs the buffer is "AB\r\n\r\n", and cutting the last break
// leaves "AB\r\n".
bool CGEditor::GetSelectedTextAnsi(std::string* text) {
  text->clear();
  if (layers_.Count() < 2) return false;
  // Selected runs convert whole, so a surrogate pair stays one character.
  std::u16string run;
  // The first conversion only measures, so the string can grow by the exact byte count before the
  // second one writes into it.
  auto flush = [&] {
    if (run.empty()) return;
    const int n = WideCharToMultiByte(CP_ACP, 0, run.data(), static_cast<int>(run.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n > 0) {
      const size_t at = text->size();
      text->resize(at + static_cast<size_t>(n));
      WideCharToMultiByte(CP_ACP, 0, run.data(), static_cast<int>(run.size()), text->data() + at, n, nullptr,
                          nullptr);
    }
    run.clear();
  };
  int32_t index = 0;
  for (auto* l = layers_.First(); l; l = l->next, ++index) {
    if (index == 0) continue;
    for (auto* p = l->item->lists[0].First(); p; p = p->next) {
      for (auto* c = p->item->chars.First(); c; c = c->next) {
        // An object or an unselected character ends the run, and the text on either side of it is
        // joined without a separator.
        if (c->item->objectKind == 0 && c->item->selected) run.push_back(static_cast<char16_t>(c->item->code));
        else flush();
      }
      flush();
      *text += "\r\n";
    }
  }
  if (text->size() > 1) text->resize(text->size() - 2);
  return true;
}

// A mode without a language switches the remapping off and sets justification back to 0; any other
// mode sets it to 2.
void CGEditor::SetKeyboardRemap(int32_t mode, bool post) {
  keyboardLanguage = KeyboardRemap::LanguageOfMode(mode);
  keyboardRemap = keyboardLanguage ? 1 : 0;
  localeOverride = keyboardRemap;
  overrideLocale = keyboardLanguage;
  justification = keyboardRemap ? 2 : 0;
  SyncValues();
  int32_t j = justification;
  if (post) PostCommand(31, &j, 0, 4, 0);
  // Phase is 0 until CreateEditor has built the editor, so the host hears nothing during start-up.
  if (Engine_Startup().phase != 0) Host_NotifyAttributeChange(true, true);
}

// Languages other than these three pass the character through unchanged, even while the override
// is on.
uint16_t CGEditor::RemapTypedChar(uint16_t ch) const {
  if (!localeOverride || (overrideLocale != 0x0401 && overrideLocale != 0x0801 && overrideLocale != 0x2401)) return ch;
  return KeyboardRemap::Map(ch, overrideLocale);
}
