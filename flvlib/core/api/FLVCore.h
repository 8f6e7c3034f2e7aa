// The FLV encoding library's programming interface (namespace FLVCore): the
// library functions, the encoder and its settings, the progress callbacks,
// the media source base with its registry, and the output destinations.
// This header is all a host needs: it includes only the C++ library.
//
// Calling order: Initialize(host resource module) once -> make a source and
// a destination -> Encoder(progress, flags) -> SetSource, SetDestination ->
// parameter forms -> delete encoder, source, destination -> Uninitialize.
// Operations return unsigned 32-bit codes: 0, 0xDEAD0001-0xDEAD0019, or
// movie-layer numbers passed through. All calls come from one thread;
// Initialize and Uninitialize before and after all other use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#define FLVCORE_API __attribute__((visibility("default")))

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HWND__;
using HWND = HWND__*;
struct MovieRecord;
struct IGraphBuilder;
class CWnd;
struct IPin;

namespace FLVCore {

// The library's codes.
inline constexpr uint32_t kErrUnsupportedInput = 0xDEAD0001;
inline constexpr uint32_t kErrStreamIndex = 0xDEAD0002;
inline constexpr uint32_t kErrParameterForm = 0xDEAD0004;
inline constexpr uint32_t kErrNothingUsable = 0xDEAD0005;
inline constexpr uint32_t kErrMovieLayer = 0xDEAD0006;
inline constexpr uint32_t kErrNoSourceKind = 0xDEAD0007;
inline constexpr uint32_t kErrCancelled = 0xDEAD000B;
inline constexpr uint32_t kErrWrongState = 0xDEAD000E;
inline constexpr uint32_t kErrOutputBusy = 0xDEAD000F;
inline constexpr uint32_t kErrOutputDenied = 0xDEAD0010;
inline constexpr uint32_t kErrOutputCreate = 0xDEAD0011;
inline constexpr uint32_t kErrOutputFull = 0xDEAD0013;
inline constexpr uint32_t kErrWriteFailed = 0xDEAD0015;
inline constexpr uint32_t kErrUnknownProperty = 0xDEAD0016;
inline constexpr uint32_t kErrNoDecompressor = 0xDEAD0018;
inline constexpr uint32_t kErrPathNotFound = 0xDEAD0019;
inline constexpr uint32_t kErrUnknownCode = 0xDEAD001A;

// Library functions.
FLVCORE_API uint32_t Initialize(HINSTANCE module);
FLVCORE_API uint32_t Uninitialize();
FLVCORE_API void GetErrorDescription(uint32_t code, std::u16string& text);
FLVCORE_API extern HINSTANCE s_ResourceInstance;

// One cue point: time in milliseconds of the source, type 0 event or 1
// navigation, a UTF-8 name and name/value parameters.
struct FLVCORE_API CuePoint {
  CuePoint();
  uint64_t time;
  uint32_t type;
  std::string name;
  std::vector<std::pair<std::string, std::string>> parameters;
};

// How a source is encoded. "Encoding fields": encodeVideo through mono;
// "source fields": crop, trim and cue points.
struct FLVCORE_API EncodingSettings {
  EncodingSettings();
  uint8_t encodeVideo;
  uint32_t videoCodec;     // 0 Sorenson Spark, 1 VP6, 2 screen video
  uint8_t encodeAlpha;
  uint32_t frameRate;      // 16.16; 0 as the source; 0xFFFFFFFF the Tarvo rate
  uint32_t keyFrameInterval;
  uint32_t videoBitrate;
  uint32_t width;
  uint32_t height;
  uint8_t lockAspect;
  uint8_t sizeInPercent;
  uint8_t encodeAudio;
  uint32_t audioBitrate;
  uint8_t mono;
  uint32_t cropTop, cropBottom, cropLeft, cropRight;
  uint64_t inPoint;
  uint64_t outPoint;
  std::vector<CuePoint> cuePoints;

  void CopyEncodingFields(const EncodingSettings& other);
  // Compares the encoding fields that select a preset (not encodeAudio).
  bool EncodingFieldsEqual(const EncodingSettings& other) const;
};

struct FLVCORE_API Preset {
  std::u16string name;
  std::u16string description;
  EncodingSettings settings;
};

FLVCORE_API extern std::vector<Preset> s_Presets;
FLVCORE_API extern int32_t s_DefaultPreset;
FLVCORE_API extern EncodingSettings s_DefaultSettings;

// Progress and log callbacks of an encoding (operation order kept; no
// virtual destructor in the interface).
class FLVCORE_API IProgress {
 public:
  virtual void SetData(std::map<std::string, void*> data) = 0;
  virtual void Starting() = 0;
  virtual uint32_t UpdateProgress(double fraction, double elapsedSeconds, HBITMAP preview, void* reserved) = 0;
  virtual void Done() = 0;
  virtual void Log(const std::stringstream& message, signed char level) = 0;
  virtual void Log(const std::string& message, signed char level) = 0;

