/*
 * Serves capture pins from a microphone source, with one device thread for each pin. A device path
 * is opened into a filter object, which answers pin queries from the source's range, and
 * KsCreatePin has that filter check a format and build a pin with a source of its own. Reads
 * arrive through the pin's Control, wait in a queue and are completed by Run, which sets the event
 * of each. The queue and the state changes are guarded by lock_, which Run lets go while the
 * source captures. A read needs a pin that has left KSSTATE_STOP, and it is filled once the pin
 * reaches KSSTATE_RUN.
 */
#include "platform/audio/KsCapture.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/KsCaptureSources.h"
#include "platform/capture/CaptureDevices.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"
#include "platform/win32/WideChar.h"

namespace audio {
namespace {

using plv::win32::DeviceObject;

constexpr ULONG kCapturePin = 0;
constexpr ULONG kPinCount = 2;  // the capture pin and a bridge pin that takes data in
constexpr ULONG kRangeStep = 88;  // a KSDATARANGE_AUDIO padded to 8 bytes
constexpr DWORD ERROR_NOT_READY_CODE = 21;

// Returns FALSE so that a caller can set the error and leave in one statement.
BOOL Fail(DWORD code, DWORD* error) {
  *error = code;
  return FALSE;
}

// Copies `size` answer bytes, or reports the size a query needs.
BOOL Answer(const void* data, DWORD size, void* out, DWORD outSize, DWORD* returned, DWORD* error) {
  *returned = size;
  // A missing or empty buffer is a size query: it ends with ERROR_MORE_DATA and the needed size in
  // `returned`. A buffer that is too short gets a different error and no partial copy.
  if (!out || outSize == 0) return Fail(ERROR_MORE_DATA, error);
  if (outSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER, error);
  std::memcpy(out, data, size);
  return TRUE;
}

// Both pointers belong to the client and must stay valid until the event is set, because Run
// writes through them from its own thread.
struct PendingRead {
  KSSTREAM_HEADER* header;
  OVERLAPPED* overlapped;
};

using SourceFactory = std::function<std::unique_ptr<KsCaptureSource>()>;

class KsCapturePinObject final : public DeviceObject {
 public:
  KsCapturePinObject(std::unique_ptr<KsCaptureSource> source, const CaptureFormat& format)
      : format_(format), source_(std::move(source)) {
    opened_ = source_ && source_->Open(format);
    // The thread starts in the constructor body, after all members it uses exist and opened_ is
    // settled. It starts even when the source failed to open, so the destructor can join without a
    // check.
    thread_ = std::thread([this] { Run(); });
  }
  bool Opened() const { return opened_; }

  BOOL Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, OVERLAPPED* ov,
               DWORD* error) override {
    if (code == IOCTL_KS_READ_STREAM) return Read(out, outSize, ov, error);
    if (code != IOCTL_KS_PROPERTY || !in || inSize < sizeof(KSPROPERTY)) return Fail(ERROR_INVALID_PARAMETER, error);
    KSPROPERTY p;
    std::memcpy(&p, in, sizeof(p));
    if (p.Set == KSPROPSETID_Connection && p.Id == KSPROPERTY_CONNECTION_STATE) {
      if (p.Flags & KSPROPERTY_TYPE_SET) {
        // The new state is read from the `out` buffer even though this is a set request; `in`
        // carries just the property record.
        if (!out || outSize < sizeof(int32_t)) return Fail(ERROR_INVALID_PARAMETER, error);
        int32_t state;
        std::memcpy(&state, out, sizeof(state));
        if (state < KSSTATE_STOP || state > KSSTATE_RUN) return Fail(ERROR_INVALID_PARAMETER, error);
        SetState(static_cast<KSSTATE>(state));
        *returned = 0;
        return TRUE;
      }
      int32_t state = state_.load();
      return Answer(&state, sizeof(state), out, outSize, returned, error);
    }
    if (p.Set == KSPROPSETID_Connection && p.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING &&
        (p.Flags & KSPROPERTY_TYPE_GET)) {
      // Proposes 20 frames of 9600 bytes. At 48000 Hz, 16-bit stereo, which is 192000 bytes a
      // second, one such frame lasts 50 ms.
      KSALLOCATOR_FRAMING f{0, 0, 20, 9600, 3, 0};
      return Answer(&f, sizeof(f), out, outSize, returned, error);
    }
    if (p.Set == KSPROPSETID_Audio && p.Id == KSPROPERTY_AUDIO_POSITION && (p.Flags & KSPROPERTY_TYPE_GET)) {
      // The source is asked only if it opened, since source_ may be null otherwise. Both offsets
      // report the same position.
      KSAUDIO_POSITION pos{opened_ ? source_->Position() : 0, 0};
      pos.WriteOffset = pos.PlayOffset;
      return Answer(&pos, sizeof(pos), out, outSize, returned, error);
    }
    return Fail(ERROR_NOT_FOUND_CODE, error);
  }

