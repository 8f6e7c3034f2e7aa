/*
 * Carries text between the system clipboard and a CGEditor. On paste, GetClipboardText locks the
 * blocks, ReadClipboardBlocks turns them into UTF-16 without touching the clipboard, and the units
 * go to InputUnicodeChar in order. On copy, the selected ANSI text is widened and put as three
 * blocks. The clipboard is open only inside GetClipboardText and PutClipboardText, which close it
 * again after every successful open, so the editor is never called while it is held.
 */
#include "titleengine/editor/TextImport.h"

#include <cstring>
#include <vector>

#include "platform/win32/Clipboard.h"
#include "platform/win32/CodePages.h"
#include "titleengine/editor/CGEditor.h"

namespace {

constexpr int32_t kLineFeed = 10;

// Copies the bytes into a new movable block and hands it to the clipboard.
bool PutBlock(UINT format, const void* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, size);
  if (!block) return false;
  void* p = GlobalLock(block);
  if (!p) {
    GlobalFree(block);
    return false;
  }
  std::memcpy(p, bytes, size);
  GlobalUnlock(block);
  // A successful SetClipboardData makes the system the block's owner, so it may be freed here only
  // on failure.
  if (!SetClipboardData(format, block)) {
    GlobalFree(block);
    return false;
  }
  return true;
}

// A block's bytes while the clipboard is open; the block stays locked
// until Release.
struct Locked {
  HGLOBAL block = nullptr;
  CGTextImport::ClipBlock view;
  explicit Locked(UINT format) {
    block = GetClipboardData(format);
    if (!block) return;
    // A block that is absent or cannot be locked leaves view.data null, which ReadClipboardBlocks
    // takes as a format not offered.
    view.data = static_cast<const uint8_t*>(GlobalLock(block));
    view.size = view.data ? GlobalSize(block) : 0;
  }
  ~Locked() {
    if (view.data) GlobalUnlock(block);
  }
};

}  // namespace

void CGTextImport::InsertWideText(CGEditor* editor, const uint16_t* text) {
  if (!editor || !text) return;
  for (; *text; ++text) editor->InputUnicodeChar(*text, 0, kLineFeed);
}

bool CGTextImport::ReadClipboardBlocks(const ClipBlock& locale, const ClipBlock& unicode, const ClipBlock& ansi,
                                       uint32_t* localeOut, std::u16string* text) {
  text->clear();
  *localeOut = 0;
  if (!locale.data || locale.size < 4) return false;
  uint32_t id = 0;
  std::memcpy(&id, locale.data, 4);
  // A Unicode block wins even when its text is empty. An odd last byte is dropped: 7 bytes give 3
  // units.
  if (unicode.data) {
    const size_t units = unicode.size / 2;
    for (size_t i = 0; i < units; ++i) {
      char16_t c;
      std::memcpy(&c, unicode.data + 2 * i, 2);
      if (c == 0) break;
      text->push_back(c);
    }
  } else if (ansi.data) {
    const void* nul = std::memchr(ansi.data, 0, ansi.size);
    const size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - ansi.data) : ansi.size;
    if (n > 0x7FFFFFFF) return false;
    // An empty ANSI text succeeds unconverted, because MultiByteToWideChar reports a zero length
    // as an error.
    if (n > 0) {
      const UINT page = static_cast<UINT>(CGEditor::CodePageFromLocale(static_cast<int32_t>(id & 0xFFFF)));
      const char* bytes = reinterpret_cast<const char*>(ansi.data);
      const int count = MultiByteToWideChar(page, 0, bytes, static_cast<int>(n), nullptr, 0);
      if (count <= 0) return false;
      text->resize(static_cast<size_t>(count));
      if (MultiByteToWideChar(page, 0, bytes, static_cast<int>(n), text->data(), count) != count) {
        text->clear();
        return false;
      }
    }
  } else {
    return false;
  }
  *localeOut = id;
  return true;
}

int32_t CGTextImport::GetClipboardText(uint32_t* locale, std::u16string* text) {
  text->clear();
  *locale = 0;
  if (!OpenClipboard(nullptr)) return 0;
  bool ok = false;
  {
    // The inner scope unlocks the blocks before CloseClipboard, after which their handles must not
    // be used.
    const Locked id(CF_LOCALE), unicode(CF_UNICODETEXT), ansi(CF_TEXT);
    ok = ReadClipboardBlocks(id.view, unicode.view, ansi.view, locale, text);
  }
  CloseClipboard();
  return ok ? 1 : 0;
}

int32_t CGTextImport::PutClipboardText(HWND window, uint32_t locale, const std::string& text) {
  if (!OpenClipboard(window)) return 0;
  // The desktop and every reader of Unicode text get the same characters:
  // the ANSI text is UTF-8 here, which no locale's code page reads back.
  std::u16string wide;
  if (!text.empty()) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n > 0) {
      wide.resize(static_cast<size_t>(n));
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    }
  }
  // The terminator is counted in the block's size: "Hi" becomes 3 units, 6 bytes.
  wide.push_back(u'\0');
  const bool ok = EmptyClipboard() && PutBlock(CF_LOCALE, &locale, 4) &&
                  PutBlock(CF_TEXT, text.c_str(), text.size() + 1) &&
                  PutBlock(CF_UNICODETEXT, wide.data(), wide.size() * 2);
  // A failure part-way can leave a locale or ANSI block behind; emptying the clipboard makes the
  // system free what it already took over.
  if (!ok) EmptyClipboard();
  CloseClipboard();
  return ok ? 1 : 0;
}

int32_t CGTextImport::PasteFromClipboard(CGEditor* editor) {
  uint32_t locale = 0;
  std::u16string text;
  if (!editor || !GetClipboardText(&locale, &text)) return 0;
  for (char16_t c : text) editor->InputUnicodeChar(c, 0, kLineFeed);
  return 1;
}

int32_t CGTextImport::CopySelectionToClipboard(CGEditor* editor) {
  std::string text;
  // An empty selection returns before the clipboard is opened, so its present contents survive.
  if (!editor || !editor->GetSelectedTextAnsi(&text) || text.empty()) return 0;
  return PutClipboardText(nullptr, static_cast<uint32_t>(editor->inputLocale), text);
}
