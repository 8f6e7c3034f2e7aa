/*
 * Implements IQBRealWrapper as an encoder that keeps its job as a tree of rp::Bag nodes. LoadSdk
 * comes first, then CreateJob, then the format, output and audience calls, which edit the tree or
 * the pins. PrepareEncoding hands the job, the current output and the two pins to an
 * rp::EncodingSession and waits for the start event; samples then go in through the Write and
 * Submit calls until EndEncoding sends the end marks and waits for the finish. The session reports
 * through CSampleEventSink, whose flags Wait polls. Shutdown drops the job and the session, and
 * the destructor runs it too.
 */
#include "studio/publishing/RealWrapper.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/media/RealCodecs.h"
#include "platform/media/RealJob.h"
#include "platform/media/RealSession.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"
#include "studio/publishing/LiveProfileFile.h"

namespace {

constexpr size_t kAnsiMost = 260;
constexpr int kWaits = 10;
constexpr DWORD kWaitMs = 1000;

// UTF-8 of at most 260 bytes, cut on a character boundary.
std::string Ansi(const std::u16string& text) {
  std::string s = Utf16ToUtf8(text);
  if (s.size() > kAnsiMost) {
    // Steps back while s[n] is a UTF-8 continuation byte. With 259 ASCII letters and one two-byte
    // letter the text has 261 bytes, s[260] is a continuation byte, and the cut falls at 259.
    size_t n = kAnsiMost;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
  }
  return s;
}

void CopyText(char16_t (&field)[80], const std::string& text) {
  const std::u16string wide = Utf8ToUtf16(text);
  // Keeps 79 units so that the closing null fits, and gives up one more when the text would end in
  // the first half of a surrogate pair.
  size_t n = std::min<size_t>(wide.size(), 79);
  if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::copy_n(wide.data(), n, field);
  field[n] = 0;
}

// Guards g_sdkFolder, which the wrappers of the process share: EnableLogging looks at the folder
// of the latest LoadSdk, even one made by another wrapper.
std::mutex g_folderLock;
std::string g_sdkFolder;  // the last LoadSdk's folder

// The job's event sink: one flag per event type it records.
class CSampleEventSink final : public rp::IJobEventSink {
 public:
  // The count starts at 0, so whoever creates a sink must call AddRef before using it; the Release
  // that brings it back to 0 deletes it.
  void AddRef() { ++refs_; }
  void Release() {
    if (--refs_ == 0) delete this;
  }
  // Flags are set here and not cleared, so each run needs a new sink. EndEncoding releases the old
  // one and PrepareEncoding creates the next.
  void OnJobEvent(int32_t type) override {
    switch (type) {
      case 0: started = true; break;
      case 1: finished = true; break;
      case 4: passComplete = true; break;
      case 5: typeFive = true; break;
      default: break;
    }
  }
  std::atomic<bool> started{false}, finished{false}, passComplete{false}, typeFive{false};

 private:
  ~CSampleEventSink() = default;
  std::atomic<int32_t> refs_{0};
};

class CMediaSinkEncoder final : public IQBRealWrapper {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IQBRealWrapper) return E_NOINTERFACE;
    *object = static_cast<IQBRealWrapper*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Ping() override { return S_OK; }

  // loadResult_ decides whether CreateJob works, and factory_ whether codecs can be listed and
  // logging enabled. An empty folder name or one that is not a directory gives E_FAIL; with ec a
  // file system error counts as no directory instead of throwing.
  HRESULT LoadSdk(const std::u16string& folder) override {
    const std::string ansi = Ansi(folder);
    {
      std::lock_guard<std::mutex> lock(g_folderLock);
      g_sdkFolder = ansi;
    }
    accessPaths_ = RealAccessPaths(ansi);
    // The runtime is built in; the folder stands for its installation.
    std::error_code ec;
    loadResult_ = !ansi.empty() && std::filesystem::is_directory(ansi, ec) ? S_OK : E_FAIL;
    factory_ = SUCCEEDED(loadResult_);
    return loadResult_;
  }

  HRESULT GetLoadResult() override { return loadResult_; }

