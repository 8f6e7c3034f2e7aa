/*
 * Fills the source registry with the library's two kinds and names a kind by comparing factory
 * pointers.
 */
#include "flvlib/core/SourceKinds.h"

#include "flvlib/core/DSSource.h"
#include "flvlib/core/QTSource.h"
#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

namespace {

// 512 + 32 + 1, one bit for each kind number.
constexpr uint32_t kDirectShowInputs = 545;  // kinds 0, 5, 9
constexpr uint32_t kMovieLayerInputs = 797;  // kinds 0, 2, 3, 4, 8, 9

}  // namespace

void RegisterSourceKinds(bool movieLayerStarted) {
  Source::RegisterSubclass(DSSource::Factory, DSSource::CanOpen, kDirectShowInputs, DSSource::AddSupportedFormats);
  // Registered second, so it wins when both kinds report the same priority in Source::Factory.
  if (movieLayerStarted) Source::RegisterSubclass(QTSource::Factory, QTSource::CanOpen, kMovieLayerInputs, QTSource::AddSupportedFormats);
}

const char* SourceKindName(Source::FactoryFn factory) {
  if (factory == DSSource::Factory) return "DSSource";
  if (factory == QTSource::Factory) return "QTSource";
  return nullptr;
}

}  // namespace FLVCore
