/*
 * Sends live video and audio to an RTMP server by building a DirectShow graph and driving the RTMP
 * client that sits on the multiplexer's output pin. Prepare reads the settings, builds the graph
 * and logs in; Start announces the stream, runs the graph and starts the sample writer; Stop and
 * Disconnect undo this in reverse. The outcome of each phase lands in state_, which is mirrored to
 * the status set as LiveStatus. The same value drives failure handling: a server error marks the
 * state failed, and the resulting status change stops the stream.
 */
#include "studio/publishing/LiveStreamingGlintra.h"
#include "studio/publishing/LiveCredentials.h"
#include "studio/publishing/LiveStreamingFlvDlg.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/dshow/ComPtr.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/MediaType.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/media/FlvKit.h"
#include "platform/media/FlvKitRtmp.h"
#include "platform/net/RtmpClient.h"
#include "platform/ui/User.h"
#include "platform/ui/UiCore.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/control/LiveStreaming.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/DShowUtils.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Notification.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/AmfValueWriter.h"
#include "studio/publishing/Guts.h"
#include "studio/publishing/LiveProfileFile.h"
#include "studio/publishing/LiveProfileInfo.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

using dshow::ComPtr;
using namespace plv::flvkit;

namespace rtmplive {

// Works on bits per pixel per frame. The defaults give 300000 / 30 / 320 / 240 = 0.130, which
// falls below 0.2 and picks 40; quality 2 leaves it there, quality 3 makes it 50 and quality 0
// makes it 20. ConfigureVp6 passes the result on as the quality ceiling.
int32_t Vp6Level(const Encoding& e) {
  const double b = double(e.videoBitrate) / e.frameRate / e.width / e.height;
  // Fewer bits per pixel give a higher level, and the bounds are exclusive: exactly 0.03 already
  // gives 56.
  int32_t level = b < 0.03 ? 62 : b < 0.07 ? 56 : b < 0.12 ? 50 : b < 0.2 ? 40 : 32;
  switch (e.quality) {
    case 0: level -= 20; break;
    case 1: level -= 10; break;
    case 3: level += 10; break;
    // Quality 4 ignores the bit rate altogether, while the other settings shift the base.
    case 4: level = 63; break;
    default: break;
  }
  // The cap matters for quality 3 on the two highest bases: 62 + 10 = 72 and 56 + 10 = 66 both
  // become 63.
  return std::min(level, 63);
}

// Prepare runs this before building the graph, because Vp6Level and ConfigureVp6 divide by the
// frame rate, and Vp6Level by the sides too. Key frame interval, quality and data rate window are
// not looked at here.
HRESULT CheckEncoding(const Encoding& e) {
  if (e.frameRate < 1 || e.width < 16 || e.height < 16 || e.videoBitrate == 0 || e.audioBitrate == 0 ||
      e.samplesPerSec == 0 || e.channels == 0)
    return E_INVALIDARG;
  return S_OK;
}

}  // namespace rtmplive

