// QBMediaServer: the graph built for one source, its property set and the
// run control. The renderer's pins call back through QBRenderHost on the
// streaming threads; listeners are guarded by the delivery locks.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/engine/DShowUtils.h"
#include "studio/engine/EngineObject.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/QBAudioInFilter.h"
#include "studio/engine/RenderFilter.h"
#include "studio/engine/ResourceTimeSignal.h"
#include "studio/engine/StreamPlayer.h"
#include "studio/engine/StreamRecorder.h"
#include "studio/engine/VideoListenerList.h"

using dshow::ComPtr;

// Used by the constructor and by Initialize: 320 x 240 at 30 frames a second, looping, from time 0
// with no stop time. Fields not named here are 0 through the braces.
QBMediaServerSetting DefaultMediaServerSetting() {
  QBMediaServerSetting s{};
  s.loop = 1;
  s.flag1 = 1;
  s.keepRunning = 1;
  s.frameRate = 30;
  s.width = 320;
  s.height = 240;
  s.field16 = 960;
  s.field52 = 20;
  s.startTime = 0;
  s.stopTime = kNoStopTime;
  return s;
}

// The record has fixed offsets whatever the layout of ImageBuffer. The strides start at 8 and
// bytesPerPixel sits at 40, which leaves room for eight strides of 4 bytes. memcpy is used because
// a byte array promises no alignment.
void ImageBufferToRecord(const ImageBuffer& image, uint8_t record[84]) {
  std::memset(record, 0, 84);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(record + at, &v, 4); };
  put32(0, image.width);
  put32(4, image.height);
  for (int i = 0; i < ImageBuffer::kPlanes; ++i) put32(8 + 4 * i, static_cast<uint32_t>(image.stride[i]));
  std::memcpy(record + 40, &image.bytesPerPixel, 2);
  std::memcpy(record + 42, &image.flags, 2);
  put32(44, image.format);
  // 48..79: the plane pointers, 4-byte slots left 0.
  std::memcpy(record + 80, &image.aspect, 4);
}

namespace {

QBAtom Atom(const char* name) { return AtomFromName(name); }

constexpr size_t kMaxCrossbarInputs = 16;
constexpr uint32_t kMaxTypesLooked = 32;
constexpr DWORD kSeekSettleMs = 500;

// Extension of a path, compared without regard to case.
bool HasExtension(const std::u16string& path, const char16_t* ext) {
  // ext includes its dot. "clip.WMV" has 8 characters and its dot at 4, which leaves 4, as many as
  // ".wmv" has. A dot before the last slash belongs to a folder and does not count.
  const size_t n = WcsLen(ext);
  if (path.size() < n) return false;
  const size_t slash = path.find_last_of(u"/\\");
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return false;
  return path.size() - dot == n && WcsICmp(path.c_str() + dot, ext) == 0;
}

// Picks a decoding size by the wanted width, at the limits 360, 180 and 88. The default width of
// 320 lies above 180 and gets half size; 360 itself still does, and 361 gets full size.
int DvResolutionFor(int32_t width) {
  if (width > 360) return DVRESOLUTION_FULL;
  if (width > 180) return DVRESOLUTION_HALF;
  if (width > 88) return DVRESOLUTION_QUARTER;
  return DVRESOLUTION_DC;
}

bool IsPreferredCaptureSubtype(const GUID& g) {
  return g == MEDIASUBTYPE_YUY2 || g == MEDIASUBTYPE_YUYV || g == MEDIASUBTYPE_UYVY || g == MEDIASUBTYPE_YVYU ||
         g == MEDIASUBTYPE_RGB24 || g == MEDIASUBTYPE_ARGB32 || g == MEDIASUBTYPE_RGB32;
}

// The first media types of a pin, at most `limit` of them.
std::vector<CMediaType> PinTypes(IPin* pin, uint32_t limit) {
  std::vector<CMediaType> out;
  ComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(types.Out())) || !types) return out;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  // Next hands over a media type that the caller has to free. DeleteMediaType frees its format
  // block too, so the copy in the vector has to own a block of its own.
  while (out.size() < limit && types->Next(1, &mt, &fetched) == S_OK && fetched == 1) {
    out.emplace_back(*mt);
    DeleteMediaType(mt);
  }
  return out;
}

// The crossbar pins of one kind: kind codes 1-5 by physical type.
int CrossbarKind(LONG physical, bool video) {
  // The codes overlap between the two lists, so a kind means something only together with its
  // table: 2 is composite for video and line for audio. 0 stands for a connector of another sort.
  if (video) {
    switch (physical) {
      case PhysConn_Video_Tuner: return 1;
      case PhysConn_Video_Composite: return 2;
      case PhysConn_Video_SVideo: return 3;
      case PhysConn_Video_RGB: return 4;
      case PhysConn_Video_YRYBY: return 5;
      default: return 0;
    }
  }
  switch (physical) {
    case PhysConn_Audio_Tuner: return 1;
    case PhysConn_Audio_Line: return 2;
    case PhysConn_Audio_Mic: return 3;
    case PhysConn_Audio_AESDigital: return 4;
    case PhysConn_Audio_SPDIFDigital: return 5;
    default: return 0;
  }
}

// inputPins is filled up to count, and a selection is a position in it, not a crossbar pin number.
// A decoderPin of -1 means that no matching output was found, and RouteCrossbar then does nothing.
struct CrossbarTable {
  int32_t count = 0;
  int32_t selected = 0;
  LONG decoderPin = -1;
  LONG inputPins[kMaxCrossbarInputs] = {};
};

