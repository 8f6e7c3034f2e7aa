// What the source kinds share of an input: the path a path input holds, and
// a kind's factory (construct, initialise, keep or delete).
#pragma once

#include <new>
#include <string>

#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

// The path of a narrow (UTF-8) or wide path input; empty for other kinds.
std::u16string InputPathOf(const Source::Input& input);

template <typename Kind>
uint32_t BuildSource(Source** out, const Source::Input* input) {
  *out = nullptr;
  Kind* source = new (std::nothrow) Kind(input);
  if (!source) return kErrNoSourceKind;
  const uint32_t r = source->Initialize();
  if (r != 0) {
    delete source;
    return r;
  }
  *out = source;
  return 0;
}

}  // namespace FLVCore
