// plvtool media: a media server playing a file into a test listener and an
// audio listener (play), the frame shown after a paused seek (still), and
// the server's records after the assignment (info).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/dshow/Unknown.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/imaging/PixelFormats.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/CurrentDevices.h"
#include "tools/plvtool/PngOut.h"

using dshow::ComPtr;

namespace {

// Pause between two Update calls during playback, and between two looks for the frame in
// MediaStill.
constexpr int kUpdateMs = 10;

// Values above 0xFFFF are read as four characters, lowest byte first: 0x32595559 gives "YUY2".
// Smaller values are printed as decimal numbers, so 22 gives "22".
std::string FormatName(uint32_t format) {
  if (format > 0xFFFF) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((format >> (8 * i)) & 0xFF);
    return s;
  }
  return std::to_string(format);
}

// Visible rows of a frame, top row first, width x bytes per pixel each.
std::vector<uint8_t> VisibleRows(const ImageBuffer& f) {
  // The result is empty when there is no first plane, the width is zero, or the stride is negative
  // or shorter than a row. Otherwise the padding is dropped: 322 pixels of 3 bytes make rows of
  // 966 bytes, even if the stride is 968.
  std::vector<uint8_t> out;
  const size_t row = static_cast<size_t>(f.width) * f.bytesPerPixel;
  if (!f.plane[0] || row == 0 || row > static_cast<size_t>(f.stride[0] < 0 ? 0 : f.stride[0])) return out;
  out.resize(row * f.height);
  for (uint32_t y = 0; y < f.height; ++y) std::memcpy(out.data() + row * y, f.PictureRow(y), row);
  return out;
}

std::string Md5Hex(const std::vector<uint8_t>& bytes) {
  uint8_t digest[16];
  av_md5_sum(digest, bytes.data(), static_cast<int>(bytes.size()));
  char text[33];
  // Size 3 leaves room for two digits and a terminator. The next round overwrites that terminator,
  // and the last one lands in text[32], the final byte of the buffer.
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// A reference clock running `rate` times as fast as the system clock.
class ScaledClock final : public CUnknown, public IReferenceClock {
 public:
  // base_ is the moment at which both clocks agree. From there GetTime stretches the distance: at
  // rate 2, five seconds of the inner clock read as ten.
  ScaledClock(IReferenceClock* inner, double rate) : inner_(inner), rate_(rate) { inner_->GetTime(&base_); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(riid, object);
  }
  HRESULT GetTime(REFERENCE_TIME* time) override {
    if (!time) return E_POINTER;
    REFERENCE_TIME now = 0;
    inner_->GetTime(&now);
    *time = base_ + static_cast<REFERENCE_TIME>(static_cast<double>(now - base_) * rate_);
    return S_OK;
  }
  // Inverse of GetTime: a target on the scaled clock is turned into the inner clock's time. At
  // rate 2, a target ten seconds after base_ is due five inner seconds after it. The offset is
  // already part of the target, so the inner clock gets 0 for it. The sum is made in double, where
  // large values cannot overflow as they would in 64-bit integers.
  HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HEVENT event, DWORD_PTR* cookie) override {
    const double target = static_cast<double>(base) + static_cast<double>(offset);
    REFERENCE_TIME real = base_ + static_cast<REFERENCE_TIME>((target - static_cast<double>(base_)) / rate_);
    return inner_->AdviseTime(real, 0, event, cookie);
  }
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  // The cookie came unchanged from the inner clock in AdviseTime, so it can go straight back to
  // it.
  HRESULT Unadvise(DWORD_PTR cookie) override { return inner_->Unadvise(cookie); }

 private:
  ComPtr<IReferenceClock> inner_;
  double rate_;
  REFERENCE_TIME base_ = 0;
};

// What the command line of MediaPlay asks for. In frames, seconds, start and stop a negative value
// means "not given", so 0 stays usable as a real value. An empty raw or wav means that no such
// output is wanted.
struct PlayOptions {
  bool device = false, loop = false, noClock = false, md5 = false;
  long frames = -1;
  double seconds = -1, clockRate = 1;
  double start = -1, stop = -1;
  std::string raw, wav;
};

