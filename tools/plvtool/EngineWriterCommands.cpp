// plvtool engine publish / engine push: the engine's output road from the
// shell. A graphic device draws a known picture per frame, an audio source
// plays a tone into a passive ring, and the sample writer pushes both into
// "AVS Source Filter" -> AVI Mux -> File Writer (publish) or into a test
// sink that writes a WAV file and raw frames (push).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/AudioSource.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/engine/SampleWriter.h"
#include "studio/properties/PropertySet.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

using dshow::ComPtr;

// ParseOptions fills this and EngineRig::Setup keeps a copy, so a later change to the caller's
// struct does not reach the rig. The defaults hold for options that are not given, except frames:
// its 0 never gets through, because --frames is required and must be at least 1.
struct WriterOptions {
  std::string out;
  uint32_t frames = 0;
  uint32_t fps = 25;
  uint32_t width = 320, height = 240;
  uint32_t format = 20;
  // Position of the picture format in the lists that the source filter's video pin and the sample
  // writer offer. --format sets it, and both commands pick their format by it.
  uint32_t formatIndex = 0;
  double tone = 1000;
  uint32_t lead = 0;
  // -1 means no marker: EngineRig::Frame compares this with its frame number, which is never
  // negative, and ParseOptions refuses a negative frame from the user.
  int64_t markerFrame = -1;
  int64_t markerLength = 0;
  // Tells a format given by --audio-format from the default below. When it stays false, EnginePush
  // asks the writer for its own first format instead.
  bool audioFormat = false;
  QBAudioFormat audio{0, 48000, 2, 16};
  bool bottomUp = false;
  std::string rawDir;
};

// Accepts text only when strtoll consumes it to the end, so "12x" fails because end stops at the
// x. On failure *out is left as it was.
bool ParseNumber(const std::string& text, int64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old error would otherwise make a
  // good number fail.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (!end || *end || errno) return false;
  *out = v;
  return true;
}

