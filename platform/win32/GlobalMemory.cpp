/*
 * Backs the Win32 global memory calls with the C heap and a process-wide table from handle to
 * block record. A movable block is named by the address of its record, a fixed one by the address
 * of its data, so a handle is looked up in the table before it is followed. GlobalLock and
 * GlobalUnlock keep the count that GlobalReAlloc reads to decide whether data may move. One mutex
 * guards the table and the records reachable from it.
 */
#include "platform/win32/GlobalMemory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  UINT flags = 0;
  uint32_t locks = 0;
};

struct Heap {
  std::mutex lock;
  std::unordered_map<void*, Block*> blocks;  // by handle
};

// The heap is never deleted, so calls made from static destructors still find its lock and table.
Heap& H() {
  static auto* heap = new Heap();
  return *heap;
}

void* Allocate(SIZE_T bytes, bool zero) {
  // A request for 0 bytes takes 1, as malloc(0) may return null, which GlobalAlloc reads as out of
  // memory.
  const SIZE_T n = bytes ? bytes : 1;
  return zero ? std::calloc(1, n) : std::malloc(n);
}

Block* Find(Heap& h, HGLOBAL handle) {
  auto it = h.blocks.find(handle);
  return it == h.blocks.end() ? nullptr : it->second;
}

// Runs `use` on the block of a handle under the heap's lock; a bad handle
// gives `bad` with ERROR_INVALID_HANDLE.
template <typename T, typename Use>
T WithBlock(HGLOBAL handle, T bad, Use use) {
  Heap& h = H();
  std::lock_guard<std::mutex> guard(h.lock);
  Block* b = Find(h, handle);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return bad;
  }
  // The lock is still held here and is not recursive, so `use` must not call a Global function.
  return use(*b);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* data = Allocate(bytes, (flags & GMEM_ZEROINIT) != 0);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* block = new (std::nothrow) Block{data, bytes, flags & (GMEM_MOVEABLE | GMEM_SHARE), 0};
  if (!block) {
    std::free(data);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HGLOBAL handle = (flags & GMEM_MOVEABLE) ? static_cast<HGLOBAL>(block) : data;
  Heap& h = H();
  std::lock_guard<std::mutex> guard(h.lock);
  h.blocks[handle] = block;
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL handle, SIZE_T bytes, UINT flags) {
  Heap& h = H();
  std::lock_guard<std::mutex> guard(h.lock);
  Block* b = Find(h, handle);
  if (!b) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const bool movable = (b->flags & GMEM_MOVEABLE) != 0;
  const bool mayMove = (flags & GMEM_MOVEABLE) || (movable && b->locks == 0);
  if (bytes > b->size && !mayMove) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* data = b->data;
  if (bytes != b->size) {
    if (bytes <= b->size && !mayMove) {
      // Shrinks in place: the address stays.
    } else {
      void* moved = std::realloc(b->data, bytes ? bytes : 1);
      if (!moved) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      data = moved;
    }
    // Growing from 10 to 16 bytes clears 6 bytes from offset 10, so this must run before b->size
    // takes the new value.
    if ((flags & GMEM_ZEROINIT) && bytes > b->size) std::memset(static_cast<char*>(data) + b->size, 0, bytes - b->size);
  }
  b->data = data;
  b->size = bytes;
  if (movable) return handle;
  // A fixed block's handle is its address, so after a move the record is filed under the new
  // address and the old handle stops being valid.
  if (data != handle) {
    h.blocks.erase(handle);
    h.blocks[data] = b;
  }
  return data;
}

void* GlobalLock(HGLOBAL handle) {
  return WithBlock<void*>(handle, nullptr, [](Block& b) {
    if (b.flags & GMEM_MOVEABLE) ++b.locks;
    return b.data;
  });
}

BOOL GlobalUnlock(HGLOBAL handle) {
  return WithBlock<BOOL>(handle, FALSE, [](Block& b) -> BOOL {
    if (b.locks == 0) {
      SetLastError(ERROR_NOT_LOCKED);
      return FALSE;
    }
    --b.locks;
    SetLastError(ERROR_SUCCESS);
    return b.locks != 0 ? TRUE : FALSE;
  });
}

SIZE_T GlobalSize(HGLOBAL handle) {
  return WithBlock<SIZE_T>(handle, 0, [](Block& b) { return b.size; });
}

UINT GlobalFlags(HGLOBAL handle) {
  constexpr UINT kInvalidHandle = 0x8000;
  return WithBlock<UINT>(handle, kInvalidHandle, [](Block& b) { return (b.locks & 0xFF) | (b.flags & GMEM_SHARE); });
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  if (!handle) return nullptr;
  Block* b = nullptr;
  {
    Heap& h = H();
    std::lock_guard<std::mutex> guard(h.lock);
    b = Find(h, handle);
    if (!b) {
      SetLastError(ERROR_INVALID_HANDLE);
      return handle;
    }
    // The entry goes before the memory does. Were the memory freed first, another thread's
    // GlobalAlloc could get the same address and this erase would remove its entry.
    h.blocks.erase(handle);
  }
  std::free(b->data);
  delete b;
  return nullptr;
}
