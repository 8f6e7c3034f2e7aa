/*
 * Supplies two capture sources, one that paces virtual microphone data by a simulated device clock
 * and one that reads an ALSA PCM. The factory functions at the end build them, and Range then
 * describes the formats on offer before Open fixes one. After that SetRunning, Capture and
 * Position work from different threads and share their counters under each source's lock_. Both
 * Capture loops release that lock before they wait, so a stop, a reset or a position query can get
 * in between.
 */
#include "platform/audio/KsCaptureSources.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/audio/KsAudio.h"
#include "platform/win32/Clock.h"

namespace audio {
namespace {

// Minimum and maximum bits are both 16, so the range admits 16-bit samples only, whatever the
// channels and rates.
KSDATARANGE_AUDIO PcmRange(ULONG channels, ULONG low, ULONG high) {
  KSDATARANGE_AUDIO r{};
  r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  r.DataRange.MajorFormat = MEDIATYPE_Audio;
  r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  r.DataRange.Specifier = FORMAT_WaveFormatEx;
  r.MaximumChannels = channels;
  r.MinimumBitsPerSample = r.MaximumBitsPerSample = 16;
  r.MinimumSampleFrequency = low;
  r.MaximumSampleFrequency = high;
  return r;
}

class VirtualSource final : public KsCaptureSource {
 public:
  explicit VirtualSource(const capture::VirtualDevice& device) : device_(device) {
    unsigned lo = 0, hi = 0;
    // Both numbers must parse and be ordered with a nonzero low end; otherwise the defaults 8000
    // to 192000 stay. "0:48000" is therefore ignored as a whole.
    if (std::sscanf(device.Get("rates").c_str(), "%u:%u", &lo, &hi) == 2 && lo > 0 && lo <= hi) {
      low_ = lo;
      high_ = hi;
    }
    std::sscanf(device.Get("drift").c_str(), "%lf", &drift_);
  }
  KSDATARANGE_AUDIO Range() const override { return PcmRange(2, low_, high_); }
  bool Open(const CaptureFormat& format) override {
    std::string reason;
    format_ = format;
    // Drift counts in parts per million: at 192000 bytes per second a drift of 100 gives 192019.2.
    // Every clock calculation below uses this rate, not the nominal one.
    deviceRate_ = format.BytesPerSecond() * (1.0 + drift_ / 1e6);
    return mic_.Open(device_, format, &reason);
  }
  void SetRunning(bool running) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (running == running_) return;
    // The stretch that just ended is banked in ranTicks_, so the clock holds its value while
    // stopped and goes on from there at the next start.
    if (running_) ranTicks_ += GetClock().Now() - runSince_;
    if (running) runSince_ = GetClock().Now();
    running_ = running;
  }
  void Reset() override {
    std::lock_guard<std::mutex> hold(lock_);
    ranTicks_ = 0;
    // Restarting the current stretch too makes the clock read 0 even if the source is running.
    runSince_ = GetClock().Now();
    filled_ = 0;
  }
  // The bytes complete once the device clock has captured them.
  bool Capture(uint8_t* data, uint32_t bytes, const std::function<bool()>& stop) override {
    for (;;) {
      int64_t ahead = 0;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (PositionLocked() >= filled_ + bytes) {
          mic_.Capture(data, bytes);
          filled_ += bytes;
          return true;
        }
        // The tick at which the request will be complete, with 1e7 ticks to the second: 1920 bytes
        // at 192000 bytes per second from an empty start are due at tick 100000, or 10 ms.
        const double due = static_cast<double>(filled_ + bytes) * 1e7 / deviceRate_;
        ahead = static_cast<int64_t>(due) - ElapsedLocked();
      }
      if (stop()) return false;
      // At least 1 ms avoids a busy loop when rounding leaves nothing to wait for; at most 10 ms
      // keeps stop() polled, also while the clock stands still and the data never comes due.
      GetClock().Sleep(static_cast<DWORD>(std::clamp<int64_t>(ahead / kClockTicksPerMs, 1, 10)));
      if (stop()) return false;
    }
  }
  uint64_t Position() override {
    std::lock_guard<std::mutex> hold(lock_);
    return PositionLocked();
  }

 private:
  int64_t ElapsedLocked() const { return ranTicks_ + (running_ ? GetClock().Now() - runSince_ : 0); }
  uint64_t PositionLocked() const {
    uint64_t bytes = static_cast<uint64_t>(static_cast<double>(ElapsedLocked()) * deviceRate_ / 1e7);
    // Rounds down to whole sample blocks: 12345 ticks at 192000 bytes per second make 237 bytes,
    // which a 4-byte block cuts to 236. The max guards the division while no format is set.
    return bytes - bytes % std::max<uint32_t>(1, format_.BlockAlign());
  }

  capture::VirtualDevice device_;
  ULONG low_ = 8000, high_ = 192000;
  double drift_ = 0;
  CaptureFormat format_;
  double deviceRate_ = 192000;
  VirtualMicrophone mic_;
  std::mutex lock_;
  bool running_ = false;
  int64_t ranTicks_ = 0;
  int64_t runSince_ = 0;
  uint64_t filled_ = 0;
};

