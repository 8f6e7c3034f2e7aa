#include "studio/imaging/PictureFile.h"

#include <string>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/InputFile.h"

HRESULT OpenPictureFileStream(const char* path, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!path) return E_POINTER;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!plv::win32::ReadInputFile(path, kMaxPictureFileBytes, &bytes, &error)) return E_FAIL;
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, stream);
  if (hr < 0) return hr;
  ULONG written = 0;
  if (!bytes.empty()) hr = (*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  if (hr >= 0) hr = (*stream)->Seek(zero, 0, nullptr);
  if (hr < 0) {
    (*stream)->Release();
    *stream = nullptr;
  }
  return hr < 0 ? hr : S_OK;
}