// Both ends of the range are allowed. The comparison is done in 64 bits, so a negative number
// counts as below low instead of wrapping to a large unsigned value.
bool ParseUnsigned(const std::string& text, uint32_t* out, uint32_t low, uint32_t high) {
  int64_t v = 0;
  if (!ParseNumber(text, &v) || v < low || v > high) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Splits "A,B[,C]" into numbers.
bool ParseList(const std::string& text, std::vector<int64_t>* values, size_t count) {
  values->clear();
  size_t at = 0;
  while (true) {
    size_t comma = text.find(',', at);
    int64_t v = 0;
    // An empty piece fails in ParseNumber, so "1,,2" and "1,2," are both refused. For "5,20" the
    // first pass reads "5" up to the comma at 1, and the second reads "20" from position 2 to the
    // end.
    if (!ParseNumber(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &v)) return false;
    values->push_back(v);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  // The count is checked last, so after a false return the list may hold some values. Callers must
  // test the result before they index into it.
  return values->size() == count;
}

// Empty when the arguments are good, else the message.
std::string ParseOptions(const Args& args, bool push, WriterOptions* o) {
  if (args.empty()) return "missing output file";
  o->out = args[0];
  bool haveFrames = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and moves i onto it, so the loop does not read the value
    // as an option of its own. It returns false when the option is the last argument.
    auto value = [&](std::string* v) {
      if (i + 1 >= args.size()) return false;
      *v = args[++i];
      return true;
    };
    std::string v;
    std::vector<int64_t> list;
    if (a == "--frames") {
      if (!value(&v) || !ParseUnsigned(v, &o->frames, 1, 1000000)) return "--frames N (1 or more)";
      haveFrames = true;
    } else if (a == "--fps") {
      if (!value(&v) || !ParseUnsigned(v, &o->fps, 1, 1000)) return "--fps F (1-1000)";
    } else if (a == "--size") {
      size_t x = std::string::npos;
      // The order of these tests matters: x is found before either substr uses it. "320x240" gives
      // x = 3, width 320 and height 240.
      if (!value(&v) || (x = v.find('x')) == std::string::npos || !ParseUnsigned(v.substr(0, x), &o->width, 1, 4096) ||
          !ParseUnsigned(v.substr(x + 1), &o->height, 1, 4096))
        return "--size WxH (1-4096 each)";
    } else if (a == "--format") {
      if (!value(&v)) return "--format rgb24|rgb32|rgb565";
      // The comma operator keeps both assignments under the one if, so format and formatIndex
      // change together.
      if (v == "rgb24") o->format = 20, o->formatIndex = 0;
      else if (v == "rgb32") o->format = 22, o->formatIndex = 1;
      else if (v == "rgb565") o->format = 23, o->formatIndex = 2;
      else return "--format rgb24|rgb32|rgb565";
    } else if (a == "--tone") {
      uint32_t hz = 0;
      if (!value(&v) || !ParseUnsigned(v, &hz, 1, 20000)) return "--tone HZ (1-20000)";
      o->tone = hz;
    } else if (a == "--lead") {
      if (!value(&v) || !ParseUnsigned(v, &o->lead, 0, 100000000)) return "--lead L (100 ns, 0-100000000)";
    } else if (a == "--marker") {
      if (!value(&v) || !ParseList(v, &list, 2) || list[0] < 0) return "--marker FRAME,LENGTH";
      o->markerFrame = list[0];
      o->markerLength = list[1];
    } else if (push && a == "--audio-format") {
      // list is indexed only after ParseList has confirmed three values. Zeros pass this check and
      // go on to the writer's SetAudioFormat. Without push, the option falls through to the
      // unknown option message.
      if (!value(&v) || !ParseList(v, &list, 3) || list[0] < 0 || list[0] > 1000000 || list[1] < 0 || list[1] > 8 ||
          list[2] < 0 || list[2] > 32)
        return "--audio-format RATE,CH,BITS";
      o->audioFormat = true;
      o->audio = QBAudioFormat{0, static_cast<uint32_t>(list[0]), static_cast<uint32_t>(list[1]),
                               static_cast<uint32_t>(list[2])};
    } else if (push && a == "--bottom-up") {
      o->bottomUp = true;
    } else if (push && a == "--raw") {
      if (!value(&o->rawDir)) return "--raw DIR";
    } else {
      return "unknown option " + a;
    }
  }
  // Options may come in any order, so a missing --frames can only be seen once the loop is done.
  if (!haveFrames) return "--frames N is required";
  return "";
}

template <typename T>
T* MakeEngineObject(REFIID iid) {
  // The object passes through a void pointer, so the compiler cannot check that T is the interface
  // named by iid; the caller must pair them. The caller owns the returned reference. A failure
  // code is reduced to null here.
  void* object = nullptr;
  if (QBCreateInstance(CLSID_QBAVS1Factory, iid, &object) < 0) return nullptr;
  return static_cast<T*>(object);
}

template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

// Prints each record the sink is handed and passes the call on.
class RecordPrinter : public IQBPushSample {
 public:
  // next is borrowed without a reference, so it must outlive the printer.
  explicit RecordPrinter(IQBPushSample* next) : next_(next) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IQBPushSample) return E_NOINTERFACE;
    *object = static_cast<IQBPushSample*>(this);
    return 0;
  }
  // The counts are fixed and Release never deletes, because the commands create this object on the
  // stack and its scope ends its life.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetAudioBuffer(QBSampleRecord* r) override { return next_->GetAudioBuffer(r); }
  HRESULT GetVideoBuffer(QBSampleRecord* r) override { return next_->GetVideoBuffer(r); }
  HRESULT DeliverAudio(QBSampleRecord* r) override {
    // Printed before the call is passed on, so a record shows up even when the next sink refuses
    // it.
    std::printf("audio %lld %lld %u\n", static_cast<long long>(r->start), static_cast<long long>(r->stop), r->length);
    return next_->DeliverAudio(r);
  }
  HRESULT DeliverVideo(QBSampleRecord* r) override {
    std::printf("video %lld %lld\n", static_cast<long long>(r->start), static_cast<long long>(r->stop));
    return next_->DeliverVideo(r);
  }
  HRESULT Marker(QBSampleRecord* r) override {
    std::printf("marker %lld %lld\n", static_cast<long long>(r->start), static_cast<long long>(r->stop));
    return next_->Marker(r);
  }
  HRESULT EndOfStream() override { return next_->EndOfStream(); }

 private:
  IQBPushSample* next_;
};

