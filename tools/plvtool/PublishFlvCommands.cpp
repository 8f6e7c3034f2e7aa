// plvtool publish vp6-config / flv-graph: the FLV writer's compressor
// settings and its graph, without running it.
//   publish vp6-config --rate B --fps F --size WxH --quality Q --keyframes K --window W [--live]
//       prints `call POS VALUE` per setting, in the order the writer gives them
//   publish flv-graph PROFILE.xml
//       prints `filter NAME` in graph order and `connect OUT -> IN TYPE` per connection
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/MediaType.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/engine/SampleWriter.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/DSFlvWriter.h"
#include "studio/publishing/EncoderProfile.h"
#include "studio/publishing/ProfileManager.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Records the settings instead of keeping them.
class PrintingConfig final : public IFlvVp6Config {
 public:
  // COM expects the out pointer to be nulled when an interface is refused, so a caller that skips
  // the result finds null rather than a stray address.
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  // Reference counts are fixed at 1 because the object lives on the stack of PublishVp6Config.
  // Release never frees it, so a reference must not be kept after that function returns.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Each setting becomes one output line at the moment it is made, which is how the printed order
  // matches the order of the calls.
  HRESULT SetValue(int32_t position, int32_t value) override {
    std::printf("call %d %d\n", position, value);
    return S_OK;
  }
  // Nothing is stored, so there is no value to read back; the out parameter is left untouched.
  HRESULT GetValue(int32_t, int32_t*) override { return E_NOTIMPL; }
  // Accepted without a line, so the output holds SetValue calls only.
  HRESULT SetPassMode(int32_t) override { return S_OK; }
  HRESULT SetStatisticsFile(const char*) override { return S_OK; }
};

// Succeeds only when strtoll stops at the end of the text: "30" gives 30, while "30x" leaves *end
// at 'x' and fails. On failure *out keeps its old value.
bool ParseInt(const std::string& text, int64_t* out) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end) return false;
  *out = v;
  return true;
}

int PublishVp6Config(const Args& args) {
  const char* usage =
      "usage: plvtool publish vp6-config --rate B --fps F --size WxH --quality Q --keyframes K --window W [--live]";
  EncoderProfile p;
  bool live = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    int64_t n = 0;
    if (a == "--live") {
      live = true;
      continue;
    }
    // Every option other than --live takes a value, so one at the end of the line is an error.
    if (i + 1 >= args.size()) return Fail(usage);
    const std::string& v = args[++i];
    if (a == "--size") {
      // Splits at the first 'x': "640x480" gives 640 and 480. In "640x480x2" the second part is
      // "480x2", which ParseInt refuses. Both sides must lie in 1 to 4096.
      const size_t x = v.find('x');
      int64_t w = 0, h = 0;
      if (x == std::string::npos || !ParseInt(v.substr(0, x), &w) || !ParseInt(v.substr(x + 1), &h) || w < 1 ||
          h < 1 || w > 4096 || h > 4096)
        return Fail("publish vp6-config: --size takes WxH");
      p.width = int32_t(w);
      p.height = int32_t(h);
      continue;
    }
    // The range 0 to INT32_MAX makes the narrowing casts below lossless.
    if (!ParseInt(v, &n) || n < 0 || n > INT32_MAX) return Fail("publish vp6-config: bad number for " + a);
    // A value outside an option's own limit drops through to the usage text just like an unknown
    // option: --fps 0 and --quality 5 both end there.
    if (a == "--rate") p.videoBitRate = uint32_t(n);
    else if (a == "--fps" && n > 0) p.frameRate = int32_t(n);
    else if (a == "--quality" && n <= 4) p.flvQuality = int32_t(n);
    else if (a == "--keyframes") p.keyFrames = int32_t(n);
    else if (a == "--window") p.dataRateWindow = int32_t(n);
    else return Fail(usage);
  }
  if (p.width == 0 || p.frameRate == 0) return Fail(usage);
  PrintingConfig config;
  return FAILED(ConfigureVP6(&config, p, live)) ? 1 : 0;
}

