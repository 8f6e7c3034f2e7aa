// Copy, cut and paste of the script's text through the clipboard: the
// selection goes as CF_UNICODETEXT and CF_TEXT (UTF-8); a paste prefers
// CF_UNICODETEXT and reads every block only up to its first zero or its end.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/Clipboard.h"
#include "platform/win32/WideChar.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {
namespace {

constexpr UINT kCutUndoString = 15021;

HGLOBAL BlockOf(const void* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, size);
  if (!block) return nullptr;
  void* p = GlobalLock(block);
  if (!p) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(p, bytes, size);
  GlobalUnlock(block);
  return block;
}

void Put(UINT format, const void* bytes, size_t size) {
  // A block that cannot be made skips its format.
  if (HGLOBAL block = BlockOf(bytes, size))
    if (!SetClipboardData(format, block)) GlobalFree(block);
}

}  // namespace

bool IsClipboardTextAvailable() {
  return IsClipboardFormatAvailable(CF_TEXT) || IsClipboardFormatAvailable(CF_UNICODETEXT);
}

void CD3DTeleprompter::Copy() {
  if (readOnly_ || anchor_ == caret_) return;
  if (!OpenClipboard(InputWindow())) return;
  if (EmptyClipboard()) {
    const int32_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
    std::u16string wide(block_.data() + from, static_cast<size_t>(to - from));
    wide.push_back(u'\0');
    Put(CF_UNICODETEXT, wide.data(), wide.size() * sizeof(char16_t));
    wide.pop_back();
    // UTF-8 takes as many bytes as the conversion gives, not one a character.
    std::string narrow = Utf16ToUtf8(wide);
    narrow.push_back('\0');
    Put(CF_TEXT, narrow.data(), narrow.size());
  }
  CloseClipboard();
}

void CD3DTeleprompter::Cut() {
  if (readOnly_ || anchor_ == caret_) return;
  BeginUndo(kCutUndoString);
  Copy();
  DeleteSelection();
  EndUndo();
}

void CD3DTeleprompter::Paste() {
  if (!OpenClipboard(InputWindow())) return;
  if (HGLOBAL block = GetClipboardData(CF_UNICODETEXT)) {
    const auto* text = static_cast<const char16_t*>(GlobalLock(block));
    if (text) {
      const size_t units = GlobalSize(block) / sizeof(char16_t);
      const size_t n = std::find(text, text + units, u'\0') - text;
      const std::u16string copy(text, n);
      GlobalUnlock(block);
      if (!copy.empty()) InsertText(copy.data(), static_cast<int32_t>(std::min<size_t>(copy.size(), 0x3FFFFFFF)), true);
    }
  } else if (HGLOBAL ansi = GetClipboardData(CF_TEXT)) {
    const auto* bytes = static_cast<const char*>(GlobalLock(ansi));
    if (bytes) {
      const size_t size = GlobalSize(ansi);
      const size_t n = std::find(bytes, bytes + size, '\0') - bytes;
      const std::string copy(bytes, n);
      GlobalUnlock(ansi);
      // Recorded as one paste step; inserted directly while recording is off.
      if (!copy.empty()) InsertAnsiText(copy.data(), static_cast<int32_t>(std::min<size_t>(copy.size(), 0x3FFFFFFF)), true);
    }
  }
  CloseClipboard();
}

}  // namespace Quelbrook
