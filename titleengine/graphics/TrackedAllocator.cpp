/*
 * Hands out heap blocks that each carry a header in front and a matching entry in a fixed slot
 * table. Allocation pops a free slot, takes a run from the recycle bin or the heap, and links
 * header and slot to each other. Freeing checks that both sides agree, pushes the slot back, and
 * keeps small runs for reuse. The slot table, free stack, bin and counters are global and
 * unlocked, so all calls must come from one thread.
 */
#include "titleengine/graphics/TrackedAllocator.h"

#include <cstdlib>
#include <cstring>

#include "titleengine/graphics/EngineLog.h"

namespace {

struct BlockHeader {
  uint32_t guard1;
  int32_t slot;
  int32_t size;
  uint32_t guard2;
  uint8_t unused[16];
};
static_assert(sizeof(BlockHeader) == 32);

// A kind of 0 marks a free slot; live slots have the top bit set, so even kind code 0 is stored as
// 0x80.
struct Slot {
  void* address;
  int32_t size;
  uint8_t kind;
  uint8_t sized;  // a run of whole 16-byte size classes made here (recyclable)
};

struct Allocator {
  Slot slots[kMemSlotCount];
  uint16_t stack[kMemSlotCount];
  int32_t top;
  bool built;
  MemCounters counters;
};
Allocator g_mem;  // zero at load

// Freed small blocks kept for reuse, per 16-byte size class of the whole run
// (header included), so that most allocations skip the heap. Off under
// AddressSanitizer, which should see every block come and go.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycle = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kRecycle = false;
#else
constexpr bool kRecycle = true;
#endif
#else
constexpr bool kRecycle = true;
#endif
constexpr size_t kRecycleMaxBytes = 1024 + sizeof(BlockHeader);
// The largest recycled run is 1056 bytes, class 66; the extra entry makes that index valid.
constexpr int kRecycleClasses = static_cast<int>(kRecycleMaxBytes / 16) + 1;
// With classes 2 to 66 all full, the bin holds at most about 2.2 MB of idle runs.
constexpr int kRecyclePerClass = 64;

struct RecycleBin {
  void* head[kRecycleClasses];
  int32_t count[kRecycleClasses];
};
RecycleBin g_bin;

// Rounds up to whole 16-byte units: a 100-byte block has a 132-byte run, so class 9 and 144 bytes
// from the heap.
inline int ClassOf(size_t runBytes) { return static_cast<int>((runBytes + 15) / 16); }
// The link sits in the header's unused bytes, past both guards, so even a header-only run of 32
// bytes can hold it.
inline void*& NextOf(void* run) { return *reinterpret_cast<void**>(static_cast<uint8_t*>(run) + 16); }

inline BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<uint8_t*>(const_cast<void*>(block)) - sizeof(BlockHeader));
}

// The live slot that records `block`, or -1.
inline int32_t LiveSlot(const void* block) {
  if (!block || !g_mem.built) return -1;
  // The header lies in the 32 bytes before the pointer, so that memory must be readable.
  const BlockHeader* h = HeaderOf(block);
  if (h->guard1 != kMemGuard || h->guard2 != kMemGuard) return -1;
  const int32_t s = h->slot;
  if (s < 0 || s >= kMemSlotCount) return -1;
  const Slot& slot = g_mem.slots[s];
  // Header and slot must name each other; a stale header whose slot has since been given to
  // another block fails on the address.
  if (slot.kind == 0 || slot.address != h || slot.size != h->size) return -1;
  return s;
}

// Records a block in the slot on top of the free stack; the caller checked there is one.
inline int32_t Register(void* start, int32_t size, int kind) {
  ++g_mem.counters.registrations;
  const int32_t s = g_mem.stack[g_mem.top--];
  Slot& slot = g_mem.slots[s];
  slot.kind = static_cast<uint8_t>(0x80 | (kind & 1));
  slot.address = start;
  slot.size = size;
  // Allocate sets this flag afterwards when it made the run itself. A block registered from
  // outside keeps 0 and goes straight to the heap when freed, so its start must come from malloc.
  slot.sized = 0;
  auto* h = static_cast<BlockHeader*>(start);
  h->guard1 = kMemGuard;
  h->slot = s;
  h->size = size;
  h->guard2 = kMemGuard;
  return s;
}