 protected:
  ~IProgress() = default;
};

class FLVCORE_API Progress : public IProgress {
 public:
  Progress(HINSTANCE module = nullptr);
  Progress(const Progress& other);
  Progress& operator=(const Progress& other);
  void SetData(std::map<std::string, void*> data) override;
  void Starting() override;
  uint32_t UpdateProgress(double fraction, double elapsedSeconds, HBITMAP preview, void* reserved) override;
  void Done() override;
  void Log(const std::stringstream& message, signed char level) override;
  void Log(const std::string& message, signed char level) override;
  virtual ~Progress();

 protected:
  HINSTANCE module;
};

// One stream's description: ten 32-bit words.
struct FLVCORE_API StreamDesc {
  uint32_t kind;       // 1 video, 0 audio
  uint32_t timeScale;
  uint32_t word2;      // video width; audio channels (byte 0) and bits per sample (byte 1)
  uint32_t word3;      // video height
  uint32_t unity;      // video 0x00010001
  uint32_t word5;      // video depth; audio sample rate
  uint32_t sizeBytes;
  uint32_t flag;
  uint32_t reserved[2];
};
static_assert(sizeof(StreamDesc) == 40);

struct FLVCORE_API Samples {
  StreamDesc desc;
  uint32_t startTime;
  uint32_t sampleCount;
  uint32_t duration;
  void* data;
};

class FLVEncoder;

// The movie-export procedures between a source and the writer: 16-bit
// results, 0 success, -39 end of data, -50 parameter error.
using DataProc = int16_t (*)(void* refCon, void* params);
using PropertyProc = int16_t (*)(void* refCon, uint32_t trackId, uint32_t propertyType, void* value);

// The media source base. Subclasses fill the members in Initialize.
class FLVCORE_API Source {
 public:
  struct Input {
    uint32_t kind;
    uint8_t payload[2048];
  };
  using FactoryFn = uint32_t (*)(Source** out, const Input* input);
  using CanOpenFn = uint32_t (*)(const Input* input, uint8_t* priority);
  using AddFormatsFn = void (*)(std::map<std::string, std::string>& formats);
  struct SubclassRegistryEntry {
    FactoryFn factory;
    CanOpenFn canOpen;
    uint32_t inputMask;
    AddFormatsFn addSupportedFormats;
  };
  static std::vector<SubclassRegistryEntry> s_SubclassRegistry;
  static bool RegisterSubclass(FactoryFn factory, CanOpenFn canOpen, uint32_t inputMask, AddFormatsFn addFormats);

  // Input kinds.
  enum : uint32_t {
    InputAnsiPath = 0,
    InputFile = 1,
    InputFSSpec = 2,
    InputDataRef = 3,
    InputMovie = 4,
    InputGraph = 5,
    InputExporterCallbacks = 8,
    InputWidePath = 9,
  };
  // The procedures of a movie exporter that owns the media (40 bytes as
  // stored; pointers native here).
  struct QTExporterCallbacks {
    PropertyProc videoPropertyProc;
    DataProc videoDataProc;
    void* videoRefCon;
    uint32_t videoTrackId;
    uint32_t videoTimeScale;
    PropertyProc audioPropertyProc;
    DataProc audioDataProc;
    void* audioRefCon;
    uint32_t audioTrackId;
    uint32_t audioTimeScale;
  };

  // Rates an input with every registered kind: 0 at the first kind that can
  // open it (*priority holds its rating), 1 when every kind refused,
  // 0xDEAD0007 when no kind was asked. A path longer than the payload is
  // refused with 0xDEAD0007.
  static uint32_t CanOpen(const Input* input, uint8_t* priority);
  static uint32_t CanOpen(const char* path, uint8_t* priority);
  static uint32_t CanOpen(FILE* file, uint8_t flag, uint8_t* priority);
  static uint32_t CanOpen(const void* fsSpec, uint8_t* priority);
  static uint32_t CanOpen(char** dataRef, uint32_t dataRefType, uint8_t* priority);
  static uint32_t CanOpen(MovieRecord* movie, uint8_t* priority);
  static uint32_t CanOpen(IGraphBuilder* graph, IPin* videoPin, IPin* audioPin, uint8_t* priority);
  static uint32_t CanOpen(const QTExporterCallbacks* callbacks, uint8_t* priority);
  static uint32_t CanOpen(const char16_t* path, uint8_t* priority);
  // Builds the source of the best-rated kind (lowest rating first).
  static uint32_t Factory(Source** out, const Input* input);
  static uint32_t Factory(Source** out, const char* path);
  static uint32_t Factory(Source** out, FILE* file, uint8_t flag);
  static uint32_t Factory(Source** out, const void* fsSpec);
  static uint32_t Factory(Source** out, char** dataRef, uint32_t dataRefType);
  static uint32_t Factory(Source** out, MovieRecord* movie);
  static uint32_t Factory(Source** out, IGraphBuilder* graph, IPin* videoPin, IPin* audioPin);
  static uint32_t Factory(Source** out, const QTExporterCallbacks* callbacks);
  static uint32_t Factory(Source** out, const char16_t* path);
  // Lower-case extensions with their dot, and their descriptions.
  static void GetSupportedFormats(std::map<std::string, std::string>& formats);