// Initialize makes the property set and an empty graph, AssignAVStream fills the graph for a
// source, and Run, Pause, Stop and Seek drive it. Update has to be called repeatedly, as it takes
// the graph's events and follows the position. The render filter reports formats, frames and sound
// back through the QBRenderHost methods, which pass them on to the registered listeners.
class QBMediaServer final : public IQBAVS1_MediaServer,
                            public QBPropertyNotification,
                            public QBRenderHost,
                            public QBStreamRecorderSite,
                            public EngineRefCounted<QBMediaServer> {
 public:
  // live_ is initialised from setting_, so setting_ has to stay declared before it.
  QBMediaServer()
      : setting_(DefaultMediaServerSetting()), live_(setting_), recorder_(NewStreamRecorder(this)) {}

  ~QBMediaServer() override {
    // The graph stops first, since its streaming threads call into this object. The graph pointer
    // itself goes last, after the interfaces and filters that belong to it.
    if (control_) control_->Stop();
    DeleteStreamRecorder(recorder_);
    DropSet(set_, this);
    if (envelope_) envelope_->Release();
    if (clock_) clock_->Release();
    crossbar_.Reset();
    source_.Reset();
    renderer_.Reset();
    control_.Reset();
    seeking_.Reset();
    event_.Reset();
    mediaFilter_.Reset();
    builder_.Reset();
    graph_.Reset();
  }

  // IUnknown
  HRESULT QueryInterface(REFIID iid, void** object) override {
    // IUnknown and the server interface give one address, as COM asks for object identity; the
    // recorder interface is answered by a separate object made in the constructor.
    return AnswerInterface(iid, object,
                           {{&IID_IUnknown, static_cast<IQBAVS1_MediaServer*>(this)},
                            {&IID_IQBAVS1_MediaServer, static_cast<IQBAVS1_MediaServer*>(this)},
                            {&IID_IQBAVS1_StreamRecorder2, recorder_}});
  }
  ULONG AddRef() override { return CountUp(); }
  ULONG Release() override { return CountDown(); }

  HRESULT Initialize() override {
    if (set_) return QBAVS_S_ALREADY_INITIALIZED;
    IQBPropertySet* set = nullptr;
    HRESULT hr = CreatePropertySet(&set);
    if (hr < 0) return hr;
    info_ = QBMediaInfo{};
    time_ = QBResourceTime{};
    setting_ = DefaultMediaServerSetting();
    live_ = setting_;
    // The properties are tied to the memory of the members: ApplySetting finds a changed value in
    // setting_ itself. For the same reason EditInfo locks the set around changes made from this
    // side.
    set->AssignProp(QBATOM_DATA, 0, Atom("mediaInfo"), &info_, sizeof(info_));
    set->AssignProp(QBATOM_DATA, 0, Atom("mediaServerSetting"), &setting_, sizeof(setting_));
    set->AssignProp(QBATOM_GUID, 0, Atom("DVDecoderGUID"), &dvDecoder_, sizeof(dvDecoder_));
    set->AssignProp(QBATOM_DATA, 0, Atom("resourceTime"), &time_, sizeof(time_));
    set->AssignProp(QBATOM_INT32, 0, Atom("videoInputPin"), &videoInputPin_, sizeof(videoInputPin_));
    set->AssignProp(QBATOM_INT32, 0, Atom("audioInputPin"), &audioInputPin_, sizeof(audioInputPin_));
    set_ = set;
    set_->AddNotification(this, 0, 0, 0);
    SetDebugString(u"Not assigned");
    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    if (FAILED(DShowCreateInstance(CLSID_FilterGraph, nullptr, IID_IGraphBuilder, reinterpret_cast<void**>(graph.Out()))) ||
        FAILED(DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2,
                                   reinterpret_cast<void**>(builder.Out()))) ||
        FAILED(builder->SetFiltergraph(graph.Get()))) {
      DropSet(set_, this);
      return E_FAIL;
    }
    // Stored only once all three calls have succeeded, so the graph and its builder are either
    // both present or both missing.
    graph_ = graph;
    builder_ = builder;
    return 0;
  }

  HRESULT GetPropertySet(IQBPropertySet** set) override { return HandOutHeld(set_, set); }

  HRESULT SetAudioNotification(IQBAVS_AudioNotification* notification) override {
    std::lock_guard<std::recursive_mutex> lock(audioLock_);
    // Kept without a reference, so the listener has to stay alive until it is replaced or cleared
    // with null. The lock makes the change wait for a delivery in progress on another thread.
    audio_ = notification;
    return 0;
  }

  HRESULT AddVideoNotification(QBVideoNotification* listener, uint32_t cookie) override {
    std::lock_guard<std::recursive_mutex> lock(videoLock_);
    listeners_.Add(listener, cookie);
    return 0;
  }

  HRESULT RemoveVideoNotification(QBVideoNotification* listener) override {
    std::lock_guard<std::recursive_mutex> lock(videoLock_);
    listeners_.Remove(listener);
    return 0;
  }

  HRESULT SetReferenceClock(IUnknown* object) override {
    if (clock_) clock_->Release();
    clock_ = nullptr;
    ClearActiveFlags();
    if (!object) return 0;
    if (FAILED(QueryAs(object, &clock_))) clock_ = nullptr;
    // AssignAVStream hands the clock over again once its graph is built, so a clock may be set
    // before or after the source.
    if (clock_ && graph_) {
      ComPtr<IMediaFilter> filter;
      if (SUCCEEDED(QueryAs(graph_.Get(), filter.Out())) && filter) filter->SetSyncSource(clock_);
    }
    return 0;
  }

  HRESULT AssignAVStream(const WCHAR* path, BOOL device) override;

  HRESULT Pause() override {
    if (!control_) return E_FAIL;
    ClearActiveFlags();
    // started is left as it is; paused alone tells Run that there is something to resume.
    EditInfo([&] { info_.paused = 1; });
    return control_->Pause();
  }

  HRESULT Update() override;

  HRESULT GetState(uint32_t msTimeout, int32_t* state) override {
    if (!state) return E_POINTER;
    if (!control_) return E_FAIL;
    OAFilterState s = State_Stopped;
    HRESULT hr = control_->GetState(static_cast<LONG>(msTimeout), &s);
    *state = s;
    return hr;
  }

  HRESULT RunAt(int64_t referenceTime) override {
    // A graph already running is left alone. After Pause, paused is 1 and the call goes through.
    // IMediaFilter is used because the Run of IMediaControl takes no start time.
    if (info_.started && !info_.paused) return 0;
    if (!mediaFilter_ || FAILED(mediaFilter_->Run(referenceTime))) return E_FAIL;
    MarkRunning();
    return 0;
  }

  HRESULT Run() override {
    if (info_.started && !info_.paused) return 0;
    if (!control_ || FAILED(control_->Run())) return E_FAIL;
    MarkRunning();
    return 0;
  }

  // The graph stops before it rewinds: a rewind of a running graph would
  // deliver the start position once more.
  HRESULT Stop() override {
    EditInfo([&] { info_.started = info_.paused = 0; });
    ClearActiveFlags();
    HRESULT hr = control_ ? control_->Stop() : 0;
    if (seeking_) {
      LONGLONG start = live_.startTime;
      seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }
    return hr;
  }

  HRESULT Freeze() override {
    // Takes a pending event and records the position reached before the graph is held.
    Update();
    return Pause();
  }

  HRESULT Seek(int64_t position) override {
    if (!seeking_) return E_FAIL;
    LONGLONG current = 0;
    if (SUCCEEDED(seeking_->GetCurrentPosition(&current)) && current == position) return 0;
    OAFilterState s = State_Stopped;
    // Waits up to half a second for a pause or run in progress to finish, so that the position is
    // not set in mid-change. The seek goes ahead whatever the answer.
    if (control_) control_->GetState(kSeekSettleMs, &s);
    LONGLONG at = position;
    return seeking_->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }

  HRESULT SetEnvelopeNotification(QBEnvelopeNotification* notification) override {
    std::lock_guard<std::recursive_mutex> lock(audioLock_);
    // Unlike the audio listener, this one is held by reference, and the destructor releases it.
    KeepReference(envelope_, notification);
    return 0;
  }

  // QBPropertyNotification
  HRESULT OnPropertyChanged(IQBPropertySet*, QBAtom atom, uint32_t) override {
    // The members already hold the new value when this is called. Changes to other properties need
    // no action.
    if (atom == Atom("mediaServerSetting")) ApplySetting();
    else if (atom == Atom("videoInputPin")) RouteCrossbar(video_, videoInputPin_);
    else if (atom == Atom("audioInputPin")) RouteCrossbar(audio_table_, audioInputPin_);
    return 0;
  }

  // QBStreamRecorderSite
  IUnknown* RecorderOwner() override { return static_cast<IQBAVS1_MediaServer*>(this); }
  IGraphBuilder* RecorderGraph() override { return graph_.Get(); }
  IBaseFilter* RecorderRenderer() override { return renderer_.Get(); }
  bool RecorderSourceIsLive() override { return live_source_; }

  // QBRenderHost
  HRESULT VideoFormat(const ImageBuffer& format, int32_t frameDuration) override {
    // The record is changed under the set's lock and the listeners are told after it is released,
    // so a listener does not run inside this lock.
    EditInfo([&] {
      ImageBufferToRecord(format, info_.videoFormat);
      info_.frameDuration = frameDuration;
    });
    NotifyInfo();
    std::lock_guard<std::recursive_mutex> lock(videoLock_);
    for (const auto& [listener, cookie] : listeners_) {
      HRESULT hr = listener->OnFormatChange(cookie, &format);
      if (hr < 0) return hr;
    }
    return 0;
  }
  HRESULT DeliverFrame(const ImageBuffer& frame, int64_t start, int64_t stop) override {
    std::lock_guard<std::recursive_mutex> lock(videoLock_);
    held_.clear();
    // The first listener that fails ends the round, so those after it do not get this frame.
    for (const auto& [listener, cookie] : listeners_)
      if (listener->OnNewFrame(cookie, &frame, start, stop) < 0) return E_FAIL;
    return 0;
  }
  void DeliverFrameAhead(const ImageBuffer& frame) override {
    std::lock_guard<std::recursive_mutex> lock(videoLock_);
    held_.clear();
    // Only a plain S_OK counts as holding the frame; such a listener later gets OnFrameDue in
    // place of the frame itself.
    for (const auto& [listener, cookie] : listeners_)
      if (listener->OnFrameAhead(cookie, &frame) == S_OK) held_.push_back(listener);
  }
  HRESULT DeliverDueFrame(const ImageBuffer& frame, int64_t start, int64_t stop) override {
    std::lock_guard<std::recursive_mutex> lock(videoLock_);
    // A listener added since the frame went ahead, or one that no longer
    // holds it, is handed the frame itself.
    for (const auto& [listener, cookie] : listeners_) {
      // Say A and B listen and only A kept the frame: A gets OnFrameDue and B gets OnNewFrame. If
      // A then answers anything but S_OK, it gets OnNewFrame as well. The pointers in held_ are
      // just compared, not called.
      const bool held = std::find(held_.begin(), held_.end(), listener) != held_.end();
      if (held && listener->OnFrameDue(cookie) == S_OK) continue;
      if (listener->OnNewFrame(cookie, &frame, start, stop) < 0) {
        held_.clear();
        return E_FAIL;
      }
    }
    held_.clear();
    return 0;
  }
  void VideoStarted() override {
    std::lock_guard<std::recursive_mutex> lock(videoLock_);
    for (const auto& [listener, cookie] : listeners_) listener->OnStart(cookie);
  }
  void VideoEnded() override {
    // An ended stream delivers nothing more: nothing waits for it.
    EditTime([&] { time_.videoActive = 0; });
    resourcetime::Changed();
    std::lock_guard<std::recursive_mutex> lock(videoLock_);
    for (const auto& [listener, cookie] : listeners_) listener->OnEnd(cookie);
  }
  HRESULT AudioFormat(const WAVEFORMATEX* first20) override {
    std::lock_guard<std::recursive_mutex> lock(audioLock_);
    // With no listener the answer is 0, so the graph plays on without anyone taking the sound.
    return audio_ ? audio_->OnFormat(0, first20) : 0;
  }
  void AudioStarted() override {
    std::lock_guard<std::recursive_mutex> lock(audioLock_);
    if (audio_) audio_->OnStart(0);
  }
  HRESULT DeliverAudio(const void* data, uint32_t bytes, const QBAudioTime& start, const QBAudioTime& stop,
                       BOOL discontinuity) override {
    std::lock_guard<std::recursive_mutex> lock(audioLock_);
    return audio_ ? audio_->OnSamples(0, data, bytes, &start, &stop, discontinuity) : 0;
  }
  void AudioEnded() override {
    EditTime([&] { time_.audioActive = 0; });
    resourcetime::Changed();
    std::lock_guard<std::recursive_mutex> lock(audioLock_);
    if (audio_) audio_->OnStop(0);
  }
  void SetVideoTime(int64_t time) override {
    EditTime([&] { time_.videoTime = time; });
    resourcetime::Changed();
  }
  void SetAudioTime(int64_t time) override {
    EditTime([&] { time_.audioTime = time; });
    resourcetime::Changed();
  }
  void ClearActiveFlags() override {
    EditTime([&] { time_.videoActive = time_.audioActive = 0; });
    resourcetime::Changed();
  }
  bool AudioActive() override {
    bool active = false;
    EditTime([&] { active = time_.audioActive != 0; });
    return active;
  }
  bool SourceIsLive() override { return live_source_; }
  bool EnvelopeRange(int64_t* duration, int64_t* start, int64_t* stop) override {
    {
      // The audio lock is released before EditInfo takes the set's lock, so this method does not
      // hold the two together.
      std::lock_guard<std::recursive_mutex> lock(audioLock_);
      if (!envelope_) return false;
    }
    EditInfo([&] { *duration = info_.duration; });
    if (*duration <= 0) return false;
    *start = live_.startTime;
    *stop = live_.stopTime;
    return true;
  }
  bool ReportEnvelope(double fraction, float* levels) override {
    std::lock_guard<std::recursive_mutex> lock(audioLock_);
    if (!envelope_) return false;
    envelope_->OnPlayedFraction(fraction, levels);
    return true;
  }

 private:
  template <typename F>
  void EditInfo(F f) {
    // Before Initialize there is no set and so no lock, and f runs alone. Otherwise f should be
    // short and must not throw, since the unlock is a plain call after it.
    if (!set_) return f();
    set_->Lock(true);
    f();
    set_->Lock(false);
  }
  template <typename F>
  void EditTime(F f) { EditInfo(f); }
  void NotifyInfo() {
    if (set_) set_->Notify(QBNOTIFY_CHANGED, Atom("mediaInfo"));
  }
  void SetDebugString(const std::u16string& text) {
    if (set_) set_->SetProp(QBATOM_WCSTRING, 0, Atom("debugstring"), text.data(), static_cast<uint32_t>(text.size() * 2));
  }
  void MarkRunning() {
    EditInfo([&] {
      info_.started = 1;
      info_.paused = 0;
      // Only a stream the graph really has is marked active, so a missing one does not count as
      // still running.
      time_.videoActive = info_.hasVideo;
      time_.audioActive = info_.hasAudio;
    });
  }

  HRESULT MakeSource(const std::u16string& path, BOOL device, bool* preferAudio);
  void AddDvDecoder();
  void FindCrossbarInputs(IPin* pin);
  void ConnectVideoPin(IPin* pin, const CMediaType& first);
  void ConnectAudioPin(IPin* pin);
  void RemoveExtraRenderers();
  void ReadSeeking();
  void ApplySetting();
  void RouteCrossbar(const CrossbarTable& table, int32_t selected);

  IQBPropertySet* set_ = nullptr;
  QBMediaInfo info_{};
  QBMediaServerSetting setting_;
  // The settings in force. ApplySetting compares them with setting_, the block clients write
  // through the property set, and then takes the new ones over.
  QBMediaServerSetting live_;
  GUID dvDecoder_ = CLSID_DVVideoCodec;
  QBResourceTime time_{};
  int32_t videoInputPin_ = 0;
  int32_t audioInputPin_ = 0;

  ComPtr<IGraphBuilder> graph_;
  ComPtr<ICaptureGraphBuilder2> builder_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaSeeking> seeking_;
  ComPtr<IMediaEvent> event_;
  ComPtr<IMediaFilter> mediaFilter_;
  ComPtr<IBaseFilter> source_;
  ComPtr<IAMCrossbar> crossbar_;
  ComPtr<IBaseFilter> renderer_;
  QBRenderFilter* render_ = nullptr;  // renderer_ as its class

  std::recursive_mutex audioLock_;
  IQBAVS_AudioNotification* audio_ = nullptr;
  QBEnvelopeNotification* envelope_ = nullptr;
  IReferenceClock* clock_ = nullptr;
  std::recursive_mutex videoLock_;
  VideoListenerList listeners_;
  std::vector<QBVideoNotification*> held_;  // the listeners holding the frame handed ahead

  bool dv_ = false;
  bool live_source_ = false;
  CrossbarTable video_, audio_table_;
  // The position last reported. Update sends a notice only when the position differs from it; -1
  // lets a first position of 0 count as a change.
  LONGLONG lastPosition_ = -1;
  IQBAVS1_StreamRecorder2* recorder_;
};

