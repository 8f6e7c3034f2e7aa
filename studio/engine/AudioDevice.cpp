/*
 * Plays a two-second sound ring through kernel streaming or waveOut and hands each played stretch
 * to a listener. The base class holds the ring, the control events and the thread; the derived
 * classes open the output and run the render loop. Calls go Initialize, Open, Run, Stop: Run and
 * Stop set events, and the render thread does the device work when it wakes. Sources write ahead
 * of the play position through Lock and Unlock, while the thread delivers a finished packet,
 * clears it to silence and queues the next one.
 */
#include "studio/engine/AudioDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/audio/KsAudio.h"
#include "platform/audio/WaveOut.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Threads.h"
#include "studio/engine/EngineObject.h"

namespace {

constexpr uint32_t kNominalRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr uint32_t kBits = 16;
constexpr uint32_t kFrameBytes = 4;
// Two seconds at 192000 bytes per second. It is a whole multiple of both packet sizes, 4800 and
// 9600 bytes, so a packet that starts on such a multiple does not wrap.
constexpr uint32_t kRingBytes = 384000;

// What both devices share: the ring and its IQBAudioBuffer part, the control
// events, the render thread and the listener.
class AudioDeviceBase : public IQBAudioDevice, public IQBAudioBuffer {
 public:
  AudioDeviceBase() {
    InitializeCriticalSection(&lock_);
    InitializeCriticalSection(&listenerLock_);
  }
  virtual ~AudioDeviceBase() {
    // The derived destructors have ended the thread already, because its loop uses their members
    // and virtual methods; this call then finds no thread and does nothing.
    EndThread();
    for (HANDLE& e : events_)
      if (e) CloseHandle(e);
    if (clock_) clock_->Release();
    DeleteCriticalSection(&listenerLock_);
    DeleteCriticalSection(&lock_);
  }