 protected:
  ~KsCapturePinObject() override {
    {
      // closing_ is set under the lock so that Run cannot test its wait condition, miss the change
      // and then sleep through the notification. Queued reads are aborted here; one already being
      // captured is finished by Run before join returns.
      std::lock_guard<std::mutex> hold(lock_);
      closing_ = true;
      CancelAll();
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  static constexpr DWORD ERROR_NOT_FOUND_CODE = 1168;

  void SetState(KSSTATE state) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Setting the current state again does nothing, so a repeated stop does not reset the source
      // twice.
      if (state == state_) return;
      if (opened_) {
        // These calls can reach the source while Capture is running on the device thread, because
        // Run does not hold lock_ during a capture.
        source_->SetRunning(state == KSSTATE_RUN);
        if (state == KSSTATE_STOP) source_->Reset();
      }
      // Only queued reads are aborted here. The one Run has taken off the queue is completed
      // there, once its capture ends.
      if (state == KSSTATE_STOP) CancelAll();
      state_ = state;
    }
    changed_.notify_all();
  }

  BOOL Read(void* out, DWORD outSize, OVERLAPPED* ov, DWORD* error) {
    if (!out || outSize < sizeof(KSSTREAM_HEADER) || !ov || !ov->hEvent) return Fail(ERROR_INVALID_PARAMETER, error);
    auto* header = static_cast<KSSTREAM_HEADER*>(out);
    if (header->Size < sizeof(KSSTREAM_HEADER) || !header->Data || header->FrameExtent == 0)
      return Fail(ERROR_INVALID_PARAMETER, error);
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Reads are accepted in the acquire and pause states too, so a client can queue buffers
      // before it starts the pin.
      if (!opened_ || state_ == KSSTATE_STOP) return Fail(ERROR_NOT_READY_CODE, error);
      // The record is marked pending before it is queued; marking it later could overwrite the
      // result written by the device thread.
      ov->Internal = STATUS_PENDING_CODE;
      ov->InternalHigh = 0;
      pending_.push_back({header, ov});
    }
    changed_.notify_all();
    // A queued read reports FALSE with ERROR_IO_PENDING, which here means accepted. The outcome
    // comes later through the overlapped record.
    return Fail(ERROR_IO_PENDING, error);
  }

  void Complete(const PendingRead& r, DWORD status, uint32_t bytes) {
    r.header->DataUsed = bytes;
    r.overlapped->InternalHigh = bytes;
    r.overlapped->Internal = status;
    // The event is set last, since a client that wakes on it may read or reuse the header and the
    // record at once.
    SetEvent(r.overlapped->hEvent);
  }
  // Call with lock_ held, as it walks and empties the queue shared with Run.
  void CancelAll() {
    for (const PendingRead& r : pending_) Complete(r, ERROR_OPERATION_ABORTED_CODE, 0);
    pending_.clear();
  }

