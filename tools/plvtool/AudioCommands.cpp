// plvtool audio devices|play: the render outputs and the engine's sound
// road (producers -> audio sources -> render device) from the shell.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/audio/KsAudio.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "studio/engine/AudioDevice.h"
#include "studio/engine/AudioSource.h"
#include "studio/properties/Atom.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// The whole text must be one number: "1.5x" is refused, as are an empty text and leading spaces.
// *v may already be overwritten when this returns false, so callers must go by the result.
bool ParseDouble(const std::string& text, double* v) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *v);
  return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Reads exactly count numbers separated by ':', as in "1:0:0:1" for four.
bool ParseDoubles(const std::string& text, size_t count, double* out) {
  size_t at = 0;
  for (size_t k = 0; k < count; ++k) {
    size_t next = text.find(':', at);
    // A separator must follow each field but the last: too few fields and too many both fail here.
    // That also means next + 1 wraps only after the last field, when the loop ends.
    if ((next == std::string::npos) != (k + 1 == count)) return false;
    if (!ParseDouble(text.substr(at, next == std::string::npos ? std::string::npos : next - at), &out[k]))
      return false;
    at = next + 1;
  }
  return true;
}

// The top byte is widened to unsigned before the shift, since shifting it as an int could reach
// the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A WAV file's format and sample bytes. Every chunk length is checked
// against the file; the data chunk is cut to whole frames.
bool ReadWav(const std::string& path, WAVEFORMATEX* format, std::vector<uint8_t>* samples, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the stream's buffer directly and leave its state alone, so what shows up
  // here is a file that did not open.
  if (!in.good() && !in.eof()) return *error = "cannot read " + path, false;
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
    return *error = path + " is not a WAV file", false;
  bool haveFormat = false, haveData = false;
  size_t at = 12;
  // Walks the chunks, each an 8-byte header (tag, length) and a body. Unknown chunks are skipped,
  // format and data may come in either order, and a repeated chunk replaces the earlier one.
  while (at + 8 <= file.size()) {
    uint32_t length = Le32(file.data() + at + 4);
    const uint8_t* body = file.data() + at + 8;
    size_t room = file.size() - at - 8;
    if (std::memcmp(file.data() + at, "fmt ", 4) == 0) {
      // The fields read below take up 16 bytes, so a shorter chunk, or one running past the file,
      // must not be read.
      if (length < 16 || length > room) return *error = path + ": bad format chunk", false;
      format->wFormatTag = Le16(body);
      format->nChannels = Le16(body + 2);
      format->nSamplesPerSec = Le32(body + 4);
      format->nAvgBytesPerSec = Le32(body + 8);
      format->nBlockAlign = Le16(body + 12);
      format->wBitsPerSample = Le16(body + 14);
      format->cbSize = 0;
      // Extensible PCM plays as plain PCM.
      if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && length >= 40 && body[24] == 1 && body[25] == 0)
        format->wFormatTag = WAVE_FORMAT_PCM;
      haveFormat = true;
    } else if (std::memcmp(file.data() + at, "data", 4) == 0) {
      // A data length larger than the file is not an error: the bytes present are used, so a file
      // cut short still plays.
      size_t n = std::min<size_t>(length, room);
      samples->assign(body, body + n);
      haveData = true;
    }
    // Nothing can follow a chunk that runs past the end.
    if (length > room) break;
    // Chunk bodies are padded to an even size: a length of 5 moves on by 8 + 5 + 1 = 14 bytes.
    at += 8 + static_cast<size_t>(length) + (length & 1);
  }
  if (!haveFormat || !haveData) return *error = path + ": no format or data chunk", false;
  // The line below and Producer::Frames divide by this value.
  if (format->nBlockAlign == 0) return *error = path + ": bad block alignment", false;
  samples->resize(samples->size() / format->nBlockAlign * format->nBlockAlign);
  return true;
}

// Writes 16-bit PCM with a 44-byte header. For 48000 Hz stereo the byte rate is 192000 and the
// frame size 4. AudioPlay allows 3600 seconds at most, about 691 MB, so the sizes fit their 32-bit
// fields.
bool WriteWav(const std::string& path, const std::vector<uint8_t>& data, uint32_t rate, uint16_t channels) {
  auto put32 = [](uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
  };
  // The initializer sets the tags, the format chunk's length of 16 and format tag 1 (PCM); the
  // zeros are filled in below. Channels and frame size get their low byte only, which is enough
  // for the two channels AudioPlay passes.
  uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
  h[22] = static_cast<uint8_t>(channels);
  put32(h + 24, rate);
  put32(h + 28, rate * channels * 2);
  h[32] = static_cast<uint8_t>(channels * 2);
  h[34] = 16;
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<uint32_t>(data.size()));
  put32(h + 4, static_cast<uint32_t>(36 + data.size()));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h), sizeof(h));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return out.good();
}

