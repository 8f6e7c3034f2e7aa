// The audio render devices (IQBAudioDevice): own the engine's sound ring,
// play it on the process's card from a time-critical thread ("audio
// render"), clear what they played, hand each played packet to a listener,
// and (kernel streaming) measure the card's real rate against the system
// clock. QBAudioDevice streams four 25-ms packets through a kernel-streaming
// pin; QBAudioDeviceWaveOut four 50-ms waveOut headers.
// Lifecycle: Initialize(clock) -> Open (thread started, stopped) ->
// [SetPosition while stopped] -> Run <-> Stop; the last Release ends the
// thread (quit wakes it from any wait) and frees the ring.
#pragma once

#include "studio/engine/AudioBuffer.h"
#include "studio/engine/SystemClock.h"

struct IQBAudioDevice : IUnknown {
  virtual HRESULT Initialize(IQBSystemClock* clock) = 0;
  virtual HRESULT Open(uint32_t reserved) = 0;
  virtual HRESULT Run(uint32_t reserved0, uint32_t reserved1) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT SetOption(uint32_t value) = 0;
  // The listener is held without a reference; null detaches it. Its calls
  // run under the lock this takes.
  virtual HRESULT SetListener(IQBAVS_AudioNotification* listener, uint32_t cookie) = 0;

 protected:
  ~IQBAudioDevice() = default;
};

IQBAudioDevice* NewAudioDevice();
IQBAudioDevice* NewAudioDeviceWaveOut();
