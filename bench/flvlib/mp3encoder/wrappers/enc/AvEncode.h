// The peers of the MP3 benches: interleaved 16-bit stereo PCM encoded by one
// of libavcodec's MP3 encoders ("libshine", "libmp3lame") on one thread.
#pragma once

#include <cstdint>
#include <vector>

// Empty when the encoder is missing or does not open. compressionLevel -1
// keeps the encoder's default (for libmp3lame it is lame_set_quality).
std::vector<uint8_t> EncodeWithAvcodec(const char* name, const std::vector<int16_t>& pcm, int rate, int bitRate,
                                       int compressionLevel);
