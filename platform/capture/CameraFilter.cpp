/*
 * Implements a DirectShow camera source whose two output pins share one frame source. The
 * producing pin's thread calls Produce, which reads a frame and publishes it in a hub guarded by
 * hubLock_; both pins then fill their samples from the hub with TakeFrame. The capture pin chooses
 * the format and produces, and the preview pin produces only when the capture pin is unconnected.
 * The source starts on the first Produce of a run and stops when the producing thread ends. The
 * free functions at the end answer format and pin-category queries from plain arguments, without a
 * filter.
 */
#include "platform/capture/CameraFilter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/capture/CrossbarFilter.h"
#include "platform/capture/FramePacer.h"
#include "platform/dshow/SourceStream.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Threads.h"

namespace capture {
namespace {

// Answers a query for a property set or id other than the pin category.
constexpr HRESULT E_PROP_ID_UNSUPPORTED = MakeHResult(0x80070490);

class CameraFilter;

// One output pin, either capture or preview. Formats, frames and counters live in the filter; the
// pin itself keeps only its role and its place in the frame sequence.
class CameraPin final : public CSourceStream, public IAMStreamConfig, public IKsPropertySet, public IAMDroppedFrames {
 public:
  CameraPin(CameraFilter* filter, bool capture);
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  // IAMStreamConfig
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
  HRESULT GetNumberOfCapabilities(INT* count, INT* size) override;
  HRESULT GetStreamCaps(INT index, AM_MEDIA_TYPE** mt, BYTE* caps) override;
  // IKsPropertySet
  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;
  // IAMDroppedFrames
  HRESULT GetNumDropped(LONG* dropped) override;
  HRESULT GetNumNotDropped(LONG* notDropped) override;
  HRESULT GetDroppedInfo(LONG size, LONG* array, LONG* copied) override;
  HRESULT GetAverageFrameSize(LONG* size) override;

  bool IsCapture() const { return capture_; }

 private:
  // A plain back pointer that takes no reference on the filter.
  CameraFilter* camera_;
  bool capture_;
  uint64_t seen_ = 0;  // the last frame copied by a pin that does not produce
};

// An analog input fed by a crossbar; nothing streams on it.
class AnalogInPin final : public CBaseInputPin {
 public:
  AnalogInPin(CBaseFilter* filter, CCritSec* lock, bool audio)
      : CBaseInputPin(filter, lock, audio ? u"Analog Audio In" : u"Analog Video In"), audio_(audio) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    // Only the major type is compared, so the subtype and format block play no part in the
    // connection.
    return mt->majortype == (audio_ ? MEDIATYPE_AnalogAudio : MEDIATYPE_AnalogVideo) ? S_OK : S_FALSE;
  }

