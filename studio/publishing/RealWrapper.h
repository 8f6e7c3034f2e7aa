// The RealMedia encoder wrapper: every RealMedia encoding of the studio, to
// files and live, goes through IQBRealWrapper over the RealProducer runtime
// (here the stand-in of platform/media: jobs of property bags, .rpjf job
// files, encoding by libavformat's RealMedia muxer). It builds a job from a
// job file or from scratch, configures its input pins, output profile,
// audiences and destinations, takes audio, video and event samples with
// millisecond times and ends the job.
//
// Lifecycle: CreateRealWrapper (count 1) -> LoadSdk (once) -> [EnableLogging]
// -> CreateJob -> format, output and audience settings -> EnableTwoPass,
// EnableEvents -> PrepareEncoding -> samples -> [WaitPassComplete, second
// run] -> EndEncoding (CancelEncoding on abort) -> Shutdown/Release. No lock:
// the caller serialises the calls. The waits poll the event sink once a
// second on the clock seam, 10 times at most.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/win32/Types.h"

// {9AEE55FE-ACC0-42E0-A2E0-EEA4261772EA}
inline constexpr GUID CLSID_QBRealWrapper = {0x9AEE55FE, 0xACC0, 0x42E0, {0xA2, 0xE0, 0xEE, 0xA4, 0x26, 0x17, 0x72, 0xEA}};
// {5EE0EA8F-BC8F-4BC9-816B-B6533AFD539F}
inline constexpr GUID IID_IQBRealWrapper = {0x5EE0EA8F, 0xBC8F, 0x4BC9, {0x81, 0x6B, 0xB6, 0x53, 0x3A, 0xFD, 0x53, 0x9F}};

// One audio codec flavour.
struct QBRMAudioInfo {
  uint32_t avgBitrate = 0, maxBitrate = 0, audioSampleRate = 0;
  uint32_t channels = 0;  // bits set in the codec's channel format
  uint32_t audioSampleFormat = 0, codecFlavor = 0;
  std::u16string codecName, codecLongName, preferredType;  // at most 259 characters
};

struct QBRMVideoInfo {
  std::u16string codecName, codecLongName;
};

// One audience or destination; cleared by the call that fills it.
struct QBRMEncodingInfo {
  char16_t videoCodecName[80], videoCodecLongName[80];
  double maxFrameRate, maxKeyFrameInterval, maxStartupLatency;
  int32_t outputWidth, outputHeight, quality, encodingType;  // 0 cbr, 1 vbr bit rate, 2 vbr quality
  char16_t audioCodecName[80], audioCodecLongName[80];
  uint32_t audioBitrate, codecFlavor, channels, bitsPerSample, sampleRate;
  char16_t destinationName[80], streamName[80], serverAddress[80];
  uint32_t serverPort, destinationType;  // 0 other, 1 push server, 2 pull server, 3 file
  char16_t audienceName[80];
  uint32_t audienceAvgBitrate, audienceMaxBitrate;
};

// Sample flag: the sample ends its stream.
inline constexpr uint32_t kRealEndOfStream = 1;

