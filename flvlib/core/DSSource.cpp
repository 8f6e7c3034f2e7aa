// DSSource: ratings, building and describing the graph, encoding set-up and
// the preview frames.
#include "flvlib/core/DSSource.h"

#include "flvlib/core/SourceInput.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/SplitterExtensions.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/media/DataReference.h"
#include "platform/media/MovieExport.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WideChar.h"

namespace FLVCore {

using dshow::ComPtr;
using plv::media::FourCC;

// Guards only the list below. Each queue has its own lock, and the callback releases this one
// before taking that.
std::mutex DSSource::s_DSMutex;
std::vector<DSSource*> DSSource::s_DSSources;

namespace {

// Initialize passes on results in this range unchanged and replaces other failures with
// kErrNoSourceKind.
constexpr uint32_t kFirstLibraryCode = 0xDEAD0001;
constexpr uint32_t kLastLibraryCode = 0xDEAD001A;
constexpr uint32_t kErrDescribeVideo = 0xDEAD0008;
constexpr uint32_t kErrDescribeAudio = 0xDEAD0009;
constexpr uint32_t kErrFileNotFound = 0xDEAD0014;
constexpr int64_t kHalfSecond = 5000000;
constexpr int16_t kParamErr = -50;
// Bounded waits for the graph where the original waited without limit.
constexpr LONG kGraphWaitMs = 5000;
// The largest picture described: 16-bit sides of the image description, 256 MB.
constexpr int64_t kMaxSide = 16384;
// The check counts 4 bytes a pixel even for 24-bit pictures: 16384 x 4096 comes to exactly this
// limit and passes.
constexpr int64_t kMaxPictureBytes = int64_t(256) << 20;

// The extensions the graph reads: its splitter's own list and the
// extension keys of the registry, read once.
const std::set<std::string>& KnownExtensions() {
  // Built at the first call, and C++ makes concurrent first calls wait for it. Extensions
  // registered later are not seen until the process restarts.
  static const std::set<std::string> known = [] {
    std::set<std::string> set(SplitterExtensions().begin(), SplitterExtensions().end());
    const struct {
      HKEY root;
      const char16_t* path;
    } keys[] = {{HKEY_CLASSES_ROOT, u"Media Type\\Extensions"},
                {HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Multimedia\\WMPlayer\\Extensions"},
                {HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Multimedia\\MPlayer2\\Extensions"}};
    for (const auto& k : keys) {
      HKEY key = nullptr;
      // A missing key is normal and just adds nothing; the splitter's own list is already in the
      // set.
      if (RegOpenKeyExW(k.root, k.path, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
      for (DWORD i = 0;; ++i) {
        char16_t name[261];
        // Has to be set again for every key: the call takes the buffer's size here and replaces it
        // with the length of the name without the NUL.
        DWORD size = 261;
        if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (size > 0) set.insert(Utf16ToUtf8(std::u16string_view(name, size)));
      }
      RegCloseKey(key);
    }
    return set;
  }();
  return known;
}

// The lower-cased extension of the last path element, dot included.
std::string LowerExtension(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.rfind(u'.');
  // A dot before the last slash belongs to a folder, so "C:\a.b\clip" has no extension, while
  // "C:\a.b\Clip.WMV" gives ".wmv".
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  std::string ext = Utf16ToUtf8(path.substr(dot));
  // Only A to Z are changed, so the bytes of other UTF-8 characters stay intact.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

// A zero-filled handle of one record; *record points into it.
template <typename T>
char** NewZeroHandle(T** record) {
  static const T zero{};
  char** h = plv::media::NewHandleFromBytes(&zero, sizeof zero);
  // *record is left untouched when no handle could be made, which is why the callers start it at
  // null and test it. It points into the handle and does not own it.
  if (h) *record = reinterpret_cast<T*>(*h);
  return h;
}

}  // namespace

// Registers the source before any graph exists, so the callbacks can find it from the first sample
// on. The graph itself is built in Initialize.
DSSource::DSSource(const Input* in) {
  input = *in;
  std::lock_guard<std::mutex> lock(s_DSMutex);
  s_DSSources.push_back(this);
}

DSSource::~DSSource() {
  // The graph stops and joins its streaming threads before the source leaves
  // the list, so no grabber callback outlives the lookup.
  StopGraph(kGraphWaitMs);
  ReleaseGraph();
  // FreeQueue does not free the buffers last lent to the consumer, so they go here. No queue lock
  // is taken, as the graph has been stopped and released above.
  delete[] m_video.lastBuffer;
  delete[] m_audio.lastBuffer;
  plv::media::DisposeHandle(m_soundDescription);
  plv::media::DisposeHandle(m_imageDescription);
  FreeQueue(m_video);
  FreeQueue(m_audio);
  std::lock_guard<std::mutex> lock(s_DSMutex);
  s_DSSources.erase(std::remove(s_DSSources.begin(), s_DSSources.end(), this), s_DSSources.end());
}

uint32_t DSSource::Factory(Source** out, const Input* in) { return BuildSource<DSSource>(out, in); }

// Judges a path by its extension alone and never opens the file. An unknown or absent extension
// leaves the priority at 0, which is reported as an error.
uint32_t DSSource::CanOpen(const Input* in, uint8_t* priority) {
  const std::set<std::string>& known = KnownExtensions();
  *priority = 0;
  if (in->kind == InputGraph) {
    *priority = 1;
  } else if (in->kind == InputAnsiPath || in->kind == InputWidePath) {
    const std::string ext = LowerExtension(InputPathOf(*in));
    if (!ext.empty() && known.count(ext)) *priority = (ext == ".mov" || ext == ".dv" || ext == ".mp4") ? 10 : 2;
  }
  return *priority ? 0 : kErrNoSourceKind;
}

void DSSource::AddSupportedFormats(std::map<std::string, std::string>& formats) {
  // Assignment replaces any description already entered for the extension.
  formats[".avi"] = "AVI Video File";
  formats[".wmv"] = "Windows Media Video File";
  formats[".asf"] = "Active Streaming Format File";
  formats[".mpg"] = "MPEG Movie";
  formats[".mpeg"] = "MPEG Movie";
}

uint32_t DSSource::Initialize() {
  if (input.kind != InputAnsiPath && input.kind != InputWidePath) return kErrNothingUsable;
  const uint32_t r = InitFromFile(InputPathOf(input));
  // For example, kErrFileNotFound (0xDEAD0014) reaches the caller as it is, while a plain HRESULT
  // such as E_FAIL becomes kErrNoSourceKind.
  if (r == 0 || (r >= kFirstLibraryCode && r <= kLastLibraryCode)) return r;
  return kErrNoSourceKind;
}

uint32_t DSSource::InitFromFilterGraph(IGraphBuilder*, IPin*, IPin*) { return kErrNothingUsable; }

uint32_t DSSource::RequestStreamFormat(uint8_t index, StreamDesc*) {
  return index < GetNumStreams() ? 0 : kErrStreamIndex;
}

// Works on a partly built graph, since each grabber is tested for null. It does not stop a running
// graph, so the destructor calls StopGraph first. Without m_control, Prepare and Done afterwards
// return kErrWrongState.
void DSSource::ReleaseGraph() {
  if (m_soundGrabber) m_soundGrabber->Release();
  m_soundGrabber = nullptr;
  if (m_videoGrabber) m_videoGrabber->Release();
  m_videoGrabber = nullptr;
  m_seeking.Reset();
  m_window.Reset();
  m_eventEx.Reset();
  m_event.Reset();
  m_control.Reset();
  m_graph.Reset();
}

// Runs in stages that each need the previous one to succeed: create the graph and grabbers, render
// the file, then describe the streams from the media types the grabbers were connected with. Any
// failure ends in the clean-up at the bottom, which leaves no graph and no streams.
uint32_t DSSource::InitFromFile(const std::u16string& path) {
  // The payload holds at most 1024 UTF-16 units with the NUL: longer paths
  // never reach here (the overloads refuse them).
  HRESULT hr = DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, m_graph.OutVoid());
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaControl, m_control.OutVoid());
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaEvent, m_event.OutVoid());
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaEventEx, m_eventEx.OutVoid());
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IVideoWindow, m_window.OutVoid());
  if (SUCCEEDED(hr)) hr = m_graph->QueryInterface(IID_IMediaSeeking, m_seeking.OutVoid());
  if (SUCCEEDED(hr)) hr = DirectShowMediaGrabber::Create(&m_videoGrabber);
  if (SUCCEEDED(hr)) {
    // Only uncompressed RGB is accepted, so the graph has to decode and convert before this point.
    // Both format blocks are listed because a decoder may offer either.
    const GrabberType video[] = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo},
                                 {MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo2},
                                 {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo},
                                 {MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2}};
    m_videoGrabber->SetAcceptedTypes(4, video, VideoGrabberCallback, this);
    hr = DirectShowMediaGrabber::Create(&m_soundGrabber);
  }
  if (SUCCEEDED(hr)) {
    m_soundGrabber->SetAcceptedType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, SoundGrabberCallback,
                                    this);
    // Registering the grabbers with the filter mapper is not needed: they
    // are added to the graph directly.
    hr = m_graph->AddFilter(m_videoGrabber, u"Video Grabber");
  }
  if (SUCCEEDED(hr)) hr = m_graph->AddFilter(m_soundGrabber, u"Sound Grabber");
  uint32_t result = uint32_t(hr);
  if (SUCCEEDED(hr)) {
    // The grabbers must already be in the graph: rendering tries the filters present there before
    // it looks for others, which is how the branches come to end in them. A partial render also
    // counts as success, so either branch may remain unconnected.
    hr = m_graph->RenderFile(path.c_str(), nullptr);
    if (hr == VFW_E_NOT_FOUND || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      result = kErrFileNotFound;
    else if (FAILED(hr))
      result = uint32_t(hr);
    else
      result = 0;
  }
  // A positive length is required, because Prepare and DoPreview use it as the stop position and
  // the preview clamps its start against it.
  if (result == 0) {
    hr = m_seeking->GetDuration(&m_graphDuration);
    if (FAILED(hr))
      result = uint32_t(hr);
    else if (m_graphDuration <= 0)
      result = kErrNoSourceKind;
  }
  if (result == 0) {
    CMediaType mt;
    hr = m_videoGrabber->GetConnectedType(&mt);
    // Nothing reached the video grabber, so the file is treated as having no usable picture. The
    // grabber leaves the graph, and the graph's video window is kept from appearing.
    if (hr == VFW_E_NOT_CONNECTED) {
      m_graph->RemoveFilter(m_videoGrabber);
      m_videoGrabber->Release();
      m_videoGrabber = nullptr;
      m_window->put_AutoShow(0);
      m_window->put_Visible(0);
    } else if (FAILED(hr)) {
      result = kErrDescribeVideo;
    } else if (mt.subtype != MEDIASUBTYPE_RGB32 && mt.subtype != MEDIASUBTYPE_RGB24) {
      // The grabber stays connected, but its samples are no longer wanted: videoStream remains -1,
      // so the source offers no video.
      m_videoGrabber->ClearCallback();
    } else {
      const BITMAPINFOHEADER* bmi = nullptr;
      REFERENCE_TIME avgTime = 0;
      // The block's size is checked before the cast. A short or unknown block leaves `bmi` null
      // and is refused below.
      if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        bmi = &vih->bmiHeader;
        avgTime = vih->AvgTimePerFrame;
      } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
        bmi = &vih->bmiHeader;
        avgTime = vih->AvgTimePerFrame;
      }
      // The height is widened before it is negated, since the most negative 32-bit value has no
      // positive counterpart.
      const int64_t rows = bmi ? (bmi->biHeight < 0 ? -int64_t(bmi->biHeight) : bmi->biHeight) : 0;
      if (!bmi || bmi->biWidth <= 0 || rows == 0 || (bmi->biBitCount != 24 && bmi->biBitCount != 32) ||
          bmi->biWidth > kMaxSide || rows > kMaxSide || int64_t(bmi->biWidth) * rows * 4 > kMaxPictureBytes) {
        result = kErrDescribeVideo;
      } else {
        // A top-down block (negative height) keeps its rows in order.
        m_topDown = bmi->biHeight < 0;
        width = uint32_t(bmi->biWidth);
        height = uint32_t(m_topDown ? -int64_t(bmi->biHeight) : bmi->biHeight);
        // Dividing the image size keeps the padding at the row ends: 322 pixels of 24 bits in 240
        // rows with 232320 bytes give 968, not 966. CopyFrame steps through the sample by this
        // value.
        m_rowBytes = bmi->biSizeImage ? bmi->biSizeImage / height : (bmi->biBitCount / 8u) * width;
        // The average is in 100-ns units: 400000 gives 25 frames a second. A missing average gives
        // 0.
        fps = avgTime ? 1.0 / (double(avgTime) * 0.0000001) : 0.0;
        StreamDesc d{};
        d.kind = 1;
        // Video times are in milliseconds, matching what GetData and GetProperty compute.
        d.timeScale = 1000;
        d.word2 = width;
        d.word3 = height;
        d.unity = 0x00010001;
        d.word5 = bmi->biBitCount;
        d.sizeBytes = m_rowBytes;
        streams.push_back(d);
        if (videoStream == -1) videoStream = int32_t(streams.size() - 1);
        plv::media::ImageDescription* id = nullptr;
        m_imageDescription = NewZeroHandle(&id);
        if (id) {
          id->idSize = sizeof *id;
          id->cType = FourCC("raw ");
          id->width = uint16_t(width);
          id->height = uint16_t(height);
          id->hRes = id->vRes = 0x00480000;
          id->depth = bmi->biBitCount;
          id->clutID = -1;
        }
      }
    }
  }
  if (result == 0) {
    CMediaType mt;
    hr = m_soundGrabber->GetConnectedType(&mt);
    if (hr == VFW_E_NOT_CONNECTED) {
      m_graph->RemoveFilter(m_soundGrabber);
      m_soundGrabber->Release();
      m_soundGrabber = nullptr;
    } else if (FAILED(hr) || mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < 16) {
      result = kErrDescribeAudio;
    } else {
      // The 16 bytes checked above reach just to the end of wBitsPerSample, the last field read
      // here.
      const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
      if (wf->nChannels == 0 || (wf->wBitsPerSample != 8 && wf->wBitsPerSample != 16) || wf->nSamplesPerSec == 0) {
        result = kErrDescribeAudio;
      } else {
        StreamDesc d{};
        d.kind = 0;
        d.timeScale = wf->nSamplesPerSec;
        // Channels go into the low byte and bits into the next, so 16-bit stereo is 2 + 16 * 256 =
        // 0x1002. The sample queue unpacks the frame size from this.
        d.word2 = uint32_t(uint8_t(wf->nChannels)) | uint32_t(uint8_t(wf->wBitsPerSample)) << 8;
        d.word5 = wf->nSamplesPerSec;
        streams.push_back(d);
        if (audioStream == -1) audioStream = int32_t(streams.size() - 1);
        plv::media::SoundDescription* sd = nullptr;
        m_soundDescription = NewZeroHandle(&sd);
        if (sd) {
          sd->descSize = sizeof *sd;
          // The graph's 16-bit PCM is little-endian: 'sowt', not 'twos'.
          sd->dataFormat = wf->wBitsPerSample == 8 ? FourCC("raw ") : FourCC("sowt");
          sd->numChannels = wf->nChannels;
          sd->sampleSize = wf->wBitsPerSample;
          sd->sampleRate = uint32_t(uint64_t(wf->nSamplesPerSec) << 16);
        }
      }
    }
  }
  // Either stream may be absent, but not both.
  if (result == 0 && videoStream == -1 && audioStream == -1) result = kErrNoSourceKind;
  if (result == 0) {
    const std::string ext = LowerExtension(path);
    if (ext != ".wmv" && ext != ".asf") {
      ComPtr<IMediaFilter> filter;
      // Without a clock the graph does not pace itself to real time, so the limits of the sample
      // queues hold it back instead. Files with the two extensions above keep their clock.
      if (SUCCEEDED(m_graph->QueryInterface(IID_IMediaFilter, filter.OutVoid()))) filter->SetSyncSource(nullptr);
    }
    duration = uint64_t(m_graphDuration) / 10000;
    return 0;
  }
  // The graph has not been run yet, so it can be released without stopping. Description handles
  // made so far are left for the destructor.
  ReleaseGraph();
  streams.clear();
  videoStream = audioStream = -1;
  return result;
}

