/*
 * Simulates a DV camera or deck as one filter: two output pins play a clip, and an input pin
 * records what it receives to a tape file. Each output pin opens its own frame reader when its
 * thread starts, and FillBuffer paces and stamps the frames. Received samples wait at a gate until
 * the filter runs, then reach the tape if the transport mode is record. The filter holds what the
 * pins share: the formats, the mode, the tape and the frame counters behind the timecode.
 * DvDeviceSettingsOf must supply the settings before CreateDvDeviceFilter probes the clip and
 * builds the filter.
 */
#include "platform/capture/DvDeviceFilter.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/capture/CameraFilter.h"
#include "platform/capture/CaptureDevices.h"
#include "platform/capture/ClipFrameSource.h"
#include "platform/capture/FramePacer.h"
#include "platform/com/Stream.h"
#include "platform/dshow/MediaDemuxer.h"
#include "platform/dshow/MediaFile.h"
#include "platform/dshow/SourceStream.h"
#include "platform/win32/Threads.h"

namespace capture {
namespace {

// A DV frame is 10 (NTSC) or 12 (PAL) sequences of 12000 bytes. The times below are in 100 ns
// units: 1001/30000 s and 1/25 s.
constexpr LONG kNtscFrame = 120000;
constexpr LONG kPalFrame = 144000;
constexpr int64_t kNtscTime = 333667;
constexpr int64_t kPalTime = 400000;

// A raw DV file read frame by frame, from the start again at its end.
class DvFrames {
 public:
  // Must succeed before the other methods mean anything, since the frame size and time follow from
  // the flag read here.
  bool Open(const std::string& path) {
    bytes_ = OpenFileBytes(path);
    if (!bytes_) return false;
    uint8_t header[8] = {};
    // A DIF header block: 0x1F 0x07, the 50-Hz flag in bit 7 of byte 3.
    if (bytes_->Read(0, header, 8) < 8 || header[0] != 0x1F || header[1] != 0x07) return false;
    pal_ = (header[3] & 0x80) != 0;
    // Whole frames only: an NTSC file of 300000 bytes counts 2, and its last 60000 bytes are not
    // played. A file shorter than one frame fails to open.
    frames_ = bytes_->Size() / FrameBytes();
    return frames_ > 0;
  }
  bool Pal() const { return pal_; }
  LONG FrameBytes() const { return pal_ ? kPalFrame : kNtscFrame; }
  int64_t FrameTime() const { return pal_ ? kPalTime : kNtscTime; }
  bool Read(uint8_t* data) {
    if (!bytes_ || frames_ <= 0) return false;
    // next_ keeps growing and the remainder wraps it, so 2 frames play as 0, 1, 0, 1.
    const int64_t index = next_++ % frames_;
    return bytes_->Read(index * FrameBytes(), data, FrameBytes()) == FrameBytes();
  }
  void Rewind() { next_ = 0; }

 private:
  std::unique_ptr<ByteSource> bytes_;
  bool pal_ = false;
  int64_t frames_ = 0;
  int64_t next_ = 0;
};

class DvDeviceFilter;

// An output pin of the device: interleaved or video, each reading the clip
// on its own streaming thread.
class DvOutPin final : public CSourceStream, public IKsPropertySet, public IAMStreamConfig {
 public:
  DvOutPin(DvDeviceFilter* filter, bool interleaved);
  DECLARE_PIN_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
    // Only the video pin has formats to choose from; the interleaved pin offers a single type and
    // so does not expose stream configuration.
    if (!interleaved_ && riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override;
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadDestroy() override;
  HRESULT FillBuffer(IMediaSample* sample) override;

  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_NOTIMPL; }
  HRESULT Get(REFGUID set, DWORD id, void*, DWORD, void* data, DWORD length, DWORD* returned) override {
    return PinCategoryGet(set, id, data, length, returned, PIN_CATEGORY_CAPTURE);
  }
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    return PinCategorySupported(set, id, support);
  }
  HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
  HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
  HRESULT GetNumberOfCapabilities(INT* count, INT* size) override;
  HRESULT GetStreamCaps(INT index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

 private:
  int FindFormat(const AM_MEDIA_TYPE* mt) const;
  DvDeviceFilter* device_;
  bool interleaved_;
  // An index into the device's formats. The interleaved pin leaves it at 0, which is the DV
  // format; on the video pin SetFormat and SetMediaType move it.
  size_t current_ = 0;
  // The streaming thread's own.
  DvFrames frames_;
  // Set only while the thread runs with a format other than DV; FillBuffer picks its frame source
  // by whether it is null.
  std::unique_ptr<CameraFrameSource> decoded_;
  FramePacer pacer_;
  bool paced_ = false;  // the pacer started for this run
};

class DvInPin final : public CBaseInputPin {
 public:
  explicit DvInPin(DvDeviceFilter* filter);
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return (mt->majortype == MEDIATYPE_Interleaved || mt->majortype == MEDIATYPE_Video) &&
                   mt->subtype == MEDIASUBTYPE_dvsd
               ? S_OK
               : S_FALSE;
  }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT Inactive() override;

