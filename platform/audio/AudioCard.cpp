/*
 * Chooses the process's one audio output card and opens streams on it. A text spec becomes a
 * simulated card or an ALSA one; if none was selected, the first request for the card tries ALSA's
 * default PCM. Both kinds check the format, then hand packets to a paced stream, which for ALSA
 * passes the bytes on to the device through a callback. The card is guarded by a mutex, while the
 * pacing clock and the failing-writes switch are atomics read without it.
 */
#include "platform/audio/AudioCard.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <charconv>
#include <mutex>

#include "platform/audio/PacedStream.h"
#include "platform/audio/VirtualPacing.h"

namespace plv::audio {
namespace {

// Not owned: whoever sets the clock keeps it alive while it is in use. The release store and
// acquire load let a reader of the pointer also see the clock's finished construction.
std::atomic<VirtualClock*> g_virtualPacing{nullptr};
std::atomic<bool> g_failingWrites{false};

// A paced stream that refuses packets while failing writes are forced.
class SimulatedStream final : public AudioStream {
 public:
  SimulatedStream(uint32_t rate, uint32_t blockAlign, int64_t ppm) : paced_(rate, blockAlign, ppm, nullptr) {}
  bool Write(AudioPacket packet) override {
    // Read on every write, so the switch also reaches streams that are already open.
    if (g_failingWrites.load(std::memory_order_acquire)) return false;
    return paced_.Write(std::move(packet));
  }
  void SetRunning(bool running) override { paced_.SetRunning(running); }
  void Flush(bool report) override { paced_.Flush(report); }

 private:
  PacedStream paced_;
};

// Accepts a number only if it fills the whole text: "12" passes, "12x" stops early and fails, as
// do an empty text, a leading plus and a value too large for 64 bits.
bool ParseInt64(const std::string& text, int64_t* v) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *v);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

class SimulatedCard final : public AudioCard {
 public:
  SimulatedCard(std::string name, int64_t ppm, bool ext, bool pcm)
      : name_(std::move(name)), ppm_(ppm), ext_(ext), pcm_(pcm) {}
  std::string Name() const override { return name_; }
  bool AcceptsExtensible() const override { return ext_; }
  bool AcceptsPcm() const override { return pcm_; }
  std::unique_ptr<AudioStream> Open(const WAVEFORMATEX& format) override {
    bool extensible = false;
    // The format's own tag picks which of the two flags must be set, so a card limited to plain
    // PCM refuses the extensible form of the same sound.
    if (!IsPlayablePcm(format, &extensible) || !(extensible ? ext_ : pcm_)) return nullptr;
    return std::make_unique<SimulatedStream>(format.nSamplesPerSec, format.nBlockAlign, ppm_);
  }

 private:
  std::string name_;
  int64_t ppm_;
  bool ext_, pcm_;
};

// An ALSA PCM. Null and file PCMs take any amount at once, so every ALSA
// stream is paced by the clock seam; the PCM receives each packet as played.
class AlsaCard final : public AudioCard {
 public:
  explicit AlsaCard(std::string pcm) : pcm_(std::move(pcm)) {}
  std::string Name() const override { return "alsa:" + pcm_; }
  bool AcceptsExtensible() const override { return true; }
  bool AcceptsPcm() const override { return true; }
  std::unique_ptr<AudioStream> Open(const WAVEFORMATEX& format) override {
    bool extensible = false;
    if (!IsPlayablePcm(format, &extensible)) return nullptr;
    snd_pcm_t* pcm = OpenPcm(pcm_, format.nChannels, format.nSamplesPerSec);
    if (!pcm) return nullptr;
    return std::make_unique<AlsaStream>(pcm, format);
  }

  static snd_pcm_t* OpenPcm(const std::string& name, unsigned channels, unsigned rate) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
    // The last two arguments allow ALSA to resample and ask for half a second of latency.
    if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, 500000) <
        0) {
      snd_pcm_close(pcm);
      return nullptr;
    }
    return pcm;
  }

 private:
  // Owns the PCM; the paced stream (destroyed first) writes into it.
  class AlsaStream final : public AudioStream {
   public:
    // The callback holds this object's address and uses the PCM and block size, so both are set
    // before the paced stream is made.
    AlsaStream(snd_pcm_t* pcm, const WAVEFORMATEX& format)
        : pcm_(pcm),
          blockAlign_(format.nBlockAlign),
          paced_(std::make_unique<PacedStream>(format.nSamplesPerSec, format.nBlockAlign, 0,
                                               [this](const void* d, uint32_t n) { Play(d, n); })) {}
    ~AlsaStream() override {
      // The paced stream goes first because its callback writes to the PCM. Only then can the PCM
      // play out what is queued and be closed.
      paced_.reset();
      snd_pcm_drain(pcm_);
      snd_pcm_close(pcm_);
    }
    bool Write(AudioPacket packet) override { return paced_->Write(std::move(packet)); }
    void SetRunning(bool running) override { paced_->SetRunning(running); }
    void Flush(bool report) override { paced_->Flush(report); }

   private:
    void Play(const void* data, uint32_t bytes) {
      const auto* p = static_cast<const uint8_t*>(data);
      // ALSA counts frames, not bytes: 1000 bytes of 4-byte stereo frames make 250. A trailing
      // part of a frame is dropped.
      snd_pcm_uframes_t left = bytes / blockAlign_;
      while (left > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(pcm_, p, left);
        // A successful recovery returns 0, so nothing advances and the same frames are tried
        // again. If it fails, the rest of the packet is given up.
        if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
        if (n < 0) return;
        left -= static_cast<snd_pcm_uframes_t>(n);
        p += static_cast<size_t>(n) * blockAlign_;
      }
    }
    snd_pcm_t* pcm_;
    uint32_t blockAlign_;
    std::unique_ptr<PacedStream> paced_;
  };

  std::string pcm_;
};

