/*
 * Runs a Windows Media live stream between the engine's sample writer and a Windows Media writer.
 * ApplyProfile turns the profile text held in the settings into input numbers, Prepare opens the
 * network sinks and attaches this object to the sample writer, and Start agrees the input formats
 * and begins writing. From then on a Get buffer call lends out a buffer and the matching Deliver
 * call writes that buffer to its input. The state value links the parts: it is published as
 * LiveStatus, samples are dropped unless it says streaming, and a failed state seen there leads to
 * Stop.
 */
#include "studio/publishing/LiveStreamingWM.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "platform/media/WMNetworkSink.h"
#include "platform/media/WMProfile.h"
#include "platform/media/WMWriter.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppProps.h"
#include "studio/control/LiveStreaming.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/EngineSourceFilter.h"
#include "studio/engine/SampleWriter.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Notification.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/AsfFormatWriter.h"
#include "studio/publishing/LiveProfileFile.h"
#include "studio/publishing/LiveProfileInfo.h"
#include "studio/publishing/LiveStreamerFactory.h"
#include "studio/publishing/LiveStreamingWMDlg.h"
#include "platform/com/HGlobalStream.h"
#include "studio/publishing/PublishHost.h"

namespace {

constexpr int64_t kUnits = 10000000;
// Buffer refuses a longer record before resizing, so a bad length cannot force a huge allocation.
constexpr size_t kMaxSampleBytes = 64u << 20;
constexpr UINT kMsgHostPrefix = 10017;
constexpr const char16_t* kPrefix = u"*** Live Streaming Status";

// A null set or a failed read gives an empty string, so callers need to test only for empty.
// Longer text is cut without an error.
std::u16string ReadText(IQBPropertySet* set, const char* format, size_t most = 260) {
  std::u16string value;
  if (!set || FAILED(pgetf(set, format, &value))) return {};
  if (value.size() > most) value.resize(most);
  return value;
}

int32_t ReadInt(IQBPropertySet* set, const char* format, int32_t fallback) {
  int32_t value = fallback;
  if (!set || FAILED(pgetf(set, format, &value))) value = fallback;
  return value;
}

bool StartsWithHttp(const std::u16string& s) {
  static const char16_t kScheme[] = u"http://";
  if (s.size() < 7) return false;
  for (size_t i = 0; i < 7; ++i) {
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    if (c != kScheme[i]) return false;
  }
  return true;
}

class CQBLiveStreamingWM final : public IQBLiveStreaming,
                                 public IQBPushSample,
                                 public IWMStatusCallback,
                                 public QBPropertyNotification {
 public:
  CQBLiveStreamingWM() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IQBLiveStreaming) {
      *object = static_cast<IQBLiveStreaming*>(this);
    } else if (iid == IID_IQBPushSample) {
      *object = static_cast<IQBPushSample*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Initialize(IQBSampleWriter* writer, IQBPropertySet* settings, IReferenceClock*) override {
    // The new object gains its reference before the old one loses its own, so passing the same
    // pointer again cannot drop it to zero. The settings and SetSink follow the same order.
    if (writer) writer->AddRef();
    if (sampleWriter_) sampleWriter_->Release();
    sampleWriter_ = writer;
    if (settings) settings->AddRef();
    if (settings_) settings_->Release();
    settings_ = settings;
    writer_ = WMCreateWriter();
    if (writer_) writer_->SetStatusCallback(this);
    manager_ = WMCreateProfileManager();
    if (!info_) info_ = SHCreateMemStream(nullptr, 0);
    user_ = ReadText(settings_, "UserName%S");
    password_.clear();
    if (settings_) {
      ProtectedStringProperty protectedPassword(settings_, "Password");
      if (!protectedPassword.Get(password_)) password_ = ReadText(settings_, "Password%S");
      if (password_.size() > 260) password_.resize(260);
    }
    return writer_ && manager_ ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT SetSink(IQBPropertySet* status) override {
    if (status_) status_->RemoveNotification(this, 0, 2);
    if (status) status->AddRef();
    if (status_) status_->Release();
    status_ = status;
    if (status_) status_->AddNotification(this, 0, 0, 2);
    return S_OK;
  }

  HRESULT ApplyProfile() override {
    if (!manager_ || !writer_) return E_UNEXPECTED;
    ClearInfoRows(&rows_);
    std::vector<uint8_t> data;
    if (settings_) {
      int32_t type = 0;
      uint32_t size = 0;
      const QBAtom atom = AtomFromName(liveprofile::kWindowsMedia.dataName);
      // The first call passes no buffer and asks only for the size. An empty value, or one of 4
      // MiB or more, is ignored, which leads to the built-in profile below.
      if (SUCCEEDED(settings_->GetProp(&type, 0, atom, nullptr, &size)) && size > 0 && size < (4u << 20)) {
        data.resize(size);
        if (FAILED(settings_->GetProp(&type, 0, atom, data.data(), &size))) data.clear();
        data.resize(std::min<size_t>(size, data.size()));
      }
    }
    // The bytes are joined as little-endian UTF-16: 41 00 becomes A, and an odd last byte is
    // dropped, so 5 bytes give 2 characters.
    std::u16string text(data.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    if (text.empty())
      text = u"<profile version=\"589824\" storageformat=\"1\" name=\"no name\" description=\"\"></profile>";
    std::shared_ptr<WMProfile> profile;
    // The result is kept for GetStatusText and GetProfileInfoHtml. On failure profile_ still holds
    // the profile loaded before, if there was one.
    profileResult_ = manager_->LoadProfileByData(text.c_str(), &profile);
    if (FAILED(profileResult_)) return profileResult_;
    profile_ = profile;
    WalkStreams();
    profileResult_ = writer_->SetProfile(profile_);
    // Cleared to -1 first, so an input that the new profile lacks makes DeliverAudio, DeliverVideo
    // or Marker return S_OK without writing.
    audioInput_ = videoInput_ = scriptInput_ = -1;
    for (uint32_t i = 0; i < writer_->GetInputCount(); ++i) {
      std::u16string name;
      if (FAILED(writer_->GetInputName(i, &name))) continue;
      if (name == u"Audio409") audioInput_ = static_cast<int32_t>(i);
      if (name == u"Video409") videoInput_ = static_cast<int32_t>(i);
      if (name == u"Script409") scriptInput_ = static_cast<int32_t>(i);
    }
    return profileResult_;
  }

  HRESULT Prepare() override {
    // Closes the sinks left from an earlier Prepare, so that settings changed since then take
    // effect, and resets sinkResult_.
    Disconnect();
    HRESULT hr = S_OK;
    if (ReadInt(settings_, "EnablePullStreaming%i", 0) && !pullOpen_) {
      int32_t port = ReadInt(settings_, "PortNumber%i", 8080);
      if (port < 1) {
        // A port below 1 is refused as a failure, not only published as one.
        sinkResult_ = E_FAIL;
        state_ = kLiveFailed;
        hr = E_FAIL;
      } else {
        if (!pull_) pull_ = std::make_unique<WMNetworkSink>();
        // The sink joins the writer before it opens and is taken out again if Open fails, so a
        // failed open leaves no sink behind.
        writer_->AddSink(pull_.get());
        sinkResult_ = pull_->Open(&port);
        if (SUCCEEDED(sinkResult_)) {
          pullOpen_ = true;
          liveprofile::AddStatus(u"Pull streaming on port " + Utf8ToUtf16(std::to_string(port)), kPrefix);
        } else {
          writer_->RemoveSink(pull_.get());
          hr = E_FAIL;
        }
      }
    }
    if (ReadInt(settings_, "EnablePushStreaming%i", 0) && !pushConnected_) {
      const std::u16string server = ReadText(settings_, "ServerName%S");
      if (server.empty()) {
        sinkResult_ = hr = E_FAIL;
      } else {
        std::u16string url, templateUrl;
        wmlive::PushUrls(StartsWithHttp(server) ? u"" : PubString(kMsgHostPrefix), server,
                         ReadText(settings_, "PublishingPoint%S"), ReadText(settings_, "PubPointTemplate%S"), &url,
                         &templateUrl);
        if (!push_) push_ = std::make_unique<WMPushSink>();
        push_->SetCredentials(user_, password_);
        sinkResult_ = push_->Connect(url, templateUrl, ReadInt(settings_, "PubPointAutoRemove%i", 0) > 0);
        liveprofile::AddStatus(u"Push to " + url + u" failed: no server to publish to", kPrefix);
        OnStatus(WMT_ERROR, sinkResult_);
        if (FAILED(sinkResult_)) {
          state_ = kLiveFailed;
          hr = E_FAIL;
        } else {
          pushConnected_ = true;
        }
      }
    }
    // Without an open sink the sample writer is not attached. If neither kind is enabled, the
    // result is S_OK and the state stays disconnected.
    if (!pullOpen_ && !pushConnected_) {
      Publish();
      return hr;
    }
    if (!FAILED(sinkResult_) && sampleWriter_) {
      const HRESULT set = sampleWriter_->SetSink(this);
      state_ = SUCCEEDED(set) ? kLiveConnected : kLiveFailed;
      if (FAILED(set)) hr = set;
    }
    Publish();
    return hr;
  }

  HRESULT Disconnect() override {
    sinkResult_ = S_OK;
    // Stop comes first so that writing has ended before the sinks are closed and taken out of the
    // writer.
    Stop();
    if (pullOpen_) {
      pull_->Close();
      writer_->RemoveSink(pull_.get());
      pullOpen_ = false;
    }
    if (pushConnected_) {
      push_->Disconnect();
      pushConnected_ = false;
    }
    if (state_ != kLiveDisconnected) {
      state_ = kLiveDisconnected;
      Publish();
    }
    return sampleWriter_ ? sampleWriter_->SetSink(nullptr) : S_OK;
  }

  HRESULT SaveProfile(const WCHAR* file) override {
    return liveprofile::SaveProfile(settings_, liveprofile::kWindowsMedia, file);
  }
  HRESULT LoadProfile(const WCHAR* file, bool deleteAfter) override {
    return liveprofile::LoadProfile(settings_, liveprofile::kWindowsMedia, file, deleteAfter);
  }
  HRESULT GetProfilePath(std::u16string* path) override {
    if (!path) return E_POINTER;
    *path = liveprofile::ProfilePath(liveprofile::kWindowsMedia);
    return S_OK;
  }
  HRESULT GetStatusText(std::u16string* profile, std::u16string* connection) override {
    const liveprofile::StatusIds ids =
        liveprofile::StatusTextIds(profileResult_, IsStreaming(), IsConnected(), IsConfigured(), state_);
    if (profile) *profile = PubString(ids.profile);
    if (connection) *connection = PubString(ids.connection);
    return S_OK;
  }
  HRESULT GetProfileInfoHtml(IStream** html) override {
    if (!html) return E_POINTER;
    *html = nullptr;
    if (rows_.empty() && FAILED(profileResult_)) return E_FAIL;
    if (!info_) return E_OUTOFMEMORY;
    InfoTable target;
    BuildWmTargetRows(settings_, !FAILED(profileResult_), &target);
    // The page goes into the one info_ stream, and the caller gets another reference to that same
    // stream, so a later call also affects a page handed out before.
    const HRESULT hr = WriteInfoPage(info_, 10071, target, rows_);
    if (FAILED(hr)) return hr;
    info_->AddRef();
    *html = info_;
    return S_OK;
  }

  HRESULT Start(REFERENCE_TIME time) override {
    if (state_ == kLiveStreaming) return S_FALSE;
    if (!writer_ || !sampleWriter_ || !profile_) return E_UNEXPECTED;
    // The formats are settled before BeginWriting, and the sample writer starts last, so the first
    // pushed sample finds a writer that is already writing.
    HRESULT hr = ConfigureInputs();
    if (SUCCEEDED(hr)) hr = writer_->BeginWriting();
    if (SUCCEEDED(hr)) hr = sampleWriter_->Start(time);
    if (SUCCEEDED(hr)) {
      stopped_ = false;
      state_ = kLiveStreaming;
    } else {
      state_ = kLiveFailed;
    }
    Publish();
    return hr;
  }

  HRESULT Stop() override {
    if (state_ == kLiveStreaming) state_ = kLiveConnected;
    // The old flag is saved and the new one set before the calls below, so EndWriting runs once
    // for a Start and a nested or repeated Stop skips it.
    const bool wasStopped = stopped_;
    stopped_ = true;
    if (sampleWriter_ && !wasStopped) sampleWriter_->Stop();
    const HRESULT hr = writer_ && !wasStopped ? writer_->EndWriting() : S_OK;
    if (pushConnected_) push_->EndSession();
    Publish();
    return hr == NS_E_INVALID_REQUEST ? S_OK : hr;
  }

  IQBPropertySet* GetPropertySet() override { return settings_; }
  HRESULT IsEnabled() override {
    return ReadInt(settings_, "EnablePullStreaming%i", 0) || ReadInt(settings_, "EnablePushStreaming%i", 0) ? S_OK
                                                                                                             : S_FALSE;
  }
  // Pull needs a port other than 0, with 8080 used for an unset one, and push needs a server name;
  // one of the two is enough. The negative answer is S_FALSE, which SUCCEEDED also accepts, so
  // callers must compare with S_OK.
  HRESULT IsConfigured() override {
    const bool pull = ReadInt(settings_, "EnablePullStreaming%i", 0) && ReadInt(settings_, "PortNumber%i", 8080) != 0;
    const bool push = ReadInt(settings_, "EnablePushStreaming%i", 0) && !ReadText(settings_, "ServerName%S").empty();
    return pull || push ? S_OK : S_FALSE;
  }
  HRESULT IsConnected() override { return state_ == kLiveConnected ? S_OK : S_FALSE; }
  HRESULT IsStreaming() override { return state_ == kLiveStreaming ? S_OK : S_FALSE; }
  // The settings dialog over the active window; S_OK after its OK.
  HRESULT EditProfile() override { return PubEditWindowsMediaStreaming(settings_, this); }

  HRESULT OnStatus(WMT_STATUS status, HRESULT result) override {
    // A failed result decides on its own, whatever the status says. The three codes listed also
    // mark the sink as failed; other failures change just the state.
    if (FAILED(result)) {
      state_ = kLiveFailed;
      if (result == static_cast<HRESULT>(0xC00D0035) || result == static_cast<HRESULT>(0xC00D151B) ||
          result == static_cast<HRESULT>(0xC00D2F0B))
        sinkResult_ = E_FAIL;
    } else if (status == WMT_OPENED) {
      state_ = stopped_ ? kLiveConnected : kLiveStreaming;
    } else if (status == WMT_CLOSED) {
      state_ = kLiveDisconnected;
    }
    Publish();
    return S_OK;
  }

  // The status set: a LiveStatus written while the state is "failed" stops the streamer.
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) override {
    // Stop publishes LiveStatus itself, which can lead straight back here while the state is still
    // failed. stopping_ breaks that loop after one nested call.
    if (set == status_ && atom == AtomFromName("LiveStatus") && state_ == kLiveFailed && !stopping_) {
      stopping_ = true;
      Stop();
      stopping_ = false;
    }
    return 0;
  }

  // Audio and video have one buffer each, so a record must be delivered before the next Get of its
  // kind overwrites or moves the data.
  HRESULT GetAudioBuffer(QBSampleRecord* record) override { return Buffer(record, &audioBuffer_); }
  HRESULT GetVideoBuffer(QBSampleRecord* record) override { return Buffer(record, &videoBuffer_); }
  HRESULT DeliverAudio(QBSampleRecord* record) override {
    if (!record) return E_POINTER;
    if (audioInput_ < 0 || samplesPerSec_ == 0 || state_ != kLiveStreaming) return S_OK;
    const uint32_t length = std::min<uint32_t>(record->length, static_cast<uint32_t>(audioBuffer_.size()));
    // start counts samples: 22050 at 44100 per second gives 22050 * 10000000 / 44100 = 5000000,
    // half a second in 100 ns units.
    return writer_->WriteSample(static_cast<uint32_t>(audioInput_), record->start * kUnits / samplesPerSec_,
                                record->flags, audioBuffer_.data(), length);
  }
  HRESULT DeliverVideo(QBSampleRecord* record) override {
    if (!record) return E_POINTER;
    if (videoInput_ < 0 || state_ != kLiveStreaming) return S_OK;
    const uint32_t length = std::min<uint32_t>(record->length, static_cast<uint32_t>(videoBuffer_.size()));
    // start counts frames: with the initial period of 333333, frame 90 is stamped 29999970, just
    // under three seconds.
    return writer_->WriteSample(static_cast<uint32_t>(videoInput_), record->start * framePeriod_, record->flags,
                                videoBuffer_.data(), length);
  }
  HRESULT Marker(QBSampleRecord* record) override {
    if (!record) return E_POINTER;
    if (!record->data) return S_FALSE;
    if (scriptInput_ < 0 || state_ != kLiveStreaming) return S_OK;
    // For a marker, data points to a property set and not to sample bytes. It is borrowed for this
    // call and not released.
    auto* set = static_cast<IQBPropertySet*>(record->data);
    std::u16string command, content, frame;
    HRESULT hr = pgetf(set, "Command%S", &command);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = pgetf(set, "ContentString%S", &content))) return hr;
    pgetf(set, "FrameString%S", &frame);
    const std::u16string text = wmlive::ScriptCommand(command, content, frame);
    return writer_->WriteSample(static_cast<uint32_t>(scriptInput_), record->start * framePeriod_, record->flags,
                                reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<uint32_t>(text.size() * sizeof(char16_t)));
  }
  HRESULT EndOfStream() override { return E_NOTIMPL; }

