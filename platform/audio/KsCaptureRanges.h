// Audio data ranges of a kernel-streaming capture pin: reading the
// multiple-item answer of a data-range request into the audio ranges a
// capture pin offers, and matching a wave format against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dshow/DShowTypes.h"

namespace audio {

#pragma pack(push, 4)
struct KSDATARANGE {
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
struct KSDATARANGE_AUDIO {
  KSDATARANGE DataRange;
  ULONG MaximumChannels;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
};
struct KSMULTIPLE_ITEM {
  ULONG Size;
  ULONG Count;
};
#pragma pack(pop)
static_assert(sizeof(KSDATARANGE) == 64);
static_assert(sizeof(KSDATARANGE_AUDIO) == 84);

// True for a subformat made from a wave format tag (the tag in the first
// field, the rest the standard base) and for the wildcard (null) subformat.
bool IsWaveOrWildcardSubformat(REFGUID subformat);

// The audio ranges the pin keeps from a multiple-item answer of `returned`
// bytes. The header must fit (Size <= returned, Count x 64 <= Size); each
// range needs FormatSize >= 64 and is stepped over in 8-byte aligned steps
// within Size; audio ranges need FormatSize >= 84. Ranges before the first
// one with a wave or wildcard subformat are skipped; a range of exactly
// 8000 Hz gets 48000 as maximum. False when the header is damaged.
bool ReadCaptureRanges(const uint8_t* data, size_t returned, std::vector<KSDATARANGE_AUDIO>* ranges);

// True when `format` (WAVEFORMATEX, or WAVEFORMATEXTENSIBLE for tag 0xFFFE;
// `size` bytes) lies within one of the ranges.
bool RangesAcceptFormat(const std::vector<KSDATARANGE_AUDIO>& ranges, const WAVEFORMATEX* format, size_t size);

}  // namespace audio
