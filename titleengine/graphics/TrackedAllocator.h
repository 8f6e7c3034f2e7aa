// The engine's tracked allocator: every buffer of the title engine is a heap
// block with a 32-byte header, recorded in one of 20,000 slots handed out
// LIFO from a 16-bit free stack. Built on the first allocation, never torn
// down; single-threaded like the rest of the engine.
#pragma once

#include <cstdint>

constexpr int kMemSlotCount = 20000;
constexpr uint32_t kMemGuard = 0xFF8FFE8Eu;
constexpr uint8_t kMemKindSystem = 0x80;
constexpr uint8_t kMemKindGraphics = 0x81;

// Null for a negative size, when the heap refuses or when every slot is taken
// (each counted as a failure). Size 0 is taken as 4.
void* Mem_Alloc(int32_t size);
// Exactly `size` bytes; any non-zero flags (2 and 0x42 from callers) clear them.
void* Mem_AllocZeroed(uint32_t flags, int32_t size);
void* Mem_AllocSystem(int32_t size);
void* Mem_AllocGraphics(int32_t size);
// Records a block of size + 32 bytes at `start` (kind code 0 or 1) and writes
// its header; -1 when no slot is free.
int32_t Mem_RegisterBlock(void* start, int32_t size, int kind);
// Releases a block of either kind; null and blocks whose header or slot does
// not record them are ignored (the latter with a log line). Returns 0.
int Mem_Free(void* block);
void Mem_InitSlots();
// The allocation report, to the debug log.
void Mem_DumpAllocations();

struct MemCounters {
  int64_t registrations = 0;
  int64_t liveBlocks = 0;
  int64_t liveBytes = 0;
  int64_t failures = 0;
};
MemCounters Mem_GetCounters();
// The slot a live block sits in, -1 for anything else.
int32_t Mem_SlotOf(const void* block);
// Size recorded for a live block, -1 for anything else.
int32_t Mem_RecordedSize(const void* block);
