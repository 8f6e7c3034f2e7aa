// The FLV file writer: a graph from the engine's source filter through the
// system PCM converter ("Audio Resample") and an MP3 encoder ("Audio
// Encoder": the profile's moniker, else the kit's), and through the kit's
// VP6 compressor, into the kit's multiplexer ("FlvMux") and the File Writer.
// It sets the file's onMetaData values, and with two passes runs the graph
// twice: the first pass writes the statistics file (target + ".fpf"), the
// second, after the engine has re-prepared the show, spends the bits by it.
//
// Lifecycle: made -> Attach (abort set, current settings) -> Run once
// (blocks the user-interface thread, pumping) -> destroyed (the listener is
// removed). "AbortGraph" true in the abort set stops the graph.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/MediaType.h"
#include "platform/media/FlvKit.h"
#include "studio/properties/Notification.h"

struct EncoderProfile;
struct IQBPropertySet;

// The compression level of a profile: the base by bits per pixel, moved by
// the quality 0..4, capped at 63.
int32_t FlvVp6Level(const EncoderProfile& profile);
// The key-frame interval in milliseconds.
int32_t FlvKeyFrameMs(const EncoderProfile& profile);
// Gives the profile to the compressor's settings in the file writer's
// order, or with `live` in the live streamer's.
HRESULT ConfigureVP6(IFlvVp6Config* config, const EncoderProfile& profile, bool live);
// UTF-16 text as UTF-8 of at most `limit` bytes, cut on a character boundary.
std::string FlvMetaText(const std::u16string& text, size_t limit = 256);

class CDSFlvWriter final : public QBPropertyNotification {
 public:
  static constexpr int32_t kWaitStepMs = 55;

  CDSFlvWriter() = default;
  ~CDSFlvWriter() override;
  CDSFlvWriter(const CDSFlvWriter&) = delete;
  CDSFlvWriter& operator=(const CDSFlvWriter&) = delete;

  void Attach(IQBPropertySet* abortSet, IQBPropertySet* settings);
  // The step the waits run between polls (messages, the progress timer).
  void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }
  // 0, 0xC6720002 (the graph failed), 0xC6720003 (aborted) or the failing
  // step's code.
  HRESULT Run(IBaseFilter* source, const std::u16string& target, const EncoderProfile& profile, bool twoPass);
  // Builds the graph (steps 1 to 13) without running it; Release drops it.
  HRESULT Build(IBaseFilter* source, const std::u16string& target, const EncoderProfile& profile, bool twoPass);
  IGraphBuilder* Graph() const { return graph_.Get(); }
  void ReleaseGraph();
  void Stop();
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

 private:
  HRESULT WriteMetadata(IPin* pin, const EncoderProfile& profile);
  HRESULT WaitForGraph();
  HRESULT SecondPass();

  IQBPropertySet* abortSet_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  dshow::ComPtr<IGraphBuilder> graph_;
  dshow::ComPtr<ICaptureGraphBuilder2> builder_;
  dshow::ComPtr<IMediaControl> control_;
  dshow::ComPtr<IBaseFilter> source_;
  dshow::ComPtr<IFlvVp6Config> vp6_;
  CMediaType audioType_;
  std::atomic<bool> aborted_{false};
  std::function<void()> pump_;
};