// Null means either "none" or a bad spec; only the error text tells them apart.
std::unique_ptr<AudioCard> ParseCard(const std::string& spec, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::unique_ptr<AudioCard>();
  };
  if (spec == "none") return nullptr;
  if (spec.rfind("alsa:", 0) == 0) {
    if (spec.size() == 5) return fail("alsa: needs a PCM name");
    return std::make_unique<AlsaCard>(spec.substr(5));
  }
  if (spec != "sim" && spec.rfind("sim:", 0) != 0) return fail("unknown card " + spec);
  int64_t ppm = 0;
  bool ext = true, pcm = true;
  // Stands on the colon before the next item. In "sim:drift=50:formats=pcm" it goes from 3 to 12,
  // then to the end. A bare "sim" skips the loop, while "sim:" yields an empty item and is
  // refused.
  size_t at = 3;
  while (at < spec.size()) {
    size_t next = spec.find(':', at + 1);
    std::string item = spec.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
    if (item.rfind("drift=", 0) == 0) {
      if (!ParseInt64(item.substr(6), &ppm) || ppm <= -1000000 || ppm > 1000000) return fail("bad drift " + item);
    } else if (item == "formats=ext") {
      ext = pcm = true;
    } else if (item == "formats=pcm") {
      ext = false;
      pcm = true;
    } else if (item == "formats=none") {
      ext = pcm = false;
    } else {
      return fail("bad card option " + item);
    }
    at = next == std::string::npos ? spec.size() : next;
  }
  return std::make_unique<SimulatedCard>(spec, ppm, ext, pcm);
}

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::mutex g_cardMutex;
std::unique_ptr<AudioCard> g_card;
bool g_cardChosen = false;

}  // namespace

VirtualClock* VirtualPacingClock() { return g_virtualPacing.load(std::memory_order_acquire); }

void SetVirtualPacing(VirtualClock* clock) { g_virtualPacing.store(clock, std::memory_order_release); }

void SetFailingWritesForTesting(bool failing) { g_failingWrites.store(failing, std::memory_order_release); }

// Parsing comes before the lock and the assignment, so a bad spec leaves the current card in
// place. "none" counts as a choice and prevents the default from being tried later.
bool SelectAudioCard(const std::string& spec, std::string* error) {
  std::string why;
  std::unique_ptr<AudioCard> card = ParseCard(spec, &why);
  if (!why.empty()) {
    if (error) *error = why;
    return false;
  }
  std::lock_guard<std::mutex> lock(g_cardMutex);
  g_card = std::move(card);
  g_cardChosen = true;
  return true;
}

// The card stays owned here, and the pointer is good only until another card is selected.
AudioCard* GetAudioCard() {
  std::lock_guard<std::mutex> lock(g_cardMutex);
  if (!g_cardChosen) {
    // Set before the attempt, so a machine with no usable default is tried once and gets null from
    // then on.
    g_cardChosen = true;
    snd_lib_error_set_handler(&QuietAlsa);
    if (snd_pcm_t* pcm = AlsaCard::OpenPcm("default", 2, 48000)) {
      snd_pcm_close(pcm);
      g_card = std::make_unique<AlsaCard>("default");
    }
  }
  return g_card.get();
}

// Takes 16-bit mono or stereo whose block size matches, such as 4 bytes for stereo. The extensible
// flag is written even when the format is refused.
bool IsPlayablePcm(const WAVEFORMATEX& format, bool* extensible) {
  *extensible = format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
  if (format.wFormatTag != WAVE_FORMAT_PCM && !*extensible) return false;
  if (format.wBitsPerSample != 16 || format.nChannels < 1 || format.nChannels > 2) return false;
  if (format.nBlockAlign != format.nChannels * 2 || format.nSamplesPerSec < 1 || format.nSamplesPerSec > 196000)
    return false;
  return true;
}

}  // namespace plv::audio
