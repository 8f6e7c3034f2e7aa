// The AVI and DV file writer: a graph from the engine's source filter
// through the profile's compressors into the AVI Mux and the File Writer
// (through the DV Muxer for type-1 DV), run without a reference clock so
// that the engine's stepped rendering sets the pace. One pass; "AbortGraph"
// true in the abort set stops the graph.
//
// Lifecycle: made -> Attach (abort set) -> Run once (blocks, pumping) ->
// destroyed (the listener is removed).
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "studio/properties/Notification.h"

struct EncoderProfile;
struct IQBPropertySet;

class CAviFilterWriter final : public QBPropertyNotification {
 public:
  static constexpr LONG kWaitStepMs = 55;

  CAviFilterWriter() = default;
  ~CAviFilterWriter() override;
  CAviFilterWriter(const CAviFilterWriter&) = delete;
  CAviFilterWriter& operator=(const CAviFilterWriter&) = delete;

  void Attach(IQBPropertySet* abortSet);
  // The step the waits run between polls (messages, the progress timer).
  void SetPump(std::function<void()> pump) { pump_ = std::move(pump); }
  // 0, 0xC6720002 (the graph failed), 0xC6720003 (aborted) or the failing
  // step's code.
  HRESULT Run(IBaseFilter* source, const std::u16string& target, const EncoderProfile& profile);
  // Ends the pass early (the publisher's StopWriters).
  void Stop();
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  bool WasDV() const { return dv_; }

 private:
  HRESULT Build(IBaseFilter* source, const std::u16string& target, const EncoderProfile& profile);
  HRESULT WaitForGraph();
  void ReleaseGraph();

  IQBPropertySet* abortSet_ = nullptr;
  dshow::ComPtr<IGraphBuilder> graph_;
  dshow::ComPtr<IMediaControl> control_;
  dshow::ComPtr<IMediaEvent> events_;
  dshow::ComPtr<IBaseFilter> source_;
  std::atomic<bool> aborted_{false};
  bool dv_ = false;
  std::function<void()> pump_;
};

// Sets the profile's audio type on the compressor's output pin.
HRESULT SetAudioCompressorFormat(IBaseFilter* compressor, const EncoderProfile& profile);
// The profile's bit rate (when non-zero), frame time (a rate of 0 counts as
// 30; with `frameTime`, else the connection's is kept), size and 24 bits on
// the pin's VIDEOINFOHEADER format, then the quality when it is 0 or more.
HRESULT SetVideoCompressorFormat(IPin* pin, const EncoderProfile& profile, bool frameTime);
