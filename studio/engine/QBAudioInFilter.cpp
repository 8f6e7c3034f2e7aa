/*
 * Opens a kernel-streaming capture device, gives each capture pin an output pin and sends the
 * recorded bytes downstream as time-stamped samples. Connecting a pin opens its device pin.
 * Pausing starts the capture thread, which queues overlapped reads and waits for them, and running
 * restarts the stamps before the device pin is set running. Stopping joins the thread first, then
 * stops the device pin so that pending reads complete, and only then drops their slots. The filter
 * and its pins share one device handle, while a pin's read slots belong to its capture thread
 * until that thread is joined.
 */
#include "studio/engine/QBAudioInFilter.h"

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/KsCapture.h"
#include "platform/capture/CaptureDevices.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/AudioCaptureClock.h"

using dshow::ComPtr;
using namespace audio;

namespace {

// A code of 0 still yields a failure, so a failed call that left no reason is not mistaken for
// success. Otherwise the low 16 bits go into the Win32 facility: 5 becomes 0x80070005.
HRESULT FromWin32(DWORD error) {
  return error == 0 ? E_FAIL : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

// A device or pin handle with the event of its synchronous requests.
class KsHandle {
 public:
  explicit KsHandle(HANDLE handle) : handle_(handle), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~KsHandle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (event_) CloseHandle(event_);
  }
  // The destructor closes both handles, so a copy would close them a second time.
  KsHandle(const KsHandle&) = delete;
  KsHandle& operator=(const KsHandle&) = delete;
  HANDLE Get() const { return handle_; }

  // DeviceIoControl waiting for a pending answer; a size query (no output)
  // that asks for room succeeds with the size.
  HRESULT Ioctl(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    // The record lives on the stack, so a pending request must be waited out before returning;
    // otherwise the driver would write its result into a dead frame.
    OVERLAPPED ov{};
    ov.hEvent = event_;
    ResetEvent(event_);
    DWORD got = 0;
    if (!DeviceIoControl(handle_, code, in, inSize, out, outSize, &got, &ov)) {
      DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        WaitForSingleObject(event_, INFINITE);
        // After the wait, Internal holds the final status and InternalHigh the number of bytes
        // transferred; `got` was not filled by the pending call.
        if (ov.Internal != 0) return E_FAIL;
        got = static_cast<DWORD>(ov.InternalHigh);
      } else if (code == IOCTL_KS_PROPERTY && outSize == 0 &&
                 (error == ERROR_INSUFFICIENT_BUFFER || error == ERROR_MORE_DATA)) {
        // the size is in `got`
      } else {
        return E_FAIL;
      }
    }
    if (returned) *returned = got;
    return S_OK;
  }

  // Also serves properties of the whole device, such as the pin count, with pin 0 passed in.
  // `returned` is written even when the request fails.
  HRESULT GetPinProperty(REFGUID set, ULONG id, ULONG pin, void* out, DWORD size, DWORD* returned = nullptr) {
    KSP_PIN p{{set, id, KSPROPERTY_TYPE_GET}, pin, 0};
    DWORD got = 0;
    HRESULT hr = Ioctl(IOCTL_KS_PROPERTY, &p, sizeof(p), out, size, &got);
    if (returned) *returned = got;
    return hr;
  }
  // A size query, then the read into a buffer of that size.
  HRESULT GetMultiple(REFGUID set, ULONG id, ULONG pin, void* extra, DWORD extraSize, std::vector<uint8_t>* out) {
    // The request is the pin property followed directly by the extra bytes. Both calls send the
    // same buffer, so the size asked for belongs to the answer that is then read.
    std::vector<uint8_t> in(sizeof(KSP_PIN) + extraSize);
    KSP_PIN p{{set, id, KSPROPERTY_TYPE_GET}, pin, 0};
    std::memcpy(in.data(), &p, sizeof(p));
    if (extraSize) std::memcpy(in.data() + sizeof(p), extra, extraSize);
    DWORD size = 0;
    HRESULT hr = Ioctl(IOCTL_KS_PROPERTY, in.data(), static_cast<DWORD>(in.size()), nullptr, 0, &size);
    if (FAILED(hr)) return hr;
    // The size comes from the driver, so it is bounded before it becomes an allocation.
    if (size == 0 || size > 64 * 1024) return E_FAIL;
    out->assign(size, 0);
    DWORD got = 0;
    hr = Ioctl(IOCTL_KS_PROPERTY, in.data(), static_cast<DWORD>(in.size()), out->data(), size, &got);
    if (FAILED(hr)) return hr;
    // The second answer may be shorter than the announced size; the rest is cut off so that
    // callers parse just the bytes written.
    out->resize(std::min<DWORD>(got, size));
    return S_OK;
  }
  // Kernel streaming takes the value of a set request through the output buffer, which is why
  // `value` is passed there.
  HRESULT SetProperty(REFGUID set, ULONG id, void* value, DWORD size) {
    KSPROPERTY p{set, id, KSPROPERTY_TYPE_SET};
    return Ioctl(IOCTL_KS_PROPERTY, &p, sizeof(p), value, size, nullptr);
  }
  HRESULT GetProperty(REFGUID set, ULONG id, void* out, DWORD size) {
    KSP_PIN p{{set, id, KSPROPERTY_TYPE_GET}, 0, 0};
    DWORD got = 0;
    HRESULT hr = Ioctl(IOCTL_KS_PROPERTY, &p, sizeof(p), out, size, &got);
    // A short answer counts as a failure, so a caller never reads a half-filled structure.
    return SUCCEEDED(hr) && got >= size ? S_OK : E_FAIL;
  }