HRESULT QBMediaServer::MakeSource(const std::u16string& path, BOOL device, bool* preferAudio) {
  // Windows Media files go to the platform's own reader. If that class cannot be created, the
  // general path below gets its turn; once it exists, a failure to load the file is final.
  if (HasExtension(path, u".wmv") || HasExtension(path, u".wma") || HasExtension(path, u".asf")) {
    ComPtr<IBaseFilter> reader;
    if (SUCCEEDED(DShowCreateInstance(CLSID_WMAsfReader, nullptr, IID_IBaseFilter,
                                      reinterpret_cast<void**>(reader.Out())))) {
      ComPtr<IFileSourceFilter> file;
      if (FAILED(QueryAs(reader.Get(), file.Out())) || FAILED(file->Load(path.c_str(), nullptr)) ||
          FAILED(graph_->AddFilter(reader.Get(), u"WM ASF Reader")))
        return E_FAIL;
      source_ = reader;
      *preferAudio = true;
      return 0;
    }
  }
  ComPtr<IBaseFilter> filter;
  // When a device is asked for, the name is tried as an audio input first. If that fails, it is
  // tried as a file, as the display name of a filter and as a take, in that order.
  if (device && SUCCEEDED(CreateQBAudioInFilter(path.c_str(), filter.Out())) && filter) {
    if (FAILED(graph_->AddFilter(filter.Get(), path.c_str()))) return E_FAIL;
    source_ = filter;
    live_source_ = true;
    return 0;
  }
  filter.Reset();
  HRESULT sourceResult = graph_->AddSourceFilter(path.c_str(), path.c_str(), filter.Out());
  if (SUCCEEDED(sourceResult)) {
    source_ = filter;
    return 0;
  }
  // A filter that binds but cannot be added to the graph also moves on to the take player.
  if (SUCCEEDED(BindFilterFromDisplayName(path.c_str(), filter.Out())) && filter &&
      SUCCEEDED(graph_->AddFilter(filter.Get(), path.c_str()))) {
    source_ = filter;
    return 0;
  }
  // A take: the take player's answer stands.
  BOOL live = FALSE;
  ComPtr<IBaseFilter> player;
  const HRESULT takeResult = OpenStreamPlayer(path.c_str(), player.Out(), &live);
  if (FAILED(takeResult)) return takeResult;
  if (FAILED(graph_->AddFilter(player.Get(), path.c_str()))) return E_FAIL;
  source_ = player;
  live_source_ = live != FALSE;
  return 0;
}

