#include "platform/audio/VirtualMicrophone.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace audio {
namespace {

bool ParseNumber(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return end && *end == 0 && std::isfinite(*out);
}

}  // namespace

bool VirtualMicrophone::Open(const capture::VirtualDevice& device, const CaptureFormat& format,
                             std::string* reason) {
  if (!ParseNumber(device.Get("tone"), &tone_) || tone_ <= 0 || tone_ > 96000) {
    *reason = "the microphone needs tone=HZ";
    return false;
  }
  drift_ = 0;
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
  for (uint32_t f = 0; f < frames; ++f) {
    // The phase from the frame number keeps a long capture exact.
    double phase = std::fmod(double(frames_ + f) * tone_, double(format_.rate)) * (step / tone_);
    int16_t sample = static_cast<int16_t>(std::lround(std::sin(phase) * 16384.0));
    for (uint32_t c = 0; c < format_.channels; ++c) std::memcpy(buffer + f * block + c * 2, &sample, 2);
  }
  std::memset(buffer + frames * block, 0, bytes - frames * block);
  frames_ += frames;
  position_ += bytes;
  double deviceRate = format_.BytesPerSecond() * (1.0 + drift_ / 1e6);
  return static_cast<uint64_t>(std::llround(double(position_) * 1e7 / deviceRate));
}

}  // namespace audio
