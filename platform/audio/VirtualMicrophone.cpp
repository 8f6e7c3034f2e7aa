/*
 * Produces microphone samples from a computed sine or from a WAV file held in memory. Open picks
 * the source, checks the settings and resets the counters, and must succeed before Capture is
 * called. Capture derives its samples from a running frame count and its completion time from a
 * running byte count, so successive buffers join without a gap.
 */
#include "platform/audio/VirtualMicrophone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace audio {
namespace {

// The whole text must be a finite number: "440" passes, while "440Hz", "inf" and an empty text
// fail.
bool ParseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end && *end == 0 && std::isfinite(*out);
}

constexpr uint64_t kMaxWavBytes = 256u << 20;

uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// RIFF/WAVE with a PCM (or extensible PCM) "fmt " of 16 bits, 1 to 8
// channels, and a "data" chunk cut to the file.
bool VirtualMicrophone::LoadWav(const std::string& path, std::string* reason) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The file was opened at its end, so tellg gives the size. A failed open becomes -1 and falls to
  // the size check below.
  std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 12 || static_cast<uint64_t>(size) > kMaxWavBytes) {
    *reason = "wav= names no readable WAV file of at most 256 MB";
    return false;
  }
  std::vector<uint8_t> file(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(file.data()), size)) {
    *reason = "the WAV file cannot be read";
    return false;
  }
  return ReadWav(file.data(), file.size(), reason);
}

bool VirtualMicrophone::ReadWav(const uint8_t* bytes, size_t size, std::string* reason) {
  wav_.clear();
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    *reason = "not a RIFF WAVE file";
    return false;
  }
  bool haveFormat = false;
  const uint8_t* data = nullptr;
  size_t dataBytes = 0;
  for (size_t at = 12; at + 8 <= size;) {
    const uint8_t* chunk = bytes + at;
    size_t length = Le32(chunk + 4);
    size_t body = at + 8;
    // The length comes from the file and may run past its end, so reads are bounded by what is
    // really there.
    size_t available = std::min(length, size - body);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
      uint16_t tag = Le16(chunk + 8);
      // An extensible header keeps its real format tag 24 bytes into the chunk body, hence the
      // need for 26 bytes.
      if (tag == 0xFFFE && available >= 26) tag = Le16(chunk + 8 + 24);  // the subformat's first word
      wavChannels_ = Le16(chunk + 10);
      wavRate_ = Le32(chunk + 12);
      uint16_t bits = Le16(chunk + 22);
      if (tag != 1 || bits != 16 || wavChannels_ < 1 || wavChannels_ > 8 || wavRate_ < 1000 || wavRate_ > 384000) {
        *reason = "the WAV file is not 16-bit PCM of 1 to 8 channels";
        return false;
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = bytes + body;
      dataBytes = available;
    }
    if (length > size - body) break;
    // Chunks are padded to an even size: a body of 5 bytes moves on by 6.
    at = body + length + (length & 1);
  }
  if (!haveFormat || !data) {
    *reason = "the WAV file has no format or no data";
    return false;
  }
  // A trailing partial frame is dropped, so 10 bytes of stereo give 2 frames.
  size_t frames = dataBytes / (2u * wavChannels_);
  if (frames == 0) {
    *reason = "the WAV file holds no samples";
    return false;
  }
  wav_.resize(frames * wavChannels_);
  for (size_t i = 0; i < wav_.size(); ++i) wav_[i] = static_cast<int16_t>(Le16(data + 2 * i));
  return true;
}

bool VirtualMicrophone::Open(const capture::VirtualDevice& device, const CaptureFormat& format,
                             std::string* reason) {
  wav_.clear();
  tone_ = 0;
  // A wav setting wins over tone, which is then not even parsed.
  if (!device.Get("wav").empty()) {
    if (!LoadWav(device.Get("wav"), reason)) return false;
  } else if (!ParseNumber(device.Get("tone"), &tone_) || tone_ <= 0 || tone_ > 96000) {
    *reason = "the microphone needs tone=HZ or wav=FILE";
    return false;
  }
  drift_ = 0;
  // The bound keeps the device rate between half and one and a half times nominal, so the division
  // in Capture cannot meet a zero from drift.
  if (!device.Get("drift").empty() && (!ParseNumber(device.Get("drift"), &drift_) || std::fabs(drift_) > 500000)) {
    *reason = "bad drift";
    return false;
  }
  double low = 8000, high = 192000;
  std::string rates = device.Get("rates");
  if (!rates.empty()) {
    size_t colon = rates.find(':');
    if (colon == std::string::npos || !ParseNumber(rates.substr(0, colon), &low) ||
        !ParseNumber(rates.substr(colon + 1), &high)) {
      *reason = "bad rates";
      return false;
    }
  }
  if (format.rate < low || format.rate > high || format.channels < 1 || format.channels > 8 || format.bits != 16) {
    *reason = "format not offered";
    return false;
  }
  format_ = format;
  frames_ = 0;
  position_ = 0;
  return true;
}

uint64_t VirtualMicrophone::Capture(uint8_t* buffer, uint32_t bytes) {
  const uint32_t block = format_.BlockAlign();
  const uint32_t frames = bytes / block;
  const double step = 2 * M_PI * tone_ / format_.rate;
  const uint64_t wavFrames = wavChannels_ ? wav_.size() / wavChannels_ : 0;
  for (uint32_t f = 0; f < frames && wavFrames; ++f) {
    // At 44100 Hz in the file and 48000 Hz asked, frame 2 maps to 1.8375 and takes file frame 1.
    // The 128-bit product keeps a long capture from overflowing, and the modulo on the next line
    // loops the file.
    uint64_t source = static_cast<uint64_t>((static_cast<unsigned __int128>(frames_ + f) * wavRate_) / format_.rate);
    const int16_t* frame = &wav_[(source % wavFrames) * wavChannels_];
    for (uint32_t c = 0; c < format_.channels; ++c) std::memcpy(buffer + f * block + c * 2, &frame[c % wavChannels_], 2);
  }
  for (uint32_t f = 0; f < frames && !wavFrames; ++f) {
    // The phase from the frame number keeps a long capture exact.
    double phase = std::fmod(double(frames_ + f) * tone_, double(format_.rate)) * (step / tone_);
    // The peak of 16384 is half of full scale, so the rounded sample fits 16 bits.
    int16_t sample = static_cast<int16_t>(std::lround(std::sin(phase) * 16384.0));
    for (uint32_t c = 0; c < format_.channels; ++c) std::memcpy(buffer + f * block + c * 2, &sample, 2);
  }
  // Bytes beyond the last whole frame are zeroed, yet they still count in position_.
  std::memset(buffer + frames * block, 0, bytes - frames * block);
  frames_ += frames;
  position_ += bytes;
  // A fast device finishes early: at 192000 bytes per second and a drift of 100, the first 192000
  // bytes complete at 9999000 units, not 10000000.
  double deviceRate = format_.BytesPerSecond() * (1.0 + drift_ / 1e6);
  return static_cast<uint64_t>(std::llround(double(position_) * 1e7 / deviceRate));
}

}  // namespace audio
