// The engine's sound ring (IQBAudioBuffer): 16-bit PCM frames at the output
// rate that audio sources add into ahead of the play position, and the
// passive QBAudioBuffer that stands in when no render device opens. Also the
// audio-notification interface every engine audio producer calls.
// Positions and leads are sample frames; Lock takes a byte position.
#pragma once

#include "platform/dshow/DShowTypes.h"
#include "studio/engine/EngineIds.h"

// kind (0), samples per second, channels, bits per sample.
struct QBAudioFormat {
  uint32_t kind;
  uint32_t samplesPerSec;
  uint32_t channels;
  uint32_t bitsPerSample;
};
static_assert(sizeof(QBAudioFormat) == 16);

// A locked stretch of the ring: the first part, then the rest at the ring's
// start (second length 0 when it does not wrap).
struct QBAudioRegion {
  uint32_t reserved0, reserved1;
  uint8_t* first;
  uint32_t firstBytes;
  uint32_t reserved2, reserved3;
  uint8_t* second;
  uint32_t secondBytes;
};

// A block bound: 100-ns time and the envelope's gain there (1.0 unity).
#pragma pack(push, 4)
struct QBAudioTime {
  int64_t time;
  float level;
};
#pragma pack(pop)
static_assert(sizeof(QBAudioTime) == 12);

constexpr uint32_t kAudioMaxRate = 196000;

struct IQBAudioBuffer : IUnknown {
  virtual HRESULT Reset() = 0;
  virtual HRESULT Allocate(const QBAudioFormat* format, uint32_t bytes) = 0;
  virtual HRESULT GetFormat(QBAudioFormat* format, uint32_t* bytes) = 0;
  virtual HRESULT SetRate(uint32_t rate) = 0;
  virtual HRESULT GetRate(uint32_t* rate) = 0;
  virtual HRESULT SetPosition(int64_t frame) = 0;
  virtual HRESULT GetPosition(int64_t* frame) = 0;
  // The lead is given as a 100-ns time and kept in frames at the ring's rate.
  virtual HRESULT SetLead(uint32_t leadTime) = 0;
  virtual HRESULT GetLead(uint32_t* frames) = 0;
  virtual HRESULT Lock(int64_t bytePosition, uint32_t bytes, QBAudioRegion* region) = 0;
  virtual HRESULT Unlock(QBAudioRegion* region) = 0;

 protected:
  ~IQBAudioBuffer() = default;
};

struct IQBAVS_AudioNotification {
  virtual HRESULT OnFormat(uint32_t cookie, const WAVEFORMATEX* format) = 0;
  virtual HRESULT OnStart(uint32_t cookie) = 0;
  virtual HRESULT OnSamples(uint32_t cookie, const void* data, uint32_t bytes, const QBAudioTime* start,
                            const QBAudioTime* end, BOOL discontinuity) = 0;
  virtual HRESULT OnStop(uint32_t cookie) = 0;

 protected:
  ~IQBAVS_AudioNotification() = default;
};

// A lead given by a caller as 100-ns time, in frames at `rate`.
inline uint32_t LeadTimeToFrames(int64_t time, uint32_t rate) {
  if (time <= 0) return 0;
  int64_t frames = time * static_cast<int64_t>(rate) / 10000000;
  return frames > 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(frames);
}

// Offset of a byte position (any sign) in a ring of `size` (> 0) bytes.
inline uint32_t RingOffset(int64_t position, uint32_t size) {
  int64_t at = position % static_cast<int64_t>(size);
  if (at < 0) at += size;
  return static_cast<uint32_t>(at);
}

// The region [position, position + bytes) of a ring of `size` bytes at `ring`.
void SplitRingRegion(uint8_t* ring, uint32_t size, int64_t position, uint32_t bytes, QBAudioRegion* region);

IQBAudioBuffer* NewAudioBuffer();