// One SOURCE argument: a file fed to an audio source in 100-ms blocks.
struct Producer {
  std::string path;
  WAVEFORMATEX format{};
  std::vector<uint8_t> samples;
  // stamp is the rate, in frames a second, by which FeedBlock computes the time stamps; 0 means
  // not given, and AudioPlay replaces it before feeding. levels are the values at the start and
  // the end of the file, with a straight line between them.
  double stamp = 0, volume = 1, matrix[4] = {1, 0, 0, 1}, levels[2] = {1, 1};
  // Volume and matrix are sent to the source only when they were given.
  bool hasVolume = false, hasMatrix = false;
  // Null until AudioPlay creates the source; AudioPlay also releases it.
  IQBAVS1_AudioSource* source = nullptr;
  int64_t fed = 0;          // input frames handed over
  double ahead = 0;         // output frames written, estimated
  bool stopped = false;

  // Needs a nonzero nBlockAlign, which ReadWav ensures.
  int64_t Frames() const { return static_cast<int64_t>(samples.size() / format.nBlockAlign); }

  // Hands the next block to the source; OnStop after the last one.
  void FeedBlock() {
    if (stopped) return;
    IQBAVS_AudioNotification* n = source->GetAudioNotification();
    int64_t total = Frames();
    // At least one frame, or a rate below 10 would give an empty block and look like the end of
    // the file.
    int64_t block = std::max<int64_t>(format.nSamplesPerSec / 10, 1);
    int64_t count = std::min(block, total - fed);
    // The stop takes a call of its own after the last block. An empty file comes here on its first
    // call, before level can divide by a total of 0.
    if (count <= 0) {
      n->OnStop(0);
      stopped = true;
      return;
    }
    // With levels 0:1 and 48000 frames in total, frame 24000 gets 0.5.
    auto level = [&](int64_t f) {
      return static_cast<float>(levels[0] + (levels[1] - levels[0]) * static_cast<double>(f) / total);
    };
    // Time in 100-ns units, counted at the stamp rate. Frame 4410 is at 1000000 with a stamp of
    // 44100 but at 918750 with 48000, which lets a source be played as if its clock ran at another
    // speed.
    auto time = [&](int64_t f) { return static_cast<int64_t>(std::floor(f * 1e7 / stamp)); };
    // Both ends are computed from the frame number instead of adding up durations, so one block
    // ends exactly where the next begins and rounding does not build up.
    QBAudioTime t0{time(fed), level(fed)}, t1{time(fed + count), level(fed + count)};
    n->OnSamples(0, samples.data() + fed * format.nBlockAlign, static_cast<uint32_t>(count * format.nBlockAlign),
                 &t0, &t1, FALSE);
    fed += count;
    // Converts to 48 kHz output frames: 4410 input frames stamped at 44100 count as 4800.
    ahead += count * 48000.0 / stamp;
  }
};

// Takes PATH followed by options, each after a comma, so the path itself cannot contain one. The
// file is read last, after the options have passed.
bool ParseSource(const std::string& arg, Producer* p, std::string* error) {
  size_t comma = arg.find(',');
  p->path = arg.substr(0, comma);
  while (comma != std::string::npos) {
    size_t next = arg.find(',', comma + 1);
    std::string item = arg.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    comma = next;
    // Stays false when no keyword matches, so an unknown option is refused like a bad value.
    bool ok = false;
    // Zero and negative rates are refused because FeedBlock divides by the stamp.
    if (item.rfind("stamp=", 0) == 0) ok = ParseDouble(item.substr(6), &p->stamp) && p->stamp > 0;
    if (item.rfind("volume=", 0) == 0) ok = p->hasVolume = ParseDouble(item.substr(7), &p->volume);
    if (item.rfind("matrix=", 0) == 0) ok = p->hasMatrix = ParseDoubles(item.substr(7), 4, p->matrix);
    if (item.rfind("levels=", 0) == 0) ok = ParseDoubles(item.substr(7), 2, p->levels);
    if (!ok) return *error = "bad source option " + item, false;
  }
  return ReadWav(p->path, &p->format, &p->samples, error);
}