 private:
  DvDeviceFilter* device_;
};

// Called from several threads: the application, one streaming thread for each output pin and the
// thread that delivers to the input pin. The tape and the gate therefore have a mutex each, while
// the mode and the counters are atomic.
class DvDeviceFilter final : public CSource,
                             public IAMExtDevice,
                             public IAMExtTransport,
                             public IAMTimecodeReader,
                             public IAMDroppedFrames,
                             public IAMFilterMiscFlags {
 public:
  DvDeviceFilter(const std::u16string& name, const DvDeviceSettings& settings, bool pal)
      : CSource(name, CLSID_PlvCaptureFilter), settings_(settings), pal_(pal), input_(this) {
    AddPin(new DvOutPin(this, true));
    AddPin(new DvOutPin(this, false));
    CameraFormat dv;
    dv.subtype = MEDIASUBTYPE_dvsd;
    dv.width = 720;
    dv.height = pal ? 576 : 480;
    dv.frameTime = dv.minFrameTime = dv.maxFrameTime = pal ? kPalTime : kNtscTime;
    // The DV format has to stay at index 0, because the interleaved pin reads its frame time and
    // format there. The extra formats follow in their given order.
    formats_.push_back(dv);
    for (const CameraFormat& f : settings.extraFormats) formats_.push_back(f);
  }
  ~DvDeviceFilter() override { CloseTape(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IAMExtDevice) return GetInterface(static_cast<IAMExtDevice*>(this), object);
    if (riid == IID_IAMExtTransport) return GetInterface(static_cast<IAMExtTransport*>(this), object);
    if (riid == IID_IAMTimecodeReader) return GetInterface(static_cast<IAMTimecodeReader*>(this), object);
    if (riid == IID_IAMDroppedFrames) return GetInterface(static_cast<IAMDroppedFrames*>(this), object);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
    return CSource::NonDelegatingQueryInterface(riid, object);
  }
  int GetPinCount() override { return CSource::GetPinCount() + 1; }
  // The input pin is a member, not one of CSource's pins, and takes the index after the last of
  // those.
  CBasePin* GetPin(int index) override { return index == CSource::GetPinCount() ? &input_ : CSource::GetPin(index); }
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    HRESULT hr = CSource::GetState(ms, state);
    // The output pins send nothing while paused, so a renderer downstream gets no first frame.
    // VFW_S_CANT_CUE tells the graph not to wait for one.
    return SUCCEEDED(hr) && state && *state == State_Paused ? VFW_S_CANT_CUE : hr;
  }
  // A deck taking frames ends the graph's run like a renderer.
  ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  // Like a renderer the deck holds what reaches it while paused until it
  // runs (or stops): a paused graph sends nothing past it.
  HRESULT Run(REFERENCE_TIME start) override {
    const HRESULT hr = CSource::Run(start);
    SetGate(true, false);
    return hr;
  }
  HRESULT Pause() override {
    // The state is read before the base class changes it: coming from running the gate stays open,
    // coming from stopped it is shut.
    SetGate(m_state.load() == State_Running, false);
    return CSource::Pause();
  }
  HRESULT Stop() override {
    // The stopping flag goes up before the base class stops, to release a thread blocked in
    // WaitUntilRunning; otherwise that thread could stay blocked during the stop. It is cleared
    // afterwards so that the next pause holds samples again.
    SetGate(false, true);
    const HRESULT hr = CSource::Stop();
    SetGate(false, false);
    return hr;
  }
  // The input pin's streaming thread: false when the deck stopped.
  bool WaitUntilRunning() {
    std::unique_lock<std::mutex> hold(gateLock_);
    // The predicate is checked under gateLock_, so neither an early signal nor a spurious wakeup
    // is mistaken for a run. With both flags down the caller keeps waiting.
    gate_.wait(hold, [&] { return running_ || stopping_; });
    return running_;
  }