  // The device: the oldest read is filled while the pin runs; a pause puts
  // it back at the front, a stop or close ends it as aborted.
  void Run() {
    SetCurrentThreadName("ks capture device");
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] { return closing_ || (state_ == KSSTATE_RUN && !pending_.empty()); });
      if (closing_) return;
      PendingRead r = pending_.front();
      pending_.pop_front();
      const uint32_t block = format_.BlockAlign();
      // Only whole sample blocks are captured: with a block of 4 bytes, a FrameExtent of 1001 asks
      // for 1000.
      const uint32_t bytes = r.header->FrameExtent - r.header->FrameExtent % block;
      // The lock is released during the capture so that Read, SetState and the destructor can go
      // on. The callback passed to Capture lets it notice a pause, stop or close.
      hold.unlock();
      const bool filled = source_->Capture(static_cast<uint8_t*>(r.header->Data), bytes,
                                           [&] { return closing_.load() || state_.load() != KSSTATE_RUN; });
      hold.lock();
      // A filled buffer counts as a success even if the state changed meanwhile. A paused read
      // goes back to the front to keep completion order, and is later captured again from the
      // start of its buffer.
      if (filled) Complete(r, 0, bytes);
      else if (!closing_ && state_ != KSSTATE_STOP) pending_.push_front(r);
      else Complete(r, ERROR_OPERATION_ABORTED_CODE, 0);
    }
  }

  CaptureFormat format_;
  std::unique_ptr<KsCaptureSource> source_;
  bool opened_ = false;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<PendingRead> pending_;
  // state_ and closing_ are atomic because the callback given to Capture and the state query read
  // them without lock_.
  std::atomic<KSSTATE> state_{KSSTATE_STOP};
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

// Stands for an opened device: it answers pin queries from one fixed range and uses the factory to
// make a separate source for each pin.
class KsCaptureFilterObject final : public DeviceObject {
 public:
  KsCaptureFilterObject(SourceFactory factory, const KSDATARANGE_AUDIO& range)
      : factory_(std::move(factory)), range_(range) {}

