// Registration of the library's source kinds in the source registry.
#pragma once

#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

// DirectShow-style sources with the input mask 545 (paths and graphs), then,
// when the movie layer started, movie-layer sources with the mask 797.
void RegisterSourceKinds(bool movieLayerStarted);

// The class name of a registered kind's factory ("DSSource", "QTSource"),
// or null for a factory the library did not register.
const char* SourceKindName(Source::FactoryFn factory);

}  // namespace FLVCore