  // IAMExtDevice
  HRESULT GetCapability(LONG capability, LONG* value, double* doubleValue) override {
    if (capability != ED_DEVCAP_DEVICE_TYPE) return E_NOTIMPL;
    if (!value) return E_POINTER;
    *value = settings_.vcr ? ED_DEVTYPE_VCR : ED_DEVTYPE_CAMERA;
    return S_OK;
  }
  HRESULT get_ExternalDeviceID(LPOLESTR* id) override {
    if (!id) return E_POINTER;
    *id = nullptr;
    if (!settings_.hasCompanyId) return E_NOTIMPL;
    // The id is binary data behind a string pointer: the company id in the first 3 bytes, then
    // zeros up to 16. The caller frees it with CoTaskMemFree and must not treat it as text.
    auto* bytes = static_cast<uint8_t*>(CoTaskMemAlloc(16));
    if (!bytes) return E_OUTOFMEMORY;
    std::memset(bytes, 0, 16);
    std::memcpy(bytes, settings_.companyId, 3);
    *id = reinterpret_cast<LPOLESTR>(bytes);
    return S_OK;
  }
  HRESULT get_ExternalDeviceVersion(LPOLESTR* version) override {
    if (!version) return E_POINTER;
    *version = CoTaskStrDup(u"1.0");
    return S_OK;
  }
  HRESULT put_DevicePower(LONG) override { return S_OK; }
  HRESULT get_DevicePower(LONG* mode) override {
    if (!mode) return E_POINTER;
    *mode = 1;
    return S_OK;
  }
  // IAMExtTransport (the device's GetCapability answers both)
  HRESULT GetStatus(LONG, LONG* value) override {
    if (!value) return E_POINTER;
    *value = mode_.load();
    return S_OK;
  }
  HRESULT put_Mode(LONG mode) override {
    // Logged before any check, so modes that are refused below appear in the log too. The file is
    // opened and closed for each call, which writes every line out at once.
    if (!settings_.modesLog.empty()) {
      if (std::FILE* log = std::fopen(settings_.modesLog.c_str(), "a")) {
        std::fprintf(log, "%d\n", static_cast<int>(mode));
        std::fclose(log);
      }
    }
    // A deck knows its transport modes; any other code is refused and the mode stays.
    static constexpr LONG kModes[] = {ED_MODE_PLAY,          ED_MODE_STOP,     ED_MODE_FREEZE,          ED_MODE_FF,
                                      ED_MODE_REW,           ED_MODE_RECORD,   ED_MODE_STEP_FWD,        ED_MODE_RECORD_FREEZE,
                                      ED_MODE_STEP_REV,      ED_MODE_PLAY_FASTEST_FWD, ED_MODE_PLAY_FASTEST_REV};
    if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(tapeLock_);
    // Scripted refusals: with record:2 the first two record requests fail and the third goes
    // through. The count covers the filter's whole life and is not reset by other modes.
    if (mode == settings_.refuseMode && refused_ < settings_.refuseCount) {
      ++refused_;
      return E_FAIL;
    }
    // Asking for record while already recording matches neither branch, so the open tape keeps its
    // contents. Any other accepted mode closes the tape.
    if (mode == ED_MODE_RECORD && mode_ != ED_MODE_RECORD) {
      // Recording starts the tape from its beginning.
      CloseTapeLocked();
      // "wb" empties an existing file. If there is no tape name or the open fails, tape_ stays
      // null; the mode still changes and Record discards the frames.
      if (!settings_.tape.empty()) tape_ = std::fopen(settings_.tape.c_str(), "wb");
    } else if (mode != ED_MODE_RECORD) {
      CloseTapeLocked();
    }
    // Changed under tapeLock_ together with the tape, so Record sees a matching pair; the getters
    // read the atomic without the lock.
    mode_ = mode;
    return S_OK;
  }
  HRESULT get_Mode(LONG* mode) override {
    if (!mode) return E_POINTER;
    *mode = mode_.load();
    return S_OK;
  }
  // IAMTimecodeReader: the frames captured or recorded so far as BCD
  // hours, minutes, seconds and frames (0xHHMMSSFF) at the tape's rate.
  HRESULT GetTimecode(TIMECODE_SAMPLE* sample) override {
    if (!sample) return E_POINTER;
    std::memset(sample, 0, sizeof(*sample));
    const uint64_t rate = pal_ ? 25 : 30, frames = frames_.load();
    const uint64_t seconds = frames / rate;
    // Packs two decimal digits into a byte, so 12 becomes 0x12. On a PAL tape 93137 frames are
    // 3725 seconds and 12 frames, giving 0x01020512. Hours keep two digits and wrap to 00 at 100.
    auto bcd = [](uint64_t v) { return static_cast<DWORD>(((v / 10) % 10) << 4 | (v % 10)); };
    sample->timecode.dwFrames = bcd(seconds / 3600) << 24 | bcd(seconds / 60 % 60) << 16 | bcd(seconds % 60) << 8 |
                                bcd(frames % rate);
    sample->timecode.wFrameRate = static_cast<WORD>(rate);
    return S_OK;
  }
  // IAMDroppedFrames
  HRESULT GetNumDropped(LONG* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<LONG>(dropped_.load());
    return S_OK;
  }
  HRESULT GetNumNotDropped(LONG* v) override {
    if (!v) return E_POINTER;
    *v = static_cast<LONG>(frames_.load());
    return S_OK;
  }
  // Only a total of dropped frames is kept, not their numbers, so the list is reported as empty.
  HRESULT GetDroppedInfo(LONG, LONG* array, LONG* copied) override {
    if (!array || !copied) return E_POINTER;
    *copied = 0;
    return S_OK;
  }
  // Reports the DV frame size whatever format the video pin has set.
  HRESULT GetAverageFrameSize(LONG* size) override {
    if (!size) return E_POINTER;
    *size = pal_ ? kPalFrame : kNtscFrame;
    return S_OK;
  }