// Prints what the server delivers.
class TestListener final : public QBVideoNotification, public IQBAVS_AudioNotification {
 public:
  explicit TestListener(const PlayOptions& o) : o_(o) {}
  HRESULT OnFormatChange(uint32_t, const ImageBuffer* f) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!quiet_) std::printf("video-format %s %u %u %d\n", FormatName(f->format).c_str(), f->width, f->height, f->stride[0]);
    // Flushed after each event, so a reader on a pipe sees the line when it happens and not when
    // the buffer fills.
    std::fflush(stdout);
    return 0;
  }
  HRESULT OnNewFrame(uint32_t, const ImageBuffer* f, int64_t start, int64_t stop) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The server may deliver more frames before the loop in MediaPlay notices the limit. Dropping
    // them here keeps the output at exactly N frames for --frames N.
    if (o_.frames >= 0 && frames_ >= o_.frames) return 0;
    ++frames_;
    char times[64];
    std::snprintf(times, sizeof(times), "video %lld %lld", static_cast<long long>(start), static_cast<long long>(stop));
    std::string line = times;
    // The rows are copied out of the frame only when a digest, a file or a kept copy is asked for.
    if (o_.md5 || !o_.raw.empty() || keep_) {
      std::vector<uint8_t> rows = VisibleRows(*f);
      if (o_.md5) line.append(" ").append(Md5Hex(rows));
      if (!o_.raw.empty()) {
        char name[64];
        // frames_ has already been raised for this frame, so the first file is numbered 00001.
        std::snprintf(name, sizeof(name), "frame%05ld.%s", frames_, FormatName(f->format).c_str());
        std::ofstream(std::filesystem::path(o_.raw) / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
      }
      if (keep_) {
        // Each new frame replaces the one before it, so TakeKept returns the latest.
        kept_.CopyFrom(*f);
        keptValid_ = true;
      }
    }
    if (!quiet_) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
  }
  HRESULT OnStart(uint32_t) override { return 0; }
  HRESULT OnEnd(uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!quiet_) std::printf("end\n");
    std::fflush(stdout);
    return 0;
  }
  HRESULT OnFormat(uint32_t, const WAVEFORMATEX* wf) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept for the header that WriteWav writes later. A second format change replaces the first
    // one.
    wave_ = *wf;
    if (!quiet_) std::printf("audio-format %u %u %u\n", wf->nSamplesPerSec, wf->nChannels, wf->wBitsPerSample);
    std::fflush(stdout);
    return 0;
  }
  HRESULT OnSamples(uint32_t, const void* data, uint32_t bytes, const QBAudioTime* start, const QBAudioTime* end,
                    BOOL) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Audio ends together with the last wanted frame. Without video no frame is ever counted, so
    // the limit must not silence a file that has only sound.
    if (o_.frames >= 0 && frames_ >= o_.frames && hasVideo_) return 0;
    if (!quiet_) std::printf("audio %lld %lld %u\n", static_cast<long long>(start->time), static_cast<long long>(end->time), bytes);
    // Samples pile up in memory until WriteWav, and only if --wav was given.
    if (!o_.wav.empty() && data) pcm_.insert(pcm_.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    std::fflush(stdout);
    return 0;
  }
  HRESULT OnStop(uint32_t) override { return 0; }

  long Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  void SetHasVideo(bool v) { hasVideo_ = v; }
  // Sets both flags without taking the lock, so it has to be called before the listener is
  // attached to a server, as MediaStill does.
  void KeepFrames() { keep_ = true; quiet_ = true; }
  // Returns false and leaves *out alone until a frame has been kept. The copy is made under the
  // lock, so a frame arriving at the same moment cannot mix into it.
  bool TakeKept(ImageBuffer* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!keptValid_) return false;
    out->CopyFrom(kept_);
    return true;
  }
  // Writes a plain WAV file from the last format seen by OnFormat and the samples gathered by
  // OnSamples. Call it once playback has stopped, or the file holds just what had arrived by then.
  bool WriteWav(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t size = static_cast<uint32_t>(pcm_.size());
    out.write("RIFF", 4);
    // The RIFF size leaves out its own eight bytes. 36 is 4 for "WAVE", 24 for the fmt chunk with
    // its header and 8 for the data header, so 1000 bytes of samples give 1036.
    u32(36 + size);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(WAVE_FORMAT_PCM);
    u16(wave_.nChannels);
    u32(wave_.nSamplesPerSec);
    u32(wave_.nAvgBytesPerSec);
    u16(wave_.nBlockAlign);
    u16(wave_.wBitsPerSample);
    out.write("data", 4);
    u32(size);
    out.write(reinterpret_cast<const char*>(pcm_.data()), size);
    // The stream remembers a failed open or write, so this one test covers all the steps above.
    return static_cast<bool>(out);
  }

 private:
  // A reference, not a copy: the options must outlive the listener. Both commands declare them
  // first.
  const PlayOptions& o_;
  std::mutex mutex_;
  long frames_ = 0;
  bool hasVideo_ = false;
  bool keep_ = false, quiet_ = false, keptValid_ = false;
  ImageBuffer kept_;
  WAVEFORMATEX wave_{};
  std::vector<uint8_t> pcm_;
};