  BOOL Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, OVERLAPPED*,
               DWORD* error) override {
    if (code != IOCTL_KS_PROPERTY || !in || inSize < sizeof(KSP_PIN)) return Fail(ERROR_INVALID_PARAMETER, error);
    KSP_PIN p;
    std::memcpy(&p, in, sizeof(p));
    if (p.Property.Set != KSPROPSETID_Pin || !(p.Property.Flags & KSPROPERTY_TYPE_GET))
      return Fail(ERROR_SET_NOT_FOUND_CODE, error);
    // The count concerns the whole filter, so it is answered before PinId is checked.
    if (p.Property.Id == KSPROPERTY_PIN_CTYPES) {
      ULONG count = kPinCount;
      return Answer(&count, sizeof(count), out, outSize, returned, error);
    }
    if (p.PinId >= kPinCount) return Fail(ERROR_INVALID_PARAMETER, error);
    switch (p.Property.Id) {
      case KSPROPERTY_PIN_COMMUNICATION: {
        ULONG v = p.PinId == kCapturePin ? KSPIN_COMMUNICATION_SINK : KSPIN_COMMUNICATION_NONE;
        return Answer(&v, sizeof(v), out, outSize, returned, error);
      }
      case KSPROPERTY_PIN_DATAFLOW: {
        ULONG v = p.PinId == kCapturePin ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
        return Answer(&v, sizeof(v), out, outSize, returned, error);
      }
      case KSPROPERTY_PIN_DATARANGES: {
        // The array is zeroed so that the padding after the range goes out as zeros. The size in
        // the header includes that padding, matching the 8-byte step ReadCaptureRanges takes.
        uint8_t answer[sizeof(KSMULTIPLE_ITEM) + kRangeStep] = {};
        KSMULTIPLE_ITEM header{static_cast<ULONG>(sizeof(answer)), 1};
        std::memcpy(answer, &header, sizeof(header));
        std::memcpy(answer + sizeof(header), &range_, sizeof(range_));
        return Answer(answer, sizeof(answer), out, outSize, returned, error);
      }
      case KSPROPERTY_PIN_DATAINTERSECTION: return Intersect(in, inSize, out, outSize, returned, error);
      default: return Fail(ERROR_SET_NOT_FOUND_CODE, error);
    }
  }

  KsCapturePinObject* CreatePin(const KSPIN_CONNECT* connect, DWORD* error) {
    if (connect->PinId != kCapturePin || connect->Interface.Set != KSINTERFACESETID_Standard ||
        connect->Medium.Set != KSMEDIUMSETID_Standard) {
      *error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    KSDATAFORMAT format;
    // The format is read from the memory right behind the connect record, so the caller must
    // supply one continuous block.
    std::memcpy(&format, connect + 1, sizeof(format));
    WAVEFORMATEX wave{};
    // At least the first 16 bytes of the wave format are required. With exactly 16, cbSize keeps
    // the zero it was initialised with.
    if (format.FormatSize < sizeof(KSDATAFORMAT) + 16 || format.FormatSize > sizeof(KSDATAFORMAT) + kMaxKsFormatBytes ||
        format.MajorFormat != MEDIATYPE_Audio || format.Specifier != FORMAT_WaveFormatEx) {
      *error = ERROR_INVALID_PARAMETER;
      return nullptr;
    }
    std::memcpy(&wave, reinterpret_cast<const uint8_t*>(connect + 1) + sizeof(KSDATAFORMAT),
                std::min<size_t>(sizeof(wave), format.FormatSize - sizeof(KSDATAFORMAT)));
    std::vector<KSDATARANGE_AUDIO> ranges{range_};
    if (!RangesAcceptFormat(ranges, &wave, sizeof(wave)) || wave.wFormatTag != WAVE_FORMAT_PCM) {
      *error = ERROR_NO_MATCH_CODE;
      return nullptr;
    }
    CaptureFormat f{wave.nSamplesPerSec, wave.nChannels, wave.wBitsPerSample};
    auto* pin = new KsCapturePinObject(factory_(), f);
    // The pin's destructor is protected, so a pin whose source did not open is given up through
    // Unref rather than deleted.
    if (!pin->Opened()) {
      pin->Unref();
      *error = ERROR_NO_MATCH_CODE;
      return nullptr;
    }
    return pin;
  }

 private:
  static constexpr DWORD ERROR_SET_NOT_FOUND_CODE = 1170;
  static constexpr DWORD ERROR_NO_MATCH_CODE = 1169;

  // The format the device proposes within the asked range: 48000 Hz (or the
  // range's nearest end), its largest sample size and channel count.
  BOOL Intersect(void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned, DWORD* error) {
    constexpr DWORD answerSize = sizeof(KSDATAFORMAT) + 18;
    // The asked range lies behind the pin record and a KSMULTIPLE_ITEM header; only the first
    // range is looked at.
    if (inSize < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO))
      return Fail(ERROR_INVALID_PARAMETER, error);
    KSDATARANGE_AUDIO asked;
    std::memcpy(&asked, static_cast<uint8_t*>(in) + sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), sizeof(asked));
    ULONG lo = std::max(asked.MinimumSampleFrequency, range_.MinimumSampleFrequency);
    ULONG hi = std::min(asked.MaximumSampleFrequency, range_.MaximumSampleFrequency);
    ULONG bits = std::min(asked.MaximumBitsPerSample, range_.MaximumBitsPerSample);
    ULONG channels = std::min(asked.MaximumChannels, range_.MaximumChannels);
    // No common sample rate, too few bits or zero channels means there is nothing to propose.
    if (lo > hi || bits < range_.MinimumBitsPerSample || channels == 0) return Fail(ERROR_NO_MATCH_CODE, error);
    uint8_t answer[answerSize] = {};
    KSDATAFORMAT f{};
    f.FormatSize = answerSize;
    f.MajorFormat = MEDIATYPE_Audio;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    f.Specifier = FORMAT_WaveFormatEx;
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = static_cast<WORD>(channels);
    // A common range of 8000 to 44100 gives 44100, and one of 96000 to 192000 gives 96000. At
    // 48000 Hz with 2 channels of 16 bits, the block is 4 bytes and the rate 192000 bytes a
    // second.
    w.nSamplesPerSec = std::clamp<ULONG>(48000, lo, hi);
    w.wBitsPerSample = static_cast<WORD>(bits);
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
    f.SampleSize = w.nBlockAlign;
    std::memcpy(answer, &f, sizeof(f));
    std::memcpy(answer + sizeof(f), &w, 18);
    return Answer(answer, answerSize, out, outSize, returned, error);
  }

  SourceFactory factory_;
  KSDATARANGE_AUDIO range_;
};

