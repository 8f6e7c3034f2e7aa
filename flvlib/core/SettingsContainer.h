// The settings' stored form: an atom container (VERS, time, vide, soun, FING,
// CUE x n, CROP, TRIM) written from and read into EncodingSettings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

// The container's bytes; the source's fingerprint ('FING') only with a source.
std::vector<uint8_t> WriteSettingsContainer(const EncodingSettings& settings, Source* source);

enum class ContainerRead { kApplied, kNoVersion, kMalformed };
// Applies a container to the settings. A malformed container (sizes outside
// their parents, wrong child counts, too deep) or one without the version
// atom changes nothing. With a source and a fingerprint, a duration that does
// not match keeps the cue points and trim, a size that does not match keeps
// the crop.
ContainerRead ReadSettingsContainer(const uint8_t* data, size_t size, EncodingSettings& settings, Source* source);

}  // namespace FLVCore