 private:
  HANDLE handle_;
  HANDLE event_;
};

class QBAudioInFilter;

// One read in flight: the stream header, its overlapped record and event,
// and the sample being filled.
struct ReadSlot {
  KSSTREAM_HEADER header{};
  OVERLAPPED overlapped{};
  HANDLE event = nullptr;
  // A sample held here marks the slot as busy. QueueReads fills slots without one, and Deliver
  // takes it out again.
  ComPtr<IMediaSample> sample;
  ~ReadSlot() {
    if (event) CloseHandle(event);
  }
};

class QBAudioCapPin final : public CBaseOutputPin {
 public:
  QBAudioCapPin(QBAudioInFilter* filter, CCritSec* lock, const std::u16string& name, ULONG pinId,
                std::shared_ptr<KsHandle> device);
  ~QBAudioCapPin() override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(IPin* receive) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  bool HasRanges() const { return !ranges_.empty(); }
  // Does nothing while no device pin is open, so it can be called before a connection and after
  // BreakConnect. The driver's result is dropped.
  void SetPinState(KSSTATE state) {
    if (!pin_) return;
    int32_t s = state;
    pin_->SetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &s, sizeof(s));
  }
  // Before the device runs (the capture thread does not read the timing then).
  void ResetTiming() {
    // A new clock object starts the stamps afresh. The 192000 bytes per second apply when no wave
    // format is set yet, as in the constructor.
    const CMediaType& mt = CurrentMediaType();
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    stamps_ = std::make_unique<AudioCaptureClock>(wf && mt.cbFormat >= sizeof(WAVEFORMATEX) ? wf->nAvgBytesPerSec : 192000);
  }

 private:
  void CaptureThread();
  void QueueReads();
  void Deliver(ReadSlot& slot);
  void ReleaseSlots();

  ULONG pinId_;
  std::shared_ptr<KsHandle> device_;
  std::unique_ptr<KsHandle> pin_;
  std::vector<KSDATARANGE_AUDIO> ranges_;
  std::thread thread_;
  // Manual-reset: once set it stays set, so both the queueing loop and the capture thread's wait
  // see it. Active clears it before a new thread starts.
  HANDLE stop_ = nullptr;
  // Held by pointer because the driver keeps the addresses of a slot's header and overlapped
  // record during a read; growing the vector must not move them.
  std::vector<std::unique_ptr<ReadSlot>> slots_;
  std::unique_ptr<AudioCaptureClock> stamps_;
};

class QBAudioInFilter final : public CBaseFilter {
 public:
  QBAudioInFilter() : CBaseFilter(u"QBAudioInFilter", &m_filterLock, CLSID_QBAudioInFilter) {}
  // The pins point to the filter and its lock, so they are destroyed, with their threads joined,
  // while both still exist.
  ~QBAudioInFilter() override { pins_.clear(); }