namespace {

using rtmplive::Encoding;

// Display names that BuildGraph binds to installed filters. The resampler is needed on every
// build, the MP3 one only when the profile names an audio codec.
constexpr const char16_t* kResamplerMoniker = u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM";
constexpr const char16_t* kMp3Moniker = u"@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\85MPEG Layer-3";
constexpr const char16_t* kStreamPrefix = u"*** Live Stream Status";
constexpr const char16_t* kStreamingPrefix = u"*** Live Streaming Status";
constexpr const char16_t* kNetworkPrefix = u"*** Live Network Status";
// Private window message for work handed to the window's thread: wParam holds one of the kPost
// values, and for kPostBox lParam holds the message id.
constexpr UINT kMsgPosted = WM_APP + 0x78;
constexpr WPARAM kPostSelfStop = 1, kPostBox = 2;
// String ids looked up with PubString; the message ids also serve as the id of the box itself.
constexpr UINT kMsgAuthRefused = 10094, kMsgBadName = 10095, kMsgClosed = 10096, kMsgCaption = 10101;
constexpr UINT kBoxIconError = 0x10;
// Limits for ReadText in UTF-16 units. Start also uses kNameChars as a byte limit for the UTF-8
// form of the name.
constexpr size_t kUrlChars = 260, kNameChars = 1024;

// Carries the login to the RTMP client. Prepare fills it through the inherited setters before
// Connect, and reads the error text back from it when the connection is aborted.
class AccessContainer final : public IYoxAccessContainer {
 public:
  const char* Version() override { return "2.0.0.0"; }
  const char* Name() override { return "Sample Yox Connection Container"; }
  uint8_t AuthenticateFlag() override { return m_flag; }
  void Signal() override { SignalEvent(); }
};

// A null set or a failed read yields an empty string, so most callers need no error check. The raw
// code goes to result for ApplyProfile, which must tell a failed read from an empty value.
std::u16string ReadText(IQBPropertySet* set, const char* key, size_t limit, HRESULT* result = nullptr) {
  std::u16string value;
  const HRESULT hr = set ? pgetf(set, key, &value) : E_POINTER;
  if (result) *result = hr;
  if (FAILED(hr)) value.clear();
  if (value.size() > limit) value.resize(limit);
  return value;
}

// UTF-8 of at most `limit` bytes, cut on a character boundary.
std::string Ansi(const std::u16string& text, size_t limit) {
  std::string s = Utf16ToUtf8(text);
  if (s.size() <= limit) return s;
  // s[cut] is the first byte to be dropped, and it exists because the size exceeds the limit. With
  // limit 4, "abcé" has 5 bytes and s[4] is the second byte of é, so cut moves back to 3 and "abc"
  // remains.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s;
}

// Reads into a separate variable so that a failed read leaves the default in *value intact; that
// default is then stored, and later readers of the set find it.
template <typename T>
void Bind(IQBPropertySet* set, const char* key, T* value) {
  T stored{};
  if (SUCCEEDED(pgetf(set, key, &stored))) {
    *value = stored;
  } else {
    psetf(set, key, *value);
  }
}

// Reads the typed encoding values, writing the defaults of missing ones.
Encoding BindEncoding(IQBPropertySet* set) {
  Encoding e;
  // Without a settings set the defaults are used and nothing is written.
  if (!set) return e;
  std::u16string name;
  // The name is handled outside Bind because writing %S takes a character pointer while reading
  // fills a string object.
  if (SUCCEEDED(pgetf(set, "vidCodecDisplayName%S", &name))) {
    e.videoCodecName = name;
  } else {
    psetf(set, "vidCodecDisplayName%S", e.videoCodecName.c_str());
  }
  Bind(set, "videoCodecId%i", &e.videoCodecId);
  Bind(set, "videoBitrate%ui", &e.videoBitrate);
  Bind(set, "videoFramerate%i", &e.frameRate);
  Bind(set, "videoWidth%i", &e.width);
  Bind(set, "videoHeight%i", &e.height);
  Bind(set, "videoKeyframes%i", &e.keyFrames);
  Bind(set, "videoQuality%i", &e.quality);
  Bind(set, "videoDatarateWindow%i", &e.dataRateWindow);
  Bind(set, "audioBitrate%ui", &e.audioBitrate);
  Bind(set, "audioSamplesPerSec%ui", &e.samplesPerSec);
  Bind(set, "audioChannels%ui", &e.channels);
  return e;
}

// Passing bitRate as false hands over 0 as the bit rate, as for the PCM side, where only sample
// rate and channels are asked for. When kept is given, it receives the chosen type for a later
// connection.
HRESULT ChooseAudioFormat(IBaseFilter* filter, const Encoding& e, bool bitRate, CMediaType* kept) {
  return Guts::ChooseAudioCapability(filter, e.samplesPerSec, e.channels, bitRate ? e.audioBitrate : 0, kept);
}

// The object is bound to the thread that calls Initialize: its hidden window lives there, and
// failures reported on other threads are brought back through it. The source filter outlasts
// individual connections, whereas the graph around it is rebuilt by each Prepare.
class CQBLiveStreamingGlintra final : public IQBLiveStreaming, public ILiveCredentials, public QBPropertyNotification {
 public:
  CQBLiveStreamingGlintra() : notify_(this) {}
  ~CQBLiveStreamingGlintra() override {
    // Disconnect comes first because it still needs the client, the graph and the status set. The
    // window goes next, so that no posted message can reach the freed object through its user
    // data.
    Disconnect();
    if (window_) DestroyWindow(window_);
    if (status_) {
      status_->RemoveNotification(this, 0, 2);
      status_->Release();
    }
    // The source filter was given the writer in Initialize, so it is let go before the writer's
    // reference is dropped.
    source_.Reset();
    if (writer_) writer_->Release();
    if (settings_) settings_->Release();
    if (info_) info_->Release();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // The notification interface lives in the member notify_, whose reference counting forwards
    // here, so one count covers both objects.
    if (iid == IID_IFlvRtmpNotify) {
      *object = static_cast<IFlvRtmpNotify*>(&notify_);
      AddRef();
      return S_OK;
    }
    if (iid != IID_IUnknown && iid != IID_IQBLiveStreaming) return E_NOINTERFACE;
    *object = static_cast<IQBLiveStreaming*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++count_); }
  ULONG Release() override {
    const long left = --count_;
    if (left == 0) delete this;
    return ULONG(left);
  }