// The device's listener: keeps every packet of the first S seconds, logs
// the rate, tops the producers up, and signals when S seconds are in.
class Collector final : public IQBAVS_AudioNotification {
 public:
  // The ring and the producers are borrowed, and both must stay valid while the device can still
  // call this listener.
  Collector(IQBAudioBuffer* ring, std::vector<Producer>* producers, int64_t frames, bool log)
      : ring_(ring), producers_(producers), frames_(frames), log_(log) {
    // A manual-reset event stays signalled, so AudioPlay does not miss it if the last packet
    // arrives before the wait begins.
    done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Collector() { CloseHandle(done_); }

  HRESULT OnFormat(uint32_t, const WAVEFORMATEX*) override { return 0; }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnStop(uint32_t) override { return 0; }
  HRESULT OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime*, const QBAudioTime*,
                    BOOL) override {
    // Counts 4-byte frames, 16-bit stereo. Packets are kept whole, so out_ can end up longer than
    // asked for; later packets are dropped.
    if (static_cast<int64_t>(out_.size() / 4) >= frames_) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + bytes);
    ++packets_;
    ring_->GetRate(&rate_);
    if (log_) std::printf("packet %d rate %u\n", packets_, rate_);
    // Each packet kept also drives the feeding, so no separate thread or timer is needed for the
    // producers.
    TopUp();
    if (static_cast<int64_t>(out_.size() / 4) >= frames_) SetEvent(done_);
    return 0;
  }

  // Keeps every producer about a second ahead of the play position.
  void TopUp() {
    // Position and ahead are both in 48 kHz frames. At position 0 a 44100 Hz file gets ten blocks
    // of 4800 to reach 48000. A producer that has stopped leaves the loop, however far ahead it
    // is.
    int64_t position = 0;
    uint32_t lead = 0;
    ring_->GetPosition(&position);
    ring_->GetLead(&lead);
    for (Producer& p : *producers_)
      while (!p.stopped && p.ahead < static_cast<double>(position + 48000)) p.FeedBlock();
  }

  // Public because AudioPlay waits on the event and, after stopping the device, reads the sound
  // and the totals.
  HANDLE done_;
  std::vector<uint8_t> out_;
  int packets_ = 0;
  uint32_t rate_ = 0;

 private:
  IQBAudioBuffer* ring_;
  std::vector<Producer>* producers_;
  int64_t frames_;
  bool log_;
};

int AudioDevices(const Args& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--card" && i + 1 < args.size()) {
      std::string error;
      // The card has to be chosen before the filters are listed below.
      if (!plv::audio::SelectAudioCard(args[++i], &error)) return Fail(error);
    } else {
      return Fail("unknown argument " + args[i]);
    }
  }
  CKsEnumFilters filters;
  const GUID categories[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
  // A failed enumeration prints nothing and still counts as success.
  if (filters.EnumFilters(eAudRen, categories, 2, true, false, true) < 0) return 0;
  int index = 0;
  for (CKsFilter* f : filters.m_listFilters) {
    // The cast relies on eAudRen having been asked for above.
    auto* r = static_cast<CKsAudRenFilter*>(f);
    plv::audio::AudioCard* card = r->Card();
    const char* formats = card->AcceptsExtensible() ? (card->AcceptsPcm() ? "ext+pcm" : "ext")
                                                    : (card->AcceptsPcm() ? "pcm" : "none");
    std::printf("%d %s render pins %u formats %s\n", index++, card->Name().c_str(), r->RenderPinCount(), formats);
  }
  return 0;
}

