/*
 * Takes the rendered picture from the Direct3D back buffer and the sound from a ring buffer and
 * pushes both to a sink as samples numbered by index. Initialize ties the writer to a device and a
 * ring; the device callbacks supply the Direct3D device and the picture's size, format and frame
 * rate. The formats and the sink are set before Start, which checks the video format and builds
 * the conversion objects. From then on Process(t) runs an audio, a video and a marker step against
 * the shared start time, until Stop ends it.
 */
#include "studio/engine/SampleWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "platform/win32/Sync.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/AudioSampleConverter.h"
#include "studio/engine/ColorSpace.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/GraphicDeviceRecords.h"

// Row length in bytes, or 0 for an unknown format or a result beyond the signed 32-bit range.
// Formats 20 and 23 round up to a multiple of 4: width 1366 in format 20 needs 4098 bytes and gets
// 4100.
int32_t WriterVideoStride(uint32_t format, uint32_t width) {
  const int64_t w = width;
  int64_t stride = 0;
  switch (format) {
    case 20: stride = (3 * w + 3) & ~int64_t{3}; break;
    case 22: stride = 4 * w; break;
    case 23: stride = (2 * w + 3) & ~int64_t{3}; break;
    default: return 0;
  }
  return stride > 0x7FFFFFFF ? 0 : static_cast<int32_t>(stride);
}

namespace {

// Time units per second: times here are in 100 ns steps.
constexpr int64_t kUnits = 10000000;

uint32_t BytesPerPixelOf(uint32_t format) {
  switch (format) {
    case 20: return 3;
    case 22: return 4;
    case 23: return 2;
    default: return 0;
  }
}

// lock_ guards the state shared by Process, the setters and the device callbacks. Process calls
// the sink with the lock held, so a slow sink holds up those calls too.
class QBAVS1_SampleWriter final : public IQBSampleWriter,
                                  public IQBGraphicDeviceCallback,
                                  public EngineRefCounted<QBAVS1_SampleWriter> {
 public:
  QBAVS1_SampleWriter() {
    InitializeCriticalSection(&lock_);
    // Zeroed records mean a frameRate of 0, which makes GetVideoFormat and Start fail until the
    // device's settings have been read.
    std::memset(&surface_, 0, sizeof(surface_));
    std::memset(&setting_, 0, sizeof(setting_));
    std::memset(&descriptor_, 0, sizeof(descriptor_));
    std::memset(&formatA_, 0, sizeof(formatA_));
    std::memset(&formatB_, 0, sizeof(formatB_));
    std::memset(&params_, 0, sizeof(params_));
  }
  ~QBAVS1_SampleWriter() {
    Stop();
    if (device_) {
      // Removed before the reference goes, so the device is not left with a pointer to this dying
      // object.
      device_->RemoveCallback(static_cast<IQBGraphicDeviceCallback*>(this));
      device_->Release();
    }
    if (ring_) ring_->Release();
    if (d3d_) d3d_->Release();
    if (marker_) marker_->Release();
    if (sink_) sink_->Release();
    DeleteCriticalSection(&lock_);
  }

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object,
                           {{&IID_IUnknown, static_cast<IQBSampleWriter*>(this)},
                            {&IID_IQBSampleWriter, static_cast<IQBSampleWriter*>(this)}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  // IQBSampleWriter
  HRESULT Initialize(IQBGraphicDevice* device, IQBAudioBuffer* ring) override {
    if (!device || !ring) return E_POINTER;
    if (device_ && (device_ != device || ring_ == ring)) return QBAVS_S_ALREADY_INITIALIZED;
    CritGuard g(&lock_);
    // Initialised again with another ring (a publication's own): the sound
    // comes from that ring from the next start on.
    const bool again = device_ != nullptr;
    if (!again) {
      device->AddRef();
      device_ = device;
    }
    KeepReference(ring_, ring);
    // The lead is kept in frames at the ring's rate: the offset is its time.
    uint32_t lead = 0, rate = 0;
    ring_->GetLead(&lead);
    ring_->GetRate(&rate);
    // A lead of 4800 frames at 48000 Hz gives 1000000 units, or 100 ms; a ring without a rate
    // gives no offset.
    timeOffset_ = rate ? static_cast<uint32_t>(static_cast<int64_t>(lead) * kUnits / rate) : 0;
    if (!again) device_->AddCallback(static_cast<IQBGraphicDeviceCallback*>(this));
    return 0;
  }

  HRESULT SetNotification(QBAVS1Notification* notification, void*) override {
    notification_ = notification;
    return 0;
  }

  // Holds one marker for the next Process; another posted before that takes its place. The time
  // argument is not used.
  HRESULT PostMarker(int64_t, IQBPropertySet* marker) override {
    CritGuard g(&lock_);
    KeepReference(marker_, marker);
    return 0;
  }

  // The steps' results are dropped, so a failed audio step does not keep the picture or the marker
  // from the sink. Times before startTime_ send nothing.
  HRESULT Process(int64_t t) override {
    CritGuard g(&lock_);
    if (running_ && sink_ && t >= startTime_) {
      AudioStep(t);
      VideoStep(t);
      MarkerStep(t);
    }
    // Released even when no step ran, so a marker posted while stopped does not wait for the
    // start.
    if (marker_) marker_->Release();
    marker_ = nullptr;
    return 0;
  }

  // The local reference is taken under the lock and the call made outside it, so SetSink can
  // replace sink_ meanwhile without freeing the object in use.
  HRESULT EndOfStream() override {
    IQBPushSample* sink = nullptr;
    {
      CritGuard g(&lock_);
      sink = sink_;
      if (sink) sink->AddRef();
    }
    if (!sink) return E_FAIL;
    HRESULT hr = sink->EndOfStream();
    sink->Release();
    return hr;
  }

  HRESULT GetAudioFormatCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return 0;
  }
  HRESULT GetVideoFormatCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 3;
    return 0;
  }