  // May be called again: new arguments gain their reference before the old ones lose theirs, so
  // passing the same object twice cannot free it in between. The clock is stored without a
  // reference.
  HRESULT Initialize(IQBSampleWriter* writer, IQBPropertySet* settings, IReferenceClock* clock) override {
    CQBFSource* source = NewEngineSourceFilter();
    if (!source) return E_OUTOFMEMORY;
    source_ = ComPtr<IBaseFilter>::Adopt(static_cast<IBaseFilter*>(source));
    source->SetSampleWriter(writer);
    if (writer) writer->AddRef();
    if (writer_) writer_->Release();
    writer_ = writer;
    if (settings) settings->AddRef();
    if (settings_) settings_->Release();
    settings_ = settings;
    // This also writes missing encoding values into the settings, so the set is complete after
    // Initialize.
    encoding_ = BindEncoding(settings_);
    clock_ = clock;
    if (!info_) info_ = SHCreateMemStream(nullptr, 0);
    user_ = ReadText(settings_, "UserName%S", 260);
    password_.clear();
    // The protected password is tried first, and the plain Password%S value is read only if that
    // fails. Either way at most 260 characters are kept.
    if (settings_) {
      ProtectedStringProperty protectedPassword(settings_, "Password");
      if (!protectedPassword.Get(password_)) password_ = ReadText(settings_, "Password%S", 260);
      if (password_.size() > 260) password_.resize(260);
    }
    MakeWindow();
    return S_OK;
  }

  // The notification is removed from the old set before its reference is released; otherwise that
  // set could still call this object. Null detaches without a replacement.
  HRESULT SetSink(IQBPropertySet* status) override {
    if (status) status->AddRef();
    if (status_) {
      status_->RemoveNotification(this, 0, 2);
      status_->Release();
    }
    status_ = status;
    if (status_) status_->AddNotification(this, 0, 0, 2);
    return S_OK;
  }

  // Needs a prior ApplyProfile, since codecName_ is read there and not here. Failures before
  // Connect return with the state left at disconnected, and a partly built graph stays until the
  // next Disconnect, which is the first step of the next Prepare.
  HRESULT Prepare() override {
    Disconnect();
    const std::u16string url = ReadText(settings_, "ZelmarURL%S", kUrlChars);
    if (url.empty()) {
      connectResult_ = E_FAIL;
      return E_FAIL;
    }
    // The settings may have changed since ApplyProfile, so they are read and checked again before
    // any filter is created.
    encoding_ = BindEncoding(settings_);
    if (FAILED(rtmplive::CheckEncoding(encoding_))) return connectResult_ = E_INVALIDARG;
    // The address is logged without any user:password in it.
    liveprofile::AddStatus(
        u"Attempt to connect " + Utf8ToUtf16(plv::rtmp::UrlWithoutCredentials(Utf16ToUtf8(url))), kStreamPrefix);
    HRESULT hr = BuildGraph();
    if (FAILED(hr)) return hr;
    // The login travels as one "user:password" string, cut to 260 UTF-8 bytes. It must be set
    // before Connect, which takes it from the container.
    container_.SetCredentials(Ansi(user_ + u":" + password_, 260).c_str());
    container_.SetAuthenticateFlag(1);
    rtmp_->SetAccessContainer(&container_);
    hr = rtmp_->Connect(url.c_str(), container_.GetCredentials(), 0, 0, &connection_);
    connectResult_ = hr;
    if (SUCCEEDED(hr)) {
      // The cookie identifies this subscription and is needed by Disconnect to end it.
      rtmp_->Subscribe(connection_, &notify_, &cookie_);
      state_ = kLiveConnected;
      liveprofile::AddStatus(u"Connected", kStreamPrefix);
    } else if (hr == E_ABORT) {
      // An abort counts as a refused login only for these two error texts. After another abort the
      // state stays disconnected and no failure is logged.
      const std::string error = container_.GetErrorText();
      if (error == plv::rtmp::RtmpClient::kAuthFailed || error == plv::rtmp::RtmpClient::kNoSuchUser) {
        state_ = kLiveAuthRefused;
        Box(kMsgAuthRefused);
        liveprofile::AddStatus(u"Authentication reauired and failed", kStreamingPrefix);
      }
    } else {
      state_ = kLiveFailed;
      liveprofile::AddStatus(u"Connection failed", kStreamingPrefix);
    }
    Publish();
    return hr;
  }

  // Order matters: streaming stops first, then the notifications end, then the connection closes.
  // If the subscription were still active, a closing report could reach OnConnectionStatus and
  // turn an intended disconnect into a failure. Without a client only the graph cleanup and the
  // state change remain.
  HRESULT Disconnect() override {
    Stop();
    HRESULT hr = S_OK;
    if (rtmp_) {
      rtmp_->Unsubscribe(connection_, cookie_);
      hr = rtmp_->Disconnect(connection_);
      connection_ = cookie_ = 0;
    }
    ReleaseGraph();
    // Keeps repeated calls from logging and publishing again. A new object is in kLiveNew, so its
    // first call does both.
    if (state_ != kLiveDisconnected) {
      liveprofile::AddStatus(u"Disconnected", kStreamPrefix);
      state_ = kLiveDisconnected;
      Publish();
    }
    return hr;
  }

