// The mixing audio source (IQBAVS1_AudioSource): takes PCM blocks from its
// producer through IQBAVS_AudioNotification, resamples them to the ring's
// measured rate (four-point Lagrange, 4096 phases), applies volume, level
// ramp and channel matrix, and adds them with saturation into the ring ahead
// of its play position. Created uninitialised; Initialize binds it to a ring.
#pragma once

#include "studio/engine/AudioBuffer.h"
#include "studio/properties/PropertySet.h"

struct IQBAVS1_AudioSource : IUnknown {
  // 1 (and nothing done) when already initialised.
  virtual HRESULT Initialize(IQBAudioBuffer* ring) = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
  // The producer's SetAudioNotification is handed the source's notification
  // part when the producer offers it (media servers).
  virtual HRESULT SetProducer(IUnknown* producer) = 0;
  // The listener is held without a reference; null detaches it.
  virtual HRESULT SetListener(IQBAVS_AudioNotification* listener, uint32_t cookie) = 0;
  // The part producers call.
  virtual IQBAVS_AudioNotification* GetAudioNotification() = 0;

 protected:
  ~IQBAVS1_AudioSource() = default;
};

// "audioPreference" bytes.
struct QBAudioPreference {
  uint8_t reserved;
  uint8_t countClipping;
  uint8_t mute;
};
static_assert(sizeof(QBAudioPreference) == 3);

// Coefficients of phase i (0..4095) for the samples at -1, 0, +1, +2, x 16384.
const int16_t* AudioInterpolationTaps(uint32_t phase);

IQBAVS1_AudioSource* NewAudioSource();
