// Registration of the library's source kinds in the source registry.
#pragma once

namespace FLVCore {

// DirectShow-style sources with the input mask 545 (paths and graphs), then,
// when the movie layer started, movie-layer sources with the mask 797.
void RegisterSourceKinds(bool movieLayerStarted);

}  // namespace FLVCore
