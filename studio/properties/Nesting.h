// The depth cap of recursive walks over child sets (copy, compare, the binary
// form), which also ends walks around an in-memory cycle of sets.
#pragma once

#include <cstdint>

constexpr int32_t kMaxPropertySetDepth = 256;

// Counts the nesting of the walks on the calling thread while it lives.
class NestingGuard {
 public:
  NestingGuard() { ++Depth(); }
  ~NestingGuard() { --Depth(); }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool TooDeep() const { return Depth() > kMaxPropertySetDepth; }

 private:
  static int32_t& Depth() {
    thread_local int32_t depth = 0;
    return depth;
  }
};
