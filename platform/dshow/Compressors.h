// The compressor categories: video compressors over libavcodec (MPEG-4
// part 2, Motion JPEG, the DV encoder) and audio compressors (PCM through
// libswresample, MPEG Layer-3 through libavcodec's libmp3lame), each bound
// by its moniker display name "@device:cm:{CATEGORY}\NAME". The video
// compressors answer IAMStreamConfig, IAMVideoCompression and
// IAMVfwCompressDialogs on their output pin; the audio compressors
// IAMStreamConfig with their capabilities (rate x channels x bits for PCM).
//
// Lifecycle: the monikers exist from the first call into this file or the
// first bind; a bound compressor is an ordinary transform filter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/DShowInterfaces.h"

// {33D9A760-90C8-11D0-BD43-00A0C911CE86}
inline constexpr GUID CLSID_VideoCompressorCategory = {
    0x33D9A760, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// {33D9A761-90C8-11D0-BD43-00A0C911CE86}
inline constexpr GUID CLSID_AudioCompressorCategory = {
    0x33D9A761, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// MPEG-4 part 2 video as the compressor writes it.
inline constexpr GUID MEDIASUBTYPE_FMP4 = FourCCGuid("FMP4");
// MPEG Layer-3 audio (WAVE_FORMAT_MPEGLAYER3).
inline constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr GUID MEDIASUBTYPE_MP3 = FourCCGuid(WAVE_FORMAT_MPEGLAYER3);

struct CompressorEntry {
  std::u16string displayName;   // the moniker's display name
  std::u16string friendlyName;  // what a list shows
};

// The compressors of a category in their fixed order (empty for another
// category).
std::vector<CompressorEntry> EnumCompressors(REFGUID category);

// The compressor of a moniker display name with one reference;
// VFW_E_NOT_FOUND for a name of no compressor.
HRESULT BindCompressor(const std::u16string& displayName, IBaseFilter** filter);

// The state block of a video compressor (IAMVfwCompressDialogs): a small
// versioned record of the encoder's options.
struct VideoCompressorOptions {
  uint32_t bitRate = 0;      // bits per second; 0: the codec's default
  int32_t keyFrameRate = 0;  // frames between key frames; 0: the default
  double quality = -1.0;     // 0..1; negative: not set
};
inline constexpr int32_t kVideoCompressorStateBytes = 24;
// The block of `options` (kVideoCompressorStateBytes bytes).
void WriteVideoCompressorState(const VideoCompressorOptions& options, uint8_t* block);
// False (options untouched) for a block of another size, magic or version,
// or with values out of range.
bool ReadVideoCompressorState(const void* block, int32_t size, VideoCompressorOptions* options);