  HRESULT Open(const WCHAR* path) {
    RegisterKsCaptureDevices();
    // Only the capture stand-in's device paths: never a file or device node.
    if (!plv::win32::FindDevicePathOpener(path)) return E_FAIL;
    // Share mode 0 opens the device exclusively, and the overlapped flag is needed because every
    // request on this handle passes an OVERLAPPED.
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return E_FAIL;
    device_ = std::make_shared<KsHandle>(h);
    ULONG count = 0;
    HRESULT hr = device_->GetPinProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, 0, &count, sizeof(count));
    if (FAILED(hr)) return hr;
    for (ULONG pin = 0; pin < count && pin < 64; ++pin) {
      ULONG communication = 0, dataflow = 0;
      hr = device_->GetPinProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_COMMUNICATION, pin, &communication, sizeof(ULONG));
      if (FAILED(hr)) return hr;
      hr = device_->GetPinProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, pin, &dataflow, sizeof(ULONG));
      if (FAILED(hr)) return hr;
      // A capture pin accepts connection requests (sink or both) and has its data flowing out of
      // the device; other pins are passed over.
      if ((communication != KSPIN_COMMUNICATION_SINK && communication != KSPIN_COMMUNICATION_BOTH) ||
          dataflow != KSPIN_DATAFLOW_OUT)
        continue;
      // The number counts accepted pins, not device pins: if device pin 0 plays and pins 1 and 2
      // capture, they become "Output 0" and "Output 1" with pin ids 1 and 2.
      std::u16string name = u"Output " + Utf8ToUtf16(std::to_string(pins_.size()));
      pins_.push_back(std::make_unique<QBAudioCapPin>(this, &m_filterLock, name, pin, device_));
    }
    return pins_.empty() ? E_FAIL : S_OK;
  }

  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  CBasePin* GetPin(int index) override {
    return index >= 0 && static_cast<size_t>(index) < pins_.size() ? pins_[index].get() : nullptr;
  }

  HRESULT Stop() override {
    CAutoLock lock(&m_filterLock);
    if (m_state == State_Stopped) return S_OK;
    m_state = State_Stopped;
    for (auto& pin : pins_)
      if (pin->IsConnected()) pin->Inactive();
    return S_OK;
  }
  HRESULT Pause() override {
    CAutoLock lock(&m_filterLock);
    // Coming from running, just the device pins change state; the capture threads and their queued
    // reads stay in place for the next Run.
    if (m_state == State_Running) {
      m_state = State_Paused;
      for (auto& pin : pins_)
        if (pin->IsConnected()) pin->SetPinState(KSSTATE_PAUSE);
    } else if (m_state == State_Stopped) {
      m_state = State_Paused;
      for (auto& pin : pins_)
        if (pin->IsConnected()) {
          HRESULT hr = pin->Active();
          if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME start) override {
    CAutoLock lock(&m_filterLock);
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped) {
      // Passing through Pause first gets the threads started before the device runs. It takes the
      // filter lock again on the same thread, so that lock has to be recursive.
      HRESULT hr = Pause();
      if (FAILED(hr)) return hr;
    }
    m_tStart = start;
    m_state = State_Running;
    for (auto& pin : pins_)
      if (pin->IsConnected()) {
        // The order matters: once the device pin runs, the capture thread may finish a read and
        // use the clock.
        pin->ResetTiming();
        pin->SetPinState(KSSTATE_RUN);
      }
    return S_OK;
  }
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    HRESULT hr = CBaseFilter::GetState(ms, state);
    // A live source delivers nothing while paused, so the paused state is reported as unable to
    // cue; the graph then does not wait for a first sample.
    return SUCCEEDED(hr) && state && *state == State_Paused ? VFW_S_CANT_CUE : hr;
  }

 private:
  CCritSec m_filterLock;
  std::shared_ptr<KsHandle> device_;
  std::vector<std::unique_ptr<QBAudioCapPin>> pins_;
};

QBAudioCapPin::QBAudioCapPin(QBAudioInFilter* filter, CCritSec* lock, const std::u16string& name, ULONG pinId,
                             std::shared_ptr<KsHandle> device)
    : CBaseOutputPin(filter, lock, name), pinId_(pinId), device_(std::move(device)) {
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // If the driver does not answer, the range list stays empty and GetMediaType has nothing to
  // offer.
  std::vector<uint8_t> answer;
  if (SUCCEEDED(device_->GetMultiple(KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, pinId_, nullptr, 0, &answer)))
    ReadCaptureRanges(answer.data(), answer.size(), &ranges_);
  ResetTiming();
}

