// The imaging kit's dispatch table: for every primitive a call slot and its
// plain, SSE and SSE2 implementations. Selecting a processor level installs
// one variant into every slot, once at engine start-up, before any primitive
// is used; afterwards the slots are only read, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct IppDispatchEntry {
  void** slot;
  void* plain;
  void* sse;
  void* sse2;
};

// Level 0 tries plain; 1: SSE, then plain; 2: SSE2, SSE, then plain. The
// first variant that has an implementation for every entry is installed and
// remembered: 1. A level outside 0-2, an empty table or no usable variant:
// the error is reported and nothing is installed: 0.
int SelectIppVariantInTable(IppDispatchEntry* table, size_t count, int level);
// The same over the process's table.
int SelectIppCpuVariant(int level);
// 0 plain, 1 SSE, 2 SSE2 as last installed in the process's table; -1 before.
int IppSelectedVariant();

// How the failure reaches the user: the text " No ipp matching to CPU was
// found during the Waterfall" and the caption "Set ipp library error". The
// window layer installs a message box with the error beep; until then the
// text goes to stderr. Null restores that.
using IppErrorReporter = void (*)(const char16_t* text, const char16_t* caption);
void SetIppErrorReporter(IppErrorReporter reporter);

// The memory primitives, through their slots (a level must be selected;
// before that they use the plain implementation). Blocks are 32-byte
// aligned; lengths below 1 give null.
int16_t* IppAlloc16(int32_t elements);
uint8_t* IppAllocBytes(int32_t bytes);
void IppFree(void* block);