  // IUnknown (both parts)
  HRESULT QueryInterface(REFIID iid, void** object) override {
    // Both bases bring their own IUnknown. COM asks for one identity per object, so IUnknown is
    // answered with the device part whichever part was asked.
    IUnknown* device = static_cast<IQBAudioDevice*>(this);
    return AnswerInterface(iid, object,
                           {{&IID_IUnknown, device},
                            {&IID_IQBAVS1_AudioSource, device},
                            {&IID_IQBAudioDevice, device},
                            {&IID_IQBAudioBuffer, static_cast<IQBAudioBuffer*>(this)}});
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount_)); }
  ULONG Release() override {
    LONG n = InterlockedDecrement(&refCount_);
    // The destructor waits for the render thread, so the last reference must not be dropped on
    // that thread, for example inside a listener call.
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  // IQBAudioDevice
  HRESULT Initialize(IQBSystemClock* clock) override {
    if (initialized_ || !clock) return E_FAIL;
    KeepReference(clock_, clock);
    // Auto-reset and unsignalled at first: one wait uses up a signal, and several signals set
    // before the thread wakes count as one.
    for (size_t i = 0; i < kEventCount; ++i) events_[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    state_ = 0;
    initialized_ = true;
    return 0;
  }
  HRESULT Open(uint32_t) override {
    // opened_ is not cleared again, so a device opens successfully once; a failed Open can be
    // tried again.
    if (!initialized_ || opened_) return E_FAIL;
    if (OpenOutput() < 0) return E_FAIL;
    // The ring, rate, position and lead the thread starts with, set before
    // it runs so that sources may write ahead at once.
    AllocateRing();
    measuredRate_ = kNominalRate;
    playPosition_ = 0;
    lead_ = LeadFrames();
    {
      // Told before the thread exists, so the listener has the format before the first samples.
      Listening l(this);
      if (listener_) listener_->OnFormat(cookie_, &format_);
    }
    // Set before the thread is created, since the thread clears it when its loop ends.
    threadRunning_ = true;
    thread_ = CreateThread(nullptr, 0, &AudioDeviceBase::ThreadMain, this, 0, nullptr);
    if (!thread_) {
      threadRunning_ = false;
      CloseOutput();
      return E_FAIL;
    }
    opened_ = true;
    return 0;
  }
  HRESULT Run(uint32_t, uint32_t) override {
    if (!opened_) return E_FAIL;
    {
      // OnStart goes out before the run event is set, so on a fresh run it comes ahead of the
      // samples.
      Listening l(this);
      if (listener_) listener_->OnStart(cookie_);
    }
    running_ = true;
    SetEvent(events_[kRun]);
    return 0;
  }
  HRESULT Stop() override {
    if (!opened_) return E_FAIL;
    // running_ is what the caller asked for; state_ follows when the thread has handled the event.
    // SetPosition needs both at rest.
    running_ = false;
    SetEvent(events_[kStop]);
    Listening l(this);
    if (listener_) listener_->OnStop(cookie_);
    return 0;
  }
  HRESULT SetOption(uint32_t) override { return 0; }
  // The listener is kept as a plain pointer without a reference, so it must be replaced or set to
  // null before it goes away. Callbacks run under the same lock: once this returns, no other
  // thread is still inside the old listener. One that joins late gets the OnFormat and OnStart it
  // missed.
  HRESULT SetListener(IQBAVS_AudioNotification* listener, uint32_t cookie) override {
    Listening l(this);
    listener_ = listener;
    cookie_ = cookie;
    if (listener_ && opened_) {
      listener_->OnFormat(cookie_, &format_);
      if (running_) listener_->OnStart(cookie_);
    }
    return 0;
  }

  // IQBAudioBuffer
  HRESULT Reset() override { return 0; }
  // The ring and its format are fixed, so Allocate and SetRate refuse.
  HRESULT Allocate(const QBAudioFormat*, uint32_t) override { return E_FAIL; }
  HRESULT GetFormat(QBAudioFormat* format, uint32_t* bytes) override {
    if (format) *format = QBAudioFormat{0, kNominalRate, kChannels, kBits};
    if (bytes) *bytes = kRingBytes;
    return 0;
  }
  HRESULT SetRate(uint32_t) override { return E_FAIL; }
  HRESULT GetRate(uint32_t* rate) override {
    if (!rate) return E_POINTER;
    *rate = measuredRate_;
    return 0;
  }
  HRESULT SetPosition(int64_t frame) override {
    // The render loop advances the position while it plays, so it can be set just when the device
    // is stopped and the thread has seen the stop.
    if (running_ || state_ != 0) return E_FAIL;
    playPosition_ = frame;
    return 0;
  }
  HRESULT GetPosition(int64_t* frame) override {
    if (!frame) return E_POINTER;
    *frame = playPosition_;
    return 0;
  }
  HRESULT SetLead(uint32_t leadTime) override {
    // Uses the nominal rate even after another rate has been measured: 1000000 units (100 ms) give
    // 4800 frames.
    lead_ = LeadTimeToFrames(leadTime, kNominalRate);
    return 0;
  }
  HRESULT GetLead(uint32_t* frames) override {
    if (!frames) return E_POINTER;
    *frames = lead_;
    return 0;
  }
  HRESULT Lock(int64_t bytePosition, uint32_t bytes, QBAudioRegion* region) override {
    if (!region) return E_POINTER;
    // Held until Unlock, which must come from the same thread. Before Open the ring is empty and
    // so is the region, but Unlock is still due.
    EnterCriticalSection(&lock_);
    SplitRingRegion(ring_.data(), static_cast<uint32_t>(ring_.size()), bytePosition, bytes, region);
    return 0;
  }
  HRESULT Unlock(QBAudioRegion*) override {
    LeaveCriticalSection(&lock_);
    return 0;
  }

 protected:
  // The first four values are also the places in the loops' wait arrays. When several events are
  // set the wait reports the lowest, so quit and stop go ahead of finished packets.
  enum { kQuit, kStop, kRun, kSpare, kWaveOut, kEventCount };

  struct Listening {
    explicit Listening(AudioDeviceBase* d) : d_(d) { EnterCriticalSection(&d_->listenerLock_); }
    ~Listening() { LeaveCriticalSection(&d_->listenerLock_); }
    AudioDeviceBase* d_;
  };

  // Signals quit and waits for the render thread without a time-out.
  void EndThread() {
    if (!thread_) return;
    SetEvent(events_[kQuit]);
    JoinThread(thread_);
    CloseHandle(thread_);
    thread_ = nullptr;
  }

  virtual HRESULT OpenOutput() = 0;
  virtual uint32_t LeadFrames() const = 0;
  virtual void CloseOutput() = 0;
  virtual void RenderLoop() = 0;

  void AllocateRing() {
    EnterCriticalSection(&lock_);
    // A second try at Open finds the ring in place and keeps it.
    if (ring_.empty()) ring_.assign(kRingBytes, 0);
    LeaveCriticalSection(&lock_);
  }

  // Hands a played stretch of the ring to the listener; the output time
  // moves on by its duration at the measured rate.
  void Deliver(const uint8_t* data, uint32_t bytes) {
    // 4800 bytes are 1200 frames: 250000 units at 48000, 249750 at a measured 48048. The lower
    // bound of 1 keeps the division from meeting zero.
    int64_t duration = static_cast<int64_t>(bytes / kFrameBytes) * 10000000 / std::max<uint32_t>(measuredRate_, 1);
    QBAudioTime t0{outputTime_, 1.0f};
    QBAudioTime t1{outputTime_ + duration, 1.0f};
    // The end of one stretch is the start of the next, so the times have no gaps even when the
    // measured rate changes.
    outputTime_ = t1.time;
    Listening l(this);
    if (listener_) listener_->OnSamples(cookie_, data, bytes, &t0, &t1, FALSE);
  }

  uint8_t* RingAt(int64_t bytePosition) {
    return ring_.data() + RingOffset(bytePosition, static_cast<uint32_t>(ring_.size()));
  }

  int64_t Now() { return clock_->GetTime(); }

  WAVEFORMATEX format_{WAVE_FORMAT_PCM, kChannels, kNominalRate, kNominalRate * kFrameBytes, kFrameBytes, kBits, 0};
  HANDLE events_[kEventCount] = {};
  std::vector<uint8_t> ring_;
  std::atomic<int64_t> playPosition_{0};
  std::atomic<uint32_t> lead_{0};
  std::atomic<uint32_t> measuredRate_{kNominalRate};
  // 0 when stopped, 3 when running; after Initialize the render thread alone changes it.
  std::atomic<int> state_{0};
  int64_t outputTime_ = 0;

 private:
  static DWORD ThreadMain(void* self) {
    SetCurrentThreadName("audio render");
    auto* d = static_cast<AudioDeviceBase*>(self);
    d->RenderLoop();
    d->threadRunning_ = false;
    return 0;
  }

  volatile LONG refCount_ = 1;
  CRITICAL_SECTION lock_;
  CRITICAL_SECTION listenerLock_;
  IQBSystemClock* clock_ = nullptr;
  IQBAVS_AudioNotification* listener_ = nullptr;
  uint32_t cookie_ = 0;
  HANDLE thread_ = nullptr;
  bool initialized_ = false, opened_ = false;
  std::atomic<bool> threadRunning_{false}, running_{false};
};

// Kernel streaming: four packets of 25 ms in flight, the rate measured over
// a window of at least 4 s.
class QBAudioDevice final : public AudioDeviceBase {
 public:
  ~QBAudioDevice() override {
    // Ended here and not left to the base, because the loop uses the pin, headers and events of
    // this class.
    EndThread();
    CloseOutput();
  }

 private:
  static constexpr int kPackets = 4;

  // Five packets of 25 ms.
  uint32_t LeadFrames() const override { return kNominalRate * kFrameBytes / 40 * 5 / kFrameBytes; }

  HRESULT OpenOutput() override {
    auto* enumerator = new (std::nothrow) CKsEnumFilters();
    if (!enumerator) return E_FAIL;
    const GUID categories[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
    if (enumerator->EnumFilters(eAudRen, categories, 2, true, false, true) < 0 ||
        enumerator->m_listFilters.empty()) {
      delete enumerator;
      return E_FAIL;
    }
    CKsAudRenFilter* chosen = nullptr;
    // Keeps the first filter that has a render pin and deletes the others. Each entry leaves the
    // list, so the chosen filter outlives the enumerator and belongs to this device from then on.
    for (auto it = enumerator->m_listFilters.begin(); it != enumerator->m_listFilters.end();) {
      auto* f = static_cast<CKsAudRenFilter*>(*it);
      if (!chosen && f->RenderPinCount() > 0) {
        chosen = f;
      } else {
        delete f;
      }
      it = enumerator->m_listFilters.erase(it);
    }
    delete enumerator;
    if (!chosen) return E_FAIL;
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format = {WAVE_FORMAT_EXTENSIBLE, kChannels, kNominalRate, kNominalRate * 4, 4, 16, 22};
    ext.Samples.wValidBitsPerSample = 16;
    ext.dwChannelMask = 3;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    CKsPin* pin = chosen->CreateRenderPin(&ext.Format, false);
    if (!pin) {
      // A device that refuses the extensible form is asked again with the plain PCM tag.
      ext.Format.wFormatTag = WAVE_FORMAT_PCM;
      ext.SubFormat = GUID{};
      pin = chosen->CreateRenderPin(&ext.Format, false);
    }
    if (!pin) {
      delete chosen;
      return E_FAIL;
    }
    filter_ = chosen;
    pin_ = pin;
    return 0;
  }

  // Pointers are cleared after use, so the call at the loop's end and the one in the destructor do
  // not clash. The pin goes before the filter that made it.
  void CloseOutput() override {
    if (pin_) {
      pin_->ClosePin();
      delete pin_;
      pin_ = nullptr;
    }
    delete filter_;
    filter_ = nullptr;
  }

  // Queues packet k at the next ring position. A write that fails is
  // completed after its duration on the clock seam, as played in silence;
  // failed packets in a row end one duration after another.
  void Queue(int k) {
    headers_[k].Data = RingAt(bytePosition_);
    // Grows without wrapping; RingAt folds it into the ring.
    bytePosition_ += packetBytes_;
    failedAt_[k] = -1;
    if (pin_->WriteData(&headers_[k], &overlapped_[k]) >= 0) return;
    // Four writes that fail at time T end at T + 250000, 500000, 750000 and 1000000 units, so the
    // loop keeps its normal pace without a working device.
    failedEnd_ = std::max(Now(), failedEnd_) + packetTicks_;
    failedAt_[k] = failedEnd_;
  }

  void RenderLoop() override {
    const uint32_t bytesPerSecond = kNominalRate * kFrameBytes;
    // 192000 / 40 gives 4800 bytes, which are 1200 frames and 250000 units (25 ms).
    packetBytes_ = bytesPerSecond / 40;
    const uint32_t packetFrames = packetBytes_ / kFrameBytes;
    packetTicks_ = static_cast<int64_t>(packetFrames) * 10000000 / kNominalRate;
    for (int k = 0; k < kPackets; ++k) {
      headers_[k] = KSSTREAM_HEADER{48, 0, {0, 1, 1}, 0, packetBytes_, packetBytes_, nullptr, 0};
      overlapped_[k] = OVERLAPPED{};
      overlapped_[k].hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      failedAt_[k] = -1;
    }
    int index = 0;
    int64_t intervals[32] = {};
    int64_t intervalSum = 0, previous = 0, completions = 0, windowFrames = 0, windowTime = 0;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);

    for (;;) {
      // Packets finish in the order queued, so just the oldest one's event is waited for.
      HANDLE waits[5] = {events_[kQuit], events_[kStop], events_[kRun], events_[kSpare], overlapped_[index].hEvent};
      DWORD timeout = INFINITE;
      if (failedAt_[index] >= 0) {
        int64_t left = failedAt_[index] - Now();
        // Rounded up, so that the wait does not end a fraction early and spin.
        timeout = left <= 0 ? 0 : static_cast<DWORD>((left + kClockTicksPerMs - 1) / kClockTicksPerMs);
      }
      DWORD r = WaitForMultipleObjects(5, waits, FALSE, timeout);
      if (r == WAIT_TIMEOUT && failedAt_[index] >= 0) {
        // A failed packet whose time has come gets its event set here and then takes the same path
        // as a played one. If the time is not reached yet, the loop waits again.
        if (Now() >= failedAt_[index]) SetEvent(overlapped_[index].hEvent);
        continue;
      }
      if (r == WAIT_OBJECT_0 + kQuit || r == WAIT_FAILED || r == WAIT_TIMEOUT) break;
      if (r == WAIT_OBJECT_0 + kStop) {
        state_ = 0;
        pin_->SetState(KSSTATE_STOP);
        // Cleared so that a stopped device waits without a time-out; completions that still arrive
        // are dropped by the state_ test below.
        for (int k = 0; k < kPackets; ++k) failedAt_[k] = -1;
        failedEnd_ = 0;
        continue;
      }
      if (r == WAIT_OBJECT_0 + kRun) {
        state_ = 3;
        pin_->SetState(KSSTATE_RUN);
        int64_t pos = playPosition_;
        // Rounds down to a multiple of 4800 frames, for negative positions too: 5000 becomes 4800
        // and -1 becomes -4800. That is 19200 bytes, four packets, so no packet runs over the
        // ring's end.
        pos -= ((pos % packetBytes_) + packetBytes_) % packetBytes_;
        playPosition_ = pos;
        bytePosition_ = pos * kFrameBytes;
        index = 0;
        // Packets ended by a stop may have left their events set; they would pass for completions
        // of the packets queued next.
        for (int k = 0; k < kPackets; ++k) ResetEvent(overlapped_[k].hEvent);
        failedEnd_ = 0;
        for (int k = 0; k < kPackets; ++k) Queue(k);
        outputTime_ = Now();
        continue;
      }
      if (r != WAIT_OBJECT_0 + 4 || state_ == 0) continue;

      KSSTREAM_HEADER& h = headers_[index];
      const uint32_t frames = h.DataUsed / kFrameBytes;
      playPosition_ += frames;
      int64_t now = Now();
      int64_t interval = completions == 0 ? 0 : now - previous;
      previous = now;
      // Keeps the sum of the last 32 intervals by swapping the oldest for the new one. The first
      // interval is 0 and has left the set by the time the average is used.
      intervalSum += interval - intervals[completions % 32];
      intervals[completions % 32] = interval;
      if (completions > 32) {
        int64_t average = intervalSum / 32;
        int64_t expected = static_cast<int64_t>(frames) * 10000000 / kNominalRate;
        int64_t small = std::min(average, expected), large = std::max(average, expected);
        // Counts averages within about 0.2 percent of the nominal duration: of 250000 units,
        // 249600 gives 998 and passes, 249400 gives 997 and does not. A long gap between two runs
        // thus spoils the measure until it has left the 32 intervals.
        if (large > 0 && 1000 * small / large >= 998) {
          windowFrames += frames;
          windowTime += average;
          if (windowFrames >= kNominalRate * 4 && windowTime > 0) {
            // With an average of 249750, 160 packets make 192000 frames in 39960000 units, a rate
            // of 48048. One packet is then taken off the window, so the next good one gives a
            // fresh value over about 4 s.
            int64_t rate = windowFrames * 10000000 / windowTime;
            measuredRate_ = static_cast<uint32_t>(std::clamp<int64_t>(rate, 1, kAudioMaxRate));
            windowFrames -= frames;
            windowTime -= static_cast<int64_t>(frames) * 10000000 / measuredRate_;
          }
        }
      }
      ++completions;
      // Read before Queue, which points the header at a new stretch. The listener gets the sound
      // first, then the stretch is cleared, because sources add into the ring and must find
      // silence there.
      uint8_t* data = static_cast<uint8_t*>(h.Data);
      Deliver(data, h.DataUsed);
      std::memset(data, 0, h.DataUsed);
      Queue(index);
      index = (index + 1) % kPackets;
    }

    pin_->SetState(KSSTATE_PAUSE);
    pin_->SetState(KSSTATE_STOP);
    CloseOutput();
    // Closed after the pin, whose pending writes still refer to these events.
    for (int k = 0; k < kPackets; ++k) CloseHandle(overlapped_[k].hEvent);
  }

  CKsAudRenFilter* filter_ = nullptr;
  CKsPin* pin_ = nullptr;
  KSSTREAM_HEADER headers_[kPackets] = {};
  OVERLAPPED overlapped_[kPackets] = {};
  int64_t failedAt_[kPackets] = {};
  int64_t failedEnd_ = 0;  // when the last failed packet ends
  uint32_t packetBytes_ = 4800;
  int64_t packetTicks_ = 250000;
  int64_t bytePosition_ = 0;
};

// waveOut: four headers of 50 ms; the rate is never measured.
class QBAudioDeviceWaveOut final : public AudioDeviceBase {
 public:
  ~QBAudioDeviceWaveOut() override {
    EndThread();
    CloseOutput();
  }

 private:
  static constexpr int kHeaders = 4;
  static constexpr uint32_t kHeaderBytes = 9600;

  // 9600 frames, 200 ms: as much as the four headers hold.
  uint32_t LeadFrames() const override { return 38400 / kFrameBytes; }

  HRESULT OpenOutput() override {
    WAVEFORMATEX f{WAVE_FORMAT_PCM, kChannels, kNominalRate, kNominalRate * 4, 4, kBits, 18};
    // One event serves all the headers, so the loop has to read their flags to learn which are
    // done.
    MMRESULT r = waveOutOpen(&wave_, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(events_[kWaveOut]), 0,
                             CALLBACK_EVENT | WAVE_ALLOWSYNC);
    if (r != MMSYSERR_NOERROR) {
      wave_ = nullptr;
      return E_FAIL;
    }
    return 0;
  }

  void CloseOutput() override {
    if (!wave_) return;
    // waveOutClose fails while buffers are still queued; the reset gives them back first.
    waveOutReset(wave_);
    waveOutClose(wave_);
    wave_ = nullptr;
  }

  void Queue(int k) {
    WAVEHDR& h = headers_[k];
    h.lpData = reinterpret_cast<char*>(RingAt(bytePosition_));
    h.dwBufferLength = kHeaderBytes;
    h.dwFlags = 0;
    bytePosition_ += kHeaderBytes;
    if (waveOutPrepareHeader(wave_, &h, sizeof(h)) != MMSYSERR_NOERROR) return;
    waveOutWrite(wave_, &h, sizeof(h));
  }

  void RenderLoop() override {
    int index = 0;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    for (;;) {
      HANDLE waits[5] = {events_[kQuit], events_[kStop], events_[kRun], events_[kSpare], events_[kWaveOut]};
      DWORD r = WaitForMultipleObjects(5, waits, FALSE, INFINITE);
      if (r == WAIT_OBJECT_0 + kQuit || r == WAIT_FAILED || r == WAIT_TIMEOUT) break;
      if (r == WAIT_OBJECT_0 + kStop) {
        // Set before the reset, which marks the queued headers as done: the walk below then
        // unprepares them and, as state_ is 0, does not queue them again.
        state_ = 0;
        waveOutReset(wave_);
        continue;
      }
      if (r == WAIT_OBJECT_0 + kRun) {
        const int64_t packetFrames = kHeaderBytes;
        int64_t pos = playPosition_;
        // Rounds down to 9600 frames, that is 38400 bytes or four headers, so a header does not
        // wrap: 10000 becomes 9600.
        pos -= ((pos % packetFrames) + packetFrames) % packetFrames;
        playPosition_ = pos;
        bytePosition_ = pos * kFrameBytes;
        index = 0;
        for (int k = 0; k < kHeaders; ++k) Queue(k);
        outputTime_ = Now();
        state_ = 3;
        continue;
      }
      // Several headers may finish behind one signal, so up to four are taken per wake, oldest
      // first, stopping at the first that is not done.
      for (int n = 0; n < kHeaders; ++n) {
        WAVEHDR& h = headers_[index];
        // The flag is set outside this thread; the acquire load keeps the work on the buffer from
        // moving ahead of it.
        if (!(__atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE) & WHDR_DONE)) break;
        playPosition_ += kHeaderBytes / kFrameBytes;
        auto* data = reinterpret_cast<uint8_t*>(h.lpData);
        Deliver(data, kHeaderBytes);
        waveOutUnprepareHeader(wave_, &h, sizeof(h));
        h.dwFlags = 0;
        std::memset(data, 0, kHeaderBytes);
        if (state_ != 0) Queue(index);
        index = (index + 1) % kHeaders;
      }
    }
    CloseOutput();
  }

  HWAVEOUT wave_ = nullptr;
  WAVEHDR headers_[kHeaders] = {};
  int64_t bytePosition_ = 0;
};

}  // namespace

// The new device starts with a count of 1, which belongs to the caller.
IQBAudioDevice* NewAudioDevice() { return new QBAudioDevice(); }
IQBAudioDevice* NewAudioDeviceWaveOut() { return new QBAudioDeviceWaveOut(); }