  // A frame taken on the input pin.
  HRESULT Record(const uint8_t* data, LONG size) {
    std::lock_guard<std::mutex> hold(tapeLock_);
    if (mode_ != ED_MODE_RECORD || !tape_) return S_OK;
    if (std::fwrite(data, 1, static_cast<size_t>(size), tape_) != static_cast<size_t>(size)) return E_FAIL;
    ++frames_;
    return S_OK;
  }
  void CloseTape() {
    std::lock_guard<std::mutex> hold(tapeLock_);
    CloseTapeLocked();
  }
  void FlushTape() {
    std::lock_guard<std::mutex> hold(tapeLock_);
    if (tape_) std::fflush(tape_);
  }

  const DvDeviceSettings& Settings() const { return settings_; }
  const std::vector<CameraFormat>& Formats() const { return formats_; }
  bool Pal() const { return pal_; }
  // With both output pins streaming, only the interleaved one counts; otherwise the timecode would
  // run at double speed. The video pin counts when it streams alone.
  void CountFrame(bool interleaved) {
    if (interleaved || !interleavedRunning_) ++frames_;
  }
  void CountDropped(uint64_t n) { dropped_ += n; }
  std::atomic<bool> interleavedRunning_{false};

 private:
  // The caller must hold tapeLock_. put_Mode already does and uses this instead of CloseTape,
  // since locking a std::mutex twice on one thread would deadlock.
  void CloseTapeLocked() {
    if (tape_) std::fclose(tape_);
    tape_ = nullptr;
  }