  Source();
  virtual ~Source();
  virtual uint8_t GetNumStreams();
  virtual uint32_t GetStreamDescription(uint8_t index, StreamDesc* out);
  virtual uint32_t Initialize();
  virtual uint32_t RequestStreamFormat(uint8_t index, StreamDesc* format);
  virtual uint32_t SetInOut(uint64_t in, uint64_t out);
  virtual uint32_t Prepare();
  virtual uint32_t Idle();
  virtual uint32_t Abort();
  virtual uint32_t Done();
  virtual uint32_t GetSamples(uint8_t index, Samples* out);
  virtual uint64_t GetDuration();
  virtual void GetSourceName(std::u16string& out);
  virtual uint32_t BeginPreview(HWND window, HBITMAP* bitmap);
  virtual uint32_t DoPreview(uint64_t time);
  virtual uint32_t EndPreview();
  virtual MovieRecord* GetMovie();
  virtual uint32_t GetWidth();
  virtual uint32_t GetHeight();
  virtual double GetFPS();
  virtual void EnableVideo(bool on);
  virtual void EnableAudio(bool on);

  uint32_t ConnectToEncoder(FLVEncoder* writer);
  static int16_t GetDataProc(void* source, void* params);
  static int16_t GetPropertyProc(void* source, uint32_t trackId, uint32_t propertyType, void* value);

 protected:
  virtual int16_t GetData(void* params);
  virtual int16_t GetProperty(uint32_t trackId, uint32_t propertyType, void* value);
  // A top-down DIB section of width x height at `depth` bits into
  // previewBitmap; rows of (depth / 8 x width + 3) & ~3 bytes.
  void CreatePreviewBuffer(void** bits, uint32_t* rowBytes, uint32_t depth);

  Input input;
  uint8_t audioEnabled;
  uint8_t videoEnabled;
  uint64_t duration;
  uint32_t height;
  uint32_t width;
  double fps;
  HBITMAP previewBitmap;
  HWND previewWindow;
  int32_t audioStream;
  int32_t videoStream;
  uint64_t inPoint;
  uint64_t outPoint;
  uint32_t videoTrack;
  uint32_t audioTrack;
  std::vector<StreamDesc> streams;

 private:
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
};

// The output byte sink: big-endian numbers over the subclasses' raw writes.
class FLVCORE_API Destination {
 public:
  virtual ~Destination();
  virtual uint32_t Write8(uint8_t value);
  virtual uint32_t Write16(uint16_t value);
  virtual uint32_t Write24(uint32_t value);
  virtual uint32_t Write32(uint32_t value);
  virtual uint32_t WriteString(const char* text);
  virtual uint32_t WriteBytes(uint32_t size, const void* data) = 0;
  virtual bool CanSeek() = 0;
  virtual uint32_t Seek(uint64_t position);
  virtual uint64_t GetPos();
  virtual std::u16string& GetName();
  // Ends the output: flushes and closes what the destination owns; the code
  // of a failed flush or close (a full disk: 0xDEAD0013).
  virtual uint32_t Close();

  static uint32_t Factory(Destination** out, const char* path);
  static uint32_t Factory(Destination** out, const char16_t* path);
  static uint32_t Factory(Destination** out, FILE* file, bool seekable);
  static uint32_t Factory(Destination** out, char** dataRef, uint32_t dataRefType);

 protected:
  Destination();
  uint64_t position;
  std::u16string name;

 private:
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
};

class FLVCORE_API FILEDestination : public Destination {
 public:
  FILEDestination(FILE* file, bool ownsFile, bool seekable);
  ~FILEDestination() override;
  uint32_t WriteBytes(uint32_t size, const void* data) override;
  bool CanSeek() override;
  uint32_t Seek(uint64_t position) override;
  uint32_t Close() override;