// The test sink of `engine push`: its own buffers, the sound kept for a WAV
// file, each frame written to DIR/frame%05d.raw by its index.
class FileSink : public IQBPushSample {
 public:
  // An empty rawDir turns off the writing of frames; the sound is still collected.
  explicit FileSink(std::string rawDir) : rawDir_(std::move(rawDir)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IQBPushSample) return E_NOINTERFACE;
    *object = static_cast<IQBPushSample*>(this);
    return 0;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetAudioBuffer(QBSampleRecord* r) override {
    // The buffer is reused, so the pointer handed out is good only until the next GetAudioBuffer
    // call, which may move the memory. It starts as zeros, which is silence for 16-bit samples.
    audioBuffer_.assign(r->length, 0);
    r->data = audioBuffer_.data();
    return 0;
  }
  HRESULT DeliverAudio(QBSampleRecord* r) override {
    const auto* p = static_cast<const uint8_t*>(r->data);
    // A record may be shorter than the buffer that was asked for, but not longer, or the insert
    // below would read past its end.
    if (r->length > audioBuffer_.size()) return E_FAIL;
    sound_.insert(sound_.end(), p, p + r->length);
    return 0;
  }
  HRESULT GetVideoBuffer(QBSampleRecord* r) override {
    videoBuffer_.assign(r->length, 0);
    r->data = videoBuffer_.data();
    return 0;
  }
  HRESULT DeliverVideo(QBSampleRecord* r) override {
    // Without a directory the frame counts as delivered, so the run goes on.
    if (rawDir_.empty()) return 0;
    char name[32];
    // The record's start serves as the frame index here, so index 7 gives frame00007.raw. Even the
    // longest 64-bit number fits in 32 characters.
    std::snprintf(name, sizeof(name), "frame%05lld.raw", static_cast<long long>(r->start));
    std::ofstream f(std::filesystem::path(rawDir_) / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(videoBuffer_.data()), static_cast<std::streamsize>(r->length));
    // A file that could not be opened also leaves the stream in a failed state, so this one test
    // covers both the open and the write.
    return f ? 0 : E_FAIL;
  }
  HRESULT Marker(QBSampleRecord*) override { return 0; }
  HRESULT EndOfStream() override { return 0; }

  // Writes a 44-byte PCM header and then the sound collected by DeliverAudio. f must be the format
  // the writer delivered in, since nothing in the collected bytes tells it.
  bool WriteWav(const std::string& path, const QBAudioFormat& f) const {
    std::ofstream out(path, std::ios::binary);
    // These write the bytes in the machine's own order, which matches the little-endian RIFF
    // layout on a little-endian machine.
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Bytes per sample frame: 2 channels of 16 bits give 4. At 48000 Hz the byte rate written
    // below is then 192000.
    const uint32_t block = f.channels * f.bitsPerSample / 8;
    const uint32_t bytes = static_cast<uint32_t>(sound_.size());
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the fmt chunk with its
    // header and 8 for the data header make 36.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // 16 is the length of the plain PCM fmt chunk, and the 1 after it is the format tag for PCM.
    u32(16);
    u16(1);
    u16(static_cast<uint16_t>(f.channels));
    u32(f.samplesPerSec);
    u32(f.samplesPerSec * block);
    u16(static_cast<uint16_t>(block));
    u16(static_cast<uint16_t>(f.bitsPerSample));
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(sound_.data()), bytes);
    return static_cast<bool>(out);
  }

 private:
  std::string rawDir_;
  std::vector<uint8_t> audioBuffer_, videoBuffer_, sound_;
};

// The device, the ring, the writer and the tone of both commands.
class EngineRig {
 public:
  // The source and the writer were initialised with the ring, and the writer with the device too,
  // so the users are released before what they use. The null tests cover a Setup that stopped
  // halfway.
  ~EngineRig() {
    if (source_) source_->Release();
    if (writer_) writer_->Release();
    if (ring_) ring_->Release();
    if (d3d_) d3d_->Release();
    if (device_) device_->Release();
  }