 private:
  bool audio_;
};

// Holds the source, the chosen format and the frame hub that both output pins use. current_ and
// frameTime_ are read by the streaming threads without a lock, which is why SetFormat insists on a
// stopped filter.
class CameraFilter final : public CSource, public IAMDroppedFrames {
 public:
  // source_ is declared before formats_ and so is initialised first; swapping the two fields would
  // read the formats through an empty pointer. The list must not be empty, because the first entry
  // supplies the default frame time.
  CameraFilter(const std::u16string& name, std::unique_ptr<CameraFrameSource> source, std::vector<LONG> crossbar)
      : CSource(name, CLSID_PlvCaptureFilter),
        source_(std::move(source)),
        formats_(source_->Formats()),
        crossbarInputs_(std::move(crossbar)) {
    frameTime_ = formats_[0].frameTime;
    capturePin_ = new CameraPin(this, true);
    AddPin(capturePin_);
    AddPin(new CameraPin(this, false));
    // Without crossbar inputs the filter has no analog pins, and JoinFilterGraph then adds no
    // crossbar.
    if (crossbarInputs_.empty()) return;
    analog_.push_back(std::make_unique<AnalogInPin>(this, StateLock(), false));
    // One audio pin serves however many audio inputs there are, so the loop ends at the first
    // physical type in the audio range.
    for (LONG physical : crossbarInputs_)
      if (physical >= PhysConn_Audio_Tuner) {
        analog_.push_back(std::make_unique<AnalogInPin>(this, StateLock(), true));
        break;
      }
  }
  int GetPinCount() override { return CSource::GetPinCount() + static_cast<int>(analog_.size()); }
  CBasePin* GetPin(int index) override {
    const int outputs = CSource::GetPinCount();
    // Analog inputs are numbered after the outputs: with two outputs, index 2 is the analog video
    // pin and index 3 the audio pin, if present.
    if (index >= outputs && static_cast<size_t>(index - outputs) < analog_.size()) return analog_[index - outputs].get();
    return CSource::GetPin(index);
  }
  // Joining a graph brings the crossbar in front of the analog inputs.
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
    HRESULT hr = CSource::JoinFilterGraph(graph, name);
    // A null graph means the filter is leaving, so there is nothing to add.
    if (FAILED(hr) || !graph || analog_.empty()) return hr;
    dshow::ComPtr<IBaseFilter> crossbar;
    // A crossbar that can't be made or added does not fail the join; the filter stays in the graph
    // without it.
    if (FAILED(CreateCrossbarFilter(crossbarInputs_, crossbar.Out())) ||
        FAILED(graph->AddFilter(crossbar.Get(), u"Crossbar")))
      return hr;
    // Crossbar output i goes to analog pin i, so analog_ must keep the crossbar's output order. A
    // failed connection is ignored and the next one is still tried.
    for (size_t i = 0; i < analog_.size(); ++i) {
      dshow::ComPtr<IPin> out = FindFilterPin(crossbar.Get(), PINDIR_OUTPUT, static_cast<int>(i));
      if (out) graph->ConnectDirect(out.Get(), analog_[i].get(), nullptr);
    }
    return hr;
  }
  // Runs even if StopProducing has already stopped the source or it never started, so a source's
  // Stop must accept both.
  ~CameraFilter() override { source_->Stop(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), object);
    return CSource::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    HRESULT hr = CSource::GetState(ms, state);
    // FillBuffer delivers nothing while paused, so this code tells a waiting graph that no first
    // sample will come.
    return SUCCEEDED(hr) && state && *state == State_Paused ? VFW_S_CANT_CUE : hr;
  }

  // Counts the frame slots the pacer reported as skipped. A self-paced source adds nothing here,
  // and the count runs on from one run to the next.
  HRESULT GetNumDropped(LONG* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<LONG>(dropped_.load());
    return S_OK;
  }
  // Counts frames published in the hub, once each, however many pins copy them.
  HRESULT GetNumNotDropped(LONG* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<LONG>(delivered_.load());
    return S_OK;
  }
  // The positions of dropped frames are not recorded, so the list is empty even when GetNumDropped
  // is above zero.
  HRESULT GetDroppedInfo(LONG, LONG* array, LONG* copied) override {
    if (!array || !copied) return E_POINTER;
    *copied = 0;
    return S_OK;
  }
  // Gives the size of the newest frame, or 0 before the first one. The hub lock is needed because
  // the producing thread writes that size.
  HRESULT GetAverageFrameSize(LONG* size) override {
    if (!size) return E_POINTER;
    std::lock_guard<std::mutex> hold(hubLock_);
    *size = static_cast<LONG>(frameBytes_);
    return S_OK;
  }

  const std::vector<CameraFormat>& Formats() const { return formats_; }
  size_t Current() const { return current_; }
  int64_t FrameTime() const { return frameTime_; }
  bool FormatSet() const { return formatSet_; }
  // The index must come from FindFormat. A frame time of zero or less takes the format's default
  // and others are clamped: with a range of 333333 to 666666, a request for 100000 becomes 333333.
  void Choose(size_t index, int64_t frameTime) {
    current_ = index;
    const CameraFormat& f = formats_[index];
    frameTime_ = frameTime <= 0 ? f.frameTime : std::clamp(frameTime, f.minFrameTime, f.maxFrameTime);
    // From now on the capture pin offers this one format instead of the whole list.
    formatSet_ = true;
  }
  // The format a type names, or -1.
  int FindFormat(const AM_MEDIA_TYPE* mt) const {
    // The block's type and size are checked before the cast below, so callers may read pbFormat as
    // a VIDEOINFOHEADER whenever the result is not -1.
    if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
      return -1;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
    // The frame time is not compared, so of two entries that differ only in rate the first is
    // found. The sign of the height counts: 480 does not match -480.
    for (size_t i = 0; i < formats_.size(); ++i)
      if (formats_[i].subtype == mt->subtype && formats_[i].width == vih->bmiHeader.biWidth &&
          formats_[i].height == vih->bmiHeader.biHeight)
        return static_cast<int>(i);
    return -1;
  }
  // The capture pin qualifies always, the preview pin only while the capture pin is unconnected.
  // This keeps two streaming threads from reading the source at once.
  bool IsProducer(const CameraPin* pin) const { return pin->IsCapture() || !capturePin_->IsConnected(); }

  // Producing thread: the next frame into the hub. 1 made, 0 none yet, <0
  // the device failed.
  HRESULT Produce() {
    // Starting here rather than on connection puts the source's Start on the thread that also
    // calls Next. A failed start leaves started_ false.
    if (!started_) {
      if (!source_->Start(formats_[current_], frameTime_)) return E_FAIL;
      started_ = true;
      pacer_.Start(frameTime_);
      // Sized for the largest frame of the chosen format; this is also the capacity given to Next.
      buffer_.assign(CameraFrameBytes(formats_[current_]), 0);
    }
    // A source that paces itself blocks in Next instead of waiting on the pacer.
    if (!source_->SelfPaced()) {
      uint64_t skipped = 0;
      bool due = pacer_.Wait([&] { return State() == State_Running; }, &skipped);
      // Skipped slots are counted even when the wait ends without a frame being due.
      dropped_ += skipped;
      if (!due) return 0;
    }
    uint32_t used = 0;
    // Reads into the private buffer without the hub lock, so the other pin can still copy the
    // previous frame while this call waits up to 100 ms.
    int r = source_->Next(buffer_.data(), static_cast<uint32_t>(buffer_.size()), &used, 100);
    if (r < 0) return E_FAIL;
    if (r == 0) return 0;
    // The stamp is taken once and stored with the frame, so both pins give the same frame the same
    // time.
    int64_t start = source_->SelfPaced() ? pacer_.Elapsed() : pacer_.Stamp();
    {
      std::lock_guard<std::mutex> hold(hubLock_);
      frame_.assign(buffer_.begin(), buffer_.begin() + used);
      frameBytes_ = used;
      frameStart_ = start;
      // Raised under the lock together with the data, so a new number always comes with its own
      // frame.
      ++sequence_;
    }
    hubChanged_.notify_all();
    pacer_.Next();
    ++delivered_;
    return 1;
  }
  void StopProducing() {
    // Guards against a thread that ends without having produced. Clearing started_ makes the next
    // run start the source again with the format chosen by then.
    if (!started_) return;
    source_->Stop();
    started_ = false;
  }
  // Copies the newest frame after `*seen`, waiting up to `ms` of real time.
  bool TakeFrame(uint64_t* seen, IMediaSample* sample, int ms) {
    std::unique_lock<std::mutex> hold(hubLock_);
    // A pin that falls behind jumps to the newest frame: with *seen at 5 and the sequence at 8 it
    // copies frame 8, and frames 6 and 7 are not counted as dropped.
    if (!hubChanged_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return sequence_ > *seen; })) return false;
    *seen = sequence_;
    BYTE* data = nullptr;
    // *seen has already moved on, so a sample too small for the frame loses it rather than trying
    // it again.
    if (FAILED(sample->GetPointer(&data)) || static_cast<size_t>(sample->GetSize()) < frame_.size()) return false;
    std::memcpy(data, frame_.data(), frame_.size());
    sample->SetActualDataLength(static_cast<LONG>(frame_.size()));
    // The sample lasts one frame time: a start of 666666 with 333333 per frame ends at 999999.
    REFERENCE_TIME start = frameStart_, stop = frameStart_ + frameTime_;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    return true;
  }
  uint64_t Sequence() {
    std::lock_guard<std::mutex> hold(hubLock_);
    return sequence_;
  }

 private:
  std::unique_ptr<CameraFrameSource> source_;
  std::vector<CameraFormat> formats_;
  std::vector<LONG> crossbarInputs_;
  // Video first, then audio if there is any; GetPin and JoinFilterGraph both rely on this order.
  std::vector<std::unique_ptr<AnalogInPin>> analog_;
  // Kept apart from the pin list so that IsProducer can ask whether it is connected.
  CameraPin* capturePin_;
  size_t current_ = 0;
  int64_t frameTime_ = 333333;
  bool formatSet_ = false;
  // The producing thread's own.
  bool started_ = false;
  FramePacer pacer_;
  // Filled without a lock and then copied into frame_ under hubLock_.
  std::vector<uint8_t> buffer_;
  // The newest frame, shared by both pins.
  std::mutex hubLock_;
  std::condition_variable hubChanged_;
  std::vector<uint8_t> frame_;
  uint32_t frameBytes_ = 0;
  int64_t frameStart_ = 0;
  // Zero means no frame yet. It is not reset between runs, so pins compare it with their own
  // seen_.
  uint64_t sequence_ = 0;
  // Atomic because applications read the counters while the producing thread raises them, without
  // the hub lock.
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> delivered_{0};
};