 private:
  ~CQBLiveStreamingWM() {
    if (pull_) pull_->Close();
    if (status_) {
      status_->RemoveNotification(this, 0, 2);
      status_->Release();
    }
    if (sampleWriter_) {
      // The sample writer may outlive this object, so it is made to drop the pointer before the
      // reference goes.
      sampleWriter_->SetSink(nullptr);
      sampleWriter_->Release();
    }
    // Destroyed by hand because members go in reverse order of declaration: the sinks, declared
    // later, would otherwise be gone while the writer could still hold pointers to them.
    writer_.reset();
    if (settings_) settings_->Release();
    if (info_) info_->Release();
  }

  static HRESULT Buffer(QBSampleRecord* record, std::vector<uint8_t>* buffer) {
    if (!record) return E_POINTER;
    if (record->length > kMaxSampleBytes) return E_OUTOFMEMORY;
    buffer->resize(record->length);
    record->data = buffer->data();
    return S_OK;
  }

  void Publish() {
    if (status_) psetf(status_, "LiveStatus%i", int32_t(state_.load()));
  }

  // 0 means constant bit rate, 1 variable without a quality value, 2 variable with one. quality is
  // written only for 2, so the caller's own value stays otherwise.
  static int32_t VbrMode(const WMStreamConfig& s, uint32_t* quality) {
    WMVaultValue enabled, q;
    if (!s.GetProperty(u"_VBRENABLED", &enabled) || enabled.value == 0) return 0;
    if (!s.GetProperty(u"_VBRQUALITY", &q)) return 1;
    *quality = q.value;
    return 2;
  }

