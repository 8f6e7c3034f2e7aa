// CStreamingBuffer: the engine's mixed sound on its way to a live streamer.
// The audio device hands it every block it plays (it is the device's audio
// notification); the block is copied into a sound ring of the device's
// format, which the sample writer reads for the stream.
//
// Lifecycle: made by the engine manager when engine audio goes live or a
// sample writer is handed out; Initialize once with the audio device; the
// manager deletes it at shutdown after clearing the device's notification.
#pragma once

#include <cstdint>

#include "studio/engine/AudioBuffer.h"
#include "studio/engine/AudioDevice.h"

class CStreamingBuffer final : public IQBAVS_AudioNotification {
 public:
  CStreamingBuffer() = default;
  ~CStreamingBuffer();
  CStreamingBuffer(const CStreamingBuffer&) = delete;
  CStreamingBuffer& operator=(const CStreamingBuffer&) = delete;

  // A new ring with the format and size of the device's own ring.
  HRESULT Initialize(IQBAudioDevice* device);
  // The ring, referenced; null before Initialize worked.
  IQBAudioBuffer* GetBuffer();
  // Copies `length` bytes at the write position (wrapping) and moves it on.
  HRESULT OnAudioData(const void* data, uint32_t length);
  uint32_t WritePosition() const { return writePosition_; }

  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime*, const QBAudioTime*,
                    BOOL) override {
    return OnAudioData(data, bytes);
  }
  HRESULT OnStop(uint32_t) override { return 0; }

 private:
  IQBAudioBuffer* buffer_ = nullptr;
  uint32_t ringBytes_ = 0;
  uint32_t writePosition_ = 0;
};