void QBMediaServer::AddDvDecoder() {
  const GUID id = dvDecoder_;
  if (id == GUID_NULL) return;
  if (id == CLSID_DVVideoCodec) {
    ComPtr<IBaseFilter> dec;
    if (FAILED(DShowCreateInstance(id, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(dec.Out()))) ||
        FAILED(graph_->AddFilter(dec.Get(), u"Microsoft DV Decoder")))
      return;
    ComPtr<IIPDVDec> config;
    if (SUCCEEDED(QueryAs(dec.Get(), config.Out())) && config) config->put_IPDisplay(DvResolutionFor(live_.width));
    return;
  }
  // Only classes the platform registers are made; another maker's decoder
  // and unknown ids are left out.
  if (id == CLSID_MainConceptDVDecoder) return;
  ComPtr<IBaseFilter> dec;
  if (SUCCEEDED(DShowCreateInstance(id, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(dec.Out()))))
    graph_->AddFilter(dec.Get(), u"DV Decoder");
}

void QBMediaServer::FindCrossbarInputs(IPin*) {
  ComPtr<IAMCrossbar> crossbar;
  // The search goes upstream from the source, because a capture card's crossbar is a separate
  // filter in front of it. Finding none is no error.
  if (FAILED(builder_->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, source_.Get(), IID_IAMCrossbar,
                                     reinterpret_cast<void**>(crossbar.Out()))) ||
      !crossbar)
    return;
  crossbar_ = crossbar;
  LONG outputs = 0, inputs = 0;
  if (FAILED(crossbar_->get_PinCounts(&outputs, &inputs))) return;
  std::vector<int32_t> videoKinds, audioKinds;
  // Counting down puts the highest pin first: with inputs 0 to 2 all video, inputPins becomes 2,
  // 1, 0, and a videoInputPin of 0 selects pin 2.
  for (LONG i = inputs - 1; i >= 0; --i) {
    LONG related = 0, physical = 0;
    if (FAILED(crossbar_->get_CrossbarPinInfo(TRUE, i, &related, &physical))) continue;
    // A video pin met when its table is full has kind 0 in the audio list and is dropped.
    if (int kind = CrossbarKind(physical, true); kind && video_.count < static_cast<int32_t>(kMaxCrossbarInputs)) {
      video_.inputPins[video_.count++] = i;
      videoKinds.push_back(kind);
    } else if (int akind = CrossbarKind(physical, false);
               akind && audio_table_.count < static_cast<int32_t>(kMaxCrossbarInputs)) {
      audio_table_.inputPins[audio_table_.count++] = i;
      audioKinds.push_back(akind);
    }
  }
  for (LONG o = outputs - 1; o >= 0; --o) {
    LONG related = 0, physical = 0;
    if (FAILED(crossbar_->get_CrossbarPinInfo(FALSE, o, &related, &physical))) continue;
    // This loop counts down too, so among several decoder outputs the lowest pin number stays.
    if (physical == PhysConn_Video_VideoDecoder) video_.decoderPin = o;
    if (physical == PhysConn_Audio_AudioDecoder) audio_table_.decoderPin = o;
  }
  // Index i of the property matches position i of the table, so a client can show the list and
  // write the chosen index to videoInputPin.
  for (size_t i = 0; i < videoKinds.size(); ++i)
    set_->SetProp(QBATOM_INT32, static_cast<uint32_t>(i), Atom("videoInput"), &videoKinds[i], 4);
  for (size_t i = 0; i < audioKinds.size(); ++i)
    set_->SetProp(QBATOM_INT32, static_cast<uint32_t>(i), Atom("audioInput"), &audioKinds[i], 4);
  if (audio_table_.count > 0) {
    // The index may come from an earlier source with more inputs. With 2 inputs here, an index of
    // 5 becomes 1.
    audioInputPin_ = std::clamp(audioInputPin_, 0, audio_table_.count - 1);
    RouteCrossbar(audio_table_, audioInputPin_);
  }
  if (video_.count > 0) {
    videoInputPin_ = std::clamp(videoInputPin_, 0, video_.count - 1);
    RouteCrossbar(video_, videoInputPin_);
  }
}

