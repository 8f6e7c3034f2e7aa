/*
 * Copying streams a set's XML through a MemoryFile into a global block and hands that block to the
 * clipboard, while pasting wraps the clipboard's own block in a read-only MemoryFile and parses
 * from it. Every successful OpenClipboard is matched by a CloseClipboard. The block's owner
 * changes along the way, so each path must detach it from the MemoryFile before the stream goes.
 */
#include "studio/properties/PropertySetClipboard.h"

#include <atomic>
#include <new>

#include "platform/win32/Clipboard.h"
#include "studio/core/MemoryFile.h"
#include "studio/core/MyStream.h"
#include "studio/properties/PropertySetFile.h"

namespace {

UINT Resolve(UINT format) { return format ? format : GetPropertySetClipboardFormat(); }

}  // namespace

UINT GetPropertySetClipboardFormat() {
  // Threads racing here get the same number, since Windows returns one id per format name. A
  // failed registration yields 0, so the next call tries again.
  static std::atomic<UINT> format{0};
  UINT f = format.load();
  if (f == 0) {
    f = RegisterClipboardFormatW(u"QBPropertySet");
    format.store(f);
  }
  return f;
}

HRESULT CopyPropertySetToClipboard(IQBPropertySet* set, UINT format) {
  format = Resolve(format);
  if (!OpenClipboard(nullptr)) return E_FAIL;
  auto* memory = new (std::nothrow) MemoryFile();
  MyStream* stream = MyStream::Create(memory);
  HRESULT hr = stream ? WritePropertySetXml(stream, set) : E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) {
    // Three UTF-16 units, so 6 bytes must be written; fewer counts as out of memory.
    static const char16_t kEnd[3] = {u'\r', u'\n', 0};
    ULONG written = 0;
    if (FAILED(stream->Write(kEnd, sizeof(kEnd), &written)) || written != sizeof(kEnd)) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    HGLOBAL block = memory->Detach(true);
    // Once SetClipboardData succeeds the system owns the block, so it is freed here only on
    // failure.
    if (!block || !EmptyClipboard() || !SetClipboardData(format, block)) {
      if (block) GlobalFree(block);
      hr = E_FAIL;
    }
  }
  if (stream) stream->Release();
  CloseClipboard();
  return hr;
}

bool IsPropertySetOnClipboard(UINT format) { return IsClipboardFormatAvailable(Resolve(format)) != FALSE; }

HRESULT PastePropertySetFromClipboard(IQBPropertySet* set, UINT format) {
  format = Resolve(format);
  if (!IsClipboardFormatAvailable(format) || !OpenClipboard(nullptr)) return E_FAIL;
  HRESULT hr = E_FAIL;
  HGLOBAL block = GetClipboardData(format);
  if (block) {
    auto* memory = new (std::nothrow) MemoryFile(block, FILE_MODE_READONLY);
    MyStream* stream = MyStream::Create(memory);
    if (stream) {
      hr = ReadPropertySetXml(stream, set);
      memory->Detach(true);  // the block stays the clipboard's
      stream->Release();
    } else {
      hr = E_OUTOFMEMORY;
    }
  }
  CloseClipboard();
  return hr;
}
