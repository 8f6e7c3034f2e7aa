#include "flvlib/core/AudioFeed.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace FLVCore {

namespace {
constexpr int16_t kParamErr = -50;
constexpr int16_t kMemFullErr = -108;
constexpr int32_t kPcmBytes = 1024;
constexpr int32_t kBlockSamples = 8192;

const plv::media::SoundDescription* SoundOf(const plv::media::MovieExportGetDataParams& r) {
  if (!r.desc || !*r.desc) return nullptr;
  return reinterpret_cast<const plv::media::SoundDescription*>(*r.desc);
}

// Bit rates in kbit/s: MPEG-1 by layer, MPEG-2/2.5 by layer.
constexpr uint16_t kRates1[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
constexpr uint16_t kRates2[3][16] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
}  // namespace

AudioFeed::~AudioFeed() {
  if (mp3_) Mp3EncFreeError(Mp3EncClose(mp3_));
  if (extParams_) Mp3EncFreeError(Mp3EncFreeExtParams(extParams_));
}

int16_t AudioFeed::RequestAudio(int32_t sampleCount) {
  request_ = {};
  request_.recordSize = 56;
  request_.trackID = int32_t(source_.trackId);
  request_.sourceTimeScale = int32_t(source_.timeScale);
  request_.requestedTime = time_;
  request_.requestedSampleCount = sampleCount;
  firstBlockPending_ = true;
  return source_.dataProc(source_.refCon, &request_);
}

int16_t AudioFeed::OpenSoundConverter() {
  const plv::media::SoundDescription* sd = SoundOf(request_);
  if (!sd) return kParamErr;
  plv::media::SoundForm form{sd->dataFormat, sd->numChannels, sd->sampleSize, sd->sampleRate};
  if (int16_t e = converter_.Open(form)) return e;
  inChannels_ = converter_.outChannels();
  inRate_ = sd->sampleRate;
  try {
    pcm_.assign(kPcmBytes, 0);
  } catch (const std::bad_alloc&) {
    return kMemFullErr;
  }
  state_ = 0;
  return 0;
}

int16_t AudioFeed::ProducePcm(const uint8_t** pcm, int32_t* bytes) {
  *pcm = pcm_.data();
  int32_t produced = 0;
  const int32_t frameOut = int32_t(inChannels_) * 2;
  while (state_ == 0 && leftover_ + produced + frameOut <= kPcmBytes) {
    if (blockFrames_ == 0) {
      // The next block: the first one was fetched before the converter opened.
      if (!firstBlockPending_ && lastError_ == 0) {
        if (int16_t e = RequestAudio(kBlockSamples)) lastError_ = e;
      }
      firstBlockPending_ = false;
      const int64_t need = int64_t(request_.actualSampleCount) * converter_.inFrameBytes();
      if (lastError_ != 0 || request_.actualSampleCount <= 0 || !request_.dataPtr || request_.dataSize < need) {
        state_ = 2;
        break;
      }
      time_ = request_.actualTime + request_.actualSampleCount * std::max(request_.durationPerSample, 1);
      block_ = static_cast<const uint8_t*>(request_.dataPtr);
      blockFrames_ = request_.actualSampleCount;
    }
    const int32_t frames = std::min(blockFrames_, (kPcmBytes - leftover_ - produced) / frameOut);
    converter_.Convert(block_, size_t(frames),
                       reinterpret_cast<int16_t*>(pcm_.data() + leftover_ + produced));
    block_ += size_t(frames) * converter_.inFrameBytes();
    blockFrames_ -= frames;
    produced += frames * frameOut;
  }
  *bytes = leftover_ + produced;
  return 0;
}

void AudioFeed::KeepUnused(int32_t total, int32_t used) {
  total = std::clamp(total, 0, int32_t(pcm_.size()));
  used = std::clamp(used, 0, total);
  std::memmove(pcm_.data(), pcm_.data() + used, size_t(total - used));
  leftover_ = total - used;
}

int16_t AudioFeed::OpenMp3Encoder(int32_t* delayMs, uint32_t bitrate, bool mono) {
  if (mp3_) return 0;
  if (Mp3EncError* e = Mp3EncNewExtParams(&extParams_)) {
    Mp3EncFreeError(e);
    return kMemFullErr;
  }
  const int32_t quality = 9, padding = 2;
  Mp3EncFreeError(Mp3EncSetExtParam(extParams_, 0, &quality));
  Mp3EncFreeError(Mp3EncSetExtParam(extParams_, 4, &padding));
  Mp3EncInputFormat in{};
  in.channels = int32_t(inChannels_);
  in.sampleRate = float(double(inRate_) / 65536.0);
  in.sampleType = 1;
  in.fullScale = 32768.0f;
  const uint32_t cap = in.sampleRate <= 11025.0f ? 64000 : in.sampleRate <= 22050.0f ? 160000 : 320000;
  bitrate = std::min(bitrate, cap);
  Mp3EncFormat out{};
  out.channels = mono ? 1 : in.channels;
  out.bitRate = int32_t(bitrate);
  if (Mp3EncError* e = Mp3EncMatchOutputFormat(&in, &out, extParams_)) {
    Mp3EncFreeError(e);
    return kMemFullErr;
  }
  float rate = out.sampleRate > 22050.0f && out.bitRate >= 32000 ? 44100.0f
               : out.sampleRate <= 11025.0f                       ? 11025.0f
                                                                  : 22050.0f;
  if (out.bitRate > 64000 && rate < 44100.0f) rate = 44100.0f;
  out.sampleRate = rate;
  if (Mp3EncError* e = Mp3EncOpen(&mp3_, &in, &out, extParams_)) {
    Mp3EncFreeError(e);
    mp3_ = nullptr;
    return kMemFullErr;
  }
  Mp3EncInfo info{};
  if (Mp3EncError* e = Mp3EncGetInfo(mp3_, &info)) {
    Mp3EncFreeError(e);
    return kMemFullErr;
  }
  outRate_ = uint32_t(rate);
  *delayMs = int32_t(int64_t(info.delay) * 1000 / int64_t(outRate_));
  return 0;
}

bool ParseMp3FrameHeader(const uint8_t* b, uint32_t* frameLength, bool* mono, uint32_t* samplesPerFrame,
                         uint32_t* sampleRate) {
  *frameLength = 0;
  *mono = false;
  *samplesPerFrame = 0;
  *sampleRate = 0;
  const uint32_t h = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  if ((h >> 21) != 0x7FF || !((h >> 9) & 1)) return false;
  const uint32_t layerBits = (h >> 17) & 3;
  const uint32_t rateIndex = (h >> 10) & 3, bitIndex = (h >> 12) & 15;
  if (layerBits == 0 || rateIndex == 3 || bitIndex == 0 || bitIndex == 15) return false;
  const uint32_t l = 3 - layerBits;
  static constexpr uint32_t kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  static constexpr uint32_t kSamples[2][3] = {{384, 1152, 1152}, {384, 1152, 576}};
  const int version = (h >> 19) & 1 ? 0 : (h >> 20) & 1 ? 1 : 2;
  if (version == 0 && !((h >> 20) & 1)) return false;  // the reserved version
  const uint32_t rate = kRates[version][rateIndex];
  const uint32_t samples = kSamples[version ? 1 : 0][l];
  const uint32_t kbit = version == 0 ? kRates1[l][bitIndex] : kRates2[l][bitIndex];
  const uint32_t d = l == 0 ? 32 : 8;
  *frameLength = (kbit * 1000 / d) * samples / rate + 1;
  *mono = ((h >> 6) & 3) == 3;
  *samplesPerFrame = samples;
  *sampleRate = rate;
  return true;
}

std::unique_ptr<plv::flv::TagRecord> Packetiser::NextAudioTag(const uint8_t* data, uint32_t length,
                                                              plv::flv::StreamState& state) {
  uint32_t& n = state.bufferedAudioBytes;
  if (data && length) {
    const uint32_t take = std::min(length, kPacketiserBytes - n);
    std::memcpy(buffer_.data() + n, data, take);
    n += take;
  }
  for (;;) {
    if (n < 4) return nullptr;
    uint32_t frameLength = 0, samples = 0, rate = 0;
    bool mono = false;
    if (!ParseMp3FrameHeader(buffer_.data(), &frameLength, &mono, &samples, &rate)) {
      // Skip to the next sync byte.
      const uint8_t* next = static_cast<const uint8_t*>(std::memchr(buffer_.data() + 1, 0xFF, n - 1));
      const uint32_t skip = next ? uint32_t(next - buffer_.data()) : n;
      std::memmove(buffer_.data(), buffer_.data() + skip, n - skip);
      n -= skip;
      continue;
    }
    if (n < frameLength) return nullptr;
    auto tag = std::make_unique<plv::flv::TagRecord>();
    tag->type = plv::flv::kAudioTag;
    tag->headerByte = plv::flv::AudioHeaderByte(rate, mono);
    tag->timestamp = uint32_t(state.audioSamplesWritten * 1000 / rate);
    tag->size = frameLength;
    auto* copy = new uint8_t[frameLength];
    std::memcpy(copy, buffer_.data(), frameLength);
    tag->data = copy;
    tag->ownsData = true;
    std::memmove(buffer_.data(), buffer_.data() + frameLength, n - frameLength);
    n -= frameLength;
    state.audioSamplesWritten += samples;
    state.lastSampleRate = rate;
    return tag;
  }
}

}  // namespace FLVCore