  // Video subtypes carry a FourCC and audio subtypes a wave format tag in the same part of the
  // GUID, so one code serves both tables. An unlisted code gives 0, and WalkStreams then leaves
  // the codec name empty.
  static unsigned CodecMessage(const WMStreamConfig& s) {
    DWORD code = 0;
    IsFourCCGuid(s.mediaType.subtype, &code);
    if (s.IsVideo()) {
      const std::pair<DWORD, unsigned> kVideo[] = {
          {DShowFourCC('M', 'P', '4', 'S'), 10043}, {DShowFourCC('W', 'M', 'V', '1'), 10044},
          {DShowFourCC('W', 'M', 'V', '2'), 10045}, {DShowFourCC('W', 'M', 'V', '3'), 10046},
          {DShowFourCC('M', 'S', 'S', '2'), 10047}, {DShowFourCC('I', 'Y', 'U', 'V'), 10048}};
      for (const auto& [fourcc, id] : kVideo)
        if (fourcc == code) return id;
      return 0;
    }
    const std::pair<DWORD, unsigned> kAudio[] = {{0x161, 10050}, {0x162, 10053}, {0x163, 10052},
                                                 {0x0A, 10051},  {0x130, 10054}, {0x01, 10055}};
    for (const auto& [tag, id] : kAudio)
      if (tag == code) return id;
    return 0;
  }

