// The media source base and its registry.
#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/api/FLVCore.h"
#include "platform/win32/WideChar.h"

#include <cstring>

namespace FLVCore {

std::vector<Source::SubclassRegistryEntry> Source::s_SubclassRegistry;

namespace {
constexpr uint32_t kInputAnsiPath = 0;
constexpr uint32_t kInputWidePath = 9;
constexpr int16_t kParamErr = -50;
}  // namespace

bool Source::RegisterSubclass(FactoryFn factory, CanOpenFn canOpen, uint32_t inputMask, AddFormatsFn addFormats) {
  if (!factory || inputMask == 0) return false;
  s_SubclassRegistry.push_back({factory, canOpen, inputMask, addFormats});
  return true;
}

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

uint32_t Source::Initialize() { return 0; }
uint32_t Source::RequestStreamFormat(uint8_t, StreamDesc*) { return 0; }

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

void Source::GetSourceName(std::u16string& out) {
  const auto* p = reinterpret_cast<const char*>(input.payload);
  if (input.kind == kInputAnsiPath) {
    out = Utf8ToUtf16(std::string_view(p, strnlen(p, sizeof input.payload)));
  } else if (input.kind == kInputWidePath) {
    char16_t text[sizeof input.payload / 2];
    std::memcpy(text, input.payload, sizeof text);
    size_t n = 0;
    while (n < std::size(text) && text[n]) ++n;
    out.assign(text, n);
  } else {
    out.clear();
  }
}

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
void Source::EnableVideo(bool on) { videoEnabled = on && videoStream != -1; }
void Source::EnableAudio(bool on) { audioEnabled = on && audioStream != -1; }

int16_t Source::GetData(void*) { return kParamErr; }
int16_t Source::GetProperty(uint32_t, uint32_t, void*) { return kParamErr; }

int16_t Source::GetDataProc(void* source, void* params) { return static_cast<Source*>(source)->GetData(params); }

int16_t Source::GetPropertyProc(void* source, uint32_t trackId, uint32_t propertyType, void* value) {
  return static_cast<Source*>(source)->GetProperty(trackId, propertyType, value);
}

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