uint64_t DSSource::GetDuration() { return uint64_t(m_graphDuration) * 1000 / 10000000; }

REFERENCE_TIME DSSource::SegmentStart() const { return (inPoint || outPoint) ? REFERENCE_TIME(inPoint) * 10000 : 0; }

void DSSource::EndBothStreams() {
  std::lock_guard<std::timed_mutex> lock(m_lock);
  m_video.ended = true;
  m_audio.ended = true;
}

void DSSource::StopGraph(LONG ms) {
  if (!m_control) return;
  // Must come before Stop: a streaming thread may be waiting in DoSampleGrab for room that only
  // this thread could make. Once the flags are set, its next successful poll drops the record and
  // returns.
  EndBothStreams();
  m_control->Stop();
  LONG code = 0;
  if (m_eventEx) m_eventEx->WaitForCompletion(ms, &code);
}

uint32_t DSSource::Prepare() {
  if (!m_control) return kErrWrongState;
  // Encoding takes pixels with their bytes reversed, the preview does not. Set before Run so that
  // the first frame is already copied the right way.
  m_swapChannels = true;
  REFERENCE_TIME start = 0, stop = m_graphDuration;
  if (inPoint || outPoint) {
    start = REFERENCE_TIME(inPoint) * 10000;
    // A lone in point runs to the end.
    if (outPoint) stop = REFERENCE_TIME(outPoint) * 10000;
  }
  m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
  {
    std::lock_guard<std::timed_mutex> lock(m_lock);
    FreeQueue(m_video);
    FreeQueue(m_audio);
    // A stream that is absent or disabled starts out ended, so its samples are dropped at once and
    // the other stream's consumer uses the shorter wait.
    m_video.ended = !(videoStream != -1 && videoEnabled);
    m_audio.ended = !(audioStream != -1 && audioEnabled);
    // Comes after FreeQueue, which sets it to 0. GetData adds no silence for either value.
    m_silenceLeft = -1;
  }
  // Runs only after the flags are reset and the lock is released, because samples can arrive at
  // once, and flags left from an earlier stop would make the producer drop them.
  m_control->Run();
  return 0;
}