  // Loads the profile into the object without touching the graph or the connection. The old rows
  // are cleared at the start, so a failed profile leaves none behind, and profileResult_ keeps the
  // outcome for GetStatusText and GetProfileInfoHtml.
  HRESULT ApplyProfile() override {
    ClearInfoRows(&rows_);
    codecName_ = ReadText(settings_, "AudCodecCLSIDName%S", 260);
    HRESULT read = E_FAIL;
    codecDisplayName_ = ReadText(settings_, "AudCodecDisplayName%S", 260, &read);
    encoding_ = BindEncoding(settings_);
    // S_FALSE from reading the codec's display name counts as success; a failed read rejects the
    // profile before the encoding is checked.
    HRESULT hr = read == S_FALSE ? S_OK : read;
    if (SUCCEEDED(hr)) hr = rtmplive::CheckEncoding(encoding_);
    if (SUCCEEDED(hr)) BuildRtmpInfoRows(settings_, encoding_, codecDisplayName_, &rows_);
    profileResult_ = hr;
    return hr;
  }

  HRESULT SaveProfile(const WCHAR* file) override { return liveprofile::SaveProfile(settings_, liveprofile::kRtmp, file); }
  HRESULT LoadProfile(const WCHAR* file, bool deleteAfter) override {
    return liveprofile::LoadProfile(settings_, liveprofile::kRtmp, file, deleteAfter);
  }
  HRESULT GetProfilePath(std::u16string* path) override {
    if (!path) return E_POINTER;
    *path = liveprofile::ProfilePath(liveprofile::kRtmp);
    return S_OK;
  }
  HRESULT GetStatusText(std::u16string* profile, std::u16string* connection) override {
    const liveprofile::StatusIds ids =
        liveprofile::StatusTextIds(profileResult_, IsStreaming(), IsConnected(), IsConfigured(), state_);
    if (profile) *profile = PubString(ids.profile);
    if (connection) *connection = PubString(ids.connection);
    return S_OK;
  }
  // Every call writes into the one stream in info_ and returns a new reference to it, so an
  // earlier caller's pointer refers to the same stream that a later call writes again.
  HRESULT GetProfileInfoHtml(IStream** html) override {
    if (!html) return E_POINTER;
    *html = nullptr;
    if (rows_.empty() && FAILED(profileResult_)) return E_FAIL;
    if (!info_) return E_OUTOFMEMORY;
    InfoTable target;
    BuildRtmpTargetRows(settings_, !FAILED(profileResult_), &target);
    HRESULT hr = WriteInfoPage(info_, 10071, target, rows_);
    if (FAILED(hr)) return hr;
    info_->AddRef();
    *html = info_;
    return S_OK;
  }

  // Steps run in sequence and the first failure skips the rest, ending in kLiveFailed. The client
  // exists only after Prepare has built the graph that far; without it the call ends as
  // E_UNEXPECTED. When already streaming, S_FALSE is returned and nothing changes.
  HRESULT Start(REFERENCE_TIME time) override {
    if (state_ == kLiveStreaming) return S_FALSE;
    HRESULT hr = rtmp_ ? S_OK : E_UNEXPECTED;
    const std::u16string name = ReadText(settings_, "StreamName%S", kNameChars);
    if (SUCCEEDED(hr) && !name.empty()) {
      plv::flv::AmfBuffer args;
      // Both calls are best effort: their results are dropped, and the Publish below decides
      // whether the stream goes live. They are skipped when the name is empty or could not be
      // encoded.
      if (AmfWriteString(Ansi(name, kNameChars), &args, 0) > 0) {
        rtmp_->CallMethod(connection_, "releaseStream", args.data(), uint32_t(args.position()), 0);
        rtmp_->CallMethod(connection_, "FCPublish", args.data(), uint32_t(args.position()), 0);
      }
    }
    if (SUCCEEDED(hr)) hr = rtmp_->Publish(connection_, name.c_str(), 0);
    // The metadata goes out before the graph runs, so that it precedes the first media data.
    if (SUCCEEDED(hr)) hr = SendMetadata();
    if (SUCCEEDED(hr)) hr = vp6_->SetValue(kLiveMode, 1);
    if (SUCCEEDED(hr) && !control_) hr = QueryAs(graph_.Get(), control_.Out());
    if (SUCCEEDED(hr)) hr = control_->Run();
    // The source starts the writer at time 0 (a publication's stepped
    // clock); live frames count from the performance's start instead.
    if (SUCCEEDED(hr) && writer_) hr = writer_->Start(time);
    if (SUCCEEDED(hr)) {
      // Set only after every step has succeeded, which lets Stop do its work.
      stopped_ = false;
      state_ = kLiveStreaming;
      liveprofile::AddStatus(u"Streaming", kStreamPrefix);
      Publish();
      return hr;
    }
    state_ = kLiveFailed;
    liveprofile::AddStatus(u"Streaming failed", kStreamingPrefix);
    Publish();
    return hr;
  }