void QBMediaServer::RouteCrossbar(const CrossbarTable& table, int32_t selected) {
  if (!crossbar_ || table.count <= 0 || selected < 0 || selected >= table.count || table.decoderPin < 0) return;
  crossbar_->Route(table.decoderPin, table.inputPins[selected]);
}

void QBMediaServer::ConnectVideoPin(IPin* pin, const CMediaType& first) {
  // A preferred subtype wins wherever it stands in the list; without one the pin's first type is
  // taken. The parameter covers the case that this second listing comes back empty.
  std::vector<CMediaType> types = PinTypes(pin, kMaxTypesLooked);
  const CMediaType* chosen = types.empty() ? &first : &types[0];
  for (const CMediaType& t : types)
    if (IsPreferredCaptureSubtype(t.subtype)) {
      chosen = &t;
      break;
    }
  ComPtr<IAMStreamConfig> config;
  if (SUCCEEDED(QueryAs(pin, config.Out())) && config) {
    AM_MEDIA_TYPE* current = nullptr;
    if (SUCCEEDED(config->GetFormat(&current)) && current) {
      BITMAPINFOHEADER* bmi = nullptr;
      REFERENCE_TIME* frameTime = nullptr;
      // The size is checked before the cast, so that a short format block is not read as a full
      // header.
      if (current->formattype == FORMAT_VideoInfo && current->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto* v = reinterpret_cast<VIDEOINFOHEADER*>(current->pbFormat);
        bmi = &v->bmiHeader;
        frameTime = &v->AvgTimePerFrame;
      } else if (current->formattype == FORMAT_VideoInfo2 && current->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(current->pbFormat);
        bmi = &v->bmiHeader;
        frameTime = &v->AvgTimePerFrame;
      }
      if (bmi) {
        current->subtype = chosen->subtype;
        bmi->biWidth = live_.width;
        bmi->biHeight = live_.height;
        // AvgTimePerFrame counts units of 100 ns, so 30 frames a second is 333,333. A rate of 0
        // keeps the device's own timing.
        if (live_.frameRate != 0) *frameTime = kUnitsPerSecond / live_.frameRate;
        config->SetFormat(current);  // a refusal leaves the device's format
      }
      // GetFormat allocated this block for the caller, and SetFormat does not take it over.
      DeleteMediaType(current);
    }
  }
  // The result is not looked at here; AssignAVStream asks the render pins afterwards whether they
  // are connected.
  graph_->Connect(pin, render_->VideoPin());
}