int AudioPlay(const Args& args) {
  std::string outPath, device = "ks", card;
  double seconds = 3;
  bool virtualClock = false, rateLog = false;
  std::vector<Producer> producers;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool more = i + 1 < args.size();
    if (a == "--device" && more) {
      device = args[++i];
      if (device != "ks" && device != "waveout") return Fail("--device takes ks or waveout");
    } else if (a == "--card" && more) {
      card = args[++i];
    } else if (a == "--seconds" && more) {
      if (!ParseDouble(args[++i], &seconds) || !(seconds > 0) || seconds > 3600) return Fail("bad --seconds");
    } else if (a == "--virtual-clock") {
      virtualClock = true;
    } else if (a == "--rate-log") {
      rateLog = true;
    } else if (a.rfind("--", 0) == 0) {
      return Fail("unknown option " + a);
    } else if (outPath.empty()) {
      outPath = a;
    } else {
      Producer p;
      std::string error;
      if (!ParseSource(a, &p, &error)) return Fail(error);
      // Falls back to the file's own rate, or to 48000 if the file says 0, so the divisions in
      // FeedBlock have a nonzero rate.
      if (p.stamp == 0) p.stamp = p.format.nSamplesPerSec ? p.format.nSamplesPerSec : 48000;
      producers.push_back(std::move(p));
    }
  }
  if (outPath.empty() || producers.empty()) return Fail("usage: audio play OUT.wav SOURCE...");
  std::string error;
  if (!card.empty() && !plv::audio::SelectAudioCard(card, &error)) return Fail(error);

  VirtualClock vclock;
  std::unique_ptr<ScopedClock> scoped;
  // Set up before the system clock and the device are created, so that they start out under the
  // virtual clock. No return lies between here and the call that clears the pacing again, so it
  // does not outlast vclock.
  if (virtualClock) {
    scoped = std::make_unique<ScopedClock>(&vclock);
    plv::audio::SetVirtualPacing(&vclock);
  }

  IQBSystemClock* clock = NewSystemClock();
  clock->Start();
  IQBAudioDevice* dev = device == "ks" ? NewAudioDevice() : NewAudioDeviceWaveOut();
  IQBAudioBuffer* ring = nullptr;
  // The ring is a second interface of the device with a reference of its own, released separately
  // below.
  dev->QueryInterface(IID_IQBAudioBuffer, reinterpret_cast<void**>(&ring));
  dev->Initialize(clock);
  const int64_t frames = static_cast<int64_t>(seconds * 48000);
  Collector collector(ring, &producers, frames, rateLog);
  int rc = 0;
  HRESULT hr = dev->Open(0);
  if (hr < 0) {
    rc = Fail("the " + device + " device did not open (" + Hex(hr) + ")");
  } else {
    for (Producer& p : producers) {
      p.source = NewAudioSource();
      p.source->Initialize(ring);
      IQBPropertySet* set = nullptr;
      p.source->GetPropertySet(&set);
      // Volume and matrix are set before the format and start calls, so they are in place for the
      // first block.
      if (p.hasVolume) {
        float v = static_cast<float>(p.volume);
        set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("volume"), &v, sizeof(v));
      }
      if (p.hasMatrix) {
        float m[4];
        for (int k = 0; k < 4; ++k) m[k] = static_cast<float>(p.matrix[k]);
        set->SetProp(QBATOM_DATA, 0, AtomFromName("audioMatrix"), m, sizeof(m));
      }
      set->Release();
      IQBAVS_AudioNotification* n = p.source->GetAudioNotification();
      hr = n->OnFormat(0, &p.format);
      if (hr < 0) {
        rc = Fail(p.path + ": format refused (" + Hex(hr) + ")");
        // The sources after this one are never created; their pointers stay null and the release
        // loop skips them.
        break;
      }
      n->OnStart(0);
    }
    if (rc == 0) {
      // Fills about a second of sound before the device runs, so that its first packets already
      // have something to play.
      collector.TopUp();
      dev->SetListener(&collector, 0);
      dev->Run(0, 0);
      // The wait has a limit, 33 seconds for the default 3, so a device that stalls cannot hang
      // the command. Whatever arrived by then is still written.
      WaitForSingleObject(collector.done_, static_cast<DWORD>((seconds + 30) * 1000));
      dev->Stop();
    }
    // Detaches the collector before the ring it uses is released.
    dev->SetListener(nullptr, 0);
  }
  ring->Release();
  dev->Release();
  clock->Release();
  plv::audio::SetVirtualPacing(nullptr);
  for (Producer& p : producers)
    if (p.source) p.source->Release();
  if (rc != 0) return rc;
  // Cuts off the surplus of the last packet; a short capture stays short and is not padded.
  collector.out_.resize(std::min<size_t>(collector.out_.size(), static_cast<size_t>(frames) * 4));
  if (!WriteWav(outPath, collector.out_, 48000, 2)) return Fail("cannot write " + outPath);
  std::printf("packets %d rate %u\n", collector.packets_, collector.rate_);
  return 0;
}

PLV_COMMAND("audio devices", "[--card SPEC]", AudioDevices);
PLV_COMMAND("audio play",
            "OUT.wav SOURCE... [--device ks|waveout] [--card SPEC] [--seconds S] [--virtual-clock] [--rate-log]",
            AudioPlay);

}  // namespace
}  // namespace plvtool
