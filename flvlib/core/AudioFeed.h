// AudioFeed: the audio side of one encoding. Pulls the source's sound
// through the audio data source, converts it to interleaved 16-bit PCM
// (SoundConverter), feeds the MP3 encoder, and the packetiser cuts the MP3
// bytes into single frames, each one FLV audio tag. Lifecycle: RequestAudio
// (8192 samples, for the sound description) -> OpenSoundConverter ->
// OpenMp3Encoder -> ProducePcm / Mp3EncEncode / NextAudioTag until ended ->
// destroyed (closes the MP3 encoder). One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "flvlib/core/FLVEncoder.h"
#include "flvlib/mp3encoder/wrappers/enc/Mp3Encoder.h"
#include "platform/flv/FlvTags.h"
#include "platform/media/MovieExport.h"
#include "platform/media/SoundConverter.h"

namespace FLVCore {

inline constexpr uint32_t kPacketiserBytes = 65536;

class AudioFeed {
 public:
  explicit AudioFeed(const DataSource& source) : source_(source) {}
  ~AudioFeed();
  AudioFeed(const AudioFeed&) = delete;
  AudioFeed& operator=(const AudioFeed&) = delete;

  int16_t RequestAudio(int32_t sampleCount);
  int16_t OpenSoundConverter();
  // Up to 1024 bytes of PCM, the left-over bytes first.
  int16_t ProducePcm(const uint8_t** pcm, int32_t* bytes);
  // Of the `total` bytes handed out the encoder took `used`; the rest moves
  // to the front for the next call.
  void KeepUnused(int32_t total, int32_t used);
  int16_t OpenMp3Encoder(int32_t* delayMs, uint32_t bitrate, bool mono);
  Mp3EncInstance* mp3() const { return mp3_; }
  uint32_t outRate() const { return outRate_; }
  int16_t lastError() const { return lastError_; }

 private:
  DataSource source_;
  plv::media::MovieExportGetDataParams request_{};
  plv::media::SoundConverter converter_;
  uint32_t inChannels_ = 0, inRate_ = 0;
  std::vector<uint8_t> pcm_;
  int32_t leftover_ = 0;
  int32_t time_ = 0;
  int state_ = 0;  // 0 converting, 1 ending, 2 ended
  int16_t lastError_ = 0;
  bool firstBlockPending_ = false;
  // The block being converted: its bytes and the frames not yet taken.
  const uint8_t* block_ = nullptr;
  int32_t blockFrames_ = 0;
  Mp3EncInstance* mp3_ = nullptr;
  Mp3EncExtParams* extParams_ = nullptr;
  uint32_t outRate_ = 0;
};

// Parses an MP3 frame header; false (outputs 0) for no sync word, no padding
// bit, a free or bad bit-rate index or a reserved rate index.
bool ParseMp3FrameHeader(const uint8_t* bytes, uint32_t* frameLength, bool* mono, uint32_t* samplesPerFrame,
                         uint32_t* sampleRate);

// The packetiser: 64 KiB of MP3 bytes not yet cut into frames.
class Packetiser {
 public:
  // Appends (at most to the buffer's end) and cuts the next whole frame; bytes
  // that do not start an accepted header are skipped up to the next sync word.
  std::unique_ptr<plv::flv::TagRecord> NextAudioTag(const uint8_t* data, uint32_t length,
                                                    plv::flv::StreamState& state);

 private:
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kPacketiserBytes);
};

}  // namespace FLVCore