// A device path of the current enumeration: a virtual microphone
// ("\\?\plv-virtual#mic#LINE#{category}") or an ALSA capture PCM
// ("\\?\alsa#PCM#{category}").
DeviceObject* OpenCapturePath(const std::u16string& path, DWORD access, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  capture::CaptureDeviceInfo device;
  if (!capture::FindCurrentCaptureDevice(u"@device:pnp:" + path, &device)) return nullptr;
  SourceFactory factory;
  if (device.backend == capture::CaptureBackend::kAlsa) {
    // The factory captures its own copy of the name, because it outlives the local device record.
    const std::string pcm = device.systemPath;
    factory = [pcm] { return AlsaCaptureSource(pcm); };
  } else if (device.source.kind == "mic") {
    const capture::VirtualDevice mic = device.source;
    factory = [mic] { return VirtualMicrophoneSource(mic); };
  } else {
    return nullptr;
  }
  // Opening the filter needs both read and write access, whereas KsCreatePin is content with
  // either.
  if ((access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // This first source is made just to learn the range and to find out whether the device can be
  // had; it is dropped on return, and pins make their own.
  std::unique_ptr<KsCaptureSource> probe = factory();
  if (!probe) {
    *error = ERROR_NOT_READY_CODE;
    return nullptr;
  }
  return new KsCaptureFilterObject(std::move(factory), probe->Range());
}

}  // namespace

DWORD KsCreatePin(HANDLE filter, const KSPIN_CONNECT* connect, DWORD access, HANDLE* pin) {
  if (!connect || !pin) return ERROR_INVALID_PARAMETER;
  *pin = nullptr;
  // The reference held here keeps the filter object alive while the pin is being made, even if
  // another thread closes the handle.
  plv::win32::KernelRef<KsCaptureFilterObject> object(plv::win32::ReferenceHandleAs<KsCaptureFilterObject>(filter));
  if (!object) return ERROR_INVALID_HANDLE;
  if ((access & (GENERIC_READ | GENERIC_WRITE)) == 0) return ERROR_ACCESS_DENIED;
  DWORD error = ERROR_SUCCESS;
  KsCapturePinObject* made = object->CreatePin(connect, &error);
  if (!made) return error;
  HANDLE handle = plv::win32::InsertHandle(made);
  if (!handle) return ERROR_NOT_ENOUGH_MEMORY;
  *pin = handle;
  return ERROR_SUCCESS;
}

void RegisterKsCaptureDevices() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both prefixes lead to the same opener, which picks the source by the backend of the device
    // it finds.
    plv::win32::RegisterDevicePathOpener(u"\\\\?\\plv-virtual#", OpenCapturePath);
    plv::win32::RegisterDevicePathOpener(u"\\\\?\\alsa#", OpenCapturePath);
  });
}

}  // namespace audio
