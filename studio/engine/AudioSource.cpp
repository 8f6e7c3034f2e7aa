/*
 * Turns packets of PCM sound into 16-bit stereo added onto a ring. Initialize ties the source to
 * its ring, SetProducer connects a media server, and OnFormat, OnStart and OnSamples then drive
 * the work. An accepted packet goes through Mix, which finds the rates and the room, MixFrames,
 * which resamples it in chunks, and AddChunk, which rounds, applies the channel matrix and adds to
 * the ring. position_ and history_ carry the resampler from one packet to the next.
 */
#include "studio/engine/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/win32/Sync.h"
#include "studio/engine/AudioMixKernels.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/properties/Notification.h"

namespace {

int16_t g_taps[kAudioTapPhases][4];
std::once_flag g_tapsOnce;

// Exact Lagrange weights at t = i / n, x 16384, truncated toward zero.
void BuildTaps() {
  constexpr int64_t n = kAudioTapPhases;
  // scale is 2^22, so a row adds up to about 16384. Halfway between two frames (i = 2048) the
  // weights are -1024, 9216, 9216 and -1024; at i = 0 the second is 16384 and the others 0, which
  // returns the input frame unchanged.
  constexpr int64_t scale = n * n * n / 16384;
  for (int64_t i = 0; i < n; ++i) {
    g_taps[i][0] = static_cast<int16_t>(-i * (i - n) * (i - 2 * n) / (6 * scale));
    g_taps[i][1] = static_cast<int16_t>((i + n) * (i - n) * (i - 2 * n) / (2 * scale));
    g_taps[i][2] = static_cast<int16_t>(-(i + n) * i * (i - 2 * n) / (2 * scale));
    g_taps[i][3] = static_cast<int16_t>((i + n) * i * (i - n) / (6 * scale));
  }
}

QBAtom Atom(const char* name) { return AtomFromName(name); }

// Kept in bytes, so its reach depends on the format: 16 frames of 16-bit stereo, 64 of 8-bit mono.
// OnSamples refuses shorter packets because Mix copies this many bytes from a packet's end.
constexpr uint32_t kHistoryBytes = 64;
constexpr uint32_t kChunkFrames = 1024;
constexpr int64_t kOne = int64_t{1} << 32;

int16_t Saturate16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }
int32_t Saturate32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Values from show files: NaN, infinities and negatives play as 0, and the
// gain is held at 16 so trunc(volume x 2^26) stays inside 32 bits.
double SaneGain(double v) {
  if (!std::isfinite(v) || v < 0) return 0;
  return std::min(v, 16.0);
}

int16_t MatrixQ10(float v) {
  if (std::isnan(v)) return 0;
  // The bound keeps the result within 16 bits (31.99 x 1024 gives 32757) and lets AddChunk sum two
  // products in 32 bits: 2 x 32768 x 32757 is just below 2^31. NaN is caught first since the clamp
  // would let it through.
  return static_cast<int16_t>(std::clamp(static_cast<double>(v), -31.99, 31.99) * 1024);
}

// Adds `count` to the 16-bit half at `shift` of a clip counter, held at 32767.
uint32_t AddClips(uint32_t counter, uint32_t shift, uint32_t count) {
  uint32_t half = (counter >> shift) & 0xFFFF;
  half = std::min<uint32_t>(half + count, 32767);
  return (counter & ~(0xFFFFu << shift)) | (half << shift);
}