QBAudioCapPin::~QBAudioCapPin() {
  if (thread_.joinable()) {
    SetEvent(stop_);
    thread_.join();
  }
  SetPinState(KSSTATE_STOP);
  ReleaseSlots();
  pin_.reset();
  if (stop_) CloseHandle(stop_);
}

// A refusal is S_FALSE, which SUCCEEDED would accept, so callers must compare with S_OK.
HRESULT QBAudioCapPin::CheckMediaType(const CMediaType* mt) {
  if (mt->majortype != MEDIATYPE_Audio || mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat ||
      mt->cbFormat < sizeof(WAVEFORMATEX))
    return S_FALSE;
  return RangesAcceptFormat(ranges_, reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat), mt->cbFormat) ? S_OK
                                                                                                        : S_FALSE;
}

// Hands the driver the data range at `position` and turns the one concrete format it picks from
// that range into a media type.
HRESULT QBAudioCapPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0 || static_cast<size_t>(position) >= ranges_.size()) return VFW_S_NO_MORE_ITEMS;
  constexpr DWORD kRangeBytes = 88;
  uint8_t extra[sizeof(KSMULTIPLE_ITEM) + kRangeBytes] = {};
  // The item size covers its own 8-byte header plus the range, and the count says that one range
  // follows.
  KSMULTIPLE_ITEM header{static_cast<ULONG>(ranges_[position].DataRange.FormatSize + 8), 1};
  std::memcpy(extra, &header, sizeof(header));
  std::memcpy(extra + sizeof(header), &ranges_[position], sizeof(KSDATARANGE_AUDIO));
  std::vector<uint8_t> answer;
  HRESULT hr = device_->GetMultiple(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, pinId_, extra, sizeof(extra),
                                    &answer);
  if (FAILED(hr)) return hr;
  if (answer.size() < sizeof(KSDATAFORMAT)) return E_FAIL;
  KSDATAFORMAT f;
  std::memcpy(&f, answer.data(), sizeof(f));
  // The driver's format block: within the answer and at most 4 KB.
  size_t block = std::min<size_t>(f.FormatSize, answer.size());
  // The wave format is what remains after the 64-byte KSDATAFORMAT: a block of 82 bytes leaves 18,
  // a plain WAVEFORMATEX. A block shorter than the header would make the subtraction wrap around.
  if (block < sizeof(KSDATAFORMAT) || block - sizeof(KSDATAFORMAT) > kMaxKsFormatBytes) return E_FAIL;
  *mt = CMediaType(f.MajorFormat);
  mt->subtype = f.SubFormat;
  mt->bTemporalCompression = (f.Flags & 1) != 0;
  mt->SetSampleSize(f.SampleSize);
  mt->formattype = f.Specifier;
  if (!mt->SetFormat(answer.data() + sizeof(KSDATAFORMAT), static_cast<ULONG>(block - sizeof(KSDATAFORMAT))))
    return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT QBAudioCapPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_mt.pbFormat);
  if (!wf || m_mt.cbFormat < sizeof(WAVEFORMATEX)) return E_FAIL;
  // CompleteConnect opens the device pin before it calls the base class, which negotiates the
  // allocator, so the driver's alignment can be asked here. The plan gets -1 when there is no
  // answer.
  int32_t fileAlignment = -1;
  KSALLOCATOR_FRAMING framing{};
  if (pin_ && SUCCEEDED(pin_->GetProperty(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, &framing,
                                          sizeof(framing))))
    fileAlignment = static_cast<int32_t>(std::min<ULONG>(framing.FileAlignment, 4095));
  CaptureBufferPlan plan = PlanCaptureBuffers(wf->nAvgBytesPerSec, wf->nBlockAlign, fileAlignment);
  ALLOCATOR_PROPERTIES want{plan.count, plan.size, plan.alignment, 0}, actual{};
  HRESULT hr = allocator->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant something other than what was asked. More is accepted, less is refused,
  // since the plan relies on these sizes.
  if (actual.cbBuffer < want.cbBuffer || actual.cBuffers < want.cBuffers || actual.cbAlign < want.cbAlign)
    return E_FAIL;
  return S_OK;
}