  DvDeviceSettings settings_;
  bool pal_;
  std::vector<CameraFormat> formats_;
  DvInPin input_;
  std::atomic<LONG> mode_{ED_MODE_STOP};
  // The flags change under the lock and the waiters are woken after it is released, so a woken
  // thread need not block on the mutex again.
  void SetGate(bool running, bool stopping) {
    {
      std::lock_guard<std::mutex> hold(gateLock_);
      running_ = running;
      stopping_ = stopping;
    }
    gate_.notify_all();
  }

  std::mutex tapeLock_;
  std::mutex gateLock_;
  std::condition_variable gate_;
  bool running_ = false;   // under gateLock_
  bool stopping_ = false;  // under gateLock_
  int32_t refused_ = 0;  // under tapeLock_
  // Guarded by tapeLock_ and open only in record mode.
  std::FILE* tape_ = nullptr;
  // Frames sent by the outputs and frames written to tape share this counter. It is not reset
  // between runs or modes, so the timecode carries on.
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> dropped_{0};
};

DvOutPin::DvOutPin(DvDeviceFilter* filter, bool interleaved)
    : CSourceStream(filter, interleaved ? u"DV A/V Out" : u"DV Video Out"), device_(filter), interleaved_(interleaved) {}

// Compares subtype, width and height only, so a type with another frame time still matches. The
// size check must precede the cast to VIDEOINFOHEADER. A negative (top-down) height does not match
// a format with a positive one.
int DvOutPin::FindFormat(const AM_MEDIA_TYPE* mt) const {
  if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo || !mt->pbFormat ||
      mt->cbFormat < sizeof(VIDEOINFOHEADER))
    return -1;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
  const auto& formats = device_->Formats();
  for (size_t i = 0; i < formats.size(); ++i)
    if (formats[i].subtype == mt->subtype && formats[i].width == vih->bmiHeader.biWidth &&
        formats[i].height == vih->bmiHeader.biHeight)
      return static_cast<int>(i);
  return -1;
}

HRESULT DvOutPin::CheckMediaType(const CMediaType* mt) {
  if (interleaved_)
    return mt->majortype == MEDIATYPE_Interleaved && mt->subtype == MEDIASUBTYPE_dvsd ? S_OK : S_FALSE;
  return FindFormat(mt) >= 0 ? S_OK : S_FALSE;
}

HRESULT DvOutPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (interleaved_) {
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    MakeInterleavedDvType(mt, device_->Pal());
    return S_OK;
  }
  // The set format first, then the others in offer order.
  const auto& formats = device_->Formats();
  if (static_cast<size_t>(position) >= formats.size()) return VFW_S_NO_MORE_ITEMS;
  // Moves the set format to the front without listing it twice: with 4 formats and current_ 2,
  // positions 0 to 3 give formats 2, 0, 1, 3.
  size_t index = position == 0 ? current_ : (static_cast<size_t>(position) <= current_ ? position - 1 : position);
  MakeCameraMediaType(formats[index], formats[index].frameTime, mt);
  return S_OK;
}

HRESULT DvOutPin::SetMediaType(const CMediaType* mt) {
  if (!interleaved_) {
    int index = FindFormat(mt);
    if (index < 0) return VFW_E_INVALIDMEDIATYPE;
    // Keeps current_ in step with the agreed type, because the buffer size, the frame source and
    // the pacing are all taken from it.
    current_ = static_cast<size_t>(index);
  }
  return CSourceStream::SetMediaType(mt);
}

HRESULT DvOutPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  const LONG bytes = interleaved_ ? (device_->Pal() ? kPalFrame : kNtscFrame)
                                  : static_cast<LONG>(CameraFrameBytes(device_->Formats()[current_]));
  // Asks for 4 buffers of one whole frame each. An allocator may grant less than asked, so the
  // actual size is checked; a smaller buffer could not hold a frame.
  ALLOCATOR_PROPERTIES want{4, bytes, 16, 0}, actual{};
  HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < bytes ? E_FAIL : S_OK;
}