  // Builds one column per audio or video stream for the info page and stores the largest picture
  // size and rate in the settings. Width and height grow separately: streams of 640x240 and
  // 320x480 give 640x480.
  void WalkStreams() {
    int32_t width = 0, height = 0, rate = 0;
    bool video = false;
    std::vector<WmInfoStream> columns;
    for (const WMStreamConfig& s : profile_->streams) {
      WmInfoStream column;
      const unsigned message = CodecMessage(s);
      if (message) column.codec = PubString(message);
      column.bitrate = s.bitrate;
      if (s.IsVideo() && s.VideoInfo()) {
        video = true;
        const VIDEOINFOHEADER* v = s.VideoInfo();
        // A negative biHeight marks a top-down picture, so its absolute value is the height. A
        // size with a zero side becomes 320x240.
        int32_t w = v->bmiHeader.biWidth, h = std::abs(v->bmiHeader.biHeight);
        if (w == 0 || h == 0) w = 320, h = 240;
        // The period is in 100 ns units: 333667 gives 29.97, which rounds to 30. A period of 0
        // gives rate 0 and avoids the division.
        const int32_t fps = v->AvgTimePerFrame > 0
                                ? static_cast<int32_t>(std::lround(double(kUnits) / double(v->AvgTimePerFrame)))
                                : 0;
        width = std::max(width, w);
        height = std::max(height, h);
        rate = std::max(rate, fps);
        column.video = true;
        column.frameRate = fps;
        column.width = w;
        column.height = h;
      } else if (s.IsAudio() && s.WaveFormat()) {
        const WAVEFORMATEX* a = s.WaveFormat();
        column.sampleRate = a->nSamplesPerSec;
        column.channels = a->nChannels;
        column.bitsPerSample = a->wBitsPerSample;
      } else {
        continue;
      }
      column.vbrMode = VbrMode(s, &column.quality);
      columns.push_back(std::move(column));
    }
    BuildWmInfoRows(profile_->name, profile_->description, columns, &rows_);
    // With no video stream the three maxima are still 0, so a small default is stored instead.
    if (!video) width = 160, height = 120, rate = 10;
    psetf(settings_, "VideoFrameRate%i VideoWidth%i VideoHeight%i", rate, width, height);
  }

