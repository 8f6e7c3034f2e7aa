/*
 * Copies one stream from the root of a compound file into a memory block, behind an interface of
 * plain C types. Storage_ReadStream returns 1 on success and 0 otherwise, and the caller later
 * passes the block to Storage_FreeStream. On entry *data must be null or a block from an earlier
 * call, because it is freed before the new one is allocated.
 */
#include "platform/com/StorageReadStream.h"

#include <climits>

#include "platform/com/Storage.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/WideChar.h"

// A fixed block's handle is its address, so the locked pointer frees itself.
void Storage_FreeStream(unsigned char* data) {
  if (data) GlobalFree(static_cast<HGLOBAL>(data));
}

int Storage_ReadStream(const char* file, const char* stream, unsigned char** data, int* size) {
  if (!file || !stream || !data || !size) return 0;
  IStorage* storage = nullptr;
  if (FAILED(StgOpenStorage(Utf8ToUtf16(file).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0,
                            &storage)))
    return 0;
  IStream* s = nullptr;
  int result = 0;
  if (SUCCEEDED(storage->OpenStream(Utf8ToUtf16(stream).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s))) {
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    // Seeking to the end yields the size. An empty stream, or one too long for the int in *size,
    // returns 0 with the caller's old block untouched.
    if (SUCCEEDED(s->Seek(zero, STREAM_SEEK_END, &end)) && end.QuadPart > 0 && end.QuadPart <= INT_MAX &&
        SUCCEEDED(s->Seek(zero, STREAM_SEEK_SET, nullptr))) {
      Storage_FreeStream(*data);
      *data = nullptr;
      *size = 0;
      auto* block = static_cast<unsigned char*>(GlobalAlloc(GPTR, static_cast<SIZE_T>(end.QuadPart)));
      ULONG got = 0;
      if (block && SUCCEEDED(s->Read(block, static_cast<ULONG>(end.QuadPart), &got)) && got == end.QuadPart) {
        *data = block;
        *size = static_cast<int>(end.QuadPart);
        result = 1;
      } else if (block) {
        GlobalFree(block);
      }
    }
    s->Release();
  }
  storage->Release();
  return result;
}