uint32_t DSSource::Abort() { return Done(); }

uint32_t DSSource::Done() {
  if (!m_control) return kErrWrongState;
  // The graph is kept, so Prepare can run it again. Records still queued stay until Prepare or the
  // destructor frees them.
  StopGraph(kGraphWaitMs);
  return 0;
}

// Answers only the duration, for the whole file and not the in-out range. Ten seconds (100000000
// units) give 10000 at scale 1000 for video and 441000 at scale 44100 for sound.
int16_t DSSource::GetProperty(uint32_t trackId, uint32_t propertyType, void* value) {
  if (propertyType != FourCC("dura") || !value) return kParamErr;
  auto* t = static_cast<plv::media::TimeRecord*>(value);
  if (videoTrack && trackId == videoTrack) {
    t->value = m_graphDuration * 1000 / 10000000;
    t->scale = 1000;
    t->base = nullptr;
    return 0;
  }
  if (audioTrack && trackId == audioTrack && audioStream != -1) {
    const uint32_t scale = streams[size_t(audioStream)].timeScale;
    t->value = m_graphDuration * int64_t(scale) / 10000000;
    t->scale = int32_t(scale);
    t->base = nullptr;
    return 0;
  }
  return kParamErr;
}

uint32_t DSSource::BeginPreview(HWND window, HBITMAP* bitmap) {
  // Cleared first, so a sound-only source returns success with no bitmap.
  if (bitmap) *bitmap = nullptr;
  if (videoStream == -1) {
    EndBothStreams();
    return 0;
  }
  {
    std::lock_guard<std::timed_mutex> lock(m_lock);
    m_video.ended = false;
    // Sound is not wanted while previewing: its producer drops it.
    m_audio.ended = true;
  }
  void* bits = nullptr;
  CreatePreviewBuffer(&bits, &m_previewRowBytes, streams[size_t(videoStream)].word5);
  m_previewBits = static_cast<uint8_t*>(bits);
  // The preview bitmap takes the pixels in the byte order the graph delivers.
  m_swapChannels = false;
  return Source::BeginPreview(window, bitmap);
}

