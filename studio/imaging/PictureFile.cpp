/*
 * Turns a path into a memory stream by way of a byte vector.
 */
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
  // The bound of 2^29 bytes also keeps the narrowing to UINT below exact.
  if (!plv::win32::ReadInputFile(path, kMaxPictureFileBytes, &bytes, &error)) return E_FAIL;
  *stream = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
  return *stream ? S_OK : E_OUTOFMEMORY;
}