void QBMediaServer::ConnectAudioPin(IPin* pin) {
  ComPtr<IAMBufferNegotiation> negotiation;
  if (SUCCEEDED(QueryAs(pin, negotiation.Out())) && negotiation) {
    // This has to come before the connection, which is when the pins agree on an allocator. It
    // suggests eight buffers of 8192 bytes; at 48000 stereo samples of 16 bits a second, each
    // holds about 43 ms.
    ALLOCATOR_PROPERTIES props{8, 8192, 32, 0};
    negotiation->SuggestAllocatorProperties(&props);
  }
  QBAVS_AudioFormat pcm{0, 48000, 2, 16};
  AM_MEDIA_TYPE mt{};
  if (SUCCEEDED(BuildAudioMediaType(pcm, &mt))) {
    // The exact format is tried first without any filter in between. If the source cannot supply
    // it, Connect lets the graph insert a decoder or converter. The type is freed in both cases.
    HRESULT hr = graph_->ConnectDirect(pin, render_->AudioPin(), &mt);
    FreeMediaType(mt);
    if (SUCCEEDED(hr)) return;
  }
  graph_->Connect(pin, render_->AudioPin());
}

void QBMediaServer::RemoveExtraRenderers() {
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph_->EnumFilters(filters.Out())) || !filters) return;
  // Gathered first and removed after the loop, since removing a filter puts the enumerator out of
  // step with the graph.
  std::vector<ComPtr<IBaseFilter>> extra;
  IBaseFilter* f = nullptr;
  ULONG fetched = 0;
  while (filters->Next(1, &f, &fetched) == S_OK && fetched == 1) {
    ComPtr<IBaseFilter> held = ComPtr<IBaseFilter>::Adopt(f);
    if (held.Get() == source_.Get() || held.Get() == renderer_.Get()) continue;
    // A filter without output pins ends a stream, such as a default renderer that Render has
    // added. The source and the server's own sink were passed over above.
    if (FilterPins(held.Get(), PINDIR_OUTPUT).empty()) extra.push_back(held);
  }
  for (ComPtr<IBaseFilter>& e : extra) graph_->RemoveFilter(e.Get());
}