 private:
  friend class Destination;
  FILE* file;
  uint8_t ownsFile;
  uint8_t seekable;
};

class FLVCORE_API QTDataRefDestination : public Destination {
 public:
  ~QTDataRefDestination() override;
  uint32_t WriteBytes(uint32_t size, const void* data) override;
  bool CanSeek() override;
  uint32_t Close() override;

 private:
  friend class Destination;
  QTDataRefDestination(char** dataRef, bool ownsDataRef);
  char** dataRef;
  uint8_t ownsDataRef;
  void* dataHandler;
};

// Encodes one source into one destination with one set of settings.
class FLVCORE_API Encoder {
 public:
  static constexpr const char* kParam_VideoCodec = "VideoCodec";
  static constexpr const char* kParam_AudioCodec = "AudioCodec";
  static constexpr const char* kOutputProperty_Height = "Height";
  static constexpr const char* kOutputProperty_Width = "Width";
  static constexpr const char* kOutputProperty_Duration = "Duration";
  static constexpr const char* kOutputProperty_FrameRate = "FrameRate";
  static constexpr const char* kOutputProperty_KeyFrameInterval = "KeyFrameInterval";
  // Form numbers and the flag bit of the get and set operations.
  enum : uint8_t { kFormSettings = 0, kFormAtomContainer = 1, kFormBlob = 2 };
  enum : uint32_t { kWithSourceFields = 2 };

  Encoder(Progress* progress, uint32_t flags);
  ~Encoder();

  uint32_t SetSource(Source* source);
  uint32_t SetSource(Source& source);
  uint32_t SetDestination(Destination* destination);
  uint32_t SetDestination(Destination& destination);
  Source* GetSource();
  uint32_t Initialize();
  // Encodes the source into the destination with the settings: 0 or the
  // code that ended it (0xDEAD000B for a cancel). Without a source
  // 0xDEAD0005, without a destination 0xDEAD0011; a failed Prepare ends it
  // with its code. Called again while it runs (from a message a progress
  // window pumps) it answers 0xDEAD000E.
  uint32_t Encode();

  // Form 0: the settings record.
  uint32_t GetParameters(EncodingSettings** out, uint32_t flags);
  uint32_t SetParameters(const EncodingSettings* settings, uint32_t flags);
  uint32_t FreeParameters(EncodingSettings** settings);
  // Form 1: an atom container in a movie-layer handle.
  uint32_t GetParameters(char*** out, uint32_t flags);
  uint32_t SetParameters(char** const container, uint32_t flags);
  uint32_t FreeParameters(char*** container);
  // Form 2: the container's bytes.
  uint32_t GetParameters(unsigned char** out, uint32_t* size, uint32_t flags);
  uint32_t SetParameters(const unsigned char* data, uint32_t size, uint32_t flags);
  uint32_t FreeParameters(unsigned char** data);
  // The bytes as base64 text.
  uint32_t GetParameters(std::string& text, uint32_t flags);
  uint32_t SetParameters(const std::string& text, uint32_t flags);
  // By form number; 0xDEAD0004 for an unknown form or a null pointer.
  uint32_t GetParameters(uint8_t form, void** out, uint32_t* size, uint32_t flags);
  uint32_t SetParameters(uint8_t form, const void* data, uint32_t size, uint32_t flags);
  uint32_t FreeParameters(uint8_t form, void** data);

  void DescribeEncodingSettings(std::u16string& text);
  uint32_t GetParameterAsString(const char* name, std::string& text);
  uint32_t GetOutputProperty(const char* name, uint32_t* value);
  void SetTarvoFrameRate(uint32_t rate);
  uint32_t GetTarvoFrameRate();
  uint32_t GetEncodeModeFlags();

  // The parameter windows (their code lives with the library's windows):
  // the modal dialog (true when confirmed), or the pane embedded in a host
  // window at (x, y), checked with EmbedParametersValid and ended with
  // EmbedParametersPaneDone. A confirmed choice also becomes the encoding
  // fields of the next new encoder.
  bool DisplayParametersDialog(uint32_t modeFlags);
  uint32_t EmbedParametersPane(CWnd* parent, int32_t x, int32_t y, uint32_t modeFlags, CWnd** pane);
  bool EmbedParametersValid(CWnd* pane);
  uint32_t EmbedParametersPaneDone(CWnd* pane, bool accept);

 private:
  friend class CFullParametersPane;
  Encoder(const Encoder&);
  Encoder& operator=(const Encoder&);
  void LogLine(const std::string& text, signed char level);

  Source* source;
  uint32_t streamCount;
  Destination* destination;
  Progress* progress;
  [[maybe_unused]] uint32_t flags;
  uint32_t tarvoFrameRate;
  uint32_t modeFlags;
  std::vector<StreamDesc> streamList;
  FLVEncoder* writer;
  MovieRecord* movie;
  std::u16string note;
};

}  // namespace FLVCore