CameraPin::CameraPin(CameraFilter* filter, bool capture)
    : CSourceStream(filter, capture ? u"Capture" : u"Preview"), camera_(filter), capture_(capture) {}

// The preview pin does not offer the format and dropped-frame interfaces, although its class
// implements them.
HRESULT CameraPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
  if (capture_ && riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
  if (capture_ && riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), object);
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

// The capture pin accepts any listed format.
HRESULT CameraPin::CheckMediaType(const CMediaType* mt) {
  int index = camera_->FindFormat(mt);
  if (index < 0) return S_FALSE;
  // The preview shows the capture pin's frames: only its format.
  if (!capture_ && static_cast<size_t>(index) != camera_->Current()) return S_FALSE;
  return S_OK;
}

HRESULT CameraPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  const auto& formats = camera_->Formats();
  // Position counts through the list only on a capture pin with no format chosen; otherwise there
  // is a single type, at position 0.
  if (!capture_ || camera_->FormatSet()) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    MakeCameraMediaType(formats[camera_->Current()], camera_->FrameTime(), mt);
    return S_OK;
  }
  if (static_cast<size_t>(position) >= formats.size()) return VFW_S_NO_MORE_ITEMS;
  MakeCameraMediaType(formats[position], formats[position].frameTime, mt);
  return S_OK;
}

