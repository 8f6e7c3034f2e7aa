// Result codes of the writer core: the FLV library's own codes and the
// movie-layer numbers it passes through, as unsigned 32-bit values.
#pragma once

#include <cstdint>

namespace plv::flv {

inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kParamErr = uint32_t(-50);   // a value that the format cannot hold
inline constexpr uint32_t kMemFullErr = uint32_t(-108);  // a buffer could not grow
inline constexpr uint32_t kOutputFull = 0xDEAD0013;
inline constexpr uint32_t kWriteFailed = 0xDEAD0015;

}  // namespace plv::flv