// The engine writer's formats for the profile: RGB32 at its size and rate,
// 16-bit stereo 44.1 kHz sound. Nothing streams.
class FormatWriter final : public IQBSampleWriter {
 public:
  // Keeps its own copy of the profile, so later changes to the caller's do not reach the formats.
  FormatWriter(const EncoderProfile& p) : profile_(p) {}
  HRESULT QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // The streaming calls report success and do nothing; the graph is built but never run.
  HRESULT Initialize(IQBGraphicDevice*, IQBAudioBuffer*) override { return 0; }
  HRESULT SetNotification(QBAVS1Notification*, void*) override { return 0; }
  HRESULT PostMarker(int64_t, IQBPropertySet*) override { return 0; }
  HRESULT Process(int64_t) override { return 0; }
  HRESULT EndOfStream() override { return 0; }
  HRESULT GetAudioFormatCount(uint32_t* count) override {
    *count = 1;
    return 0;
  }
  HRESULT GetVideoFormatCount(uint32_t* count) override {
    *count = 1;
    return 0;
  }
  // The index is ignored, in keeping with the count of 1 reported above.
  HRESULT GetAudioFormat(uint32_t, QBAudioFormat* f) override {
    *f = {1, 44100, 2, 16};
    return 0;
  }
  // The descriptor is zeroed first, so fields not set here reach the caller as 0.
  HRESULT GetVideoFormat(uint32_t, QBVideoDescriptor* d) override {
    *d = {};
    d->width = uint32_t(profile_.width);
    d->height = uint32_t(profile_.height);
    d->format = 22;
    d->bytesPerPixel = 4;
    // Bytes per row without padding: a width of 640 gives 2560.
    d->stride = profile_.width * 4;
    d->aspect = 1.0f;
    // In units of 100 ns, rounded down: 25 fps gives 400000 and 30 fps gives 333333. A rate of 0
    // or less is taken as 30, which also avoids dividing by zero.
    d->framePeriod = 10000000 / (profile_.frameRate > 0 ? profile_.frameRate : 30);
    d->trailing[1] = 3;
    return 0;
  }
  HRESULT SetAudioFormat(const QBAudioFormat*) override { return 0; }
  HRESULT SetVideoFormat(const QBVideoDescriptor*) override { return 0; }
  HRESULT SetSink(IQBPushSample*) override { return 0; }
  HRESULT Start(int64_t) override { return 0; }
  HRESULT Stop() override { return 0; }

 private:
  EncoderProfile profile_;
};

std::string Name(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (FAILED(filter->QueryFilterInfo(&info))) return "?";
  // QueryFilterInfo hands out a counted reference to the graph; without this Release the graph
  // would outlive its owner.
  if (info.pGraph) info.pGraph->Release();
  return Utf16ToUtf8(info.achName);
}

// Gives FILTER.PIN, with "?" for a filter that is absent or cannot be queried, and a lone "?" when
// the pin itself cannot be.
std::string PinName(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return "?";
  std::string name = info.pFilter ? Name(info.pFilter) : "?";
  // The filter pointer in PIN_INFO is counted too, and is given back only after Name has used it.
  if (info.pFilter) info.pFilter->Release();
  return name + "." + Utf16ToUtf8(info.achName);
}

std::string TypeText(const AM_MEDIA_TYPE& mt) {
  char text[160];
  if (const WAVEFORMATEX* wf = WaveFormatOf(&mt)) {
    std::snprintf(text, sizeof text, "audio tag %u rate %u channels %u bits %u avgbytes %u", wf->wFormatTag,
                  wf->nSamplesPerSec, wf->nChannels, wf->wBitsPerSample, wf->nAvgBytesPerSec);
    return text;
  }
  LONG w = 0, h = 0;
  if (mt.majortype == MEDIATYPE_Video && VideoDimensions(&mt, &w, &h, nullptr)) {
    DWORD fourcc = 0;
    std::string sub;
    // Codes up to 0xFFFF are no four-character codes, as audio format tags share this GUID
    // pattern. The characters come out lowest byte first: 0x32595559 reads "YUY2".
    if (IsFourCCGuid(mt.subtype, &fourcc) && fourcc > 0xFFFF)
      for (int i = 0; i < 4; ++i) sub.push_back(char(fourcc >> (8 * i)));
    else if (mt.subtype == MEDIASUBTYPE_RGB32)
      sub = "RGB32";
    else if (mt.subtype == MEDIASUBTYPE_RGB24)
      sub = "RGB24";
    else
      sub = "other";
    // A negative height marks a top-down picture, so -480 is printed as 480.
    std::snprintf(text, sizeof text, "video %s %dx%d", sub.c_str(), int(w), int(h < 0 ? -h : h));
    return text;
  }
  return mt.majortype == MEDIATYPE_Stream ? "stream" : "other";
}