HRESULT CameraPin::SetMediaType(const CMediaType* mt) {
  int index = camera_->FindFormat(mt);
  if (index < 0) return VFW_E_INVALIDMEDIATYPE;
  // A type agreed on the capture pin becomes the filter's format, which the preview must then
  // match. The cast relies on FindFormat having checked the block.
  if (capture_) camera_->Choose(static_cast<size_t>(index), reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame);
  return CSourceStream::SetMediaType(mt);
}

HRESULT CameraPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  const uint32_t bytes = CameraFrameBytes(camera_->Formats()[camera_->Current()]);
  // Four buffers for capture and two for preview, each holding a whole frame with 16-byte
  // alignment and no prefix. A 640x480 YUY2 frame needs 614400 bytes.
  ALLOCATOR_PROPERTIES want{capture_ ? 4 : 2, static_cast<LONG>(bytes), 16, 0}, actual{};
  HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than asked, and TakeFrame can't split a frame over samples.
  return actual.cbBuffer < want.cbBuffer ? E_FAIL : S_OK;
}

HRESULT CameraPin::OnThreadCreate() {
  SetCurrentThreadName(capture_ ? "camera capture" : "camera preview");
  // Starts from the current number, so a frame left in the hub by an earlier run is not delivered
  // again.
  seen_ = camera_->Sequence();
  return S_OK;
}

HRESULT CameraPin::OnThreadDestroy() {
  // A preview thread that was only copying must leave the source running for the capture pin.
  if (camera_->IsProducer(this)) camera_->StopProducing();
  return S_OK;
}

// Each call makes at most one sample. kSkipSample stands for every case without a frame to
// deliver, and only a device failure is returned as an error.
HRESULT CameraPin::FillBuffer(IMediaSample* sample) {
  if (camera_->State() != State_Running) {
    // The short sleep keeps the streaming thread from spinning while the filter is paused.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return kSkipSample;
  }
  if (camera_->IsProducer(this)) {
    HRESULT hr = camera_->Produce();
    if (FAILED(hr)) return hr;
    if (hr == 0) return kSkipSample;
  }
  // The producing pin also takes its frame from the hub, where it is already waiting. The other
  // pin waits up to 50 ms, then returns so that its thread can notice a change of state.
  return camera_->TakeFrame(&seen_, sample, 50) ? S_OK : kSkipSample;
}

HRESULT CameraPin::SetFormat(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_lock);
  // The streaming threads use the format while running, so it may change only when stopped.
  if (!camera_->IsStopped()) return VFW_E_NOT_STOPPED;
  int index = camera_->FindFormat(mt);
  if (index < 0) return VFW_E_INVALIDMEDIATYPE;
  // Once connected, the buffers fit one subtype and size, so only the frame time may still change.
  if (IsConnected()) {
    CMediaType asked(*mt);
    if (CheckMediaType(&asked) != S_OK || static_cast<size_t>(index) != camera_->Current()) return VFW_E_ALREADY_CONNECTED;
  }
  camera_->Choose(static_cast<size_t>(index), reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->AvgTimePerFrame);
  return S_OK;
}

// Before any choice this describes the first listed format at its default rate.
HRESULT CameraPin::GetFormat(AM_MEDIA_TYPE** mt) {
  return CameraFormatType(camera_->Formats()[camera_->Current()], camera_->FrameTime(), mt);
}

HRESULT CameraPin::GetNumberOfCapabilities(INT* count, INT* size) {
  return CameraCapabilityCount(camera_->Formats(), count, size);
}

