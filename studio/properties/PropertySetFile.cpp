#include "studio/properties/PropertySetFile.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"
#include "studio/core/FileSave.h"
#include "studio/core/MyStream.h"

namespace {

constexpr uint32_t kSignatureBytes = 16;

// A read stream on a file chosen by its name ("res:" and "http://" too).
HRESULT OpenRead(const WCHAR* path, IStream** stream) {
  return SUCCEEDED(OpenStreamOnFile(path, 0, stream)) ? S_OK : E_FAIL;
}

// Writes through `write` into a temporary file that replaces `path` only
// when the writing and the flush succeeded.
template <typename Write>
HRESULT SaveReplacing(const WCHAR* path, Write write) {
  FileSaveTransaction save;
  if (FAILED(save.Begin(path))) return E_FAIL;
  const HRESULT hr = write(save.Stream());
  if (FAILED(hr)) return hr;  // the transaction drops its temporary file
  return save.Commit();
}

}  // namespace

bool IsXmlPropertySetName(const WCHAR* path) {
  const WCHAR* dot = path ? WcsRChr(path, u'.') : nullptr;
  return dot && WcsICmp(dot, u".xml") == 0;
}

HRESULT LoadPropertySetBinary(const WCHAR* path, IQBPropertySet* set, uint32_t flags) {
  if (!path) return E_INVALIDARG;
  if (!set) return E_FAIL;
  IStream* stream = nullptr;
  if (FAILED(OpenRead(path, &stream))) return E_FAIL;
  uint8_t header[kSignatureBytes] = {};
  ULONG got = 0;
  HRESULT hr = stream->Read(header, sizeof(header), &got);
  if (SUCCEEDED(hr)) {
    // A short file or another signature loads nothing and is no success.
    hr = (got == sizeof(header) && set->CheckSignature(header) == 0)
             ? set->LoadBinary(stream, flags | QBPS_LOAD_SIGNATURE_READ)
             : QBPS_E_SIGNATURE;
  }
  stream->Release();
  return hr;
}

HRESULT SavePropertySetBinary(const WCHAR* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  if (!set) return E_FAIL;
  return SaveReplacing(path, [set](IStream* stream) { return set->SaveBinary(stream); });
}

HRESULT LoadPropertySetXml(const WCHAR* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  if (!set) return E_FAIL;
  // The text form is parsed whole: a file larger than any property set's
  // text (pictures inside included) is refused before it is read.
  constexpr uintmax_t kMaxXmlBytes = uintmax_t{512} << 20;
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(Utf16ToUtf8(path), ec);
  if (!ec && bytes > kMaxXmlBytes) return E_FAIL;
  IStream* stream = nullptr;
  if (FAILED(OpenRead(path, &stream))) return E_FAIL;
  const HRESULT hr = ReadPropertySetXml(stream, set);
  stream->Release();
  return hr;
}

HRESULT SavePropertySetXml(const WCHAR* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  if (!set) return E_FAIL;
  return SaveReplacing(path, [set](IStream* stream) { return WritePropertySetXml(stream, set); });
}

HRESULT LoadPropertySetFile(const WCHAR* path, IQBPropertySet* set, uint32_t flags) {
  if (!path) return E_INVALIDARG;
  return IsXmlPropertySetName(path) ? LoadPropertySetXml(path, set) : LoadPropertySetBinary(path, set, flags);
}

HRESULT SavePropertySetFile(const WCHAR* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  return IsXmlPropertySetName(path) ? SavePropertySetXml(path, set) : SavePropertySetBinary(path, set);
}

HRESULT LoadPropertySetFileA(const char* path, IQBPropertySet* set, uint32_t flags) {
  if (!path) return E_INVALIDARG;
  return LoadPropertySetFile(Utf8ToUtf16(path).c_str(), set, flags);
}

HRESULT SavePropertySetFileA(const char* path, IQBPropertySet* set) {
  if (!path) return E_INVALIDARG;
  return SavePropertySetFile(Utf8ToUtf16(path).c_str(), set);
}