  // Makes the device first, then the ring, then the writer that joins them. On failure it returns
  // at once and leaves what was made to the destructor. StartTone and Frame need it to have
  // succeeded.
  HRESULT Setup(const WriterOptions& o) {
    o_ = o;
    RegisterEngineStatics();
    IQBGraphicDeviceManager* manager = MakeEngineObject<IQBGraphicDeviceManager>(IID_IQBGraphicDeviceManager);
    if (!manager) return E_FAIL;
    HRESULT hr = manager->Initialize();
    if (hr >= 0) hr = manager->CreateDevice(&device_);
    // The manager is needed only to make the device. Releasing it before hr is tested covers both
    // outcomes.
    manager->Release();
    if (hr < 0) return hr;
    device_->Initialize(nullptr);
    IQBPropertySet* set = nullptr;
    device_->GetPropertySet(&set);
    QBAVS1_RenderSurface surface{o.width, o.height, 0, 0};
    set->SetProp(QBATOM_DATA, 0, AtomFromName("renderSurface"), &surface, sizeof(surface));
    QBAVS1_DeviceSetting setting{};
    int32_t type = 0;
    uint32_t length = sizeof(setting);
    // The setting is read first and written back whole, so frameRate changes and the other fields
    // keep the values the device reported.
    set->GetProp(&type, 0, AtomFromName("setting"), &setting, &length);
    setting.frameRate = static_cast<int32_t>(o.fps);
    set->SetProp(QBATOM_DATA, 0, AtomFromName("setting"), &setting, sizeof(setting));
    set->Release();
    if ((hr = device_->CreateDirect3DDevice()) < 0) return hr;
    device_->GetDirect3DDevice(&d3d_);
    if (!d3d_) return E_FAIL;

    ring_ = MakeEngineObject<IQBAudioBuffer>(IID_IQBAudioBuffer);
    writer_ = MakeEngineObject<IQBSampleWriter>(IID_IQBSampleWriter);
    if (!ring_ || !writer_) return E_FAIL;
    // The ring stays at 48000 Hz stereo 16 bit, the same as the tone that StartTone announces and
    // FeedTone makes. --audio-format changes only the writer's side.
    const QBAudioFormat ringFormat{0, 48000, 2, 16};
    if ((hr = ring_->Allocate(&ringFormat, 192000)) < 0) return hr;
    ring_->SetLead(o.lead);
    return writer_->Initialize(device_, ring_);
  }

  // After the formats are set: the tone's source on the ring as it is now.
  HRESULT StartTone() {
    // Until this is set, FeedTone does nothing.
    source_ = MakeEngineObject<IQBAVS1_AudioSource>(IID_IQBAVS1_AudioSource);
    if (!source_) return E_FAIL;
    HRESULT hr = source_->Initialize(ring_);
    if (hr < 0) return hr;
    // PCM, 2 channels, 48000 frames and 192000 bytes a second, 4 bytes a frame, 16 bits. It must
    // match the blocks FeedTone builds, and it is announced before OnStart.
    WAVEFORMATEX f{1, 2, kToneRate, kToneRate * 4, 4, 16, 0};
    IQBAVS_AudioNotification* n = source_->GetAudioNotification();
    if ((hr = n->OnFormat(0, &f)) < 0) return hr;
    return n->OnStart(0);
  }

