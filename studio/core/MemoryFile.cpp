/*
 * Keeps a file's bytes in a global memory block that stays locked, so that m_data can be used
 * directly. Reading, seeking and line reading hand the data, length and position to the filebytes
 * helpers, while Write and SetSize grow the block through Resize. A null m_block means that the
 * file has no memory. Resize and Detach may move the block, so a pointer from GetData must be
 * fetched again after them.
 */
#include "studio/core/MemoryFile.h"

#include <cstring>

#include "platform/win32/GlobalMemory.h"
#include "studio/core/FileBytes.h"

namespace {
constexpr int64_t kInitialCapacity = 1024;
constexpr int64_t kGrowStep = 1024;
}  // namespace

MemoryFile::MemoryFile(HGLOBAL block, int32_t mode) : File(u"Mem:", mode) {
  if (!block) {
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kInitialCapacity);
    if (!block) return;
    m_capacity = kInitialCapacity;
    m_length = 0;
  } else {
    m_capacity = static_cast<int64_t>(GlobalSize(block));
    m_length = mode == FILE_MODE_CREATE ? 0 : m_capacity;
  }
  m_data = static_cast<uint8_t*>(GlobalLock(block));
  if (!m_data) {
    m_capacity = m_length = 0;
    return;
  }
  m_block = block;
}

MemoryFile::~MemoryFile() {
  if (m_block) {
    GlobalUnlock(m_block);
    GlobalFree(m_block);
  }
}

int32_t MemoryFile::Read(void* buffer, int32_t count, OverlappedRequest*) {
  return filebytes::Read(m_block ? m_data : nullptr, m_length, m_position, buffer, count);
}

int32_t MemoryFile::Resize(int64_t length) {
  if (length < 0) return -1;
  // Shrinking keeps the block. A length equal to the capacity goes on to the rounding below: 1024
  // stays as it is, but a block of 1500 bytes grows to 2048.
  if (length < m_capacity) {
    m_length = length;
    return 0;
  }
  if (!m_block) return -1;
  int64_t capacity = length;
  // Rounding up would overflow here, so this counts as a failed growth.
  if (capacity > INT64_MAX - kGrowStep) {
    m_length = m_capacity;
    return 1;
  }
  capacity = (capacity + kGrowStep - 1) / kGrowStep * kGrowStep;
  if (capacity == m_capacity) {
    m_length = length;
    return 0;
  }
  // The block may move while it is reallocated, so the lock is given up and m_data is taken anew
  // afterwards. The added bytes are zeroed.
  GlobalUnlock(m_block);
  HGLOBAL grown = static_cast<uint64_t>(capacity) > SIZE_MAX
                      ? nullptr
                      : GlobalReAlloc(m_block, static_cast<SIZE_T>(capacity), GMEM_MOVEABLE | GMEM_ZEROINIT);
  if (grown) {
    m_block = grown;
    m_capacity = capacity;
  }
  m_data = static_cast<uint8_t*>(GlobalLock(m_block));
  // The old block is still valid after a failed reallocation and has been locked again; its whole
  // capacity becomes the length.
  if (!grown) {
    m_length = m_capacity;
    return 1;
  }
  m_length = length;
  return 0;
}

int32_t MemoryFile::Write(const void* buffer, int32_t count, OverlappedRequest*) {
  if (GetMode() & FILE_MODE_READONLY) return -2;
  if (m_position < 0 || count < 0) return -1;
  if (!m_block) return 0;
  if (count == 0) return 0;
  if (m_position > INT64_MAX - count) return -1;
  const int64_t end = m_position + count;
  if (end >= m_capacity) {
    const int64_t before = m_length;
    const int32_t r = Resize(end);
    if (r < 0) return -1;
    // Resize has already set the length to the capacity. With capacity 2048, position 2000 and
    // count 100, 48 bytes are written and 48 is returned.
    if (r == 1) {
      // Only what fits is written.
      const int64_t fit = m_capacity - m_position;
      if (fit <= 0) {
        // Nothing fits, so the length that Resize changed is put back.
        m_length = before;
        return 0;
      }
      std::memcpy(m_data + m_position, buffer, static_cast<size_t>(fit));
      m_position += fit;
      return static_cast<int32_t>(fit);
    }
  }
  std::memcpy(m_data + m_position, buffer, static_cast<size_t>(count));
  m_position += count;
  // Overwriting bytes inside the file leaves the length alone.
  if (m_position > m_length) m_length = m_position;
  return count;
}

int64_t MemoryFile::Seek(int64_t offset, int32_t origin) {
  return filebytes::Seek(m_length, m_position, offset, origin);
}

int32_t MemoryFile::SetSize(int64_t size) {
  if (GetMode() & FILE_MODE_READONLY) return -2;
  return Resize(size);
}

int32_t MemoryFile::ReadLine(char* buffer, int32_t size) {
  return filebytes::ReadLine(m_block ? m_data : nullptr, m_length, m_position, buffer, size);
}

HGLOBAL MemoryFile::Detach(bool release) {
  if (!m_block) return nullptr;
  if (m_length != m_capacity) {
    GlobalUnlock(m_block);
    HGLOBAL shrunk = GlobalReAlloc(m_block, static_cast<SIZE_T>(m_length), GMEM_MOVEABLE);
    // If shrinking fails, the larger block is kept and returned.
    if (shrunk) {
      m_block = shrunk;
      m_capacity = m_length;
    }
    m_data = static_cast<uint8_t*>(GlobalLock(m_block));
  }
  HGLOBAL block = m_block;
  // Without release the block stays locked and the destructor still frees it, so the caller must
  // not. With release the fields are cleared, so that the destructor leaves the block to the
  // caller.
  if (release) {
    GlobalUnlock(m_block);
    m_block = nullptr;
    m_data = nullptr;
    m_capacity = m_length = m_position = 0;
  }
  return block;
}
