// Machine code for simplified expression trees on x86-64: the x87 unit
// computes the value, the entry is a System V `float(const Environment*)`
// (environment in RDI, its values pointer loaded into RCX, the result moved
// from ST(0) to XMM0 so the x87 stack is empty at RET). Constants sit in the
// block's own pool after the code and are read RIP-relative; shared values
// and spills live in an explicit 16-aligned frame.
//
// Lifecycle: GenerateMachineCode maps fresh pages read-write, writes the
// code and turns them read-execute (never both); FreeMachineCode unmaps
// them. Nodes the generator does not handle, more than 1,024 frame slots,
// PLV_EXPR_NO_JIT=1 or a refused mmap/mprotect give no code (the caller
// evaluates the tree instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Environment;
class Expression;

struct MachineCode {
  float (*entry)(const Environment*) = nullptr;
  void* pages = nullptr;
  size_t pageBytes = 0;
  size_t codeBytes = 0;  // from the entry to the RET, inclusive
};

// Code for `root` (simplified, shared nodes found); false when none is made.
bool GenerateMachineCode(Expression* root, MachineCode& out);
void FreeMachineCode(MachineCode& code);
// The bytes of the code without the pool, for tools and tests.
std::vector<uint8_t> MachineCodeBytes(const MachineCode& code);
// Protection of the code's pages as /proc/self/maps gives it ("r-xp").
const char* MachineCodeProtection(const MachineCode& code);