HRESULT DvOutPin::OnThreadCreate() {
  SetCurrentThreadName(interleaved_ ? "dv device audio-video" : "dv device video");
  paced_ = false;
  const CameraFormat& f = device_->Formats()[current_];
  // DV formats send the file's frames as they are; other formats decode the same clip and convert
  // it.
  if (interleaved_ || f.subtype == MEDIASUBTYPE_dvsd) {
    if (!frames_.Open(device_->Settings().clip)) return VFW_E_INVALID_FILE_FORMAT;
  } else {
    decoded_ = CreateClipFrameSource(device_->Settings().clip, device_->Formats());
    if (!decoded_ || !decoded_->Start(f, f.frameTime)) return E_FAIL;
  }
  // Set only after the clip has opened, so a failed start does not stop the video pin from
  // counting its frames.
  if (interleaved_) device_->interleavedRunning_ = true;
  return S_OK;
}

HRESULT DvOutPin::OnThreadDestroy() {
  // Cleared first, so that the video pin takes over the counting as soon as this pin ends.
  if (interleaved_) device_->interleavedRunning_ = false;
  if (decoded_) decoded_->Stop();
  decoded_.reset();
  return S_OK;
}

HRESULT DvOutPin::FillBuffer(IMediaSample* sample) {
  // While paused the thread idles in 5 ms steps instead of spinning. Each pass restarts the pacer
  // and rewinds the raw DV reader, so a run that follows begins with fresh stamps and the first DV
  // frame.
  if (device_->State() != State_Running) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pacer_.Start(interleaved_ ? frames_.FrameTime() : device_->Formats()[current_].frameTime);
    paced_ = true;
    frames_.Rewind();
    return kSkipSample;
  }
  // Already running at the thread's first frame (a busy machine): stamps
  // count from now, not from the clock's zero.
  if (!paced_) {
    pacer_.Start(interleaved_ ? frames_.FrameTime() : device_->Formats()[current_].frameTime);
    paced_ = true;
  }
  uint64_t skipped = 0;
  // The predicate lets the wait end when the filter leaves the running state; then no frame is due
  // and nothing is sent. Frame slots that were missed are added to the dropped count either way.
  bool due = pacer_.Wait([&] { return device_->State() == State_Running; }, &skipped);
  device_->CountDropped(skipped);
  if (!due) return kSkipSample;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  uint32_t used = 0;
  if (decoded_) {
    if (decoded_->Next(data, static_cast<uint32_t>(sample->GetSize()), &used, 100) <= 0) return E_FAIL;
  } else {
    // The buffer size is checked first, since Read writes a whole frame without knowing the
    // capacity.
    if (sample->GetSize() < frames_.FrameBytes() || !frames_.Read(data)) return E_FAIL;
    used = static_cast<uint32_t>(frames_.FrameBytes());
  }
  sample->SetActualDataLength(static_cast<LONG>(used));
  // The stamp is taken before pacer_.Next() moves on to the following frame, and the stop time is
  // one frame time later.
  REFERENCE_TIME start = pacer_.Stamp(), stop = start + pacer_.FrameTime();
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  pacer_.Next();
  // Reached only for a filled sample, so skipped and failed frames do not advance the timecode.
  device_->CountFrame(interleaved_);
  return S_OK;
}

// Allowed only while stopped, because the streaming thread reads current_ without a lock. On a
// connected pin only the format already set is accepted, as the peer has agreed to that type.
HRESULT DvOutPin::SetFormat(AM_MEDIA_TYPE* mt) {
  if (!mt) return E_POINTER;
  CAutoLock lock(m_lock);
  if (!device_->IsStopped()) return VFW_E_NOT_STOPPED;
  int index = FindFormat(mt);
  if (index < 0) return VFW_E_INVALIDMEDIATYPE;
  if (IsConnected() && static_cast<size_t>(index) != current_) return VFW_E_ALREADY_CONNECTED;
  current_ = static_cast<size_t>(index);
  return S_OK;
}

HRESULT DvOutPin::GetFormat(AM_MEDIA_TYPE** mt) {
  const CameraFormat& f = device_->Formats()[current_];
  return CameraFormatType(f, f.frameTime, mt);
}

HRESULT DvOutPin::GetNumberOfCapabilities(INT* count, INT* size) {
  return CameraCapabilityCount(device_->Formats(), count, size);
}

HRESULT DvOutPin::GetStreamCaps(INT index, AM_MEDIA_TYPE** mt, BYTE* caps) {
  return CameraStreamCaps(device_->Formats(), index, mt, caps);
}