  // Frame k: the picture, the tone up to the next frame, the marker, Process.
  HRESULT Frame(uint32_t k) {
    // Time in 100 ns units, worked out from k each time so that rounding does not add up: at 30
    // fps frame 1 is at 333333 and frame 3 at exactly 1000000. The cast comes first because the
    // product outgrows 32 bits.
    const int64_t t = static_cast<int64_t>(k) * 10000000 / o_.fps;
    HRESULT hr = DrawFrame(k);
    if (hr < 0) return hr;
    // The sound up to the end of this picture is fed before Process runs. At 25 fps frame 0 feeds
    // tone frames 0 to 1919 and frame 1 goes on from 1920.
    FeedTone(static_cast<int64_t>(k + 1) * kToneRate / o_.fps);
    if (o_.markerFrame == static_cast<int64_t>(k)) {
      IQBPropertySet* marker = nullptr;
      if ((hr = CreatePropertySet(&marker)) < 0) return hr;
      marker->SetProp(QBATOM_DATA, 0, AtomFromName("Length"), &o_.markerLength, sizeof(o_.markerLength));
      // Posted before Process for the same time. A marker frame at or past the frame count is
      // never reached, so it is never posted.
      writer_->PostMarker(t, marker);
      marker->Release();
    }
    return writer_->Process(t);
  }

  IQBSampleWriter* Writer() const { return writer_; }
  IQBAudioBuffer* Ring() const { return ring_; }

 private:
  static constexpr uint32_t kToneRate = 48000;

  HRESULT DrawFrame(uint32_t k) {
    // Red rises and green falls by one with each frame while blue stays at 128, so a frame can be
    // told by its colour: frame 10 is 0xFF0AF580. The colours repeat after 256 frames.
    const uint32_t c = k % 256;
    const D3DCOLOR colour = 0xFF000000u | (c << 16) | ((255 - c) << 8) | 128;
    HRESULT hr = d3d_->BeginScene();
    if (hr < 0) return hr;
    hr = d3d_->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
    // A white band over the top eighth, 30 lines of 240, shows which way up the picture is.
    // Heights below 8 give a band of 0 and skip it.
    const LONG band = static_cast<LONG>(o_.height / 8);
    if (hr >= 0 && band > 0) {
      D3DRECT top{0, 0, static_cast<LONG>(o_.width), band};
      hr = d3d_->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);
    }
    // Runs even after a failed Clear, to close the scene that BeginScene opened. The result
    // returned is still that of the Clear calls.
    d3d_->EndScene();
    return hr;
  }

  // Tone frames up to input frame `until`, half scale, both channels.
  void FeedTone(int64_t until) {
    // Ring and clock stay in step through fed_: each call makes only the part between fed_ and
    // until, and a call with nothing new to add returns here.
    if (!source_ || until <= fed_) return;
    const int64_t count = until - fed_;
    std::vector<int16_t> block(static_cast<size_t>(count) * 2);
    // Phase step per tone frame. 1000 Hz gives about 0.1309 radians, or 48 frames to a cycle.
    const double w = 2 * 3.14159265358979323846 * o_.tone / kToneRate;
    for (int64_t i = 0; i < count; ++i) {
      // The phase comes from the absolute frame number, not from i alone, so the wave runs on
      // smoothly from one block to the next.
      const auto v = static_cast<int16_t>(std::lround(16384.0 * std::sin(w * static_cast<double>(fed_ + i))));
      block[static_cast<size_t>(2 * i)] = v;
      block[static_cast<size_t>(2 * i + 1)] = v;
    }
    // Start and end of the block in 100 ns units: 1920 frames end at 400000. The length passed
    // below is in bytes, so the 3840 values of such a block count as 7680.
    QBAudioTime t0{fed_ * 10000000 / kToneRate, 1.0f};
    QBAudioTime t1{until * 10000000 / kToneRate, 1.0f};
    source_->GetAudioNotification()->OnSamples(0, block.data(), static_cast<uint32_t>(block.size() * 2), &t0, &t1,
                                               FALSE);
    fed_ = until;
  }

  WriterOptions o_;
  IQBGraphicDevice* device_ = nullptr;
  IDirect3DDevice9* d3d_ = nullptr;
  IQBAudioBuffer* ring_ = nullptr;
  IQBSampleWriter* writer_ = nullptr;
  IQBAVS1_AudioSource* source_ = nullptr;
  // Tone frames handed to the source so far, which is also the number of the next one to make.
  int64_t fed_ = 0;
};

int Failed(const char* what, HRESULT hr) { return Fail(std::string(what) + ": " + Hex(hr)); }

// ---------------------------------------------------------------------------
// engine publish OUT.avi --frames N [...]