HRESULT CameraPin::GetStreamCaps(INT index, AM_MEDIA_TYPE** mt, BYTE* caps) {
  return CameraStreamCaps(camera_->Formats(), index, mt, caps);
}

HRESULT CameraPin::Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) {
  return PinCategoryGet(set, id, data, length, returned, capture_ ? PIN_CATEGORY_CAPTURE : PIN_CATEGORY_PREVIEW);
}

HRESULT CameraPin::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  return PinCategorySupported(set, id, support);
}

// The counters belong to the filter, so asking the pin or the filter gives the same numbers.
HRESULT CameraPin::GetNumDropped(LONG* v) { return camera_->GetNumDropped(v); }
HRESULT CameraPin::GetNumNotDropped(LONG* v) { return camera_->GetNumNotDropped(v); }
HRESULT CameraPin::GetDroppedInfo(LONG size, LONG* array, LONG* copied) {
  return camera_->GetDroppedInfo(size, array, copied);
}
HRESULT CameraPin::GetAverageFrameSize(LONG* size) { return camera_->GetAverageFrameSize(size); }

}  // namespace

// The local type frees its own format block on return; the caller gets a separate copy and must
// free it.
HRESULT CameraFormatType(const CameraFormat& format, int64_t frameTime, AM_MEDIA_TYPE** mt) {
  if (!mt) return E_POINTER;
  CMediaType type;
  MakeCameraMediaType(format, frameTime, &type);
  *mt = CreateMediaType(&type);
  return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CameraCapabilityCount(const std::vector<CameraFormat>& formats, INT* count, INT* size) {
  if (!count || !size) return E_POINTER;
  *count = static_cast<INT>(formats.size());
  *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
  return S_OK;
}

HRESULT CameraStreamCaps(const std::vector<CameraFormat>& formats, INT index, AM_MEDIA_TYPE** mt, BYTE* caps) {
  if (!mt || !caps) return E_POINTER;
  // S_FALSE marks an index outside the list, so a caller can count upward until it appears.
  if (index < 0 || static_cast<size_t>(index) >= formats.size()) return S_FALSE;
  const CameraFormat& f = formats[index];
  HRESULT hr = CameraFormatType(f, f.frameTime, mt);
  if (FAILED(hr)) return hr;
  VIDEO_STREAM_CONFIG_CAPS c{};
  c.guid = FORMAT_VideoInfo;
  // All sizes are equal because the filter neither crops nor scales.
  c.InputSize = c.MinCroppingSize = c.MaxCroppingSize = c.MinOutputSize = c.MaxOutputSize = SIZE{f.width, f.height};
  c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
  c.OutputGranularityX = c.OutputGranularityY = 1;
  c.MinFrameInterval = f.minFrameTime;
  c.MaxFrameInterval = f.maxFrameTime;
  const int64_t bits = int64_t{CameraFrameBytes(f)} * 8;
  // The slowest rate gives the lowest bit rate. 614400 bytes are 4915200 bits, and at 333333 units
  // per frame that is 147456147 per second. The sum is done in 64 bits and capped because the
  // field is a LONG; the lower bound of 1 avoids dividing by zero.
  c.MinBitsPerSecond = static_cast<LONG>(std::min<int64_t>(INT32_MAX, bits * 10000000 / std::max<int64_t>(1, f.maxFrameTime)));
  c.MaxBitsPerSecond = static_cast<LONG>(std::min<int64_t>(INT32_MAX, bits * 10000000 / std::max<int64_t>(1, f.minFrameTime)));
  // Copies the whole record, so caps must have room for all 128 bytes.
  std::memcpy(caps, &c, sizeof(c));
  return S_OK;
}

HRESULT PinCategoryGet(REFGUID set, DWORD id, void* data, DWORD length, DWORD* returned, const GUID& category) {
  if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // A null or short buffer is refused before anything is written; the returned size is optional.
  if (!data || length < sizeof(GUID)) return E_POINTER;
  *static_cast<GUID*>(data) = category;
  if (returned) *returned = sizeof(GUID);
  return S_OK;
}

HRESULT PinCategorySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin || id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
  // Reports the property as readable only, which agrees with the pin's Set.
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

HRESULT CreateCameraFilter(const std::u16string& name, std::unique_ptr<CameraFrameSource> source,
                           IBaseFilter** filter, const std::vector<LONG>& crossbarInputs) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  // The constructor reads the first format, so an empty list must be stopped here.
  if (!source || source->Formats().empty()) return E_INVALIDARG;
  try {
    auto* made = new CameraFilter(name, std::move(source), crossbarInputs);
    // Takes the caller's reference before the pointer is handed out.
    made->NonDelegatingAddRef();
    *filter = made;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace capture