// Owns one reference to a new server and releases it when the scope ends, which covers the many
// early returns of the commands.
struct ServerRef {
  IQBAVS1_MediaServer* p = NewMediaServer();
  ~ServerRef() { p->Release(); }
  IQBAVS1_MediaServer* operator->() const { return p; }
};

// Reads a named property into a plain record. length goes in as the size of *out and comes back as
// the size of the property. A different size counts as failure, so a record of another layout is
// not taken for a T. The property set is released whether or not the read worked.
template <typename T>
bool ReadProp(IQBAVS1_MediaServer* server, const char* name, T* out) {
  IQBPropertySet* set = nullptr;
  if (server->GetPropertySet(&set) < 0) return false;
  int32_t type = 0;
  uint32_t length = sizeof(T);
  HRESULT hr = set->GetProp(&type, 0, AtomFromName(name), out, &length);
  set->Release();
  return hr >= 0 && length == sizeof(T);
}

int Failed(HRESULT hr) {
  std::fprintf(stderr, "plvtool: media server failed: %s\n", plvtool::Hex(hr).c_str());
  return 1;
}

// Initialize, the settings block, the assignment.
HRESULT Prepare(IQBAVS1_MediaServer* server, const std::string& path, const PlayOptions& o) {
  HRESULT hr = server->Initialize();
  if (hr < 0) return hr;
  // The block is read, changed and written back, so fields without an option here keep the
  // server's own values.
  QBMediaServerSetting s{};
  if (!ReadProp(server, "mediaServerSetting", &s)) return E_FAIL;
  s.loop = o.loop ? 1 : 0;
  // Seconds become the server's integer units by rounding to the nearest. Truncation could lose a
  // unit to a fraction that has no exact binary form.
  if (o.start >= 0) s.startTime = static_cast<int64_t>(std::llround(o.start * kUnitsPerSecond));
  if (o.stop >= 0) s.stopTime = static_cast<int64_t>(std::llround(o.stop * kUnitsPerSecond));
  IQBPropertySet* set = nullptr;
  server->GetPropertySet(&set);
  // Written before AssignAVStream, so that loop, start and stop are already set when the stream is
  // assigned.
  set->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), &s, sizeof(s));
  set->Release();
  plvtool::EnumerateForDevicePath(path, o.device);
  return server->AssignAVStream(Utf8ToUtf16(path).c_str(), o.device ? TRUE : FALSE);
}

// Reads the word after args[i] and moves i onto it, so the caller's loop goes on behind the value.
// It returns false when no word follows or when characters are left over, as in "5x".
bool ParseNumber(const plvtool::Args& args, size_t& i, double* out) {
  if (i + 1 >= args.size()) return false;
  char* end = nullptr;
  *out = std::strtod(args[++i].c_str(), &end);
  return end && *end == 0;
}