void QBMediaServer::ReadSeeking() {
  DWORD caps = 0;
  // Read into a local first, so that the property set is not locked during calls into the graph.
  QBMediaInfo read{};
  seeking_->GetCapabilities(&caps);
  seeking_->GetTimeFormat(&read.timeFormat);
  seeking_->GetDuration(&read.duration);
  seeking_->GetCurrentPosition(&read.position);
  seeking_->GetRate(&read.rate);
  seeking_->QueryPreferredFormat(&read.preferredTimeFormat);
  EditInfo([&] {
    info_.canDoSegments = (caps & AM_SEEKING_CanDoSegments) ? 1 : 0;
    info_.timeFormat = read.timeFormat;
    info_.duration = read.duration;
    info_.position = read.position;
    info_.rate = read.rate;
    info_.preferredTimeFormat = read.preferredTimeFormat;
  });
  lastPosition_ = read.position;
  NotifyInfo();
  LONGLONG start = live_.startTime, stop = live_.stopTime;
  if (stop != kNoStopTime)
    seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
  else
    seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT QBMediaServer::AssignAVStream(const WCHAR* path, BOOL device) {
  if (!path) return E_POINTER;
  if (!set_ || !graph_) return E_FAIL;
  const std::u16string name(path);
  // FindCrossbarInputs appends from count on, so the tables have to be empty first, and the input
  // lists that clients see are removed with them.
  video_ = CrossbarTable{};
  audio_table_ = CrossbarTable{};
  set_->RemoveProp(Atom("videoInput"), 0, QBPS_DEFAULT_INDEX, true);
  set_->RemoveProp(Atom("audioInput"), 0, QBPS_DEFAULT_INDEX, true);
  dv_ = false;
  live_source_ = false;
  SetDebugString(name);
  bool preferAudio = false;

  HRESULT hr = MakeSource(name, device, &preferAudio);
  if (FAILED(hr)) return hr;
  // The splitter and decoders are added beforehand because the graph tries filters it already
  // holds before it looks for registered ones. One that cannot be created is passed over.
  if (HasExtension(name, u".mpg")) {
    const std::pair<CLSID, const char16_t*> mpeg[] = {{CLSID_MPEG1Splitter, u"Microsoft MPEG1 Splitter"},
                                                      {CLSID_CMpegAudioCodec, u"Microsoft MPEG1 Audio Decoder"},
                                                      {CLSID_CMpegVideoCodec, u"Microsoft MPEG1 Video Decoder"}};
    for (const auto& [clsid, filterName] : mpeg) {
      ComPtr<IBaseFilter> f;
      if (SUCCEEDED(DShowCreateInstance(clsid, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.Out()))))
        graph_->AddFilter(f.Get(), filterName);
    }
  }
  try {
    render_ = new QBRenderFilter(this);
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  // renderer_ keeps the filter alive; render_ points to the same object and is valid only as long.
  renderer_ = static_cast<IBaseFilter*>(render_);
  render_->PreferVideoForSeeking(!preferAudio);
  if (FAILED(graph_->AddFilter(renderer_.Get(), u"QBAVS1 Media Sink"))) return E_FAIL;

  const std::vector<ComPtr<IPin>> outputs = FilterPins(source_.Get(), PINDIR_OUTPUT);
  for (const ComPtr<IPin>& pin : outputs) {
    std::vector<CMediaType> types = PinTypes(pin.Get(), kMaxTypesLooked);
    // Interleaved pins carry DV picture and sound in one stream. Only a pin whose first type is
    // interleaved is looked through for the dvsd subtype.
    if (types.empty() || types[0].majortype != MEDIATYPE_Interleaved) continue;
    for (const CMediaType& t : types)
      if (t.subtype == MEDIASUBTYPE_dvsd) dv_ = true;
  }
  // Added before any pin is rendered, so that the graph can find this decoder when it needs one.
  AddDvDecoder();

  ComPtr<IEnumPins> pins;
  // The pins are gathered before the first one is connected, since connecting can change a
  // filter's pins and upset the enumeration.
  std::vector<ComPtr<IPin>> all;
  if (SUCCEEDED(source_->EnumPins(pins.Out())) && pins) {
    IPin* p = nullptr;
    ULONG fetched = 0;
    while (pins->Next(1, &p, &fetched) == S_OK && fetched == 1) {
      all.push_back(ComPtr<IPin>::Adopt(p));
    }
  }
  for (const ComPtr<IPin>& pin : all) {
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    pin->QueryDirection(&dir);
    if (dir == PINDIR_INPUT) {
      if (!crossbar_) FindCrossbarInputs(pin.Get());
      continue;
    }
    ComPtr<IKsPropertySet> ks;
    // A pin without this interface, as on many file sources, goes straight on. One that has it but
    // cannot name its category is skipped, and so is a preview pin, which would bring the same
    // picture a second time.
    if (SUCCEEDED(QueryAs(pin.Get(), ks.Out())) && ks) {
      GUID category = GUID_NULL;
      DWORD returned = 0;
      if (FAILED(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof(category),
                         &returned)))
        continue;
      // A video port pin gets a renderer of its own instead of the server's sink, with AutoShow
      // off so that no window opens by itself.
      if (category == PIN_CATEGORY_VIDEOPORT) {
        ComPtr<IBaseFilter> vpr;
        if (FAILED(DShowCreateInstance(CLSID_VideoRenderer, nullptr, IID_IBaseFilter,
                                       reinterpret_cast<void**>(vpr.Out()))) ||
            FAILED(graph_->AddFilter(vpr.Get(), u"Video Port Renderer")))
          return E_FAIL;
        ComPtr<IVideoWindow> window;
        if (SUCCEEDED(QueryAs(vpr.Get(), window.Out())) && window) window->put_AutoShow(0);
        ComPtr<IPin> in = FindFilterPin(vpr.Get(), PINDIR_INPUT);
        if (!in || FAILED(graph_->Connect(pin.Get(), in.Get()))) return E_FAIL;
        continue;
      }
      if (category != PIN_CATEGORY_CAPTURE) continue;
    }
    std::vector<CMediaType> first = PinTypes(pin.Get(), 1);
    const GUID major = first.empty() ? GUID_NULL : first[0].majortype;
    if (dv_) {
      // For a DV source just the interleaved pin is rendered; picture and sound are split from it
      // further down the graph.
      if (major != MEDIATYPE_Interleaved) continue;
      if (FAILED(graph_->Render(pin.Get()))) return E_FAIL;
      continue;
    }
    if (major == MEDIATYPE_Video) {
      ConnectVideoPin(pin.Get(), first[0]);
    } else if (major == MEDIATYPE_Audio) {
      ConnectAudioPin(pin.Get());
    } else {
      graph_->Render(pin.Get());
      RemoveExtraRenderers();
    }
  }

  EditInfo([&] {
    // Asked of the pins themselves, because the connect calls above do not report failure.
    info_.hasVideo = render_->VideoPin()->IsConnected() ? 1 : 0;
    info_.hasAudio = render_->AudioPin()->IsConnected() ? 1 : 0;
  });
  QueryAs(graph_.Get(), control_.Out());
  QueryAs(graph_.Get(), seeking_.Out());
  QueryAs(graph_.Get(), event_.Out());
  QueryAs(graph_.Get(), mediaFilter_.Out());
  if (mediaFilter_) {
    // Without a clock of the owner's the graph runs unpaced.
    if (FAILED(mediaFilter_->SetSyncSource(clock_)) && clock_) return E_FAIL;
  }
  if (seeking_) {
    DWORD caps = 0;
    // ReadSeeking also moves the graph to the start position, which needs absolute seeking.
    if (SUCCEEDED(seeking_->GetCapabilities(&caps)) && (caps & AM_SEEKING_CanSeekAbsolute)) ReadSeeking();
  }
  return 0;
}

