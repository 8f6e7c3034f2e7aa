/*
 * Moves whole files into and out of streams backed by one global memory block. Loading reads the
 * file, writes it into a new stream and rewinds it; saving goes straight to the stream's block
 * instead of reading through the stream.
 */
#include "studio/engine/FileStreams.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/InputFile.h"
#include "studio/imaging/PictureFile.h"

HRESULT CreateMemoryStream(IStream** stream) {
  if (!stream) return E_POINTER;
  return CreateStreamOnHGlobal(nullptr, TRUE, stream);
}

HRESULT OpenFileAsStream(const char* path, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!path) return E_POINTER;
  std::vector<uint8_t> bytes;
  if (!plv::win32::ReadInputFile(path, kMaxPictureFileBytes, &bytes)) return E_FAIL;
  HRESULT hr = CreateMemoryStream(stream);
  if (hr < 0) return hr;
  ULONG written = 0;
  if (!bytes.empty()) hr = (*stream)->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
  LARGE_INTEGER zero{};
  if (hr >= 0) hr = (*stream)->Seek(zero, 0, nullptr);
  if (hr < 0) {
    (*stream)->Release();
    *stream = nullptr;
  }
  return hr < 0 ? hr : 0;
}

HRESULT SaveStreamToFile(IStream* stream, const char* path) {
  if (!stream || !path) return E_POINTER;
  HGLOBAL block = nullptr;
  if (GetHGlobalFromStream(stream, &block) < 0 || !block) return E_FAIL;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  // The length comes from seeking to the end, as the block itself may be larger than the content;
  // the stream is left at its end.
  stream->Seek(zero, 2, &end);
  const auto* data = static_cast<const char*>(GlobalLock(block));
  std::string temporary = std::string(path) + ".tmp";
  bool ok = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out && data) {
      out.write(data, static_cast<std::streamsize>(end.QuadPart));
      ok = static_cast<bool>(out.flush());
    }
  }
  GlobalUnlock(block);
  // The old file is replaced only after a complete, flushed write; a failure removes the temporary
  // file and leaves the old one.
  if (!ok || std::rename(temporary.c_str(), path) != 0) {
    std::remove(temporary.c_str());
    return E_FAIL;
  }
  return 0;
}