HRESULT QBAudioCapPin::CompleteConnect(IPin* receive) {
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_mt.pbFormat);
  if (!wf || m_mt.cbFormat < sizeof(WAVEFORMATEX)) return E_FAIL;
  // For plain PCM cbSize is ignored. For other tags it is capped, and the next check makes sure
  // the extension really lies inside the media type's format block before it is copied.
  const ULONG extension = wf->wFormatTag == WAVE_FORMAT_PCM ? 0 : std::min<ULONG>(wf->cbSize, kMaxKsFormatBytes);
  if (sizeof(WAVEFORMATEX) + extension > m_mt.cbFormat) return E_FAIL;
  std::vector<uint8_t> connect(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + 18 + extension);
  KSPIN_CONNECT c{};
  c.Interface = {KSINTERFACESETID_Standard, 0, 0};
  c.Medium = {KSMEDIUMSETID_Standard, 0, 0};
  c.PinId = pinId_;
  c.PinToHandle = nullptr;
  c.Priority = {KSPRIORITY_NORMAL, 0x40000000};
  KSDATAFORMAT f{};
  // 64 bytes of KSDATAFORMAT plus 18 of WAVEFORMATEX make 82. An extension of 22 bytes gives 104,
  // and 40 bytes of wave format are then copied behind the two structures.
  f.FormatSize = 82 + extension;
  f.MajorFormat = MEDIATYPE_Audio;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  f.Specifier = FORMAT_WaveFormatEx;
  std::memcpy(connect.data(), &c, sizeof(c));
  std::memcpy(connect.data() + sizeof(c), &f, sizeof(f));
  std::memcpy(connect.data() + sizeof(c) + sizeof(f), wf, 18 + extension);
  HANDLE pin = nullptr;
  DWORD error = KsCreatePin(device_->Get(), reinterpret_cast<const KSPIN_CONNECT*>(connect.data()),
                            GENERIC_READ | GENERIC_WRITE, &pin);
  if (error != 0) return FromWin32(error);
  pin_ = std::make_unique<KsHandle>(pin);
  return CBaseOutputPin::CompleteConnect(receive);
}

HRESULT QBAudioCapPin::BreakConnect() {
  // Closing the device pin here lets the next connection open a new one with its own format.
  pin_.reset();
  return CBaseOutputPin::BreakConnect();
}