inline void* Allocate(int32_t size, int kind) {
  if (__builtin_expect(!g_mem.built, 0)) Mem_InitSlots();
  // Slots are checked before any memory is taken, so a failure here has nothing to undo. A top of
  // -1 means every slot is in use.
  if (__builtin_expect(size < 0 || g_mem.top < 0, 0)) {
    ++g_mem.counters.failures;
    return nullptr;
  }
  const size_t run = static_cast<size_t>(size) + sizeof(BlockHeader);
  void* start = nullptr;
  if (kRecycle && run <= kRecycleMaxBytes) {
    const int c = ClassOf(run);
    start = g_bin.head[c];
    if (start) {
      g_bin.head[c] = NextOf(start);
      --g_bin.count[c];
    } else {
      // The full class size is requested, not just the run, so that any later size of the same
      // class fits when the run is reused.
      start = std::malloc(static_cast<size_t>(c) * 16);
    }
  } else {
    start = std::malloc(run);
  }
  if (__builtin_expect(!start, 0)) {
    ++g_mem.counters.failures;
    return nullptr;
  }
  const int32_t s = Register(start, size, kind);
  g_mem.slots[s].sized = kRecycle && run <= kRecycleMaxBytes;
  ++g_mem.counters.liveBlocks;
  g_mem.counters.liveBytes += size;
  return static_cast<uint8_t*>(start) + sizeof(BlockHeader);
}

void DumpKind(uint8_t kind, const char* label) {
  int64_t count = 0, total = 0;
  for (int32_t s = 0; s < kMemSlotCount; ++s) {
    const Slot& slot = g_mem.slots[s];
    if (slot.kind != kind) continue;
    Engine_Log(" (AbsSlot %d) %s Addr %I64x  Size: %d\n", s, label,
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(slot.address)), slot.size);
    ++count;
    total += slot.size;
  }
  Engine_Log(kind == kMemKindSystem ? " SYSTEM ITEM COUNT %I64d tot Alloc %I64d\n"
                                    : " GRAPHICS ITEM COUNT %I64d tot Alloc %I64d\n",
             static_cast<long long>(count), static_cast<long long>(total));
}

}  // namespace

void Mem_InitSlots() {
  for (int32_t i = 0; i < kMemSlotCount; ++i) {
    g_mem.slots[i] = Slot{};
    // The stack is filled in reverse so that the first pops yield slots 0, 1, 2 and so on. Calling
    // this while blocks are live would forget them, and freeing them would then be refused.
    g_mem.stack[i] = static_cast<uint16_t>(kMemSlotCount - 1 - i);
  }
  g_mem.top = kMemSlotCount - 1;
  g_mem.built = true;
}

void* Mem_AllocSystem(int32_t size) { return Allocate(size, 0); }
void* Mem_AllocGraphics(int32_t size) { return Allocate(size, 1); }

void* Mem_Alloc(int32_t size) { return Allocate(size == 0 ? 4 : size, 0); }

void* Mem_AllocZeroed(uint32_t flags, int32_t size) {
  void* block = Allocate(size, 0);
  // Recycled runs still hold old contents, so the clearing is needed even on a fresh-looking
  // block.
  if (block && flags) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

int32_t Mem_RegisterBlock(void* start, int32_t size, int kind) {
  if (!g_mem.built) Mem_InitSlots();
  if (g_mem.top < 0 || !start) return -1;
  return Register(start, size, kind);
}

int Mem_Free(void* block) {
  if (!block) return 0;
  const int32_t s = LiveSlot(block);
  if (s < 0) {
    Engine_Log("Mem_Free: block %I64x is not a live tracked block\n",
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
    return 0;
  }
  BlockHeader* h = HeaderOf(block);
  Slot& slot = g_mem.slots[s];
  // A live slot is never on the stack, so the push cannot pass the last entry.
  g_mem.stack[++g_mem.top] = static_cast<uint16_t>(s);
  --g_mem.counters.liveBlocks;
  g_mem.counters.liveBytes -= slot.size;
  const size_t run = static_cast<size_t>(slot.size) + sizeof(BlockHeader);
  const bool sized = slot.sized;
  slot.kind = 0;
  slot.address = nullptr;
  // Breaks the guard so that a second free of a run waiting in the bin is rejected instead of
  // linking it twice.
  h->guard1 = 0;
  if (sized) {
    const int c = ClassOf(run);
    // A full class falls through to the heap.
    if (g_bin.count[c] < kRecyclePerClass) {
      NextOf(h) = g_bin.head[c];
      g_bin.head[c] = h;
      ++g_bin.count[c];
      return 0;
    }
  }
  std::free(h);
  return 0;
}

void Mem_DumpAllocations() {
  Engine_Log("System Allocation:===============\n");
  // Registrations include reused runs and blocks registered from outside, so this is not the
  // number of heap calls.
  Engine_Log("Tot MALLOC calls %I64d\n", static_cast<long long>(g_mem.counters.registrations));
  DumpKind(kMemKindSystem, "SYS");
  Engine_Log("Graphics Allocation:===============\n");
  DumpKind(kMemKindGraphics, "GFX");
}

MemCounters Mem_GetCounters() { return g_mem.counters; }

int32_t Mem_SlotOf(const void* block) { return LiveSlot(block); }

int32_t Mem_RecordedSize(const void* block) {
  const int32_t s = LiveSlot(block);
  return s < 0 ? -1 : g_mem.slots[s].size;
}