// Loads the profile, lets CDSFlvWriter build its graph around a source fed by FormatWriter, then
// walks the graph twice: once for the filters, once for their connections.
int PublishFlvGraph(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool publish flv-graph PROFILE.xml");
  IQBPropertySet* set = nullptr;
  if (FAILED(CreatePropertySet(&set)) || !set) return Fail("out of memory");
  HRESULT hr = LoadPropertySetFileA(args[0].c_str(), set, QBPS_LOAD_ALL | QBPS_LOAD_CHILDREN);
  EncoderProfile profile;
  // Tests for exactly 0 here and below, so a success code such as S_FALSE also counts as a failed
  // read.
  if (hr == 0) hr = ReadFlvProfile(set, &profile);
  // The profile has been read out by now, so the set can go before the error check and is released
  // on both paths.
  set->Release();
  if (hr) return Fail("publish flv-graph: cannot read " + args[0] + ": " + Hex(hr));
  FormatWriter writer(profile);
  CQBFSource* source = NewEngineSourceFilter();
  if (!source) return Fail("out of memory");
  dshow::ComPtr<IBaseFilter> sourceFilter = dshow::ComPtr<IBaseFilter>::Adopt(static_cast<IBaseFilter*>(source));
  // The writer must be in place before Build, since it supplies the formats the source offers. The
  // source is given a pointer to a local object, which is taken back before the function ends.
  source->SetSampleWriter(&writer);
  CDSFlvWriter flv;
  hr = flv.Build(sourceFilter.Get(), u"/tmp/plvtool-flv-graph.flv", profile, false);
  // The walk does not depend on hr: if Build fails but leaves a graph, what was built is still
  // printed, and the result line carries the error.
  if (IGraphBuilder* graph = flv.Graph()) {
    dshow::ComPtr<IEnumFilters> filters;
    std::vector<dshow::ComPtr<IBaseFilter>> list;
    if (SUCCEEDED(graph->EnumFilters(filters.Out()))) {
      for (;;) {
        dshow::ComPtr<IBaseFilter> f;
        // Next returns S_OK only when it delivers the one filter asked for; S_FALSE marks the end.
        if (filters->Next(1, f.Out(), nullptr) != S_OK || !f) break;
        std::printf("filter %s\n", Name(f.Get()).c_str());
        // Kept for the second pass, so that all filter lines come before the first connect line.
        list.push_back(f);
      }
    }
    for (auto& f : list) {
      // Looking at output pins alone lists each connection once, from its upstream end.
      for (auto& pin : FilterPins(f.Get(), PINDIR_OUTPUT)) {
        dshow::ComPtr<IPin> peer;
        if (pin->ConnectedTo(peer.Out()) != S_OK || !peer) continue;
        AM_MEDIA_TYPE mt{};
        std::string type = "?";
        if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
          type = TypeText(mt);
          // ConnectionMediaType allocates the format block for the caller, so it is freed here,
          // after TypeText has read it.
          FreeMediaType(mt);
        }
        std::printf("connect %s -> %s %s\n", PinName(pin.Get()).c_str(), PinName(peer.Get()).c_str(), type.c_str());
      }
    }
  }
  flv.ReleaseGraph();
  source->SetSampleWriter(nullptr);
  std::printf("result 0x%08X\n", uint32_t(hr));
  return hr == 0 ? 0 : 1;
}

}  // namespace

PLV_COMMAND("publish vp6-config", "--rate B --fps F --size WxH --quality Q --keyframes K --window W [--live]",
            PublishVp6Config);
PLV_COMMAND("publish flv-graph", "PROFILE.xml", PublishFlvGraph);

}  // namespace plvtool