class AlsaSource final : public KsCaptureSource {
 public:
  AlsaSource(std::string pcm, KSDATARANGE_AUDIO range) : name_(std::move(pcm)), range_(range) {}
  ~AlsaSource() override {
    if (pcm_) snd_pcm_close(pcm_);
  }
  KSDATARANGE_AUDIO Range() const override { return range_; }
  bool Open(const CaptureFormat& format) override {
    if (format.bits != 16 || snd_pcm_open(&pcm_, name_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
      return false;
    format_ = format;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = format.rate;
    // Asks for a period of 10 ms and a buffer of half a second, 480 and 24000 frames at 48000 Hz.
    // The device may settle on nearby sizes, but a rate other than the requested one fails Open.
    snd_pcm_uframes_t period = format.rate / 100, buffer = format.rate / 2;
    if (snd_pcm_hw_params_any(pcm_, hw) < 0 ||
        snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm_, hw, format.channels) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm_, hw, &rate, nullptr) < 0 || rate != format.rate ||
        snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer) < 0 || snd_pcm_hw_params(pcm_, hw) < 0 ||
        snd_pcm_prepare(pcm_) < 0) {
      snd_pcm_close(pcm_);
      // Cleared so that the destructor does not close the PCM a second time.
      pcm_ = nullptr;
      return false;
    }
    return true;
  }
  void SetRunning(bool running) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (!pcm_ || running == running_) return;
    if (running) {
      snd_pcm_start(pcm_);
    } else {
      snd_pcm_drop(pcm_);
      // Dropping discards the pending frames and leaves the PCM in its setup state; it must be
      // prepared before it can start again.
      snd_pcm_prepare(pcm_);
    }
    running_ = running;
  }
  void Reset() override {
    std::lock_guard<std::mutex> hold(lock_);
    read_ = 0;
  }
  bool Capture(uint8_t* data, uint32_t bytes, const std::function<bool()>& stop) override {
    const uint32_t block = format_.BlockAlign();
    uint32_t done = 0;
    // Only whole blocks are read, so a remainder smaller than one block at the end of `data` is
    // left untouched.
    while (done + block <= bytes) {
      if (stop()) return false;
      snd_pcm_sframes_t got;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (!pcm_) return false;
        got = snd_pcm_readi(pcm_, data + done, (bytes - done) / block);
        if (got == -EPIPE || got == -ESTRPIPE) {
          // An overrun: the device starts again, the lost sound stays lost.
          snd_pcm_prepare(pcm_);
          snd_pcm_start(pcm_);
          continue;
        }
        if (got > 0) {
          done += static_cast<uint32_t>(got) * block;
          read_ += static_cast<uint64_t>(got) * block;
          continue;
        }
        if (got != -EAGAIN) return false;
      }
      // Waits without the lock, and for 20 ms at most, so that stop() is checked again even when
      // no sound arrives.
      snd_pcm_wait(pcm_, 20);
    }
    return true;
  }
  uint64_t Position() override {
    std::lock_guard<std::mutex> hold(lock_);
    snd_pcm_sframes_t avail = pcm_ ? snd_pcm_avail_update(pcm_) : 0;
    // Adds the frames waiting in the device buffer to those already read, so the position moves
    // between reads. A negative count is an error code and adds nothing.
    return read_ + (avail > 0 ? static_cast<uint64_t>(avail) * format_.BlockAlign() : 0);
  }

 private:
  std::string name_;
  KSDATARANGE_AUDIO range_;
  CaptureFormat format_;
  std::mutex lock_;
  snd_pcm_t* pcm_ = nullptr;
  bool running_ = false;
  uint64_t read_ = 0;
};

}  // namespace

std::unique_ptr<KsCaptureSource> VirtualMicrophoneSource(const capture::VirtualDevice& device) {
  return std::make_unique<VirtualSource>(device);
}

// Opens the PCM only to ask for its limits and closes it again; the source opens it anew in Open.
std::unique_ptr<KsCaptureSource> AlsaCaptureSource(const std::string& pcm) {
  snd_pcm_t* probe = nullptr;
  if (snd_pcm_open(&probe, pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return nullptr;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned low = 0, high = 0, channels = 0;
  bool ok = snd_pcm_hw_params_any(probe, hw) >= 0 && snd_pcm_hw_params_test_format(probe, hw, SND_PCM_FORMAT_S16_LE) == 0 &&
            snd_pcm_hw_params_get_rate_min(hw, &low, nullptr) >= 0 &&
            snd_pcm_hw_params_get_rate_max(hw, &high, nullptr) >= 0 &&
            snd_pcm_hw_params_get_channels_max(hw, &channels) >= 0;
  snd_pcm_close(probe);
  if (!ok || low == 0 || low > high) return nullptr;
  // The offer is capped at 8 channels and 192000 Hz, so a device reporting up to 384000 Hz is
  // offered up to 192000.
  return std::make_unique<AlsaSource>(pcm, PcmRange(std::clamp(channels, 1u, 8u), low, std::min(high, 192000u)));
}

}  // namespace audio