constexpr const char* kPublishUsage =
    "OUT.avi --frames N [--fps F] [--size WxH] [--format rgb24|rgb32|rgb565] [--tone HZ] [--lead L] "
    "[--marker FRAME,LENGTH]";

// A pin that was not found arrives as null and is reported here, before the graph is called.
// ConnectDirect puts no converter in between, so the two pins must agree on a type themselves; a
// null mt leaves the choice to them.
HRESULT ConnectPins(IGraphBuilder* graph, IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) {
  if (!out || !in) return VFW_E_NOT_FOUND;
  return graph->ConnectDirect(out, in, mt);
}

int EnginePublish(const Args& args) {
  WriterOptions o;
  std::string error = ParseOptions(args, false, &o);
  if (!error.empty()) return Fail(error + "\nusage: plvtool engine publish " + kPublishUsage);
  // Declared before the filters and the graph, so it is destroyed after them and the writer
  // outlives the source filter that was given it.
  EngineRig rig;
  HRESULT hr = rig.Setup(o);
  if (hr < 0) return Failed("engine set-up", hr);

  CQBFSource* source = NewEngineSourceFilter();
  if (!source) return Failed("source filter", E_OUTOFMEMORY);
  ComPtr<IBaseFilter> sourceFilter(static_cast<IBaseFilter*>(source));
  // From here the ComPtr keeps the filter alive, and source is a plain pointer that must not be
  // used beyond it.
  source->Release();
  source->SetSampleWriter(rig.Writer());
  source->SetFrameCount(o.frames);

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> mux, fileWriter;
  if ((hr = DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, reinterpret_cast<void**>(graph.Out()))) < 0 ||
      (hr = DShowCreateInstance(CLSID_AviDest, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(mux.Out()))) < 0 ||
      (hr = DShowCreateInstance(CLSID_FileWriter, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(fileWriter.Out()))) < 0)
    return Failed("graph", hr);
  ComPtr<IFileSinkFilter> sink;
  if ((hr = QueryAs(fileWriter.Get(), sink.Out())) < 0) return Failed("file writer", hr);
  if ((hr = sink->SetFileName(Utf8ToUtf16(o.out).c_str(), nullptr)) < 0) return Failed("file writer", hr);
  graph->AddFilter(sourceFilter.Get(), u"AVS Source Filter");
  graph->AddFilter(mux.Get(), u"AVI Mux");
  graph->AddFilter(fileWriter.Get(), u"File Writer");

  CMediaType videoType;
  // Compared with S_OK because an index past the end of the list gives a positive code, which a
  // test for negative values would let through. The next line turns such a code into E_FAIL.
  if ((hr = source->GetPin(0)->GetMediaType(static_cast<int>(o.formatIndex), &videoType)) != S_OK)
    return Failed("video type", hr < 0 ? hr : E_FAIL);
  if ((hr = ConnectPins(graph.Get(), source->GetPin(0), FindFilterPin(mux.Get(), PINDIR_INPUT, 0, 0).Get(),
                        &videoType)) < 0)
    return Failed("video pin", hr);
  // The same search has to find another pin this time: the AVI Mux adds a free input once one is
  // connected.
  if ((hr = ConnectPins(graph.Get(), source->GetPin(1), FindFilterPin(mux.Get(), PINDIR_INPUT, 0, 0).Get(),
                        nullptr)) < 0)
    return Failed("audio pin", hr);
  if ((hr = ConnectPins(graph.Get(), FindFilterPin(mux.Get(), PINDIR_OUTPUT).Get(),
                        FindFilterPin(fileWriter.Get(), PINDIR_INPUT).Get(), nullptr)) < 0)
    return Failed("file writer pin", hr);
  if ((hr = rig.StartTone()) < 0) return Failed("tone", hr);

  ComPtr<IMediaControl> control;
  if ((hr = QueryAs(graph.Get(), control.Out())) < 0) return Failed("graph", hr);
  if ((hr = control->Run()) < 0) return Failed("run", hr);
  // The filter made itself the sink; the printer goes in between.
  RecordPrinter printer(static_cast<IQBPushSample*>(source));
  // From here to the matching SetSink(nullptr) the writer holds a pointer to a local object. The
  // ways out below clear it, because the printer is destroyed before the rig.
  rig.Writer()->SetSink(&printer);
  if ((hr = rig.Writer()->Start(0)) < 0) {
    control->Stop();
    rig.Writer()->SetSink(nullptr);
    return Failed("start", hr);
  }
  for (uint32_t k = 0; k < o.frames; ++k) rig.Frame(k);
  // The result is kept and reported only after the graph has been stopped and the sink detached.
  HRESULT end = rig.Writer()->EndOfStream();
  // The mux finishes the file once both inputs ended.
  ComPtr<IMediaEvent> events;
  if (SUCCEEDED(QueryAs(graph.Get(), events.Out()))) {
    LONG code = 0;
    // Waits at most 10000 ms. Stop follows whether or not completion was signalled.
    events->WaitForCompletion(10000, &code);
  }
  hr = control->Stop();
  rig.Writer()->SetSink(nullptr);
  std::fflush(stdout);
  if (end < 0) return Failed("end of stream", end);
  if (hr < 0) return Failed("stop", hr);
  return 0;
}

