// The FLV file's header and tags, written front to back into a ByteSink
// (all numbers big-endian): the 9-byte header and first previous-tag size,
// then tags of 11 header bytes, the data and the 32-bit previous-tag size
// (data size + 11). Timestamps are milliseconds; bits 24-31 go into the
// tag's extension byte. Every function stops at the sink's first non-zero
// code and returns it.
#pragma once

#include <cstdint>

#include "platform/flv/ByteSink.h"

namespace plv::flv {

enum TagType : uint8_t { kAudioTag = 8, kVideoTag = 9, kScriptTag = 18 };

// Largest data size a tag's 24-bit field holds.
inline constexpr uint32_t kMaxTagData = 0xFFFFFF;

// One tag before it is written. For audio and video, `headerByte` is the
// first data byte and `size` counts the payload after it. A record that owns
// its data frees it (delete[]) with the record.
struct TagRecord {
  uint32_t type = 0;
  uint32_t timestamp = 0;
  uint8_t headerByte = 0;
  uint32_t size = 0;
  int32_t width = 0;   // coded picture size, for the VP6 adjustment byte
  int32_t height = 0;
  bool ownsData = false;
  const uint8_t* data = nullptr;

  TagRecord() = default;
  TagRecord(const TagRecord&) = delete;
  TagRecord& operator=(const TagRecord&) = delete;
  ~TagRecord() {
    if (ownsData) delete[] data;
  }
};

// What one encoding has written so far.
struct StreamState {
  uint32_t hasAudio = 0;
  uint32_t hasVideo = 0;
  uint32_t bufferedAudioBytes = 0;   // MP3 bytes waiting in the packetiser
  uint32_t lastSampleRate = 44100;   // of the last MP3 frame parsed
  uint64_t audioSamplesWritten = 0;
  uint64_t videoTagsWritten = 0;
};

// Video codec kinds of WriteVideoFrameTag.
enum VideoCodecKind : int { kSorensonKind = 1, kScreenVideoKind = 2, kVp6Kind = 3 };

// "FLV", version 1, flags 4 x audio + 1 x video, header size 9, previous size 0.
// Resets the stream state's audio packetiser counters.
uint32_t WriteFlvHeader(ByteSink& sink, StreamState& state);
// An audio or video tag: header byte, the VP6 adjustment byte for codec ids
// 4 and 5, then the payload. -50 when the data does not fit a tag.
uint32_t WriteMediaTag(ByteSink& sink, const TagRecord& tag);
// A tag whose payload has no header byte (script data).
uint32_t WriteTag(ByteSink& sink, const TagRecord& tag);
// Builds and writes a video tag; then sets hasVideo and counts the tag (also
// when the write failed).
uint32_t WriteVideoFrameTag(int codecKind, ByteSink& sink, StreamState& state, bool keyFrame, const uint8_t* data,
                            uint32_t size, uint32_t timestamp, int32_t width, int32_t height, bool withAlpha);

// 0x22 (MP3, 16-bit) + rate bits (0x04 11,025 Hz, 0x08 22,050 Hz, 0x0C 44,100 Hz)
// + 1 unless mono.
uint8_t AudioHeaderByte(uint32_t sampleRate, bool mono);
// FLV codec id of a kind: 2 Sorenson, 3 screen video, 4 VP6 (5 with alpha), else 0.
uint8_t VideoCodecId(int codecKind, bool withAlpha);
// (padded width - width) x 16 + (padded height - height), padding to 16.
uint8_t Vp6Adjustment(int32_t width, int32_t height);

}  // namespace plv::flv
