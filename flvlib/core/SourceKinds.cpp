#include "flvlib/core/SourceKinds.h"

#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

namespace {

constexpr uint32_t kDirectShowInputs = 545;  // kinds 0, 5, 9
constexpr uint32_t kMovieLayerInputs = 797;  // kinds 0, 2, 3, 4, 8, 9

// Neither kind can open media on this system yet: their factories answer
// "no source kind can open the input".
uint32_t DirectShowSourceFactory(Source** out, const Source::Input*) {
  *out = nullptr;
  return kErrNoSourceKind;
}

uint32_t MovieLayerSourceFactory(Source** out, const Source::Input*) {
  *out = nullptr;
  return kErrNoSourceKind;
}

}  // namespace

void RegisterSourceKinds(bool movieLayerStarted) {
  Source::RegisterSubclass(DirectShowSourceFactory, nullptr, kDirectShowInputs, nullptr);
  if (movieLayerStarted) Source::RegisterSubclass(MovieLayerSourceFactory, nullptr, kMovieLayerInputs, nullptr);
}

}  // namespace FLVCore
