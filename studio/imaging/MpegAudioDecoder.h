// MPEG-1 audio decoder for Layers I and II (11172-3) behind IMP3Decoder:
// data are fed in pieces, the decoder locks to the first valid header and
// produces stereo float or 16-bit PCM (saturated). Created with a reference
// count of 1; Release at 0 deletes it. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The PCM format record (the layout of WAVEFORMATEX).
#pragma pack(push, 1)
struct MpegAudioFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t averageBytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(MpegAudioFormat) == 18, "WAVEFORMATEX layout");

class IMP3Decoder {
 public:
  virtual int32_t AddRef() = 0;
  virtual int32_t Release() = 0;
  virtual int32_t MaxFrameSamples() = 0;
  virtual double GetDuration() = 0;
  virtual int32_t GetLayer() = 0;
  virtual int32_t Seek(double seconds) = 0;
  virtual int32_t DecodePCM(int16_t* destination, int32_t capacity, int32_t* count) = 0;
  virtual int32_t DecodeFloat(float* left, float* right, int32_t capacity, int32_t* count) = 0;
  virtual int32_t GetSampleRate() = 0;
  virtual int32_t GetFormat(MpegAudioFormat* format) = 0;
  virtual int32_t Feed(const uint8_t* data, int32_t length) = 0;
  virtual int32_t HasFileSource() = 0;

 protected:
  virtual ~IMP3Decoder() = default;
};

class CMP3File final : public IMP3Decoder {
 public:
  CMP3File();
  int32_t AddRef() override;
  int32_t Release() override;
  int32_t MaxFrameSamples() override;
  double GetDuration() override { return 0.0; }
  int32_t GetLayer() override { return layer_; }
  int32_t Seek(double) override { return -1; }
  int32_t DecodePCM(int16_t* destination, int32_t capacity, int32_t* count) override;
  int32_t DecodeFloat(float* left, float* right, int32_t capacity, int32_t* count) override;
  int32_t GetSampleRate() override;
  int32_t GetFormat(MpegAudioFormat* format) override;
  int32_t Feed(const uint8_t* data, int32_t length) override;
  int32_t HasFileSource() override { return 0; }

  static constexpr size_t kInputSize = 16384;
  static constexpr size_t kFrameSize = 8192;

  struct Header {
    bool locked = false;
    uint32_t lockedBits = 0;
    bool lockedMono = false;
    int version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG 2.5
    int layer = 0;    // 1 or 2 (3 for Layer III)
    int protection = 0;
    int bitrateIndex = 0, sampleRateIndex = 0, padding = 0;
    int mode = 0, modeExtension = 0, bound = 0;
    int copyright = 0, original = 0, emphasis = 0;
    int subbands = 0;
    int frameLength = 0;
    uint16_t crc = 0;
    int table = 0;  // Layer II allocation table 0..3 (B.2a to B.2d)
  };
  struct Synthesis;  // one channel's filterbank (MpegAudioSynthesis.cpp)

 private:
  ~CMP3File() override;
  bool FindHeader();
  int DecodeFrame(float* left, float* right, int32_t* produced);

  int32_t refs_ = 1;
  uint8_t input_[kInputSize];
  size_t readPos_ = 0, fill_ = 0;
  Header header_;
  int32_t layer_ = -1;
  std::unique_ptr<Synthesis> synthesis_[2];
  std::vector<float> left_, right_;  // DecodePCM's float buffers, grown as needed
};
