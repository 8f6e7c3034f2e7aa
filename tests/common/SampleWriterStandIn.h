// The engine's sample writer as a live streamer or publisher sees it: one
// frame format (24-bit rows padded to 4 bytes, the given size, 30 frames a
// second unless changed) and one PCM format; it keeps the sink the
// streamer hands over and counts starts. Not reference counted (it lives on
// the caller's stack).
#pragma once

#include "studio/engine/AudioBuffer.h"
#include "studio/engine/SampleWriter.h"

namespace plvtest {

class SampleWriterStandIn final : public IQBSampleWriter {
 public:
  SampleWriterStandIn(uint32_t width, uint32_t height, QBAudioFormat audio = {0, 44100, 2, 16}) : audio(audio) {
    video.width = width;
    video.height = height;
    video.stride = int32_t((width * 3 + 3) / 4 * 4);
    video.bytesPerPixel = 3;
    video.format = 20;
    video.framePeriod = 333333;
  }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Initialize(IQBGraphicDevice*, IQBAudioBuffer*) override { return 0; }
  HRESULT SetNotification(QBAVS1Notification*, void*) override { return 0; }
  HRESULT PostMarker(int64_t, IQBPropertySet*) override { return 0; }
  HRESULT Process(int64_t) override { return 0; }
  HRESULT EndOfStream() override { return 0; }
  HRESULT GetAudioFormatCount(uint32_t* c) override { return *c = 1, 0; }
  HRESULT GetVideoFormatCount(uint32_t* c) override { return *c = 1, 0; }
  HRESULT GetAudioFormat(uint32_t, QBAudioFormat* f) override { return *f = audio, 0; }
  HRESULT GetVideoFormat(uint32_t, QBVideoDescriptor* d) override { return *d = video, 0; }
  HRESULT SetAudioFormat(const QBAudioFormat*) override { return 0; }
  HRESULT SetVideoFormat(const QBVideoDescriptor*) override { return 0; }
  HRESULT SetSink(IQBPushSample* s) override { return sink = s, 0; }
  HRESULT Start(int64_t) override { return ++starts, 0; }
  HRESULT Stop() override { return 0; }

  uint32_t FrameBytes() const { return uint32_t(video.stride) * video.height; }

  QBVideoDescriptor video{};
  QBAudioFormat audio;
  IQBPushSample* sink = nullptr;
  int starts = 0;
};

}  // namespace plvtest