class QBAudioSource final : public IQBAVS1_AudioSource,
                            public IQBAVS_AudioNotification,
                            public QBPropertyNotification,
                            public EngineRefCounted<QBAudioSource> {
 public:
  QBAudioSource() { InitializeCriticalSection(&lock_); }
  ~QBAudioSource() {
    DropSet(set_, this);
    if (producer_) {
      Attach(producer_, nullptr);
      producer_->Release();
    }
    if (ring_) ring_->Release();
    delete[] mix_;
    DeleteCriticalSection(&lock_);
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return AnswerInterface(iid, object, {{&IID_IUnknown, this}, {&IID_IQBAVS1_AudioSource, this}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize(IQBAudioBuffer* ring) override {
    Guard g(this);
    if (set_) return 1;
    if (!ring) return E_POINTER;
    std::call_once(g_tapsOnce, BuildTaps);
    KeepReference(ring_, ring);
    uint32_t bytes = 0;
    ring_->GetFormat(&ringFormat_, &bytes);
    ringBytes_ = bytes;
    uint32_t rate = 0;
    ring_->GetRate(&rate);
    mixFormat_ = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, rate, rate * 8, 8, 32, 0};
    HRESULT hr = CreatePropertySet(&set_);
    if (hr < 0) return hr;
    set_->AssignProp(QBATOM_FLOAT32, 0, Atom("volume"), &volume_, sizeof(volume_));
    set_->AssignProp(QBATOM_INT32, 0, Atom("audioClipping"), &clipping_, sizeof(clipping_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("audioPreference"), &preference_, sizeof(preference_));
    set_->AssignProp(QBATOM_DATA, 0, Atom("audioMatrix"), matrix_, sizeof(matrix_));
    set_->AddNotification(this, 0, 0, 0);
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }

  // The producer's calls run under the source's lock, so it is told outside
  // of it (a media server waits for a delivery in flight).
  HRESULT SetProducer(IUnknown* producer) override {
    // The swap is made under the lock; the extra reference keeps the old producer alive until it
    // has been detached outside it. Setting the same producer again skips the detaching and
    // attaches it once more.
    IUnknown* old = nullptr;
    {
      Guard g(this);
      old = producer_;
      if (old) old->AddRef();
      KeepReference(producer_, producer);
    }
    if (old) {
      if (old != producer) Attach(old, nullptr);
      old->Release();
    }
    if (producer) Attach(producer, this);
    return 0;
  }

  HRESULT SetListener(IQBAVS_AudioNotification* listener, uint32_t cookie) override {
    Guard g(this);
    listener_ = listener;
    cookie_ = cookie;
    if (listener_ && kind_ != 0) {
      listener_->OnFormat(cookie_, &mixFormat_);
      if (running_) listener_->OnStart(cookie_);
    }
    return 0;
  }

  IQBAVS_AudioNotification* GetAudioNotification() override { return this; }

  // IQBAVS_AudioNotification
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX* format) override {
    if (!format) return E_POINTER;
    Guard g(this);
    input_ = *format;
    // The numbering matters: 1 and 2 are 16-bit, 3 and 4 are 8-bit, and later tests rely on kind_
    // <= 2 and kind_ >= 3. 0 means an input that cannot be mixed, and OnSamples then refuses
    // packets.
    int kind = 0;
    if (format->wFormatTag == WAVE_FORMAT_PCM && format->nSamplesPerSec > 0) {
      if (format->wBitsPerSample == 16 && format->nChannels == 2) kind = 1;
      if (format->wBitsPerSample == 16 && format->nChannels == 1) kind = 2;
      if (format->wBitsPerSample == 8 && format->nChannels == 2) kind = 3;
      if (format->wBitsPerSample == 8 && format->nChannels == 1) kind = 4;
    }
    kind_ = kind;
    if (kind == 0) return E_FAIL;
    align_ = format->nChannels * format->wBitsPerSample / 8;
    mixStereo16_ = ChooseMixStereo16();
    writePosition_ = 0;
    position_ = 0;
    // Silence is 0x80 for unsigned 8-bit samples; filled this way, taps that reach before the
    // first packet read 0.
    std::memset(history_, kind >= 3 ? 0x80 : 0, sizeof(history_));
    if (!mix_) {
      mix_ = new (std::nothrow) int32_t[kChunkFrames * 2];
      if (!mix_) {
        kind_ = 0;
        return E_OUTOFMEMORY;
      }
    }
    if (listener_) listener_->OnFormat(cookie_, &mixFormat_);
    return 0;
  }

  HRESULT OnStart(uint32_t) override {
    Guard g(this);
    if (listener_) listener_->OnStart(cookie_);
    running_ = true;
    // Makes the next packet take a new write position from the ring instead of going on from where
    // the last run ended.
    resync_ = true;
    return 0;
  }

  HRESULT OnStop(uint32_t) override {
    Guard g(this);
    if (listener_) listener_->OnStop(cookie_);
    running_ = false;
    return 0;
  }

  HRESULT OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime* start, const QBAudioTime* end,
                    BOOL discontinuity) override {
    Guard g(this);
    if (!running_ || kind_ == 0 || !ring_ || !data || bytes < kHistoryBytes) return E_FAIL;
    if (ringFormat_.channels != 2 || ringFormat_.bitsPerSample != 16 || ringBytes_ < 4) return E_FAIL;
    Mix(static_cast<const uint8_t*>(data), bytes, start, end, discontinuity != 0);
    return 0;
  }

  // QBPropertyNotification
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override {
    static const QBAtom kMatrix = Atom("audioMatrix");
    if (set != set_ || atom != kMatrix) return 0;
    Guard g(this);
    // The matrix is copied between the set's lock calls and converted after them. Its entries are
    // left from left, left from right, right from left and right from right; 1024 stands for 1.0,
    // and an exact identity lets AddChunk skip the products.
    set_->Lock(true);
    float m[4];
    std::memcpy(m, matrix_, sizeof(m));
    set_->Lock(false);
    for (int k = 0; k < 4; ++k) q10_[k] = MatrixQ10(m[k]);
    identity_ = q10_[0] == 1024 && q10_[1] == 0 && q10_[2] == 0 && q10_[3] == 1024;
    return 0;
  }

 private:
  struct Guard {
    explicit Guard(QBAudioSource* s) : s_(s) { EnterCriticalSection(&s_->lock_); }
    ~Guard() { LeaveCriticalSection(&s_->lock_); }
    QBAudioSource* s_;
  };

  // Input sample `index` (negative: from the history) of channel `ch`, as
  // a signed value (8-bit samples centred on 0).
  int32_t Sample(const uint8_t* block, uint32_t n, int64_t index, uint32_t ch) const {
    const uint8_t* p;
    if (index >= 0) {
      p = block + static_cast<size_t>(std::min<int64_t>(index, n - 1)) * align_;
    } else {
      // The history ends right before the block: with 16 frames held, index -1 is history frame 15
      // and -16 is frame 0. Older indexes repeat frame 0.
      int64_t h = static_cast<int64_t>(kHistoryBytes / align_) + index;
      p = history_ + static_cast<size_t>(std::max<int64_t>(h, 0)) * align_;
    }
    uint32_t c = input_.nChannels == 2 ? ch : 0;
    if (kind_ <= 2) {
      int16_t v;
      std::memcpy(&v, p + c * 2, 2);
      return v;
    }
    return static_cast<int32_t>(p[c]) - 128;
  }

  void Mix(const uint8_t* block, uint32_t bytes, const QBAudioTime* start, const QBAudioTime* end, bool disc) {
    const int64_t ringFrames = ringBytes_ / 4;
    if (resync_ || disc) {
      int64_t pos = 0;
      uint32_t lead = 0;
      ring_->GetPosition(&pos);
      ring_->GetLead(&lead);
      writePosition_ = pos + lead;
      resync_ = false;
    }
    uint32_t outRate = 0;
    ring_->GetRate(&outRate);
    outRate = std::clamp<uint32_t>(outRate, 1, kAudioMaxRate);
    const int64_t n = bytes / align_;
    int64_t inRate = 0;
    // The packet's own times, in 100 ns units, give its rate: 4410 frames over 1000000 units are
    // 44100 a second. Missing, reversed or out-of-range values fall back to the format's rate.
    if (start && end && end->time > start->time) inRate = n * 10000000 / (end->time - start->time);
    if (inRate < 1 || inRate > kAudioMaxRate) inRate = std::clamp<int64_t>(input_.nSamplesPerSec, 1, kAudioMaxRate);

    // The taps of the first output reach one frame before the position;
    // never further back than the history holds.
    const int64_t historyFrames = kHistoryBytes / align_;
    position_ = std::max(position_, -(historyFrames - 1) * kOne);
    int64_t ceilP = (position_ + kOne - 1) >> 32;
    // Leaves two frames for the taps after the last output. With equal rates, 1024 frames and
    // enough room, a first packet at position 0 gives 1022 outputs and leaves position_ at -2; the
    // next gives 1024, its first taps read from the history.
    int64_t m = (n - ceilP - 2) * static_cast<int64_t>(outRate) / inRate;
    uint32_t lead = 0;
    ring_->GetLead(&lead);
    m = std::min<int64_t>(m, ringFrames - std::min<int64_t>(lead, ringFrames));
    if (m > 0) MixFrames(block, static_cast<uint32_t>(n), m, inRate, outRate, start, end);
    if (m > 0) writePosition_ += m;
    // Positions now count from the next packet's first frame. If the ring's room cut m short,
    // position_ may lie before the history, and the limit below skips the input in between. The
    // history is replaced last because mixing still reads the old one.
    position_ -= n * kOne;
    position_ = std::max(position_, -(historyFrames - 1) * kOne);
    std::memcpy(history_, block + bytes - kHistoryBytes, kHistoryBytes);
  }

  void MixFrames(const uint8_t* block, uint32_t n, int64_t m, int64_t inRate, uint32_t outRate,
                 const QBAudioTime* start, const QBAudioTime* end) {
    QBAudioRegion region;
    ring_->Lock(writePosition_ * 4, static_cast<uint32_t>(m * 4), &region);
    const int64_t step = (inRate << 32) / outRate;
    const double volume = SaneGain(volume_);
    const double startLevel = SaneGain(start ? start->level : 1.0);
    const double endLevel = SaneGain(end ? end->level : startLevel);
    const int64_t g = static_cast<int64_t>(volume * 67108864.0);
    int64_t gain = static_cast<int64_t>(static_cast<double>(g) * startLevel);
    const bool ramp = startLevel != endLevel;
    const QBAudioPreference pref = preference_;
    const int64_t startTime = start ? start->time : 0;
    const uint32_t inputRate = std::max<uint32_t>(input_.nSamplesPerSec, 1);
    const bool eight = kind_ >= 3;
    const bool stereo16 = kind_ == 1;

    int64_t done = 0;
    uint32_t part = 0, partOffset = 0;  // where the next frame goes in the region
    while (done < m) {
      const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(m - done, kChunkFrames));
      int64_t increment = 0;
      if (ramp) {
        // f is the share of the packet left after this chunk. With m = 2048, volume 1 and levels 1
        // to 0, the first chunk aims at 2^25 and steps by -32768. A chunk starts from the gain
        // really reached, so division remainders do not build up.
        double f = static_cast<double>(m - done - chunk) / static_cast<double>(m);
        double target = ((1 - f) * volume * endLevel + f * volume * startLevel) * 67108864.0;
        increment = (static_cast<int64_t>(target) - gain) / chunk;
      }
      const int64_t chunkStartIndex = position_ >> 32;
      uint32_t clipsL = 0, clipsR = 0;
      for (uint32_t j = 0; j < chunk;) {
        // The kernel stops at the first frame whose taps leave the block; that frame is mixed
        // below and the kernel is tried again. From position -2 with a step of 1, frames -2, -1
        // and 0 go the slow way and the kernel takes over at 1. Other formats use the slow way
        // throughout.
        if (stereo16) {
          AudioMixState state{position_, step, gain, increment, 0, 0};
          j += mixStereo16_(block, n, g_taps, &state, mix_ + j * 2, chunk - j);
          position_ = state.position;
          gain = state.gain;
          clipsL += state.clipsLeft;
          clipsR += state.clipsRight;
          if (j == chunk) break;
        }
        // Taps reaching the history or past the block's end.
        const int64_t i = position_ >> 32;
        const int16_t* c = g_taps[AudioTapPhase(position_)];
        for (uint32_t ch = 0; ch < 2; ++ch) {
          int64_t sum = 0;
          for (int k = 0; k < 4; ++k) sum += static_cast<int64_t>(c[k]) * Sample(block, n, i - 1 + k, ch);
          // Both forms end on the 24-bit scale. An 8-bit 100 at unity gain on phase 0 gives 256 x
          // 1638400 / 64 = 6553600, which is 100 x 65536.
          int64_t v = eight ? (gain / 262144) * sum / 64 : (gain / 65536) * (sum / 1024) / 64;
          int32_t out = Saturate32(v);
          mix_[j * 2 + ch] = out;
          if (out > (1 << 23) || out < -(1 << 23)) ++(ch == 0 ? clipsL : clipsR);
        }
        position_ += step;
        gain += increment;
        ++j;
      }
      // The listener gets the mix before mute and matrix, with level 1 because the gain is already
      // in the samples. Times count input frames from the packet's start and can fall before it
      // when the chunk begins in the history.
      if (listener_) {
        QBAudioTime t0{startTime + chunkStartIndex * 10000000 / inputRate, 1.0f};
        QBAudioTime t1{startTime + (position_ >> 32) * 10000000 / inputRate, 1.0f};
        listener_->OnSamples(cookie_, mix_, chunk * 8, &t0, &t1, FALSE);
      }
      if (pref.countClipping) {
        uint32_t counter = static_cast<uint32_t>(clipping_);
        counter = AddClips(counter, 0, std::min<uint32_t>(clipsL, 32767));
        counter = AddClips(counter, 16, std::min<uint32_t>(clipsR, 32767));
        clipping_ = static_cast<int32_t>(counter);
      }
      if (!pref.mute) AddChunk(region, chunk, &part, &partOffset);
      done += chunk;
    }
    ring_->Unlock(&region);
  }

  // Adds the mix buffer's `chunk` frames into the region, continuing at
  // (part, offset).
  void AddChunk(const QBAudioRegion& region, uint32_t chunk, uint32_t* part, uint32_t* offset) {
    for (uint32_t j = 0; j < chunk; ++j) {
      uint8_t* base = *part == 0 ? region.first : region.second;
      uint32_t length = *part == 0 ? region.firstBytes : region.secondBytes;
      // The region wraps once: when the first part has no room for a whole frame, writing goes on
      // at the second part's start, and frames beyond that are dropped.
      if (*offset + 4 > length) {
        if (*part == 1) return;
        *part = 1;
        *offset = 0;
        base = region.second;
        length = region.secondBytes;
        if (length < 4) return;
      }
      // 24-bit mix to 16 bits, rounded to nearest (a floor would add half a step of offset).
      int32_t l = Saturate16((int64_t{mix_[j * 2]} + 128) >> 8);
      int32_t r = Saturate16((int64_t{mix_[j * 2 + 1]} + 128) >> 8);
      if (!identity_) {
        int32_t l2 = Saturate16((l * q10_[0] + r * q10_[1]) >> 10);
        int32_t r2 = Saturate16((l * q10_[2] + r * q10_[3]) >> 10);
        l = l2;
        r = r2;
      }
      int16_t ring[2];
      std::memcpy(ring, base + *offset, 4);
      // Adds to what the ring already holds, so several sources can share it; the sum saturates
      // instead of wrapping.
      ring[0] = Saturate16(int32_t{ring[0]} + l);
      ring[1] = Saturate16(int32_t{ring[1]} + r);
      std::memcpy(base + *offset, ring, 4);
      *offset += 4;
    }
  }

  CRITICAL_SECTION lock_;
  IQBAudioBuffer* ring_ = nullptr;
  QBAudioFormat ringFormat_{};
  uint32_t ringBytes_ = 0;
  IUnknown* producer_ = nullptr;

  // Hands `notification` to a producer that is a media server.
  static void Attach(IUnknown* producer, IQBAVS_AudioNotification* notification) {
    IQBAVS1_MediaServer* server = nullptr;
    if (producer->QueryInterface(IID_IQBAVS1_MediaServer, reinterpret_cast<void**>(&server)) < 0 || !server) return;
    server->SetAudioNotification(notification);
    server->Release();
  }
  // Held without a reference: it has to outlive its registration or be cleared by passing null to
  // SetListener.
  IQBAVS_AudioNotification* listener_ = nullptr;
  uint32_t cookie_ = 0;
  WAVEFORMATEX input_{};
  int kind_ = 0;
  AudioMixStereo16 mixStereo16_ = &MixStereo16Scalar;
  uint32_t align_ = 4;
  WAVEFORMATEX mixFormat_{};
  int64_t writePosition_ = 0;
  // In 32.32 input frames from the first frame of the next packet; negative when the next output
  // lies in the history.
  int64_t position_ = 0;
  uint8_t history_[kHistoryBytes] = {};
  int32_t* mix_ = nullptr;
  bool running_ = false, resync_ = false;
  IQBPropertySet* set_ = nullptr;
  float volume_ = 1.0f;
  int32_t clipping_ = 0;
  QBAudioPreference preference_{0, 0, 0};
  float matrix_[4] = {1, 0, 0, 1};
  int16_t q10_[4] = {1024, 0, 0, 1024};
  bool identity_ = true;
};

}  // namespace

// Needs no source, as it builds the table itself on first use. The phase wraps: 4096 gives row 0.
const int16_t* AudioInterpolationTaps(uint32_t phase) {
  std::call_once(g_tapsOnce, BuildTaps);
  return g_taps[phase & (kAudioTapPhases - 1)];
}

IQBAVS1_AudioSource* NewAudioSource() { return new QBAudioSource(); }