HRESULT QBMediaServer::Update() {
  if (!event_) return E_FAIL;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // At most one event is taken per call, and the timeout of 0 means no waiting. The parameters are
  // freed at once; p2 is used afterwards only as a number.
  if (event_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    event_->FreeEventParams(code, p1, p2);
    if (code == EC_COMPLETE) {
      // A loop leaves the graph running and moves it back to the start. If that is impossible, the
      // flags are cleared so that neither stream counts as active any longer.
      if (live_.loop) {
        LONGLONG start = live_.startTime;
        if (!seeking_ ||
            FAILED(seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning)))
          ClearActiveFlags();
      } else {
        Stop();
      }
    } else if (code == EC_DEVICE_LOST) {
      // A p2 of 0 says the device is gone; otherwise it is back, and Run starts the graph again,
      // since Stop has cleared started.
      if (p2 == 0) Stop();
      else Run();
    } else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
      // A source that cannot go on stops the server rather than leaving it waiting.
      Stop();
    }
  }
  if (seeking_) {
    LONGLONG position = 0;
    if (SUCCEEDED(seeking_->GetCurrentPosition(&position)) && position != lastPosition_) {
      lastPosition_ = position;
      EditInfo([&] { info_.position = position; });
      NotifyInfo();
    }
  }
  return 0;
}

void QBMediaServer::ApplySetting() {
  QBMediaServerSetting changed{};
  // Copied in one go under the lock, so that the comparison and the later copy to live_ see the
  // same values.
  EditInfo([&] { changed = setting_; });
  if (seeking_ && (changed.startTime != live_.startTime || changed.stopTime != live_.stopTime)) {
    LONGLONG start = changed.startTime;
    // Taking the stop time away means playing to the end, so the duration recorded by ReadSeeking
    // becomes the stop position.
    LONGLONG stop = changed.stopTime == kNoStopTime ? info_.duration : changed.stopTime;
    const bool startChanged = changed.startTime != live_.startTime;
    const bool stopChanged = changed.stopTime != live_.stopTime;
    // Only the side that changed is moved. If a client changes just the stop time, a new start
    // position would throw playback back to the beginning.
    seeking_->SetPositions(startChanged ? &start : nullptr,
                           startChanged ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning,
                           stopChanged ? &stop : nullptr,
                           stopChanged ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning);
  }
  // Width, height and frame rate are read from here when a capture pin is connected, so they take
  // effect with the next AssignAVStream; loop counts from the next end of stream.
  live_ = changed;
}

}  // namespace

// Initialize has to succeed on the new object before a source can be assigned.
IQBAVS1_MediaServer* NewMediaServer() { return new QBMediaServer(); }