uint32_t DSSource::DoPreview(uint64_t time) {
  if (videoStream == -1 || !m_control) return 0;
  {
    std::lock_guard<std::timed_mutex> lock(m_lock);
    FreeQueue(m_video);
    // Needed for each picture, as the StopGraph that finished the previous one marked the stream
    // ended.
    m_video.ended = false;
  }
  REFERENCE_TIME start = REFERENCE_TIME(time) * 10000;
  // Keeps the start at least half a second before the end, so that a frame can still arrive: in a
  // 10 s file, 9800 ms becomes 9500 ms. Files shorter than that start at 0.
  if (start >= m_graphDuration - kHalfSecond) start = std::max<REFERENCE_TIME>(m_graphDuration - kHalfSecond, 0);
  REFERENCE_TIME stop = m_graphDuration;
  m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
  m_control->Run();
  const DWORD began = timeGetTime();
  bool arrived = false;
  LockPoll poll(m_lock);
  const uint32_t rowCopy = width * (streams[size_t(videoStream)].word5 / 8);
  // Gives up after about a second without a picture; the preview buffer then keeps what it held.
  while (!arrived && timeGetTime() - began <= 1000) {
    OAFilterState state;
    m_control->GetState(kGraphWaitMs, &state);
    if (!poll.Poll()) continue;
    // The decoder's run-up frames before the start (both times negative) are not the picture.
    for (const SampleRecord& r : m_video.records) {
      if (r.start < 0 && r.stop <= 0 && r.data) continue;
      // An end marker counts as an arrival too: nothing is copied, but waiting longer would be
      // pointless.
      arrived = true;
      if (r.data && m_previewBits)
        for (uint32_t y = 0; y < height; ++y)
          std::memcpy(m_previewBits + size_t(y) * m_previewRowBytes, r.data + size_t(y) * rowCopy, rowCopy);
      break;
    }
    // Also discards the run-up frames just passed over, so the queue does not fill up and block
    // the producer before the wanted frame comes.
    FreeQueue(m_video);
    m_lock.unlock();
  }
  // Stopping waits for a delivery in progress: end the streams first.
  StopGraph(kGraphWaitMs);
  return Source::DoPreview(time);
}

uint32_t DSSource::EndPreview() {
  if (videoStream == -1) return 0;
  // Stopping comes first, so that no frame is added once the queues are emptied.
  StopGraph(kGraphWaitMs);
  {
    std::lock_guard<std::timed_mutex> lock(m_lock);
    FreeQueue(m_video);
    FreeQueue(m_audio);
    m_swapChannels = true;
  }
  // Only forgotten, not freed here: the pointer came from CreatePreviewBuffer.
  m_previewBits = nullptr;
  return Source::EndPreview();
}

}  // namespace FLVCore