  HRESULT GetAudioFormat(uint32_t, QBAudioFormat* format) override {
    if (!format) return E_POINTER;
    if (!ring_) return E_FAIL;
    return ring_->GetFormat(format, nullptr);
  }

  HRESULT GetVideoFormat(uint32_t index, QBVideoDescriptor* d) override {
    if (!d) return E_POINTER;
    CritGuard g(&lock_);
    if (setting_.frameRate <= 0) return E_FAIL;
    d->width = surface_.width;
    d->height = surface_.height;
    d->pixels = nullptr;
    d->flags = 0;
    if (index <= 2) {
      static const uint32_t kFormats[3] = {20, 22, 23};
      d->format = kFormats[index];
      d->bytesPerPixel = static_cast<uint16_t>(BytesPerPixelOf(d->format));
      d->stride = WriterVideoStride(d->format, d->width);
    }
    d->framePeriod = static_cast<int64_t>(10000000u / static_cast<uint32_t>(setting_.frameRate));
    d->trailing[0] = 0;
    d->trailing[1] = 3;
    return 0;
  }

  HRESULT SetAudioFormat(const QBAudioFormat* format) override {
    if (!format) return E_POINTER;
    if (format->samplesPerSec < QBAudioSampleConverter::kMinRate || format->samplesPerSec > kAudioMaxRate ||
        format->channels < 1 || format->channels > 2 || (format->bitsPerSample != 8 && format->bitsPerSample != 16))
      return E_INVALIDARG;
    CritGuard g(&lock_);
    if (!ring_) return E_FAIL;
    // formatA_ is what the sink gets, formatB_ what the ring holds; they differ when a converter
    // sits between them.
    formatA_ = *format;
    formatB_ = *format;
    converter_.reset();
    // The ring holds 16-bit stereo, which is all the sources write.
    if (format->samplesPerSec < 32000 || format->channels == 1 || format->bitsPerSample != 16) {
      converter_.reset(new (std::nothrow) QBAudioSampleConverter(format->samplesPerSec, format->channels,
                                                                 format->bitsPerSample, 2));
      if (!converter_) return E_OUTOFMEMORY;
      formatB_ = QBAudioFormat{format->kind, converter_->InputRate(), 2, 16};
      converter_->DesignFilter();
    }
    // One second of sound: 192000 bytes at 48000 Hz.
    const uint32_t bytes = formatB_.bitsPerSample * formatB_.samplesPerSec * 2 / 8;
    return ring_->Allocate(&formatB_, bytes);
  }

