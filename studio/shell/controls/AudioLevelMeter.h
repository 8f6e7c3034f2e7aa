// The stereo level meter: AudioLevelMeter measures interleaved PCM blocks on
// the audio thread, queues one level record per 1024 frames and releases the
// records on the UI thread in step with their time stamps (about 100 ms
// behind their arrival); AudioLevelBar draws two vertical level bars and
// AudioClipLights one clip light per channel. The bar and the lights belong
// to the UI thread. The owner calls Detach (or destroys the meter) only when
// no AddSamples call is in flight.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/gdi/Gdi.h"
#include "platform/ui/User.h"

// Lit height of a bar H pixels high for a level on the 24-bit scale.
int AudioLevelLitHeight(float level, int height);

class AudioLevelBar {
 public:
  AudioLevelBar();
  // Sizes the control to the lit bitmap without moving it.
  void Attach(HWND window);
  void Show(int command);
  // Stores the levels (first channel, second); true when either changed.
  bool SetLevels(float first, float second);
  float Level(int channel) const { return m_levels[channel & 1]; }
  // Draws both columns from the two bitmaps; never erases.
  void Paint(HDC dc, const RECT& rect) const;

 private:
  float m_levels[2] = {0, 0};
  HWND m_window = nullptr;
};

class AudioClipLights {
 public:
  AudioClipLights();
  void Attach(HWND window);
  void Show(int command);
  // Takes (a, b) when either is greater than the held value, else each
  // non-zero hold falls by one; true when anything changed.
  bool SetHold(int first, int second);
  void Clear();
  int Hold(int channel) const { return m_hold[channel & 1]; }
  void Paint(HDC dc, const RECT& rect) const;

 private:
  int m_hold[2] = {0, 0};
  HWND m_window = nullptr;
};

// One record per 1024 frames; the second channel's values come first.
struct AudioLevelRecord {
  uint64_t queueTick = 0;  // ms on the clock seam
  int64_t start = 0, end = 0;  // 100 ns
  float rms2 = 0, rms1 = 0;
  int hold2 = 0, hold1 = 0;
};

class AudioLevelMeter {
 public:
  static constexpr double kFullThreshold = 7680000.0;
  static constexpr int kBlockFrames = 1024;

  AudioLevelMeter();
  ~AudioLevelMeter();
  AudioLevelMeter(const AudioLevelMeter&) = delete;
  AudioLevelMeter& operator=(const AudioLevelMeter&) = delete;

  // Remembers the three and hides the meter's own control.
  void Attach(HWND meterWindow, AudioLevelBar* bar, AudioClipLights* lights);
  void Detach();
  // The format told by the audio engine (bits per sample, samples per
  // second); only 16 and 32 bits with a non-zero rate are measured.
  void SetFormat(int bitsPerSample, uint32_t samplesPerSecond);
  void SetClipThresholds(double first, double second);
  // Audio thread: interleaved stereo PCM stamped `start` (100 ns).
  void AddSamples(int64_t start, const void* samples, uint32_t byteCount, float gain);
  // UI thread: release the record that is due.
  void OnTimer();
  // UI thread: drop every queued record and zero both displays.
  void Reset();
  // Test seam: called on the audio thread with each record as it is queued.
  void SetRecordObserver(std::function<void(const AudioLevelRecord&)> observer) { m_observer = std::move(observer); }

 private:
  void Show(float first, float second, int hold1, int hold2);

  // Audio-thread state.
  int m_bits = 32;
  uint32_t m_rate = 0;
  double m_threshold[2] = {kFullThreshold, kFullThreshold};
  double m_sum[2] = {0, 0};
  int m_clips[2] = {0, 0};
  int m_frames = 0;
  int64_t m_running = 0;
  std::function<void(const AudioLevelRecord&)> m_observer;

  // Guarded by m_lock.
  std::recursive_mutex m_lock;
  std::deque<AudioLevelRecord> m_queue;
  bool m_hasDisplayed = false;
  uint64_t m_baseTick = 0;
  int64_t m_baseTime = 0;
  uint64_t m_dueTick = 0;

  HWND m_window = nullptr;
  AudioLevelBar* m_bar = nullptr;
  AudioClipLights* m_lights = nullptr;
};