  HRESULT ConfigureInputs() {
    HRESULT hr = S_OK;
    uint32_t samples = 0;
    const bool override = settings_ && SUCCEEDED(pgetf(settings_, "AudioSamples%ui", &samples)) && samples > 0;
    if (audioInput_ >= 0) {
      uint32_t count = 0;
      sampleWriter_->GetAudioFormatCount(&count);
      // Starting from a failure lets the loop run, and makes an empty list, or one with no usable
      // format, end with this code.
      hr = NS_E_INVALID_INPUT_FORMAT;
      for (uint32_t i = 0; i < count && FAILED(hr); ++i) {
        QBAudioFormat f{};
        CMediaType mt;
        if (FAILED(sampleWriter_->GetAudioFormat(i, &f))) continue;
        // A set AudioSamples replaces the rate in each offered format, so the engine is asked for
        // that rate as well.
        if (override) f.samplesPerSec = samples;
        if (!BuildAudioType(f, &mt)) continue;
        if (SUCCEEDED(hr = writer_->SetInputProps(static_cast<uint32_t>(audioInput_), mt))) {
          // The engine is told the format the writer accepted, and DeliverAudio divides by the
          // same rate; a mismatch would make the time stamps drift.
          sampleWriter_->SetAudioFormat(&f);
          samplesPerSec_ = f.samplesPerSec;
        }
      }
      if (FAILED(hr)) return hr;
    }
    if (videoInput_ >= 0) {
      uint32_t count = 0;
      sampleWriter_->GetVideoFormatCount(&count);
      hr = NS_E_INVALID_INPUT_FORMAT;
      for (uint32_t i = 0; i < count && FAILED(hr); ++i) {
        QBVideoDescriptor d{};
        CMediaType mt;
        if (FAILED(sampleWriter_->GetVideoFormat(i, &d)) || !BuildVideoType(d, &mt)) continue;
        if (SUCCEEDED(hr = writer_->SetInputProps(static_cast<uint32_t>(videoInput_), mt))) {
          // Added after the media type was built from the descriptor, so it affects what the
          // engine is told and not the type given to the writer.
          d.flags |= kVideoBottomUp;
          sampleWriter_->SetVideoFormat(&d);
          framePeriod_ = d.framePeriod;
        }
      }
    }
    return hr;
  }