int MediaPlay(const plvtool::Args& args) {
  if (args.empty()) return plvtool::Fail("media play: PATH missing");
  PlayOptions o;
  // args[0] is the path. If a value is missing or out of range, the chain falls through to the
  // last branch. `a` still refers to the option there, so the message names the option and not its
  // value.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    double v = 0;
    if (a == "--device") o.device = true;
    else if (a == "--loop") o.loop = true;
    else if (a == "--no-clock") o.noClock = true;
    else if (a == "--md5") o.md5 = true;
    else if (a == "--frames" && ParseNumber(args, i, &v) && v >= 0) o.frames = static_cast<long>(v);
    else if (a == "--seconds" && ParseNumber(args, i, &v) && v >= 0) o.seconds = v;
    else if (a == "--start" && ParseNumber(args, i, &v) && v >= 0) o.start = v;
    else if (a == "--stop" && ParseNumber(args, i, &v) && v >= 0) o.stop = v;
    else if (a == "--clock-rate" && ParseNumber(args, i, &v) && v > 0) o.clockRate = v;
    else if (a == "--raw" && i + 1 < args.size()) o.raw = args[++i];
    else if (a == "--wav" && i + 1 < args.size()) o.wav = args[++i];
    else return plvtool::Fail("media play: bad argument " + a);
  }
  // Done before playback because opening an output file does not create the directories above it.
  if (!o.raw.empty()) std::filesystem::create_directories(o.raw);
  ServerRef server;
  TestListener listener(o);
  if (!o.noClock) {
    ComPtr<IReferenceClock> system;
    HRESULT hr = DShowCreateInstance(CLSID_SystemClock, nullptr, IID_IReferenceClock,
                                     reinterpret_cast<void**>(system.Out()));
    if (FAILED(hr)) return Failed(hr);
    // At rate 1 the system clock is used directly. Any other rate wraps it, and the wrapper holds
    // its own reference to the inner clock.
    ComPtr<IReferenceClock> clock = system;
    if (o.clockRate != 1) clock = new ScaledClock(system.Get(), o.clockRate);
    server->SetReferenceClock(clock.Get());
  }
  // Both listeners are attached before the assignment, so that events raised while the stream is
  // being assigned reach them too.
  server->AddVideoNotification(&listener, 0);
  server->SetAudioNotification(&listener);
  HRESULT hr = Prepare(server.p, args[0], o);
  if (hr < 0) return Failed(hr);
  // Zeroed first: if the read fails, both flags stay 0 and the command ends with
  // VFW_E_CANNOT_RENDER below.
  QBMediaInfo info{};
  ReadProp(server.p, "mediaInfo", &info);
  listener.SetHasVideo(info.hasVideo != 0);
  if (!info.hasVideo && !info.hasAudio) return Failed(VFW_E_CANNOT_RENDER);
  hr = server->Run();
  if (hr < 0) return Failed(hr);
  const auto begun = std::chrono::steady_clock::now();
  // Drives the server until it reports that it is no longer started, until the frame limit is
  // reached or until the time is up. With --loop and no limit this lasts as long as the server
  // stays started.
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kUpdateMs));
    server->Update();
    if (!ReadProp(server.p, "mediaInfo", &info) || !info.started) break;
    if (o.frames >= 0 && listener.Frames() >= o.frames) break;
    // Wall time, not affected by --clock-rate: --seconds 2 with --clock-rate 4 waits two real
    // seconds, while the scaled clock advances eight.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    if (o.seconds >= 0 && elapsed >= o.seconds) break;
  }
  // Stop and detach come before WriteWav, so the samples are complete when the header with their
  // size is written.
  server->Stop();
  server->RemoveVideoNotification(&listener);
  server->SetAudioNotification(nullptr);
  if (!o.wav.empty() && !listener.WriteWav(o.wav)) return plvtool::Fail("cannot write " + o.wav);
  return 0;
}

