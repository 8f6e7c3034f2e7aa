// What a kernel-streaming capture pin captures from: a virtual microphone,
// whose device clock (its nominal rate and drift) runs on the clock seam, or
// an ALSA capture PCM. One source per opened pin; Capture runs on the pin's
// device thread, the rest on the threads that send the pin its requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/KsCaptureRanges.h"
#include "platform/audio/VirtualMicrophone.h"
#include "platform/capture/VirtualDevices.h"

namespace audio {

class KsCaptureSource {
 public:
  virtual ~KsCaptureSource() = default;
  // The one data range the device offers (16-bit PCM).
  virtual KSDATARANGE_AUDIO Range() const = 0;
  // False when the device does not take the format.
  virtual bool Open(const CaptureFormat& format) = 0;
  // The device clock runs while running; Reset (stopped) returns it to 0.
  virtual void SetRunning(bool running) = 0;
  virtual void Reset() = 0;
  // Blocks until `bytes` more bytes are captured into `data`; false when
  // `stop()` became true first or the device failed.
  virtual bool Capture(uint8_t* data, uint32_t bytes, const std::function<bool()>& stop) = 0;
  // Bytes the device has captured.
  virtual uint64_t Position() = 0;
};

std::unique_ptr<KsCaptureSource> VirtualMicrophoneSource(const capture::VirtualDevice& device);
// Null when the PCM cannot be opened for capture.
std::unique_ptr<KsCaptureSource> AlsaCaptureSource(const std::string& pcm);

}  // namespace audio