// ---------------------------------------------------------------------------
// engine push OUT.wav --frames N [...]

constexpr const char* kPushUsage =
    "OUT.wav --frames N [--fps F] [--size WxH] [--format rgb24|rgb32|rgb565] [--tone HZ] [--lead L] "
    "[--marker FRAME,LENGTH] [--audio-format RATE,CH,BITS] [--bottom-up] [--raw DIR]";

int EnginePush(const Args& args) {
  WriterOptions o;
  std::string error = ParseOptions(args, true, &o);
  if (!error.empty()) return Fail(error + "\nusage: plvtool engine push " + kPushUsage);
  if (!o.rawDir.empty()) {
    std::error_code ec;
    // A directory that already exists is no error. With ec the call reports failure instead of
    // throwing.
    std::filesystem::create_directories(o.rawDir, ec);
    if (ec) return Fail("cannot make " + o.rawDir);
  }
  EngineRig rig;
  HRESULT hr = rig.Setup(o);
  if (hr < 0) return Failed("engine set-up", hr);
  IQBSampleWriter* writer = rig.Writer();
  QBVideoDescriptor d{};
  if ((hr = writer->GetVideoFormat(o.formatIndex, &d)) < 0) return Failed("video format", hr);
  // The descriptor comes from the writer's own list, and only the direction of the lines is
  // changed before it is set.
  if (o.bottomUp) d.flags |= kVideoBottomUp;
  writer->SetVideoFormat(&d);
  QBAudioFormat audio = o.audio;
  // Replaces the option default with the writer's first format. The same variable later fills the
  // WAV header, so the header matches the format that was set.
  if (!o.audioFormat) writer->GetAudioFormat(0, &audio);
  if ((hr = writer->SetAudioFormat(&audio)) < 0) return Failed("audio format", hr);
  if ((hr = rig.StartTone()) < 0) return Failed("tone", hr);

  // The printer borrows files and the writer borrows the printer, so they are declared in this
  // order and detached from the writer before either goes away.
  FileSink files(o.rawDir);
  RecordPrinter printer(&files);
  writer->SetSink(&printer);
  if ((hr = writer->Start(0)) < 0) {
    writer->SetSink(nullptr);
    return Failed("start", hr);
  }
  for (uint32_t k = 0; k < o.frames; ++k) rig.Frame(k);
  HRESULT end = writer->EndOfStream();
  writer->SetSink(nullptr);
  std::fflush(stdout);
  if (end < 0) return Failed("end of stream", end);
  // Written last, when EndOfStream has returned and no more sound can arrive. If the stream ended
  // in an error, no WAV file is made.
  if (!files.WriteWav(o.out, audio)) return Fail("cannot write " + o.out);
  return 0;
}

}  // namespace

// The usage constant is the same one the command prints on bad arguments, so one edit changes both
// texts.
PLV_COMMAND("engine publish", kPublishUsage, EnginePublish);
PLV_COMMAND("engine push", kPushUsage, EnginePush);

}  // namespace plvtool