  // Returns at once unless a Start has succeeded since the last Stop. A failed state is kept
  // rather than turned into connected, so the failure remains visible until the next Disconnect.
  HRESULT Stop() override {
    if (stopped_) return S_OK;
    HRESULT hr = S_OK;
    if (!control_ && graph_) hr = QueryAs(graph_.Get(), control_.Out());
    if (control_) {
      hr = control_->Stop();
      ComPtr<IMediaSeeking> seeking;
      // Rewinds the graph to 0 so that a later Start on the same connection begins from the start
      // again; the result of the seek is ignored.
      if (SUCCEEDED(QueryAs(graph_.Get(), seeking.Out()))) {
        LONGLONG start = 0;
        seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
      }
    }
    // With a client present, its result replaces that of stopping the graph and becomes the return
    // value.
    if (rtmp_) hr = rtmp_->StopPublishing(connection_);
    if (state_ == kLiveStreaming) {
      state_ = kLiveConnected;
      liveprofile::AddStatus(u"Streaming Stopped", kStreamingPrefix);
    }
    // Must precede Publish: if the state is failed, writing LiveStatus can lead through Changed
    // back into Stop, which now returns immediately instead of recursing.
    stopped_ = true;
    Publish();
    return hr;
  }

  IQBPropertySet* GetPropertySet() override { return settings_; }
  HRESULT IsEnabled() override { return S_OK; }
  // Both the address and the stream name must be filled in; user name and password are not
  // required.
  HRESULT IsConfigured() override {
    return !ReadText(settings_, "ZelmarURL%S", kUrlChars).empty() &&
                   !ReadText(settings_, "StreamName%S", kNameChars).empty()
               ? S_OK
               : S_FALSE;
  }
  HRESULT IsConnected() override { return state_ == kLiveConnected ? S_OK : S_FALSE; }
  HRESULT IsStreaming() override { return state_ == kLiveStreaming ? S_OK : S_FALSE; }
  // The settings dialog over the active window; S_OK after its OK.
  HRESULT EditProfile() override {
    CQBLiveStreamingFlvDlg dialog(settings_, this);
    return dialog.DoModal(GetActiveWindow()) == IDOK ? S_OK : S_FALSE;
  }
  // The password comes as an argument because the user may have chosen not to store it, while the
  // user name is read from the settings and must be written there first. The new login takes
  // effect with the next Prepare; a running connection keeps the old one.
  void UseCredentials(const std::u16string& password) override {
    user_ = ReadText(settings_, "UserName%S", 260);
    password_ = password.substr(0, 259);
  }

  // The status set: a LiveStatus written while the state is "failed"
  // stops the stream, on the user-interface thread.
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override { return Changed(set, atom); }

 private:
  // Has no count of its own: references go to the owner, so a client holding this object keeps the
  // whole streamer alive. Only a closed connection and a rejected stream name lead to Fail; other
  // reports are just logged.
  class Notify final : public IFlvRtmpNotify {
   public:
    explicit Notify(CQBLiveStreamingGlintra* owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** object) override { return owner_->QueryInterface(iid, object); }
    ULONG AddRef() override { return owner_->AddRef(); }
    ULONG Release() override { return owner_->Release(); }
    HRESULT OnConnecting(uint32_t) override { return S_OK; }
    HRESULT OnConnected(uint32_t) override { return S_OK; }
    HRESULT OnConnectionStatus(uint32_t, const char* code, const char* level, const char* description) override {
      // Null texts are replaced by empty ones, since building a string from a null pointer is
      // undefined.
      const std::string c = code ? code : "";
      liveprofile::AddStatus(Utf8ToUtf16(c + " " + (level ? level : "") + " " + (description ? description : "")),
                             kNetworkPrefix);
      if (c == "NetConnection.Connect.Closed") owner_->Fail(kMsgClosed);
      return S_OK;
    }
    HRESULT OnStreamStatus(uint32_t, const char* code, const char*, const char* description) override {
      const std::string c = code ? code : "";
      liveprofile::AddStatus(Utf8ToUtf16(c + " " + (description ? description : "")), kStreamPrefix);
      if (c == "NetStream.Publish.BadName") owner_->Fail(kMsgBadName);
      return S_OK;
    }
    HRESULT OnPublishing(uint32_t) override { return S_OK; }
    HRESULT OnUnpublished(uint32_t) override { return S_OK; }
    HRESULT OnDisconnected(uint32_t) override { return S_OK; }

