// A file in a movable global memory block, locked while the file lives.
// Named "Mem:". Reads at or past the end answer -1.
#pragma once

#include "studio/core/File.h"

class MemoryFile : public File {
 public:
  // With a block: the file takes it over, its length being the block's size
  // (mode 2: length 0). Without one: a zero-filled block of 1024 bytes.
  explicit MemoryFile(HGLOBAL block = nullptr, int32_t mode = 0);
  ~MemoryFile() override;

  int32_t Read(void* buffer, int32_t count, OverlappedRequest* request = nullptr) override;
  // -2 when read only; a failed growth writes what fits and returns that.
  int32_t Write(const void* buffer, int32_t count, OverlappedRequest* request = nullptr) override;
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t GetSize() override { return m_length; }
  // 0, 1 when the block could not grow (the length is then the capacity),
  // -2 when read only, -1 for a bad size.
  int32_t SetSize(int64_t size) override;
  int32_t Reserved8() override { return -1; }
  int32_t Reserved9() override { return -1; }
  int32_t ReadLine(char* buffer, int32_t size) override;
  int32_t Status() override { return m_block ? 0 : -1; }

  // Shrinks the block to the length; with `release` the caller takes the
  // block over (the file then owns no memory). Returns the block.
  HGLOBAL Detach(bool release);

  const uint8_t* GetData() const { return m_data; }
  int64_t GetPosition() const { return m_position; }

 protected:
  // Resize rule shared by Write and SetSize.
  int32_t Resize(int64_t length);

  HGLOBAL m_block = nullptr;
  int64_t m_capacity = 0;
  uint8_t* m_data = nullptr;
  int64_t m_length = 0;
  int64_t m_position = 0;
};