struct IQBRealWrapper : IUnknown {
  virtual HRESULT Ping() = 0;
  virtual HRESULT LoadSdk(const std::u16string& folder) = 0;
  virtual HRESULT GetLoadResult() = 0;
  virtual HRESULT EnableLogging(const std::u16string& logPath) = 0;
  virtual HRESULT CreateJob(const std::u16string& jobFile, bool realTime) = 0;
  virtual HRESULT SetAudioFormat(uint32_t rate, uint32_t bits, uint32_t channels) = 0;
  virtual HRESULT SetVideoFormat(uint32_t width, uint32_t height, double rate, uint32_t bits) = 0;
  virtual HRESULT SetFormats(uint32_t rate, uint32_t bitsPerSample, uint32_t channels, uint32_t width,
                             uint32_t height, double frameRate, uint32_t bitsPerPixel) = 0;
  virtual HRESULT GetFormats(uint32_t* rate, uint32_t* bitsPerSample, uint32_t* channels, uint32_t* width,
                             uint32_t* height, double* frameRate, uint32_t* bitsPerPixel) = 0;
  virtual HRESULT AddPrefilters() = 0;
  virtual HRESULT SetOutputFilename(const std::u16string& path) = 0;
  virtual HRESULT SetFileOutput(const std::u16string& path) = 0;
  virtual HRESULT GetOutputSettings(int32_t* width, int32_t* height, int32_t* videoMode, int32_t* audioMode) = 0;
  virtual HRESULT SetOutputSettings(int32_t width, int32_t height, int32_t videoMode, int32_t audioMode) = 0;
  virtual HRESULT SetAudienceSettings(const QBRMAudioInfo& audio, const std::u16string& videoCodec,
                                      int32_t encodingType, uint32_t avgBitrate, uint32_t maxBitrate,
                                      uint32_t quality, double maxFrameRate, double maxStartupLatency,
                                      double maxKeyFrameInterval) = 0;
  virtual HRESULT GetAudienceInfo(QBRMEncodingInfo* record, uint32_t index) = 0;
  virtual HRESULT GetSummary(int32_t* encodingType, uint32_t* avgBitrate, uint32_t* maxBitrate,
                             uint32_t* audioBitrate, uint32_t* channels, uint32_t* quality, double* maxFrameRate,
                             double* maxStartupLatency, double* maxKeyFrameInterval, std::u16string* videoCodec,
                             std::u16string* audioCodec, uint32_t* codecFlavor) = 0;
  virtual HRESULT GetDestinationInfo(QBRMEncodingInfo* record, uint32_t index) = 0;
  virtual HRESULT SelectAudiences(const std::u16string& folder, const std::u16string& name) = 0;
  virtual HRESULT EnumVideoCodecs(std::vector<QBRMVideoInfo>* list) = 0;
  virtual HRESULT EnumAudioCodecs(std::vector<QBRMAudioInfo>* list) = 0;
  virtual HRESULT SetClipInfo(const std::u16string& title, const std::u16string& author,
                              const std::u16string& copyright, const std::u16string& description) = 0;
  virtual HRESULT EnableTwoPass(bool on) = 0;
  virtual HRESULT EnableEvents(bool on) = 0;
  virtual HRESULT SaveJob(const std::u16string& path) = 0;
  virtual HRESULT CallJobOperation() = 0;
  virtual HRESULT PrepareEncoding() = 0;
  virtual HRESULT WaitPassComplete() = 0;
  virtual HRESULT CancelEncoding() = 0;
  virtual HRESULT GetSampleBuffer(uint32_t size, uint8_t** data) = 0;
  virtual HRESULT WriteAudio(const uint8_t* data, uint32_t size, int64_t start, int64_t end, uint32_t flags) = 0;
  virtual HRESULT SubmitAudio(int64_t start, int64_t end, uint32_t flags) = 0;
  virtual HRESULT WriteVideo(const uint8_t* data, uint32_t size, int64_t start, int64_t end, uint32_t flags) = 0;
  virtual HRESULT SubmitVideo(int64_t start, int64_t end, uint32_t flags) = 0;
  virtual HRESULT WriteEvent(const std::u16string& text, int64_t start, int64_t end, uint32_t flags) = 0;
  virtual HRESULT Reserved() = 0;
  virtual HRESULT EndEncoding() = 0;
  virtual HRESULT Shutdown() = 0;

 protected:
  virtual ~IQBRealWrapper() = default;
};

// A new wrapper (count 1); null without memory.
IQBRealWrapper* CreateRealWrapper();
// The access-path block LoadSdk hands the runtime: "name=<folder>\sub" entries,
// each NUL-terminated, ended by an empty one.
std::string RealAccessPaths(const std::string& folder);
