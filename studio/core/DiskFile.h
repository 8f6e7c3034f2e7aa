// A file on disk. In overlapped mode the object keeps the position and every
// transfer runs asynchronously through an OverlappedRequest.
#pragma once

#include <vector>

#include "studio/core/File.h"

class DiskFile : public File {
 public:
  // Mode bits: read only (others may read and write) or read and write
  // (others may read); create (replacing); overlapped; write-through.
  DiskFile(const WCHAR* name, int32_t mode);
  ~DiskFile() override;

  int32_t Read(void* buffer, int32_t count, OverlappedRequest* request = nullptr) override;
  int32_t Write(const void* buffer, int32_t count, OverlappedRequest* request = nullptr) override;
  int32_t GetOverlappedResult(OverlappedRequest* request, bool wait) override;
  int32_t Cancel() override;
  // Not overlapped: the system's origins (from the end adds the offset to the
  // size). Overlapped: from the end sets size - offset. -1 on failure, the
  // position then unchanged.
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t GetSize() override;
  // Ends the file at `size` and leaves the system file pointer there.
  int32_t SetSize(int64_t size) override;
  int32_t Reserved8() override { return -1; }
  int32_t Reserved9() override { return -1; }
  // Writes the system's buffers to the disk (a file open for writing).
  int32_t Flush() override;
  // Reads up to size - 1 bytes, ends the line at CR, LF or a zero byte, skips
  // the CR and LF behind it and moves the position behind them. -1 at the end.
  int32_t ReadLine(char* buffer, int32_t size) override;
  int32_t Status() override { return m_handle ? 0 : -1; }

  HANDLE GetHandle() const { return m_handle; }

 private:
  int32_t Transfer(bool write, void* buffer, int32_t count, OverlappedRequest* request);
  // Line reading reads ahead into a cache; every other transfer first puts
  // the system's file pointer back at the position and drops the cache.
  bool SyncPosition();
  static int32_t SplitLine(const char* src, int32_t got, int32_t* end);

  static constexpr int32_t kLineCacheSize = 65536;

  HANDLE m_handle = nullptr;
  bool m_overlapped = false;
  int64_t m_position = 0;
  std::vector<char> m_lineCache;
  int64_t m_lineStart = 0;  // file offset of the cache's first byte
  int32_t m_lineFill = 0;   // 0: no cache
};