DvInPin::DvInPin(DvDeviceFilter* filter) : CBaseInputPin(filter, filter->StateLock(), u"DV A/V In"), device_(filter) {}

HRESULT DvInPin::Receive(IMediaSample* sample) {
  HRESULT hr = CBaseInputPin::Receive(sample);
  // Anything but S_OK ends here, including success codes such as S_FALSE, so such a sample is not
  // recorded.
  if (hr != S_OK) return hr;
  // Blocks the delivering thread while the deck is paused. When the filter stops, the sample is
  // refused rather than recorded.
  if (!device_->WaitUntilRunning()) return VFW_E_WRONG_STATE;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data) return E_POINTER;
  return device_->Record(data, sample->GetActualDataLength());
}

HRESULT DvInPin::EndOfStream() {
  // Flushed before the event, so the recorded frames have left the stdio buffer by the time the
  // application hears of completion.
  device_->FlushTape();
  return device_->NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT DvInPin::Inactive() {
  // A stop without an end of stream also flushes. The tape stays open, so another run in record
  // mode appends to it.
  device_->FlushTape();
  return CBaseInputPin::Inactive();
}

}  // namespace

bool DvDeviceSettingsOf(const VirtualDevice& device, DvDeviceSettings* s, std::string* reason) {
  *s = DvDeviceSettings{};
  s->clip = device.Get("clip");
  if (s->clip.empty()) {
    *reason = "a dv device needs clip=FILE.dv";
    return false;
  }
  const std::string type = device.Get("type", "camera");
  if (type != "camera" && type != "vcr") {
    *reason = "type is camera or vcr";
    return false;
  }
  s->vcr = type == "vcr";
  const std::string vendor = device.Get("vendor");
  // The assignment inside the condition stores the parse result. Without a vendor hasCompanyId
  // keeps its default.
  if (!vendor.empty() && !(s->hasCompanyId = ParseCompanyId(vendor, s->companyId))) {
    *reason = "vendor is six hexadecimal digits";
    return false;
  }
  // The rate is read only together with formats; alone it has no effect on the DV format, whose
  // frame time comes from the clip.
  if (!device.Get("formats").empty() &&
      !ParseCameraFormats(device.Get("formats"), device.Get("rate"), &s->extraFormats, reason))
    return false;
  s->tape = device.Get("tape");
  s->modesLog = device.Get("modes");
  s->description = device.Get("description");
  const std::string refuse = device.Get("refuse");
  if (!refuse.empty()) {
    static const std::pair<const char*, LONG> kModes[] = {
        {"play", ED_MODE_PLAY}, {"stop", ED_MODE_STOP}, {"record", ED_MODE_RECORD},
        {"record-freeze", ED_MODE_RECORD_FREEZE}};
    // "record:2" splits into the mode and the count 2. Without a colon the whole text is the mode
    // and the count stays -1, which is refused below.
    const size_t colon = refuse.find(':');
    const std::string mode = refuse.substr(0, colon);
    for (const auto& [name, value] : kModes)
      if (mode == name) s->refuseMode = value;
    int count = -1;
    if (colon != std::string::npos) {
      const std::string n = refuse.substr(colon + 1);
      // At most six digits keeps std::stoi within int range, and the digit check means it cannot
      // throw on other text or accept a sign.
      if (!n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos) count = std::stoi(n);
    }
    // An unknown mode name leaves refuseMode at zero and so fails here.
    if (!s->refuseMode || count < 0) {
      *reason = "refuse is MODE:N (play, stop, record or record-freeze; N a count)";
      return false;
    }
    s->refuseCount = count;
  }
  return true;
}

HRESULT CreateDvDeviceFilter(const std::u16string& name, const DvDeviceSettings& settings, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  // The clip is opened once just to validate it and learn whether it is PAL, since the pins need
  // that to offer types before any thread runs. This reader goes away on return; each pin opens
  // its own later.
  DvFrames probe;
  if (!probe.Open(settings.clip)) return VFW_E_INVALID_FILE_FORMAT;
  try {
    auto* made = new DvDeviceFilter(name, settings, probe.Pal());
    made->NonDelegatingAddRef();
    *filter = made;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace capture