   private:
    CQBLiveStreamingGlintra* owner_;
  };

  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kMsgPosted) {
      // Null for messages that arrive before MakeWindow has stored the pointer, hence the checks
      // below.
      auto* self = reinterpret_cast<CQBLiveStreamingGlintra*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (self && wParam == kPostSelfStop) self->Stop();
      if (self && wParam == kPostBox) self->Box(UINT(lParam));
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  // The user-interface thread's window that posted work runs on.
  void MakeWindow() {
    if (window_) return;
    // A function-local static registers the class once per process, however many streamers are
    // created.
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &WindowProc;
      wc.lpszClassName = u"PlovoraRtmpStreamer";
      RegisterClassW(&wc);
      return true;
    }();
    (void)registered;
    // A message-only window: it is never shown and exists just to receive posted messages.
    window_ = CreateWindowExW(0, u"PlovoraRtmpStreamer", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Later compared by OnUiThread; the thread must run a message loop or posted work is never
    // carried out.
    uiThread_ = plvui::ThreadId();
  }
  bool OnUiThread() const { return plvui::ThreadId() == uiThread_; }
  // Without a window the request is dropped silently.
  void Post(WPARAM what, LPARAM value) {
    if (window_) PostMessageW(window_, kMsgPosted, what, value);
  }

  void Box(UINT id) {
    // On another thread the call posts itself; WindowProc then calls Box again on the window's
    // thread, where this test passes.
    if (!OnUiThread()) return Post(kPostBox, LPARAM(id));
    GetPublishHost().MessageBox(nullptr, id, PubString(id), kMsgCaption, kBoxOk | kBoxIconError);
  }
  // A server reported a failure (the client's receive thread).
  void Fail(UINT box) {
    // The state must be set before Publish, because Changed reacts only while it reads failed.
    // When the status set notifies during the write, the stop is posted ahead of the box, so the
    // stream ends without waiting for the user to close it.
    state_ = kLiveFailed;
    Publish();
    Box(box);
  }
  HRESULT Changed(IQBPropertySet* set, QBAtom atom) {
    // Other sets, other properties and status writes in a healthy state are ignored, which
    // includes the streamer's own normal updates.
    if (set != status_ || atom != AtomFromName("LiveStatus") || state_ != kLiveFailed) return 0;
    if (OnUiThread()) {
      Stop();
    } else {
      Post(kPostSelfStop, 0);
    }
    return 0;
  }
  // Writes the state to the status set and sends nothing to the server; going live is the client's
  // Publish call in Start.
  void Publish() {
    if (status_) psetf(status_, "LiveStatus%i", int32_t(state_.load()));
  }

  // Each writer takes the current position and returns the next one. Only the final position is
  // tested, so a negative result has to be carried through the later writers.
  HRESULT SendMetadata() {
    char date[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof(date), "%a %b %e %H:%M:%S %Y", &local);  // asctime's text, no line feed
    const Encoding& e = encoding_;
    plv::flv::AmfBuffer b;
    int32_t at = AmfWriteString("onMetaData", &b, 0);
    at = AmfWriteObjectStart(&b, at);
    // Property names in an AMF object have a length but no type marker, unlike the string values
    // written with AmfWriteString.
    auto name = [&](const char* key) { at = AmfWriteLength(key, uint32_t(std::strlen(key)), &b, at); };
    auto number = [&](const char* key, int32_t value) {
      name(key);
      at = AmfWriteNumber(value, &b, at);
    };
    name("creationdate");
    at = AmfWriteString(date, &b, at);
    number("framerate", e.frameRate);
    number("width", e.width);
    number("height", e.height);
    // The codec ids are constants because the graph always encodes VP6 and MP3; the videoCodecId
    // setting is not sent.
    number("videocodecid", 4);
    // Rates are announced in whole kilobits: 300000 becomes 300, and a remainder is dropped.
    number("videodatarate", int32_t(e.videoBitrate / 1000));
    number("videokeyframe_frequency", e.keyFrames);
    number("audiosamplerate", int32_t(e.samplesPerSec));
    number("audiochannels", int32_t(e.channels));
    number("audiocodecid", 2);
    number("audiodatarate", int32_t(e.audioBitrate / 1000));
    at = AmfWriteObjectEnd(&b, at);
    if (at < 0) return E_OUTOFMEMORY;
    // The @setDataFrame command asks the server to keep the metadata, so that players joining
    // later receive it as well.
    return rtmp_->SendDataMessage(connection_, "@setDataFrame", b.data(), uint32_t(at));
  }

  // With the defaults the target is 300 kbit/s, all three buffer values are 500, and the key frame
  // limit is 360 frames or 1000 / 30 * 360 = 12000 ms. The encoding must have passed
  // CheckEncoding.
  HRESULT ConfigureVp6() {
    const Encoding& e = encoding_;
    HRESULT hr = S_OK;
    // Remembers the first failure and skips the settings after it, so the calls below need no
    // checks of their own.
    auto set = [&](int32_t position, int32_t value) {
      if (SUCCEEDED(hr)) hr = vp6_->SetValue(position, value);
    };
    set(kTargetKbps, int32_t(e.videoBitrate / 1000));
    set(kDropFrames, 0);
    set(kErrorResilient, 0);
    set(kAutoKeyFrames, 1);
    set(kBufferMax, e.dataRateWindow);
    set(kBufferInitial, e.dataRateWindow);
    set(kBufferOptimal, e.dataRateWindow);
    set(kQualityCeiling, rtmplive::Vp6Level(e));
    set(kKeyFrameFrames, e.keyFrames);
    set(kKeyFrameMs, int32_t(std::trunc(1000.0 / e.frameRate * e.keyFrames)));
    return hr;
  }

  // Adds all filters first, then joins the audio path and finally the video path, both ending in
  // the multiplexer. It returns at the first failure without cleaning up; ReleaseGraph does that.
  HRESULT BuildGraph() {
    if (!source_) return E_UNEXPECTED;
    HRESULT hr = Guts::CreateFilterGraph(graph_.Out());
    if (SUCCEEDED(hr))
      hr = DShowCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, IID_ICaptureGraphBuilder2, builder_.OutVoid());
    if (SUCCEEDED(hr)) hr = builder_->SetFiltergraph(graph_.Get());
    if (FAILED(hr)) return hr;
    ComPtr<IBaseFilter> mux, vp6, encoder, resampler;
    if (FAILED(hr = Guts::CreateFlvMuxFilter(nullptr, IID_IBaseFilter, mux.OutVoid())) ||
        FAILED(hr = graph_->AddFilter(mux.Get(), u"FlvMux")))
      return hr;
    // Both inputs get their option here, before anything is connected to them.
    for (const char16_t* pinName : {u"video", u"audio"}) {
      ComPtr<IPin> pin;
      ComPtr<IFlvMuxInputOptions> options;
      if (FAILED(hr = mux->FindPin(pinName, pin.Out())) || FAILED(hr = QueryAs(pin.Get(), options.Out())) ||
          FAILED(hr = options->SetOption(1)))
        return hr;
    }
    ComPtr<IPin> stream;
    // The RTMP client is an interface of the multiplexer's output pin, so rtmp_ exists only as
    // part of a built graph.
    if (FAILED(hr = mux->FindPin(u"stream", stream.Out())) || FAILED(hr = QueryAs(stream.Get(), rtmp_.Out())))
      return hr;
    if (FAILED(hr = Guts::CreateVP6EncoderFilter(nullptr, IID_IBaseFilter, vp6.OutVoid())) ||
        FAILED(hr = graph_->AddFilter(vp6.Get(), u"VP62_QX8 Compressor")))
      return hr;
    // Only whether codecName_ is empty counts: a name selects the installed MP3 filter, whatever
    // the text says, and no name selects the kit's encoder.
    if (!codecName_.empty()) {
      hr = BindFilterFromDisplayName(kMp3Moniker, encoder.Out());
      // Binding can succeed without yielding a filter, and AddFilter must not be given null.
      if (SUCCEEDED(hr) && !encoder) hr = VFW_E_NOT_FOUND;
    } else {
      hr = Guts::CreateMp3EncoderFilter(nullptr, IID_IBaseFilter, encoder.OutVoid());
    }
    if (FAILED(hr) || FAILED(hr = graph_->AddFilter(encoder.Get(), u"Audio Encoder")) ||
        FAILED(hr = graph_->AddFilter(source_.Get(), u"AVS SourceFilter")))
      return hr;
    hr = BindFilterFromDisplayName(kResamplerMoniker, resampler.Out());
    if (SUCCEEDED(hr) && !resampler) hr = VFW_E_NOT_FOUND;
    if (FAILED(hr) || FAILED(hr = graph_->AddFilter(resampler.Get(), u"Audio Resample"))) return hr;
    // The resampler is fed first; then its output format is chosen and kept in audioType_ for the
    // connection to the encoder.
    if (FAILED(hr = builder_->RenderStream(nullptr, &MEDIATYPE_Audio, source_.Get(), nullptr, resampler.Get())) ||
        FAILED(hr = ChooseAudioFormat(resampler.Get(), encoding_, false, &audioType_)))
      return hr;
    ComPtr<IPin> resampled, encoderIn;
    if (FAILED(hr = Guts::FindPin(resampler.Get(), PINDIR_OUTPUT, 0, 0, resampled.Out())) || !resampled ||
        FAILED(hr = Guts::FindPin(encoder.Get(), PINDIR_INPUT, 0, 0, encoderIn.Out())) || !encoderIn)
      return FAILED(hr) ? hr : VFW_E_NOT_FOUND;
    // ConnectDirect inserts no converter, so the encoder has to accept exactly the type chosen
    // above. Its own output format, this time with the bit rate, is picked once its input is
    // connected.
    if (FAILED(hr = graph_->ConnectDirect(resampled.Get(), encoderIn.Get(), &audioType_)) ||
        FAILED(hr = ChooseAudioFormat(encoder.Get(), encoding_, true, nullptr)) ||
        FAILED(hr = builder_->RenderStream(nullptr, &MEDIATYPE_Audio, encoder.Get(), nullptr, mux.Get())))
      return hr;
    // The compressor is configured before its video connection is made below.
    if (FAILED(hr = QueryAs(vp6.Get(), vp6_.Out())) || FAILED(hr = vp6_->SetPassMode(kSinglePass)) ||
        FAILED(hr = ConfigureVp6()))
      return hr;
    if (FAILED(hr = builder_->RenderStream(nullptr, &MEDIATYPE_Video, source_.Get(), vp6.Get(), mux.Get())))
      return hr;
    // The graph runs on the engine's clock instead of one it would choose itself. A null clock_
    // makes it run without a clock.
    ComPtr<IMediaFilter> filter;
    if (SUCCEEDED(hr = QueryAs(graph_.Get(), filter.Out()))) hr = filter->SetSyncSource(clock_);
    return hr;
  }

  // The source filter is taken out because it is kept for the next BuildGraph; the other filters
  // go with the graph. The stop at the top also covers a graph that Start had set running before a
  // later step failed, where Stop returns early.
  void ReleaseGraph() {
    if (control_) control_->Stop();
    if (graph_ && source_) graph_->RemoveFilter(source_.Get());
    audioType_ = CMediaType();
    control_.Reset();
    graph_.Reset();
    builder_.Reset();
    vp6_.Reset();
    rtmp_.Reset();
  }

  // Starts at 1, the reference that belongs to the creator.
  std::atomic<long> count_{1};
  Notify notify_;
  IQBPropertySet* settings_ = nullptr;
  IQBPropertySet* status_ = nullptr;
  IReferenceClock* clock_ = nullptr;  // the engine manager's, which outlives the streamer
  IQBSampleWriter* writer_ = nullptr;
  IStream* info_ = nullptr;
  ComPtr<IBaseFilter> source_;
  ComPtr<IGraphBuilder> graph_;
  ComPtr<ICaptureGraphBuilder2> builder_;
  ComPtr<IMediaControl> control_;
  ComPtr<IFlvVp6Config> vp6_;
  ComPtr<IFlvRtmpPublish> rtmp_;
  CMediaType audioType_;
  // The client is given a plain pointer to this member, so it has to stay valid as long as rtmp_
  // is in use.
  AccessContainer container_;
  Encoding encoding_;
  std::u16string user_, password_;
  std::u16string codecName_, codecDisplayName_;
  InfoTable rows_;
  // Atomic because Fail writes it on the client's receive thread while other methods read it.
  std::atomic<int32_t> state_{kLiveNew};
  bool stopped_ = true;
  // A failure code until ApplyProfile has run, so an object without a profile reports none.
  HRESULT profileResult_ = E_FAIL;
  HRESULT connectResult_ = E_FAIL;
  uint32_t connection_ = 0;
  uint32_t cookie_ = 0;
  HWND window_ = nullptr;
  DWORD uiThread_ = 0;
};

// The one instance is a static in RegisterLiveStreamingGlintra, so AddRef and Release return fixed
// numbers and never delete it. Only IID_IQBLiveStreaming can be requested, not even IUnknown.
class StreamerFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override { return QBFactoryQueryInterface(this, iid, object); }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (iid != IID_IQBLiveStreaming) return E_NOINTERFACE;
    *object = NewLiveStreamingGlintra();
    return *object ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT LockServer(BOOL lock) override { return QBFactoryLockServer(lock); }
};

}  // namespace

// Returns null when memory runs out. The caller owns the single reference and must call Initialize
// before using the object.
IQBLiveStreaming* NewLiveStreamingGlintra() {
  return static_cast<IQBLiveStreaming*>(new (std::nothrow) CQBLiveStreamingGlintra());
}

HRESULT RegisterLiveStreamingGlintra() {
  static StreamerFactory factory;
  // Calling again while this factory is still registered does nothing; if another factory has
  // taken the class id, this one is registered anew.
  if (GetClassRegistry().Find(CLSID_QBRtmpStreamer) == &factory) return S_OK;
  return QBRegisterClassFactory(CLSID_QBRtmpStreamer, &factory);
}