  std::atomic<ULONG> refs_{1};
  IQBSampleWriter* sampleWriter_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  IQBPropertySet* status_ = nullptr;
  std::unique_ptr<WMWriter> writer_;
  std::unique_ptr<WMProfileManager> manager_;
  std::shared_ptr<WMProfile> profile_;
  std::unique_ptr<WMNetworkSink> pull_;
  std::unique_ptr<WMPushSink> push_;
  IStream* info_ = nullptr;
  InfoTable rows_;
  int32_t audioInput_ = -1, videoInput_ = -1, scriptInput_ = -1;
  uint32_t samplesPerSec_ = 0;
  int64_t framePeriod_ = kUnits / 30;
  std::vector<uint8_t> audioBuffer_, videoBuffer_;
  std::u16string user_, password_;
  bool pullOpen_ = false, pushConnected_ = false;
  // Both count as failed at first, so an info page asked for before the first ApplyProfile is
  // refused.
  HRESULT profileResult_ = E_FAIL, sinkResult_ = E_FAIL;
  // stopped_ starts true, so the Stop inside the first Prepare does not end a writing session that
  // never began.
  bool stopped_ = true, stopping_ = false;
  std::atomic<int32_t> state_{kLiveNew};
};
}  // namespace

namespace wmlive {

// With prefix P, server srv and point live the URL is Psrv/live. The template name is joined
// without a slash, so /base gives Psrv/base and base gives Psrvbase.
void PushUrls(const std::u16string& prefix, const std::u16string& server, const std::u16string& point,
              const std::u16string& templateName, std::u16string* url, std::u16string* templateUrl) {
  *url = prefix + server + u"/" + point;
  *templateUrl = prefix + server + templateName;
}

std::u16string ScriptCommand(const std::u16string& command, const std::u16string& content,
                             const std::u16string& frame) {
  std::u16string text = CutScriptText(command);
  // Added as a single character because a string literal holding only a NUL would append nothing.
  // URL and page thus give 8 characters, or 16 bytes in Marker.
  text += u'\0';
  text += CutScriptText(content);
  if (!frame.empty()) text += u"&&" + CutScriptText(frame);
  return text;
}

}  // namespace wmlive

IQBLiveStreaming* NewLiveStreamingWM() {
  return static_cast<IQBLiveStreaming*>(new (std::nothrow) CQBLiveStreamingWM());
}

HRESULT RegisterLiveStreamingWM() {
  // Built on the first call and kept until the process ends, so the registered factory does not
  // vanish when this function returns.
  static LiveStreamerFactory factory(&NewLiveStreamingWM);
  return factory.Register(CLSID_QBWindowsMediaStreamer);
}