// Gets one picture without playing: the listener keeps frames silently, the server is paused at
// the wanted position, and the frame that arrives is converted if needed and written as a PNG.
int MediaStill(const plvtool::Args& args) {
  if (args.size() != 3) return plvtool::Fail("media still: PATH SECONDS OUT.png");
  PlayOptions o;
  o.loop = false;
  char* end = nullptr;
  const double seconds = std::strtod(args[1].c_str(), &end);
  if (!end || *end || seconds < 0) return plvtool::Fail("media still: bad SECONDS " + args[1]);
  ServerRef server;
  TestListener listener(o);
  listener.KeepFrames();
  server->AddVideoNotification(&listener, 0);
  HRESULT hr = Prepare(server.p, args[0], o);
  if (hr < 0) return Failed(hr);
  QBMediaInfo info{};
  ReadProp(server.p, "mediaInfo", &info);
  if (!info.hasVideo) return Failed(VFW_E_CANNOT_RENDER);
  // Seek while stopped, then pause: the frame at the position is delivered paused.
  hr = server->Seek(static_cast<int64_t>(std::llround(seconds * kUnitsPerSecond)));
  if (hr < 0) return Failed(hr);
  hr = server->Pause();
  if (hr < 0) return Failed(hr);
  // Waits for the first frame, for about five seconds at most: 500 rounds of 10 ms. The server is
  // not updated here, so the frame has to come from the pause alone.
  for (int i = 0; i < 500 && listener.Frames() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(kUpdateMs));
  ImageBuffer frame;
  const bool got = listener.TakeKept(&frame);
  server->Stop();
  server->RemoveVideoNotification(&listener);
  if (!got) return Failed(VFW_E_TIMEOUT);
  ImageBuffer rgb;
  // The target format is set before AssignConverted and checked again after it, so a picture that
  // ended up in another format is not passed on to the PNG writer.
  rgb.format = PixelFormat::X8R8G8B8;
  // These three formats go to the PNG writer as they are. Everything else is first converted to
  // X8R8G8B8.
  if (frame.format != PixelFormat::R8G8B8 && frame.format != PixelFormat::X8R8G8B8 &&
      frame.format != PixelFormat::A8R8G8B8) {
    if (FAILED(rgb.AssignConverted(frame)) || rgb.format != PixelFormat::X8R8G8B8)
      return plvtool::Fail("media still: no converter from " + FormatName(frame.format));
  } else {
    rgb.CopyFrom(frame);
  }
  if (!plvtool::WritePngPicture(args[2], rgb.plane[0], rgb.width, rgb.height, rgb.stride[0], rgb.format,
                                rgb.IsBottomUp()))
    return plvtool::Fail("cannot write " + args[2]);
  return 0;
}

// Prints the bytes in memory order, padding included. On a little-endian machine a 32-bit 1
// appears as 01000000.
void PrintHex(const char* name, const void* data, size_t size) {
  std::printf("%s ", name);
  for (size_t i = 0; i < size; ++i) std::printf("%02x", static_cast<const uint8_t*>(data)[i]);
  std::printf("\n");
}

void PrintEntries(IQBAVS1_MediaServer* server, const char* name) {
  IQBPropertySet* set = nullptr;
  if (server->GetPropertySet(&set) < 0) return;
  std::printf("%s", name);
  // Reads the property's values at index 0, 1 and so on. The list ends at the first index that
  // fails or is not four bytes long, and after 16 entries at the latest. With no entries only the
  // name is printed.
  for (uint32_t i = 0; i < 16; ++i) {
    int32_t type = 0, value = 0;
    uint32_t length = sizeof(value);
    if (set->GetProp(&type, i, AtomFromName(name), &value, &length) < 0 || length != 4) break;
    std::printf(" %d", value);
  }
  std::printf("\n");
  set->Release();
}

// Assigns the file without going through Prepare, so the settings shown are the server's own and
// not ones derived from options.
int MediaInfoCommand(const plvtool::Args& args) {
  if (args.size() != 1) return plvtool::Fail("media info: PATH");
  PlayOptions o;
  o.loop = true;
  ServerRef server;
  HRESULT hr = server->Initialize();
  if (hr >= 0) hr = server->AssignAVStream(Utf8ToUtf16(args[0]).c_str(), FALSE);
  if (hr < 0) return Failed(hr);
  // Zeroed so that a record that cannot be read does not print leftover stack contents.
  QBMediaInfo info{};
  QBMediaServerSetting setting{};
  QBResourceTime time{};
  ReadProp(server.p, "mediaInfo", &info);
  ReadProp(server.p, "mediaServerSetting", &setting);
  ReadProp(server.p, "resourceTime", &time);
  PrintHex("mediaInfo", &info, sizeof(info));
  PrintHex("mediaServerSetting", &setting, sizeof(setting));
  PrintHex("resourceTime", &time, sizeof(time));
  PrintEntries(server.p, "videoInput");
  PrintEntries(server.p, "audioInput");
  return 0;
}

}  // namespace

// The space makes this a two-word name. main strips both words before the call, so args[0] is
// already the path.
PLV_COMMAND("media play",
            "PATH [--device] [--frames N] [--seconds S] [--loop] [--start T] [--stop T] [--clock-rate X] "
            "[--no-clock] [--md5] [--raw DIR] [--wav OUT.wav]",
            MediaPlay);
PLV_COMMAND("media still", "PATH SECONDS OUT.png", MediaStill);
PLV_COMMAND("media info", "PATH", MediaInfoCommand);
