// The media source base and its registry.
#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/SourceInput.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/gdi/Gdi.h"
#include "platform/win32/WideChar.h"

#include <cstring>

namespace FLVCore {

// Entries stay in the order of registration, which CanOpen and Factory both follow when they scan.
std::vector<Source::SubclassRegistryEntry> Source::s_SubclassRegistry;

namespace {
constexpr uint32_t kInputAnsiPath = 0;
constexpr uint32_t kInputWidePath = 9;
constexpr int16_t kParamErr = -50;

// A kind's bit in a registered input mask: kind 9 gives 512, which is contained in 797 = 512 + 256
// + 16 + 8 + 4 + 1.
uint32_t KindBit(uint32_t kind) { return 1u << (kind % 32); }

// An input record of a kind with `size` payload bytes; false when they do not fit.
bool MakeInput(Source::Input* input, uint32_t kind, const void* payload, size_t size) {
  // Zeroing the whole record leaves no stray bytes behind a short payload.
  std::memset(input, 0, sizeof *input);
  input->kind = kind;
  // A payload that is too long is refused, not cut, so a path is never shortened into the name of
  // another file.
  if (size > sizeof input->payload) return false;
  if (size) std::memcpy(input->payload, payload, size);
  return true;
}

// Packs the fields back to back in argument order with no padding, so a source kind must unpack
// them with the same types and order. For a file and its flag, the flag sits at offset
// sizeof(FILE*). The fields together must fit the payload.
template <typename... T>
bool MakeInputOf(Source::Input* input, uint32_t kind, const T&... fields) {
  std::memset(input, 0, sizeof *input);
  input->kind = kind;
  size_t at = 0;
  ((std::memcpy(input->payload + at, &fields, sizeof fields), at += sizeof fields), ...);
  return true;
}

bool AnsiPathInput(Source::Input* input, const char* path) {
  if (!path) return false;
  // The terminating zero is counted, so the longest path is one byte shorter than the payload.
  return MakeInput(input, kInputAnsiPath, path, std::strlen(path) + 1);
}

bool WidePathInput(Source::Input* input, const char16_t* path) {
  if (!path) return false;
  size_t n = 0;
  while (path[n]) ++n;
  return MakeInput(input, kInputWidePath, path, (n + 1) * sizeof(char16_t));
}

// This many bytes are copied from the caller's pointer, so the record behind it must be at least
// this long.
constexpr size_t kFSSpecSize = 264;
}  // namespace

// A kind without a factory or with an empty mask could never be chosen and is refused. A null
// canOpen is allowed: CanOpen then skips the kind, and Factory tries it last.
bool Source::RegisterSubclass(FactoryFn factory, CanOpenFn canOpen, uint32_t inputMask, AddFormatsFn addFormats) {
  if (!factory || inputMask == 0) return false;
  s_SubclassRegistry.push_back({factory, canOpen, inputMask, addFormats});
  return true;
}

// Asks the kinds in order of registration and stops at the first that returns 0, so the priority
// is that kind's and not the best of all. The result is 1 when kinds were asked and none accepted,
// and kErrNoSourceKind when there was none to ask.
uint32_t Source::CanOpen(const Input* input, uint8_t* priority) {
  uint32_t result = kErrNoSourceKind;
  for (const SubclassRegistryEntry& e : s_SubclassRegistry) {
    if (!(e.inputMask & KindBit(input->kind)) || !e.canOpen) continue;
    if (e.canOpen(input, priority) == 0) return 0;
    result = 1;
  }
  return result;
}

// Works in two passes: it probes each kind whose mask matches, then runs the factories from the
// lowest priority number to the highest until one yields a source. With priorities 3 and 1, the
// kind with 1 is tried first and the other only if that one fails.
uint32_t Source::Factory(Source** out, const Input* input) {
  std::fprintf(stderr, "Source::Factory scanning sources. # sources: %d\n", int(s_SubclassRegistry.size()));
  uint32_t result = 0;
  std::map<uint8_t, const SubclassRegistryEntry*> byPriority;
  for (const SubclassRegistryEntry& e : s_SubclassRegistry) {
    if (!(e.inputMask & KindBit(input->kind))) continue;
    // A kind that cannot be probed gets the highest number and so comes after the probed ones with
    // lower numbers.
    uint8_t priority = 255;
    if (e.canOpen) {
      priority = 0;
      result = e.canOpen(input, &priority);
      std::fprintf(stderr, "Source::Factory got source priority: %d\n", priority);
      // Priority 0 means that the kind cannot open the input; its result is kept as the error to
      // report if nothing else is tried.
      if (priority == 0) continue;
    }
    // The map holds one kind per priority: on a tie, the kind registered later takes the place of
    // the earlier one.
    byPriority[priority] = &e;
  }
  Source* source = nullptr;
  for (const auto& [priority, e] : byPriority) {
    result = e->factory(&source, input);
    if (source) break;
  }
  *out = source;
  // Covers the case in which no kind matched or a probe reported success with priority 0, so the
  // caller does not get 0 without a source.
  if (!source && result == 0) return kErrNoSourceKind;
  return source ? 0 : result;
}

uint32_t Source::CanOpen(const char* path, uint8_t* priority) {
  Input in;
  if (!AnsiPathInput(&in, path)) return kErrNoSourceKind;
  return CanOpen(&in, priority);
}

uint32_t Source::CanOpen(FILE* file, uint8_t flag, uint8_t* priority) {
  Input in;
  MakeInputOf(&in, InputFile, file, flag);
  return CanOpen(&in, priority);
}

uint32_t Source::CanOpen(const void* fsSpec, uint8_t* priority) {
  Input in;
  if (!fsSpec) return kErrNoSourceKind;
  MakeInput(&in, InputFSSpec, fsSpec, kFSSpecSize);
  return CanOpen(&in, priority);
}

uint32_t Source::CanOpen(char** dataRef, uint32_t dataRefType, uint8_t* priority) {
  Input in;
  MakeInputOf(&in, InputDataRef, dataRef, dataRefType);
  return CanOpen(&in, priority);
}

uint32_t Source::CanOpen(MovieRecord* movie, uint8_t* priority) {
  Input in;
  MakeInputOf(&in, InputMovie, movie);
  return CanOpen(&in, priority);
}

uint32_t Source::CanOpen(IGraphBuilder* graph, IPin* videoPin, IPin* audioPin, uint8_t* priority) {
  Input in;
  MakeInputOf(&in, InputGraph, graph, videoPin, audioPin);
  return CanOpen(&in, priority);
}

uint32_t Source::CanOpen(const QTExporterCallbacks* callbacks, uint8_t* priority) {
  Input in;
  if (!callbacks) return kErrNoSourceKind;
  MakeInput(&in, InputExporterCallbacks, callbacks, sizeof *callbacks);
  return CanOpen(&in, priority);
}

uint32_t Source::CanOpen(const char16_t* path, uint8_t* priority) {
  std::fprintf(stderr, "Source::CanOpen called with UNICODE path.  wchar_t size: %d\n", 2);
  Input in;
  if (!WidePathInput(&in, path)) return kErrNoSourceKind;
  return CanOpen(&in, priority);
}

uint32_t Source::Factory(Source** out, const char* path) {
  Input in;
  *out = nullptr;
  // The output is cleared before this test, so a refused path leaves the caller with null and not
  // an old pointer.
  if (!AnsiPathInput(&in, path)) return kErrNoSourceKind;
  return Factory(out, &in);
}

uint32_t Source::Factory(Source** out, FILE* file, uint8_t flag) {
  Input in;
  MakeInputOf(&in, InputFile, file, flag);
  return Factory(out, &in);
}

uint32_t Source::Factory(Source** out, const void* fsSpec) {
  Input in;
  *out = nullptr;
  if (!fsSpec) return kErrNoSourceKind;
  MakeInput(&in, InputFSSpec, fsSpec, kFSSpecSize);
  return Factory(out, &in);
}

uint32_t Source::Factory(Source** out, char** dataRef, uint32_t dataRefType) {
  Input in;
  MakeInputOf(&in, InputDataRef, dataRef, dataRefType);
  return Factory(out, &in);
}

uint32_t Source::Factory(Source** out, MovieRecord* movie) {
  Input in;
  MakeInputOf(&in, InputMovie, movie);
  return Factory(out, &in);
}

uint32_t Source::Factory(Source** out, IGraphBuilder* graph, IPin* videoPin, IPin* audioPin) {
  Input in;
  MakeInputOf(&in, InputGraph, graph, videoPin, audioPin);
  return Factory(out, &in);
}

uint32_t Source::Factory(Source** out, const QTExporterCallbacks* callbacks) {
  Input in;
  *out = nullptr;
  if (!callbacks) return kErrNoSourceKind;
  MakeInput(&in, InputExporterCallbacks, callbacks, sizeof *callbacks);
  return Factory(out, &in);
}

uint32_t Source::Factory(Source** out, const char16_t* path) {
  std::fprintf(stderr, "Source::Factory with UNICODE path wchar_t size: %d\n", 2);
  Input in;
  *out = nullptr;
  if (!WidePathInput(&in, path)) return kErrNoSourceKind;
  return Factory(out, &in);
}

void Source::GetSupportedFormats(std::map<std::string, std::string>& formats) {
  // The kinds add to one shared map, so old contents must go first.
  formats.clear();
  for (const SubclassRegistryEntry& e : s_SubclassRegistry)
    if (e.addSupportedFormats) e.addSupportedFormats(formats);
}

// Needs width, height and a depth in bits to be set beforehand. Rows are rounded up to 4 bytes, as
// DIB sections require: width 101 at 24 bits is 303 bytes, which becomes 304.
void Source::CreatePreviewBuffer(void** bits, uint32_t* rowBytes, uint32_t depth) {
  HDC dc = CreateCompatibleDC(nullptr);
  *rowBytes = (depth / 8 * width + 3) & ~3u;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = LONG(width);
  // A negative height makes the bitmap top-down, so the returned bits point at the top row.
  info.bmiHeader.biHeight = -LONG(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = WORD(depth);
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = height * *rowBytes;
  *bits = nullptr;
  previewBitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
  // The bitmap was never selected into this context and does not depend on it.
  DeleteDC(dc);
}

// Stream index -1 stands for no such stream; a source kind must set the indexes once it has filled
// the stream list, or ConnectToEncoder adds nothing.
Source::Source()
    : input{},
      audioEnabled(1),
      videoEnabled(1),
      duration(0),
      height(0),
      width(0),
      fps(0.0),
      previewBitmap(nullptr),
      previewWindow(nullptr),
      audioStream(-1),
      videoStream(-1),
      inPoint(0),
      outPoint(0),
      videoTrack(0),
      audioTrack(0) {}

Source::~Source() = default;

uint8_t Source::GetNumStreams() { return uint8_t(streams.size()); }

uint32_t Source::GetStreamDescription(uint8_t index, StreamDesc* out) {
  if (index >= streams.size()) return kErrStreamIndex;
  *out = streams[index];
  return 0;
}

// The base steps succeed without doing work, so a source kind overrides just those it needs.
uint32_t Source::Initialize() { return 0; }
uint32_t Source::RequestStreamFormat(uint8_t, StreamDesc*) { return 0; }

// Only stores the points; a kind that acts on them in Prepare needs this call before it.
uint32_t Source::SetInOut(uint64_t in, uint64_t out) {
  inPoint = in;
  outPoint = out;
  return 0;
}

uint32_t Source::Prepare() { return 0; }
uint32_t Source::Idle() { return 0; }
uint32_t Source::Abort() { return 0; }
uint32_t Source::Done() { return 0; }
uint32_t Source::GetSamples(uint8_t, Samples*) { return 0; }
uint64_t Source::GetDuration() { return duration; }

void Source::GetSourceName(std::u16string& out) { out = InputPathOf(input); }

uint32_t Source::BeginPreview(HWND window, HBITMAP* bitmap) {
  previewWindow = window;
  if (bitmap) *bitmap = previewBitmap;
  return 0;
}

uint32_t Source::DoPreview(uint64_t) { return 0; }

uint32_t Source::EndPreview() {
  previewWindow = nullptr;
  previewBitmap = nullptr;
  return 0;
}

MovieRecord* Source::GetMovie() { return nullptr; }
uint32_t Source::GetWidth() { return width; }
uint32_t Source::GetHeight() { return height; }
double Source::GetFPS() { return fps; }
// A stream that does not exist stays off even when the caller asks for it.
void Source::EnableVideo(bool on) { videoEnabled = on && videoStream != -1; }
void Source::EnableAudio(bool on) { audioEnabled = on && audioStream != -1; }

// The base holds no media, so a kind that connects tracks must override both of these calls.
int16_t Source::GetData(void*) { return kParamErr; }
int16_t Source::GetProperty(uint32_t, uint32_t, void*) { return kParamErr; }

// Plain function for the writer's callback table. The first argument is the pointer that
// ConnectToEncoder passed as its last, so the source must outlive the writer's use of it.
int16_t Source::GetDataProc(void* source, void* params) { return static_cast<Source*>(source)->GetData(params); }

int16_t Source::GetPropertyProc(void* source, uint32_t trackId, uint32_t propertyType, void* value) {
  return static_cast<Source*>(source)->GetProperty(trackId, propertyType, value);
}

// Offers each stream that exists and is enabled to the writer, with its own time scale, and
// receives the track id in videoTrack or audioTrack. The casts keep the sign of an error: -50
// comes back as 0xFFFFFFCE.
uint32_t Source::ConnectToEncoder(FLVEncoder* writer) {
  uint32_t result = 0;
  if (videoStream != -1 && videoEnabled)
    result = uint32_t(int32_t(writer->AddDataSource(kVideoTrackType, streams[size_t(videoStream)].timeScale,
                                                     &videoTrack, GetPropertyProc, GetDataProc, this)));
  if (audioStream != -1 && audioEnabled)
    result = uint32_t(int32_t(writer->AddDataSource(kSoundTrackType, streams[size_t(audioStream)].timeScale,
                                                     &audioTrack, GetPropertyProc, GetDataProc, this)));
  return result;
}

}  // namespace FLVCore