  HRESULT EnableLogging(const std::u16string& logPath) override {
    std::string folder;
    {
      std::lock_guard<std::mutex> lock(g_folderLock);
      folder = g_sdkFolder;
    }
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec) || !factory_) return E_FAIL;
    logPath_ = Ansi(logPath);
    // Opening for append creates the file if needed and proves that it can be written; the stream
    // closes again at the end of the method.
    std::ofstream log(logPath_, std::ios::app);
    if (!log) {
      logPath_.clear();
      return E_FAIL;
    }
    return S_OK;
  }

  HRESULT CreateJob(const std::u16string& jobFile, bool realTime) override {
    // The old job is dropped before anything can fail, so after a failed load or read the other
    // job calls answer E_UNEXPECTED instead of changing an outdated job.
    haveJob_ = false;
    output_ = -1;
    job_ = rp::Bag{"job", {}, {}};
    if (FAILED(loadResult_)) return loadResult_;
    createdEmpty_ = jobFile.empty();
    if (!createdEmpty_) {
      rp::Bag loaded;
      const HRESULT hr = rp::ReadJobFile(Ansi(jobFile), &loaded);
      if (FAILED(hr)) return hr;
      job_ = std::move(loaded);
    }
    // Makes sure that an input exists, which AddPrefilters relies on when it uses the result of
    // First without a test.
    rp::Bag* input = job_.First("input");
    if (!input) input = &job_.Add("input");
    input->SetString("pluginType", "mediaSinkInput");
    input->SetBool("isRealTime", realTime);
    haveJob_ = true;
    // Stays -1 when the job has no output yet; Output() then returns null until SetFileOutput or
    // SetOutputSettings adds one.
    output_ = FirstOutput();
    if (!sink_) {
      sink_ = new (std::nothrow) CSampleEventSink;
      if (!sink_) return E_OUTOFMEMORY;
      sink_->AddRef();
    }
    return S_OK;
  }

  // Sizes other than 8 or 16 bits and counts other than 1 or 2 channels leave the pin's format
  // code as it was and still give S_OK. The sample codes agree with the shift in GetAudienceInfo:
  // 516 >> 6 is 8 and 1032 >> 6 is 16.
  HRESULT SetAudioFormat(uint32_t rate, uint32_t bits, uint32_t channels) override {
    if (!haveJob_) return E_UNEXPECTED;
    audioRate_ = rate;
    audioConfigured_ = true;
    audioPin_.enabled = true;
    audioPin_.sampleRate = rate;
    if (bits == 8) audioPin_.sampleFormat = 516;
    if (bits == 16) audioPin_.sampleFormat = 1032;
    if (channels == 1) audioPin_.channelFormat = 4;
    if (channels == 2) audioPin_.channelFormat = 3;
    return S_OK;
  }

  // An unlisted bit depth leaves colorFormat unchanged. GetFormats turns the same codes back, so
  // both must change together.
  HRESULT SetVideoFormat(uint32_t width, uint32_t height, double rate, uint32_t bits) override {
    if (!haveJob_) return E_UNEXPECTED;
    videoRate_ = rate;
    videoConfigured_ = true;
    videoPin_.enabled = true;
    videoPin_.width = width;
    videoPin_.height = height;
    if (bits == 16) videoPin_.colorFormat = 6;
    if (bits == 24) videoPin_.colorFormat = 0;
    if (bits == 32) videoPin_.colorFormat = 2;
    videoPin_.frameRate = rate;
    return S_OK;
  }

  HRESULT SetFormats(uint32_t rate, uint32_t bitsPerSample, uint32_t channels, uint32_t width, uint32_t height,
                     double frameRate, uint32_t bitsPerPixel) override {
    HRESULT hr = SetAudioFormat(rate, bitsPerSample, channels);
    if (SUCCEEDED(hr)) hr = SetVideoFormat(width, height, frameRate, bitsPerPixel);
    return hr;
  }

  HRESULT GetFormats(uint32_t* rate, uint32_t* bitsPerSample, uint32_t* channels, uint32_t* width, uint32_t* height,
                     double* frameRate, uint32_t* bitsPerPixel) override {
    if (!rate || !bitsPerSample || !channels || !width || !height || !frameRate || !bitsPerPixel) return E_POINTER;
    if (!haveJob_) return E_UNEXPECTED;
    *rate = audioPin_.sampleRate;
    *bitsPerSample = audioPin_.sampleFormat == 516 ? 8 : audioPin_.sampleFormat == 1032 ? 16 : 0;
    *channels = audioPin_.channelFormat == 4 ? 1 : audioPin_.channelFormat == 3 ? 2 : 0;
    *width = videoPin_.width;
    *height = videoPin_.height;
    *frameRate = videoPin_.frameRate;
    const uint32_t c = videoPin_.colorFormat;
    *bitsPerPixel = c == 0 ? 24 : c == 2 ? 32 : c == 6 ? 16 : 0;
    return S_OK;
  }

  // Needs the formats to be set first, since a prefilter is added only for a pin that is enabled.
  // Each call adds to the input, so calling twice doubles the prefilters.
  HRESULT AddPrefilters() override {
    if (!haveJob_) return E_UNEXPECTED;
    rp::Bag* input = job_.First("input");
    if (videoPin_.enabled) {
      rp::Bag& p = input->Add("prefilter");
      p.SetString("pluginType", "blackLevelPrefilter");
      p.SetString("pluginName", "rn-prefilter-blacklevel");
    }
    if (audioPin_.enabled) {
      rp::Bag& p = input->Add("prefilter");
      p.SetString("pluginType", "audioGainPrefilter");
      p.SetString("pluginName", "rn-prefilter-audiogain");
      p.SetDouble("gain", 6);
    }
    return S_OK;
  }

  HRESULT SetOutputFilename(const std::u16string& path) override {
    rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    rp::Bag* destination = output->First("destination");
    if (!destination) return E_FAIL;
    destination->SetString("filename", Ansi(path));
    return S_OK;
  }

  HRESULT SetFileOutput(const std::u16string& path) override {
    if (!haveJob_) return E_UNEXPECTED;
    job_.Add("output");
    // The new output sits at the end of children and becomes the current one, so later calls edit
    // it and no longer the output found by CreateJob.
    output_ = static_cast<int32_t>(job_.children.size() - 1);
    rp::Bag& d = job_.children.back().Add("destination");
    d.SetString("pluginType", "fileDestination");
    d.SetString("pluginName", "rn-file-realmedia");
    d.SetString("filename", Ansi(path));
    return S_OK;
  }

  HRESULT GetOutputSettings(int32_t* width, int32_t* height, int32_t* videoMode, int32_t* audioMode) override {
    if (!width || !height || !videoMode || !audioMode) return E_POINTER;
    const rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    uint32_t w = 0, h = 0;
    output->GetUInt("outputWidth", &w);
    output->GetUInt("outputHeight", &h);
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    std::string mode;
    // Texts other than the three named ones, "normal" included, give 0. The numbers are the
    // positions in kVideoModes of SetOutputSettings, so the two must change together.
    output->GetString("videoMode", &mode);
    *videoMode = mode == "smooth" ? 1 : mode == "sharp" ? 2 : mode == "slideshow" ? 3 : 0;
    mode.clear();
    output->GetString("audioMode", &mode);
    *audioMode = mode == "voice" ? 1 : 0;
    bool disable = false;
    // Reading also takes over the output's event setting, which SetOutputSettings writes into an
    // output that it adds.
    if (output->GetBool("disableEvents", &disable)) eventsEnabled_ = !disable;
    return S_OK;
  }

  HRESULT SetOutputSettings(int32_t width, int32_t height, int32_t videoMode, int32_t audioMode) override {
    if (!haveJob_) return E_UNEXPECTED;
    // A job made without a file starts with no output, so one is added here and made current
    // before Output() is asked for it.
    if (createdEmpty_) {
      rp::Bag& o = job_.Add("output");
      o.SetBool("disableImageMaps", true);
      o.SetBool("disableEvents", !eventsEnabled_);
      output_ = static_cast<int32_t>(job_.children.size() - 1);
    }
    rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    output->SetString("audioResamplingQuality", "high");
    // Negative sizes become 0 before the cast; -1 would otherwise turn into 4294967295.
    output->SetUInt("outputWidth", static_cast<uint32_t>(std::max(0, width)));
    output->SetUInt("outputHeight", static_cast<uint32_t>(std::max(0, height)));
    static const char* const kVideoModes[] = {"normal", "smooth", "sharp", "slideshow"};
    // The range test has to come before the table lookup. The sizes are already written at this
    // point, so an error leaves the output partly changed.
    if (videoMode < 0 || videoMode > 3) return E_FAIL;
    output->SetString("videoMode", kVideoModes[videoMode]);
    if (audioMode != 0 && audioMode != 1) return E_FAIL;
    output->SetString("audioMode", audioMode == 0 ? "music" : "voice");
    return S_OK;
  }

  // Applies one set of values to each audience of the current output. The stream's pluginType
  // decides what is written, and audio streams count only if their context is marked audio-video.
  HRESULT SetAudienceSettings(const QBRMAudioInfo& audio, const std::u16string& videoCodec, int32_t encodingType,
                              uint32_t avgBitrate, uint32_t maxBitrate, uint32_t quality, double maxFrameRate,
                              double maxStartupLatency, double maxKeyFrameInterval) override {
    rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    static const char* const kTypes[] = {"cbr", "vbrBitrate", "vbrQuality"};
    for (rp::Bag* audience : output->Children("audience")) {
      audience->SetUInt("avgBitrate", avgBitrate);
      audience->SetUInt("maxBitrate", maxBitrate);
      for (rp::Bag* stream : audience->Children("stream")) {
        std::string type;
        stream->GetString("pluginType", &type);
        if (type == "videoStream") {
          stream->SetString("codecName", Ansi(videoCodec));
          // encodingType indexes kTypes, so it is tested first, but only once a video stream is
          // met. The bit rates of that audience are written by then.
          if (encodingType < 0 || encodingType > 2) return E_INVALIDARG;
          stream->SetString("encodingType", kTypes[encodingType]);
          if (encodingType == 2) stream->SetUInt("quality", quality);
          stream->SetDouble("maxFrameRate", maxFrameRate);
          stream->SetDouble("maxStartupLatency", maxStartupLatency);
          stream->SetDouble("maxKeyFrameInterval", maxKeyFrameInterval);
        } else if (type == "audioStream" && IsAudioVideo(*stream)) {
          stream->SetString("codecName", Ansi(audio.codecName));
          stream->SetUInt("codecFlavor", audio.codecFlavor);
        }
      }
    }
    return S_OK;
  }

  HRESULT GetAudienceInfo(QBRMEncodingInfo* record, uint32_t index) override {
    if (!record) return E_POINTER;
    // The record is zeroed before the job is looked at, so after a failure the caller finds no
    // values from an earlier call.
    std::memset(static_cast<void*>(record), 0, sizeof(*record));
    const rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    const std::vector<const rp::Bag*> audiences = output->Children("audience");
    // S_FALSE marks the end of the list, which is how GetSummary knows when to stop.
    if (index >= audiences.size()) return S_FALSE;
    bool disableVideo = false;
    if (output->GetBool("disableVideo", &disableVideo) && disableVideo) return E_FAIL;
    bool disableAudio = true;
    output->GetBool("disableAudio", &disableAudio);
    std::string audioMode;
    if (!disableAudio) output->GetString("audioMode", &audioMode);
    uint32_t n = 0;
    if (output->GetUInt("outputWidth", &n)) record->outputWidth = static_cast<int32_t>(n);
    if (output->GetUInt("outputHeight", &n)) record->outputHeight = static_cast<int32_t>(n);
    const rp::Bag& audience = *audiences[index];
    audience.GetUInt("avgBitrate", &record->audienceAvgBitrate);
    audience.GetUInt("maxBitrate", &record->audienceMaxBitrate);
    std::string text;
    if (audience.GetString("name", &text)) CopyText(record->audienceName, text);
    for (const rp::Bag* stream : audience.Children("stream")) {
      std::string type, codec;
      stream->GetString("pluginType", &type);
      stream->GetString("codecName", &codec);
      if (type == "videoStream") {
        CopyText(record->videoCodecName, codec);
        std::string mode;
        stream->GetString("encodingType", &mode);
        record->encodingType = mode == "vbrQuality" ? 2 : mode == "vbrBitrate" ? 1 : 0;
        if (record->encodingType == 2 && stream->GetUInt("quality", &n)) record->quality = static_cast<int32_t>(n);
        stream->GetDouble("maxStartupLatency", &record->maxStartupLatency);
        stream->GetDouble("maxKeyFrameInterval", &record->maxKeyFrameInterval);
        stream->GetDouble("maxFrameRate", &record->maxFrameRate);
        if (const rp::VideoCodec* c = rp::FindVideoCodec(codec.c_str())) CopyText(record->videoCodecLongName, c->longName);
      } else if (type == "audioStream" && !disableAudio && IsAudioVideo(*stream)) {
        const rp::Bag* context = stream->First("streamContext");
        std::string mode;
        if (context) context->GetString("audioMode", &mode);
        // Only audio streams whose mode equals the output's are reported. With an output set to
        // voice, a stream for music is passed over.
        if (mode != audioMode) continue;
        CopyText(record->audioCodecName, codec);
        stream->GetUInt("avgBitrate", &record->audioBitrate);
        stream->GetUInt("codecFlavor", &record->codecFlavor);
        if (const rp::AudioFlavor* a = rp::FindAudioFlavor(codec.c_str(), record->codecFlavor)) {
          // As in SetAudioFormat, channelFormat 3 means two channels and 4 means one. The bit
          // depth sits in sampleFormat from bit 6 upward, so 1032 >> 6 gives 16.
          record->channels = a->channelFormat == 3 ? 2 : a->channelFormat == 4 ? 1 : 0;
          record->sampleRate = a->sampleRate;
          record->bitsPerSample = (a->sampleFormat >> 6) & 0x7F;
          CopyText(record->audioCodecLongName, a->longName);
        }
      }
    }
    return S_OK;
  }

  // Combines the audiences into one answer: the largest value for the maximum and audio bit rates
  // and the three limits, the first non-empty value for the rest. Audiences with average/maximum
  // rates of 150000/200000 and 300000/400000 give an average of 150000 and a maximum of 400000.
  HRESULT GetSummary(int32_t* encodingType, uint32_t* avgBitrate, uint32_t* maxBitrate, uint32_t* audioBitrate,
                     uint32_t* channels, uint32_t* quality, double* maxFrameRate, double* maxStartupLatency,
                     double* maxKeyFrameInterval, std::u16string* videoCodec, std::u16string* audioCodec,
                     uint32_t* codecFlavor) override {
    if (!encodingType || !avgBitrate || !maxBitrate || !audioBitrate || !channels || !quality || !maxFrameRate ||
        !maxStartupLatency || !maxKeyFrameInterval || !videoCodec || !audioCodec || !codecFlavor)
      return E_POINTER;
    *encodingType = 0;
    *avgBitrate = *maxBitrate = *audioBitrate = *channels = *quality = *codecFlavor = 0;
    *maxFrameRate = *maxStartupLatency = *maxKeyFrameInterval = 0;
    videoCodec->clear();
    audioCodec->clear();
    HRESULT hr = S_OK;
    for (uint32_t i = 0;; ++i) {
      QBRMEncodingInfo r;
      hr = GetAudienceInfo(&r, i);
      // The loop ends only on something other than S_OK, so a complete pass returns S_FALSE. That
      // still passes SUCCEEDED, but a test for S_OK would reject it.
      if (hr != S_OK) break;
      if (!*encodingType) *encodingType = r.encodingType;
      if (!*avgBitrate) *avgBitrate = r.audienceAvgBitrate;
      *maxBitrate = std::max(*maxBitrate, r.audienceMaxBitrate);
      *audioBitrate = std::max(*audioBitrate, r.audioBitrate);
      if (!*channels) *channels = r.channels;
      if (!*quality) *quality = static_cast<uint32_t>(r.quality);
      *maxFrameRate = std::max(*maxFrameRate, r.maxFrameRate);
      *maxStartupLatency = std::max(*maxStartupLatency, r.maxStartupLatency);
      *maxKeyFrameInterval = std::max(*maxKeyFrameInterval, r.maxKeyFrameInterval);
      if (videoCodec->empty()) *videoCodec = r.videoCodecLongName;
      if (audioCodec->empty()) *audioCodec = r.audioCodecLongName;
      if (!*codecFlavor) *codecFlavor = r.codecFlavor;
    }
    return hr;
  }

  // The destination type is 3 for a file, 1 for a push server, 2 for a pull server and 0 for
  // anything else. A pull server keeps its address and port under the listen keys.
  HRESULT GetDestinationInfo(QBRMEncodingInfo* record, uint32_t index) override {
    if (!record) return E_POINTER;
    std::memset(static_cast<void*>(record), 0, sizeof(*record));
    const rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    const std::vector<const rp::Bag*> destinations = output->Children("destination");
    if (index >= destinations.size()) return S_FALSE;
    const rp::Bag& d = *destinations[index];
    std::string text, type;
    if (d.GetString("name", &text)) CopyText(record->destinationName, text);
    if (d.GetString("streamname", &text)) CopyText(record->streamName, text);
    d.GetString("pluginType", &type);
    if (type == "fileDestination") {
      record->destinationType = 3;
    } else if (type == "g2PushServer" || type == "pushServer") {
      record->destinationType = 1;
      if (d.GetString("address", &text)) CopyText(record->serverAddress, text);
      d.GetUInt("port", &record->serverPort);
    } else if (type == "pullServer") {
      record->destinationType = 2;
      if (d.GetString("listenAddress", &text)) CopyText(record->serverAddress, text);
      d.GetUInt("listenPort", &record->serverPort);
    }
    return S_OK;
  }

  // Copies the matching audiences from the folder's files into the current output, comparing names
  // without regard to case. Finding nothing still gives S_OK, so a caller that needs an audience
  // must look for one with GetAudienceInfo.
  HRESULT SelectAudiences(const std::u16string& folder, const std::u16string& name) override {
    rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    // The audience files of the folder (.rpad: a job file holding audiences).
    std::error_code ec;
    const std::string wanted = Ansi(name);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(Ansi(folder), ec))
      if (entry.path().extension() == ".rpad") files.push_back(entry.path());
    if (ec) return E_FAIL;
    // Directory order is not fixed, so sorting makes the audiences arrive in the same order each
    // time.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
      rp::Bag holder;
      if (FAILED(rp::ReadJobFile(file.string(), &holder))) continue;
      for (const rp::Bag* audience : holder.Children("audience")) {
        std::string n;
        if (audience->GetString("name", &n) && strcasecmp(n.c_str(), wanted.c_str()) == 0)
          output->children.push_back(*audience);
      }
    }
    // Covers the audiences that were in the output before as well as the new ones, so limits set
    // earlier by SetAudienceSettings are replaced.
    for (rp::Bag* audience : output->Children("audience")) {
      for (rp::Bag* stream : audience->Children("stream")) {
        std::string type;
        if (!stream->GetString("pluginType", &type) || type != "videoStream") continue;
        stream->SetDouble("maxStartupLatency", 4);
        stream->SetDouble("maxKeyFrameInterval", 10);
        stream->SetDouble("maxFrameRate", 30);
      }
    }
    return S_OK;
  }

  HRESULT EnumVideoCodecs(std::vector<QBRMVideoInfo>* list) override {
    if (!list) return E_POINTER;
    if (!factory_) return E_UNEXPECTED;
    for (const rp::VideoCodec& c : rp::VideoCodecs())
      list->push_back({Utf8ToUtf16(c.name), Utf8ToUtf16(c.longName)});
    return S_OK;
  }

  HRESULT EnumAudioCodecs(std::vector<QBRMAudioInfo>* list) override {
    if (!list) return E_POINTER;
    if (!factory_) return E_UNEXPECTED;
    for (const rp::AudioFlavor& a : rp::AudioFlavors()) {
      if (a.avgBitrate == 0) continue;
      QBRMAudioInfo info;
      info.avgBitrate = a.avgBitrate;
      info.maxBitrate = a.maxBitrate;
      info.audioSampleRate = a.sampleRate;
      // Counts the set bits: format 3 has two, for two channels, and format 4 has one, for one
      // channel.
      info.channels = static_cast<uint32_t>(__builtin_popcount(a.channelFormat));
      info.audioSampleFormat = a.sampleFormat;
      info.codecFlavor = a.flavor;
      info.codecName = Utf8ToUtf16(a.name);
      info.codecLongName = Utf8ToUtf16(a.longName);
      info.preferredType = Utf8ToUtf16(a.preferredType);
      list->push_back(std::move(info));
    }
    return S_OK;
  }

  HRESULT SetClipInfo(const std::u16string& title, const std::u16string& author, const std::u16string& copyright,
                      const std::u16string& description) override {
    if (!haveJob_) return E_UNEXPECTED;
    rp::Bag* meta = job_.First("metadata");
    if (!meta) meta = &job_.Add("metadata");
    meta->SetString("Title", Ansi(title));
    meta->SetString("Author", Ansi(author));
    meta->SetString("Copyright", Ansi(copyright));
    meta->SetString("Description", Ansi(description));
    return S_OK;
  }

  HRESULT EnableTwoPass(bool on) override {
    if (!haveJob_) return E_UNEXPECTED;
    twoPass_ = on;
    job_.SetBool("enableTwoPass", on);
    return S_OK;
  }

  // Switching events on gives each audience without an event stream one of its own and opens
  // WriteEvent through eventPin_. Switching them off records the setting and answers S_FALSE,
  // which still counts as success.
  HRESULT EnableEvents(bool on) override {
    rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    eventsEnabled_ = on;
    output->SetBool("disableEvents", !on);
    if (!on) return S_FALSE;
    for (rp::Bag* audience : output->Children("audience")) {
      bool has = false;
      for (const rp::Bag* s : audience->Children("stream")) {
        std::string type;
        has = has || (s->GetString("pluginType", &type) && type == "eventStream");
      }
      if (has) continue;
      rp::Bag& s = audience->Add("stream");
      s.SetString("pluginType", "eventStream");
      s.SetString("pluginName", "rn-transform-realevent");
    }
    eventPin_ = true;
    return S_OK;
  }

  HRESULT SaveJob(const std::u16string& path) override {
    if (!haveJob_) return E_UNEXPECTED;
    return rp::WriteJobFile(Ansi(path), job_);
  }

  HRESULT CallJobOperation() override { return haveJob_ ? S_OK : E_UNEXPECTED; }

  // Needs a current output. After a successful start it waits for the start event; a timeout gives
  // E_FAIL although the session exists, so EndEncoding and Shutdown are still needed to clean up.
  HRESULT PrepareEncoding() override {
    const rp::Bag* output = Output();
    if (!output) return E_UNEXPECTED;
    if (!sink_) {
      sink_ = new (std::nothrow) CSampleEventSink;
      if (!sink_) return E_OUTOFMEMORY;
      sink_->AddRef();
    }
    // A cancel of an earlier run must not make EndEncoding skip its wait.
    cancelled_ = false;
    session_ = std::make_unique<rp::EncodingSession>();
    const HRESULT hr = session_->Start(job_, *output, audioPin_, videoPin_, sink_);
    if (FAILED(hr)) {
      started_ = false;
      session_.reset();
      return hr;
    }
    started_ = true;
    allocator_ = true;
    return Wait(sink_->started);
  }

  HRESULT WaitPassComplete() override {
    if (!sink_) return E_FAIL;
    return Wait(sink_->passComplete);
  }

  // The flag is set even without a session. It makes EndEncoding return without waiting for a
  // finish event.
  HRESULT CancelEncoding() override {
    if (session_) session_->Cancel();
    cancelled_ = true;
    return S_OK;
  }

  // The bytes belong to pending_, so the caller must not free them. The pointer is good until the
  // next GetSampleBuffer, a Submit call or Shutdown. Requests above 64 MiB (67108864 bytes) fail,
  // and for a size of 0 *data is not written.
  HRESULT GetSampleBuffer(uint32_t size, uint8_t** data) override {
    pending_.reset();
    if (!allocator_) return E_UNEXPECTED;
    if (size > (64u << 20)) return E_OUTOFMEMORY;
    pending_ = std::make_unique<rp::Sample>();
    pending_->data.resize(size);
    if (size != 0) {
      if (!data) return E_POINTER;
      *data = pending_->data.data();
    }
    return S_OK;
  }

  // Fill copies the data into a sample of its own. E_POINTER comes only from a non-zero size
  // without data, and an end mark needs no data.
  HRESULT WriteAudio(const uint8_t* data, uint32_t size, int64_t start, int64_t end, uint32_t flags) override {
    rp::Sample s;
    if (!Fill(&s, data, size, start, end, flags)) return E_POINTER;
    return session_ ? session_->Audio(s) : E_UNEXPECTED;
  }

  HRESULT SubmitAudio(int64_t start, int64_t end, uint32_t flags) override {
    if (!pending_ || !session_) return E_UNEXPECTED;
    // Moving the sample out uses up the buffer: a second submit without a new GetSampleBuffer
    // gives E_UNEXPECTED.
    std::unique_ptr<rp::Sample> s = std::move(pending_);
    Stamp(s.get(), start, end, flags);
    return session_->Audio(*s);
  }

  HRESULT WriteVideo(const uint8_t* data, uint32_t size, int64_t start, int64_t end, uint32_t flags) override {
    rp::Sample s;
    if (!Fill(&s, data, size, start, end, flags)) return E_POINTER;
    return session_ ? session_->Video(s) : E_UNEXPECTED;
  }

  HRESULT SubmitVideo(int64_t start, int64_t end, uint32_t flags) override {
    if (!pending_ || !session_) return E_UNEXPECTED;
    std::unique_ptr<rp::Sample> s = std::move(pending_);
    Stamp(s.get(), start, end, flags);
    return session_->Video(*s);
  }

  HRESULT WriteEvent(const std::u16string& text, int64_t start, int64_t end, uint32_t flags) override {
    if (!session_ || !eventPin_) return E_UNEXPECTED;
    rp::Sample s;
    Stamp(&s, start, end, flags);
    if (!(flags & kRealEndOfStream)) s.text = Utf16ToUtf8(text);
    return session_->Event(s);
  }

  HRESULT Reserved() override { return E_NOTIMPL; }

  HRESULT EndEncoding() override {
    HRESULT hr = S_OK;
    if (session_ && session_->DroppedEvents() > 0) {
      // The RealMedia muxer carries no event stream.
      liveprofile::AddStatus(u"RealMedia events dropped: " + Utf8ToUtf16(std::to_string(session_->DroppedEvents())),
                             u"CMediaSinkEncoder");
    }
    // The end marks go out before the wait below, so the session has been told that no more
    // samples follow when its finish is awaited.
    if (allocator_ && session_) {
      rp::Sample end;
      end.flags = rp::kSampleEndOfStream;
      session_->Audio(end);
      session_->Video(end);
      if (eventPin_) session_->Event(end);
    }
    // Waits only for a run that got going and is neither cancelled nor finished; in the other
    // cases the wait would be needless or use up the full ten seconds.
    if (!cancelled_ && sink_ && started_ && (sink_->started || sink_->passComplete) && !sink_->finished) {
      hr = Wait(sink_->finished);
    }
    // The sink goes, but session_ stays until Shutdown or the next start, so DroppedEvents can
    // still be read.
    if (sink_) {
      sink_->Release();
      sink_ = nullptr;
    }
    allocator_ = false;
    started_ = false;
    return hr;
  }

  // The session is destroyed before the sink it was given is released. Each step copes with
  // members that are already empty, so an explicit call followed by the destructor's works.
  HRESULT Shutdown() override {
    pending_.reset();
    session_.reset();
    if (sink_) {
      sink_->Release();
      sink_ = nullptr;
    }
    allocator_ = false;
    haveJob_ = false;
    output_ = -1;
    job_ = rp::Bag{};
    factory_ = false;
    return S_OK;
  }

  // Events counted and dropped by the last run.
  int64_t DroppedEvents() const { return session_ ? session_->DroppedEvents() : 0; }

 private:
  ~CMediaSinkEncoder() override { Shutdown(); }

  int32_t FirstOutput() const {
    for (size_t i = 0; i < job_.children.size(); ++i)
      if (job_.children[i].kind == "output") return static_cast<int32_t>(i);
    return -1;
  }

  // The index is tested each time because it may be -1. Do not keep the pointer across an Add on
  // job_, which may move the children; the index stays right.
  rp::Bag* Output() {
    if (!haveJob_ || output_ < 0 || static_cast<size_t>(output_) >= job_.children.size()) return nullptr;
    return &job_.children[static_cast<size_t>(output_)];
  }

  static bool IsAudioVideo(const rp::Bag& stream) {
    const rp::Bag* context = stream.First("streamContext");
    std::string type;
    return context && context->GetString("presentationType", &type) && type == "audio-video";
  }

  // Turns kRealEndOfStream into the session's own flag and drops the other bits.
  static void Stamp(rp::Sample* s, int64_t start, int64_t end, uint32_t flags) {
    s->start = start;
    s->end = end;
    s->flags = (flags & kRealEndOfStream) ? rp::kSampleEndOfStream : 0;
  }

  static bool Fill(rp::Sample* s, const uint8_t* data, uint32_t size, int64_t start, int64_t end, uint32_t flags) {
    Stamp(s, start, end, flags);
    if (flags & kRealEndOfStream) return true;
    if (size && !data) return false;
    s->data.assign(data, data + size);
    return true;
  }

  // Looks at the flag before each of ten one-second sleeps and once more after the last. A flag
  // set after 2.5 seconds is seen at the check after 3; one that is not set costs about ten
  // seconds. The calling thread is blocked meanwhile.
  HRESULT Wait(const std::atomic<bool>& flag) {
    for (int i = 0; i < kWaits; ++i) {
      if (flag) return S_OK;
      GetClock().Sleep(kWaitMs);
    }
    return flag ? S_OK : E_FAIL;
  }

  // Starts at 1 for the reference that CreateRealWrapper hands to its caller.
  std::atomic<ULONG> refs_{1};
  // Counts as failed until LoadSdk has run, so CreateJob refuses to work before it.
  HRESULT loadResult_ = E_FAIL;
  bool factory_ = false;
  std::string accessPaths_;
  std::string logPath_;
  rp::Bag job_{"job", {}, {}};
  bool haveJob_ = false;
  int32_t output_ = -1;
  bool createdEmpty_ = false, eventsEnabled_ = false, twoPass_ = false, cancelled_ = false;
  bool started_ = false, allocator_ = false, eventPin_ = false;
  uint32_t audioRate_ = 0;
  bool audioConfigured_ = false, videoConfigured_ = false;
  double videoRate_ = 0;
  rp::AudioPin audioPin_;
  rp::VideoPin videoPin_;
  CSampleEventSink* sink_ = nullptr;
  std::unique_ptr<rp::EncodingSession> session_;
  std::unique_ptr<rp::Sample> pending_;
};

}  // namespace

// Returns null when memory runs out; otherwise the caller owns one reference and gives it up with
// Release.
IQBRealWrapper* CreateRealWrapper() { return new (std::nothrow) CMediaSinkEncoder; }

// Builds a block of name=value entries, each closed by a null, with one more null at the end. For
// the folder /rt the first entry is DT_Plugins=/rt\plugins and the whole block has 86 bytes.
std::string RealAccessPaths(const std::string& folder) {
  std::string block;
  for (const auto& [name, sub] : {std::pair{"DT_Plugins", "\\plugins"}, std::pair{"DT_Codecs", "\\codecs"},
                                  std::pair{"DT_EncSDK", "\\tools"}, std::pair{"DT_Common", "\\common"}}) {
    char entry[1024];
    std::snprintf(entry, sizeof entry, "%s=%s%s", name, folder.c_str(), sub);
    block += entry;
    block += '\0';
  }
  block += '\0';
  // A folder of 260 bytes, the most that LoadSdk passes, gives 74 + 4 * 260 = 1114 bytes and fits.
  // A block over the limit is replaced by an empty one of two nulls.
  return block.size() <= 2048 ? block : std::string(2, '\0');
}