HRESULT QBAudioCapPin::Active() {
  // The base class commits the allocator, without which the capture thread would get no buffers.
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  SetPinState(KSSTATE_PAUSE);
  if (!thread_.joinable()) {
    // Left set from the last stop, the event would end the new thread at once.
    ResetEvent(stop_);
    try {
      thread_ = std::thread([this] { CaptureThread(); });
    } catch (const std::system_error&) {
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT QBAudioCapPin::Inactive() {
  SetEvent(stop_);
  // A thread cannot join itself, so the join is skipped if the stop arrives on the capture thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  SetPinState(KSSTATE_STOP);  // completes the reads still pending
  ReleaseSlots();
  return CBaseOutputPin::Inactive();
}

void QBAudioCapPin::ReleaseSlots() {
  for (auto& slot : slots_) {
    // The driver may still write into the header and the sample's memory, so a pending read is
    // waited for. Call this only after the device pin has been stopped, or the wait may not end.
    if (slot->overlapped.Internal == STATUS_PENDING_CODE) WaitForSingleObject(slot->event, INFINITE);
    slot->sample.Reset();
  }
  slots_.clear();
}

// Puts every free buffer of the allocator in flight. It ends when stop is set, no buffer is free,
// the slot limit is reached or the driver refuses a read; AM_GBF_NOWAIT keeps it from blocking the
// thread.
void QBAudioCapPin::QueueReads() {
  while (WaitForSingleObject(stop_, 0) != WAIT_OBJECT_0) {
    ComPtr<IMediaSample> sample;
    if (!m_allocator || FAILED(m_allocator->GetBuffer(sample.Out(), nullptr, nullptr, AM_GBF_NOWAIT)) || !sample) return;
    ReadSlot* slot = nullptr;
    for (auto& s : slots_)
      if (!s->sample) {
        slot = s.get();
        break;
      }
    if (!slot) {
      // WaitForMultipleObjects takes 64 handles at most. One is the stop event, which leaves room
      // for 63 reads.
      if (slots_.size() >= MAXIMUM_WAIT_OBJECTS - 1) return;
      slots_.push_back(std::make_unique<ReadSlot>());
      slot = slots_.back().get();
      slot->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ResetEvent(slot->event);
    slot->overlapped = OVERLAPPED{};
    slot->overlapped.hEvent = slot->event;
    slot->header = KSSTREAM_HEADER{};
    slot->header.Size = sizeof(KSSTREAM_HEADER);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    slot->header.Data = data;
    slot->header.FrameExtent = static_cast<uint32_t>(sample->GetSize());
    // This reference keeps the buffer from being reused while the driver writes to it. A read that
    // completes at once also signals its event, so it is picked up like a pending one.
    slot->sample = sample;
    DWORD got = 0;
    if (!DeviceIoControl(pin_->Get(), IOCTL_KS_READ_STREAM, nullptr, 0, &slot->header, sizeof(slot->header), &got,
                         &slot->overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      // Not started: the slot stays idle until the next pass.
      slot->sample.Reset();
      return;
    }
  }
}

void QBAudioCapPin::Deliver(ReadSlot& slot) {
  // Taking the sample out first leaves the slot idle on every way out, including the early return.
  ComPtr<IMediaSample> sample = std::move(slot.sample);
  ResetEvent(slot.event);
  if (slot.overlapped.Internal != 0) return;  // cancelled
  const uint32_t n = slot.header.DataUsed;
  sample->SetActualDataLength(static_cast<LONG>(n));
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  const int64_t perMs = std::max<int64_t>(1, frequency.QuadPart / 1000);
  AudioPositionReading reading;
  bool read = ReadStablePosition(
      [&] {
        LARGE_INTEGER c{};
        QueryPerformanceCounter(&c);
        // Converts counter ticks to units of 100 ns. At 10 MHz perMs is 10000, so 50000 ticks give
        // 50000 units, or 5 ms.
        return static_cast<uint64_t>(c.QuadPart * 10000 / perMs);
      },
      [&](uint64_t* position) {
        KSAUDIO_POSITION p{};
        if (FAILED(pin_->GetProperty(KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, &p, sizeof(p)))) return false;
        *position = p.PlayOffset;
        return true;
      },
      &reading);
  // A failed reading is replaced by an empty one, and the buffer is still stamped, so its bytes
  // are reported to the clock too.
  if (!read) reading = AudioPositionReading{};
  int64_t start = 0, stop = 0;
  stamps_->Stamp(n, reading, &start, &stop);
  sample->SetTime(&start, &stop);
  CBaseOutputPin::Deliver(sample.Get());
}

void QBAudioCapPin::CaptureThread() {
  SetCurrentThreadName("audio capture");
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);  // best effort
  for (;;) {
    QueueReads();
    // The stop event comes first because the lowest signalled index is the one returned, so
    // stopping wins over finished reads.
    std::vector<HANDLE> waits{stop_};
    for (auto& s : slots_)
      if (s->sample) waits.push_back(s->event);
    DWORD r = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, INFINITE);
    // A failed wait returns a value above the range and also ends the thread, rather than
    // spinning.
    if (r == WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + waits.size()) return;
    // One wake-up may stand for several finished reads, so all busy slots are checked before new
    // reads are queued.
    for (auto& s : slots_)
      if (s->sample && WaitForSingleObject(s->event, 0) == WAIT_OBJECT_0) Deliver(*s);
  }
}

}  // namespace

HRESULT OpenQBAudioInFilter(const WCHAR* devicePath, IBaseFilter** filter) {
  if (!devicePath || !filter) return E_POINTER;
  *filter = nullptr;
  QBAudioInFilter* made = nullptr;
  try {
    made = new QBAudioInFilter();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // This reference becomes the caller's on success. On failure, releasing it destroys the filter
  // and closes the device.
  made->NonDelegatingAddRef();
  HRESULT hr = made->Open(devicePath);
  if (FAILED(hr)) {
    made->NonDelegatingRelease();
    return hr;
  }
  *filter = made;
  return S_OK;
}

HRESULT CreateQBAudioInFilter(const WCHAR* displayName, IBaseFilter** filter) {
  if (!displayName || !filter) return E_POINTER;
  *filter = nullptr;
  std::u16string path;
  HRESULT hr = capture::ReadCaptureDeviceProperty(displayName, u"DevicePath", &path);
  if (FAILED(hr)) return hr;
  return OpenQBAudioInFilter(path.c_str(), filter);
}
