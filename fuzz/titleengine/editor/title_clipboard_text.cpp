// The title editor's clipboard text reader: the input is split into a
// CF_LOCALE, a CF_UNICODETEXT and a CF_TEXT block (each present or not, of
// any length, NUL or none), put on the clipboard and read back.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/win32/Clipboard.h"
#include "titleengine/editor/TextImport.h"

namespace {

void Put(UINT format, const uint8_t* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return;
  if (void* p = GlobalLock(block)) {
    if (size) std::memcpy(p, bytes, size);
    GlobalUnlock(block);
  }
  if (!SetClipboardData(format, block)) GlobalFree(block);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t present = data[0];
  const size_t localeSize = data[1] % 9, unicodeSize = data[2];
  size_t at = 3;
  const UINT formats[3] = {CF_LOCALE, CF_UNICODETEXT, CF_TEXT};
  const size_t sizes[3] = {localeSize, unicodeSize, size};
  if (!OpenClipboard(nullptr)) return 0;
  EmptyClipboard();
  for (int i = 0; i < 3; ++i) {
    const size_t n = std::min(sizes[i], size - at);
    if (present >> i & 1) Put(formats[i], data + at, n);
    at += n;
  }
  CloseClipboard();
  uint32_t locale = 0;
  std::u16string text;
  CGTextImport::GetClipboardText(&locale, &text);
  return 0;
}