  HRESULT SetVideoFormat(const QBVideoDescriptor* d) override {
    if (!d) return E_POINTER;
    CritGuard g(&lock_);
    descriptor_ = *d;
    return 0;
  }

  // Stops first, so a new sink gets no samples until the next Start.
  HRESULT SetSink(IQBPushSample* sink) override {
    Stop();
    CritGuard g(&lock_);
    KeepReference(sink_, sink);
    return 0;
  }

  HRESULT Start(int64_t startTime) override {
    Stop();
    CritGuard g(&lock_);
    ReleaseFrameObjects();
    if (!d3d_ || setting_.frameRate <= 0) return E_FAIL;
    const QBVideoDescriptor& d = descriptor_;
    const uint32_t bpp = BytesPerPixelOf(d.format);
    // The copy from the back buffer does not scale, so the sizes must be equal. The limit on
    // stride times height keeps VideoStep's 32-bit buffer length from overflowing.
    if (bpp == 0 || d.width == 0 || d.height == 0 || d.width > 0x7FFFFFFF || d.height > 0x7FFFFFFF ||
        d.width != surface_.width || d.height != surface_.height || d.stride <= 0 ||
        static_cast<int64_t>(d.stride) < static_cast<int64_t>(d.width) * bpp ||
        static_cast<int64_t>(d.stride) * d.height > 0x7FFFFFFF)
      return E_INVALIDARG;
    renderFormat_ = surface_.format;
    // The remainder is dropped: 30 frames per second gives 333333 units.
    period_ = static_cast<int64_t>(10000000u / static_cast<uint32_t>(setting_.frameRate));
    // GetRenderTargetData needs a system memory target with the size and format of its source.
    if (d3d_->CreateOffscreenPlainSurface(d.width, d.height, static_cast<D3DFORMAT>(renderFormat_),
                                          D3DPOOL_SYSTEMMEM, &system_, nullptr) < 0 || !system_) {
      system_ = nullptr;
      return E_FAIL;
    }
    IQBAVS1_ColorSpace* space = nullptr;
    HRESULT hr = QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAVS1_ColorSpace, reinterpret_cast<void**>(&space));
    if (hr >= 0 && space) {
      hr = space->Initialize();
      if (hr >= 0) hr = space->CreateConverter(renderFormat_, &cst_);
      if (hr >= 0 && cst_) space->BuildParams(renderFormat_, &params_);
      space->Release();
    }
    if (hr < 0 || !cst_) {
      ReleaseFrameObjects();
      return E_FAIL;
    }
    startTime_ = startTime;
    // These flags make the next audio step take its ring position anew and the next video step
    // fill in the frames since the start.
    firstCall_ = true;
    firstVideo_ = true;
    running_ = true;
    if (notification_) notification_->OnStarted();
    return 0;
  }

  // The notification goes out before the lock is taken, and also when nothing was running, as
  // Start, SetSink and the destructor come through here.
  HRESULT Stop() override {
    if (notification_) notification_->OnStopped();
    CritGuard g(&lock_);
    running_ = false;
    ReleaseFrameObjects();
    return 0;
  }

  // IQBGraphicDeviceCallback
  HRESULT SetDevice(IDirect3DDevice9* device) override {
    {
      CritGuard g(&lock_);
      // AddRef before Release keeps the device alive when the same one is set again. Null leaves
      // d3d_ empty, and Start then fails until a device returns.
      if (device) device->AddRef();
      if (d3d_) d3d_->Release();
      d3d_ = device;
    }
    if (device) RestoreDeviceObjects();
    return 0;
  }
  HRESULT ReleaseDeviceObjects() override { return 0; }
  // Reads size, format and rate again, as they may differ with a new device. Without a property
  // set the former values stay and the result is still 0.
  HRESULT RestoreDeviceObjects() override {
    CritGuard g(&lock_);
    if (!device_) return 0;
    IQBPropertySet* set = nullptr;
    if (device_->GetPropertySet(&set) < 0 || !set) return 0;
    ReadRecord(set, "renderSurface", &surface_, sizeof(surface_));
    ReadRecord(set, "setting", &setting_, sizeof(setting_));
    set->Release();
    return 0;
  }

 private:
  struct CritGuard {
    explicit CritGuard(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~CritGuard() { LeaveCriticalSection(cs_); }
    CRITICAL_SECTION* cs_;
  };

  // Goes through a buffer and copies only when the property has exactly the expected size, so a
  // missing or shorter value leaves the record as it was.
  static void ReadRecord(IQBPropertySet* set, const char* name, void* record, uint32_t size) {
    int32_t type = 0;
    uint32_t length = size;
    std::vector<uint8_t> value(size);
    if (set->GetProp(&type, 0, AtomFromName(name), value.data(), &length) >= 0 && length == size)
      std::memcpy(record, value.data(), size);
  }

  void ReleaseFrameObjects() {
    if (system_) system_->Release();
    system_ = nullptr;
    if (cst_) cst_->Release();
    cst_ = nullptr;
  }

  // Hands the sink the ring frames that lie at least 100 ms behind the position for t. cursor_
  // counts ring frames, delivered_ frames at the sink's rate. A result of 1 means that too few
  // were ready and none were taken.
  HRESULT AudioStep(int64_t t) {
    const QBAudioFormat& b = formatB_;
    const int64_t bpfB = static_cast<int64_t>(b.channels) * b.bitsPerSample / 8;
    const int64_t bpfA = static_cast<int64_t>(formatA_.bitsPerSample) * formatA_.channels / 8;
    const int64_t rate = b.samplesPerSec;
    if (!ring_ || bpfB <= 0 || bpfA <= 0 || rate <= 0) return E_FAIL;
    // One video frame's worth of sound, rounded: 333333 units at 48000 Hz is 1600 frames.
    int64_t e = (period_ * rate + 5000000) / kUnits;
    if (firstCall_) {
      // The first call asks for 200 ms, 9600 frames at 48000 Hz; if that is not there yet, the
      // next call is back to one video frame's worth.
      e = (rate * 2000000 + 5000000) / kUnits;
      // The ring's start position is the start time's, where the frames'
      // indexes start too, however late the first call comes.
      baseTime_ = std::min(t, startTime_ - static_cast<int64_t>(timeOffset_));
      int64_t position = 0;
      ring_->GetPosition(&position);  // frames
      startPosition_ = position;
      cursor_ = position;
      delivered_ = 0;
      firstCall_ = false;
    }
    // Computed from the fixed base each time, so rounding errors do not add up.
    const int64_t target = startPosition_ + (t - baseTime_) * rate / kUnits;
    ring_->SetPosition(target);
    const int64_t lag = rate / 10;
    int64_t available = target - (cursor_ + lag);
    if (available + 1 < e) return 1;

    uint32_t ringBytes = 0;
    ring_->GetFormat(nullptr, &ringBytes);
    const int64_t ringFrames = ringBytes / bpfB;
    // What lies further back than the ring holds is gone: skip it, leaving
    // a gap in the audio indexes.
    const int64_t keep = std::max<int64_t>(ringFrames - lag, 0);
    // A ring of 48000 frames with a lag of 4800 keeps 43200, so 50000 available skips 6800.
    // delivered_ moves on by the same time at the sink's rate.
    if (available > keep) {
      const int64_t gap = available - keep;
      cursor_ += gap;
      available = keep;
      dropped_ += gap;
      delivered_ += gap * formatA_.samplesPerSec / rate;
    }
    // Frames beyond the limit stay in the ring for later calls, since cursor_ moves on by n.
    const int64_t n = std::min(available, kWriterMaxAudioFrames);
    if (n <= 0) return 1;

    const int64_t wanted = converter_ ? static_cast<int64_t>(converter_->Estimate(n)) * bpfA : n * bpfB;
    QBSampleRecord record{0, 0, 0, nullptr, static_cast<uint32_t>(wanted)};
    // Asked before the ring is read: without a buffer cursor_ stays put, and the next call starts
    // from the same frames.
    if (sink_->GetAudioBuffer(&record) < 0 || !record.data) return E_FAIL;
    auto* out = static_cast<uint8_t*>(record.data);

    QBAudioRegion region{};
    // The range can wrap round the ring's end, so it comes in up to two pieces, joined in order
    // below.
    ring_->Lock(cursor_ * bpfB, static_cast<uint32_t>(n * bpfB), &region);
    int64_t produced = 0;
    if (!converter_) {
      if (region.first) std::memcpy(out, region.first, region.firstBytes);
      if (region.second) std::memcpy(out + region.firstBytes, region.second, region.secondBytes);
      produced = n;
    } else {
      uint32_t got = 0;
      const uint32_t limit = static_cast<uint32_t>(wanted);
      const std::pair<uint8_t*, uint32_t> parts[2] = {{region.first, region.firstBytes},
                                                      {region.second, region.secondBytes}};
      for (const auto& part : parts) {
        uint32_t at = 0;
        // Push and Pull alternate because the converter may take part of its input and need its
        // output drawn before it takes more.
        while (part.first && at < part.second) {
          const uint32_t took = converter_->Push(part.first + at, part.second - at);
          at += took;
          const uint32_t pulled = converter_->Pull(out + got, limit - got);
          got += pulled;
          if (took == 0 && pulled == 0) break;  // no room on either side
        }
      }
      produced = got / bpfA;
    }
    // Cleared while still locked, so these frames hold silence unless they are written again.
    if (region.first) std::memset(region.first, 0, region.firstBytes);
    if (region.second) std::memset(region.second, 0, region.secondBytes);
    ring_->Unlock(&region);

    record.start = delivered_;
    record.stop = delivered_ + produced;
    record.flags = 0;
    record.length = static_cast<uint32_t>(produced * bpfA);
    delivered_ += produced;
    cursor_ += n;
    return sink_->DeliverAudio(&record);
  }

  // Sends the back buffer as the frame for t. The index includes timeOffset_, so the start time
  // itself maps to timeOffset_ / period_, not to 0.
  HRESULT VideoStep(int64_t t) {
    const QBVideoDescriptor& d = descriptor_;
    const int64_t index = (t + static_cast<int64_t>(timeOffset_) - startTime_) / period_;
    if (!d3d_ || !system_ || !cst_) return E_FAIL;
    // The frames between the start time's and the first one rendered after
    // the start (the start time's own frame is often made before the start)
    // show its picture.
    const int64_t startIndex = static_cast<int64_t>(timeOffset_) / period_;
    // With a period of 333333, an offset of 1000000 and a first call 666666 after the start,
    // startIndex is 3 and index 5: frames 3, 4 and 5 show this picture if kWriterMaxLeadFrames is
    // at least 2.
    const int64_t first =
        firstVideo_ && index > startIndex ? std::max<int64_t>(index - kWriterMaxLeadFrames, startIndex) : index;
    firstVideo_ = false;
    QBSampleRecord record{first, first + 1, 0, nullptr, d.height * static_cast<uint32_t>(d.stride)};
    if (sink_->GetVideoBuffer(&record) < 0 || !record.data) return E_FAIL;
    IDirect3DSurface9* back = nullptr;
    if (d3d_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) < 0 || !back) return E_FAIL;
    HRESULT hr = d3d_->GetRenderTargetData(back, system_);
    back->Release();
    if (hr < 0) return E_FAIL;
    D3DLOCKED_RECT locked{};
    if (system_->LockRect(&locked, nullptr, D3DLOCK_NOSYSLOCK) < 0 || !locked.pBits) return E_FAIL;
    ConvertRows(static_cast<const uint8_t*>(locked.pBits), locked.Pitch, static_cast<uint8_t*>(record.data));
    system_->UnlockRect();
    const uint32_t bytes = record.length;
    std::vector<uint8_t> picture;
    // Copied before the first delivery, because the buffer is then handed to the sink and each
    // repeat is written into a new one.
    if (first < index) picture.assign(static_cast<uint8_t*>(record.data), static_cast<uint8_t*>(record.data) + bytes);
    for (int64_t i = first;; ++i) {
      record.start = i;
      record.stop = i + 1;
      const HRESULT hr = sink_->DeliverVideo(&record);
      if (hr < 0 || i == index) return hr;
      record = QBSampleRecord{i + 1, i + 2, 0, nullptr, bytes};
      if (sink_->GetVideoBuffer(&record) < 0 || !record.data || record.length < bytes) return E_FAIL;
      std::memcpy(record.data, picture.data(), bytes);
    }
  }

  void ConvertRows(const uint8_t* source, int32_t pitch, uint8_t* dest) {
    const QBVideoDescriptor& d = descriptor_;
    // Start lets through formats 20, 22 and 23, so the last branch stands for 23.
    void (IQBAVS1_CST::*row)(QBAVS_CSTParams*) = d.format == 20   ? &IQBAVS1_CST::ToR8G8B8
                                                 : d.format == 22 ? &IQBAVS1_CST::ToX8R8G8B8Copy
                                                                  : &IQBAVS1_CST::ToR5G6B5Out;
    const bool bottomUp = (d.flags & kVideoBottomUp) != 0;
    // Bottom-up output starts at the last source row and steps backwards; the destination is
    // filled forwards either way.
    const uint8_t* src = bottomUp ? source + static_cast<ptrdiff_t>(pitch) * (d.height - 1) : source;
    const ptrdiff_t step = bottomUp ? -static_cast<ptrdiff_t>(pitch) : pitch;
    const size_t prefetch = static_cast<size_t>(d.bytesPerPixel) * d.width;
    params_.count = static_cast<int32_t>(d.width);
    for (uint32_t y = 0; y < d.height; ++y) {
      PrefetchRangeNT(src, prefetch);
      params_.src = src;
      params_.dest = dest;
      (cst_->*row)(&params_);
      src += step;
      dest += d.stride;
    }
  }

  // Runs with a null marker too when none was posted. A Length of 1000000 at a period of 333333
  // covers 3 frames; a missing or shorter one covers 1.
  HRESULT MarkerStep(int64_t t) {
    int64_t duration = 1;
    if (marker_) {
      int64_t length = 0;
      int32_t type = 0;
      uint32_t bytes = sizeof(length);
      if (marker_->GetProp(&type, 0, AtomFromName("Length"), &length, &bytes) >= 0 && bytes == sizeof(length))
        duration = std::max<int64_t>(length / period_, 1);
    }
    const int64_t index = (t - startTime_) / period_;
    QBSampleRecord record{index, index + duration, 0, marker_, 0};
    return sink_->Marker(&record);
  }

  CRITICAL_SECTION lock_;
  IQBGraphicDevice* device_ = nullptr;
  IDirect3DDevice9* d3d_ = nullptr;
  QBAVS1_RenderSurface surface_;
  QBAVS1_DeviceSetting setting_;
  IQBAudioBuffer* ring_ = nullptr;
  uint32_t timeOffset_ = 0;
  // Held without a reference: it must outlive the writer or be set to null first, since the
  // destructor's Stop still calls it.
  QBAVS1Notification* notification_ = nullptr;
  QBAudioFormat formatA_;
  QBAudioFormat formatB_;
  std::unique_ptr<QBAudioSampleConverter> converter_;
  bool firstCall_ = false;
  bool firstVideo_ = false;
  int64_t startPosition_ = 0;
  int64_t cursor_ = 0;
  int64_t delivered_ = 0;
  int64_t dropped_ = 0;
  QBVideoDescriptor descriptor_;
  IDirect3DSurface9* system_ = nullptr;
  IQBAVS1_CST* cst_ = nullptr;
  QBAVS_CSTParams params_;
  uint32_t renderFormat_ = 0;
  int64_t period_ = 1;
  bool running_ = false;
  IQBPushSample* sink_ = nullptr;
  int64_t startTime_ = 0;
  // The time that startPosition_ in the ring stands for.
  int64_t baseTime_ = 0;
  IQBPropertySet* marker_ = nullptr;
};

}  // namespace

IQBSampleWriter* NewSampleWriter() { return new QBAVS1_SampleWriter(); }
