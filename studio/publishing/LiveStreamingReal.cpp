/*
 * Streams live through a RealMedia wrapper that does the encoding, with the streamer itself acting
 * as the sink of the engine's sample writer. ApplyProfile turns the settings into a job file and
 * has the wrapper load it; Prepare attaches the sink; Start agrees the formats between writer and
 * wrapper and sets the writer going. From then on the writer asks for buffers, fills them and
 * delivers them, and each delivery becomes a submit call with times in milliseconds. Stop ends the
 * writer before the encoding, and Disconnect detaches the sink.
 */
#include "studio/publishing/LiveStreamingReal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/WideChar.h"
#include "studio/control/LiveStreaming.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/SampleWriter.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/AsfFormatWriter.h"
#include "studio/publishing/LiveProfileFile.h"
#include "studio/publishing/LiveProfileInfo.h"
#include "studio/publishing/LiveStreamerFactory.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/RealWrapper.h"
#include "studio/publishing/RealWriter.h"

namespace {

// String id of the SDK folder's name, which Initialize looks for below the Bin folder.
constexpr UINT kMsgSdkFolder = 10009;

// A null set or missing value gives an empty string, so optional texts need no error check.
std::u16string ReadText(IQBPropertySet* set, const char* format) {
  std::u16string value;
  if (!set || FAILED(pgetf(set, format, &value))) return {};
  return CutScriptText(std::move(value), kScriptTextMax);
}

// The push interface is not offered by QueryInterface: the sample writer gets it directly from
// Prepare, and it must be taken back before this object goes away.
class CQBLiveStreamingReal final : public IQBLiveStreaming, public IQBPushSample {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IQBLiveStreaming) return E_NOINTERFACE;
    *object = static_cast<IQBLiveStreaming*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // New arguments gain their reference before the old ones lose theirs, so passing the same object
  // again is harmless. The clock is not used here.
  HRESULT Initialize(IQBSampleWriter* writer, IQBPropertySet* settings, IReferenceClock*) override {
    if (writer) writer->AddRef();
    if (sampleWriter_) sampleWriter_->Release();
    sampleWriter_ = writer;
    if (settings) settings->AddRef();
    if (settings_) settings_->Release();
    settings_ = settings;
    if (!wrapper_) wrapper_ = CreateRealWrapper();
    if (!wrapper_) return E_OUTOFMEMORY;
    if (!info_) info_ = SHCreateMemStream(nullptr, 0);
    // Whatever error loading gives, the caller sees E_FAIL. The wrapper is kept even then.
    return FAILED(wrapper_->LoadSdk(PubBinFolder() + u"/" + PubString(kMsgSdkFolder))) ? E_FAIL : S_OK;
  }

  HRESULT SetSink(IQBPropertySet* status) override {
    if (status) status->AddRef();
    if (status_) status_->Release();
    status_ = status;
    return S_OK;
  }

  // Makes no network connection: kLiveConnected here means only that the writer has accepted this
  // object as its sink.
  HRESULT Prepare() override {
    Disconnect();
    const HRESULT hr = sampleWriter_ ? sampleWriter_->SetSink(this) : E_UNEXPECTED;
    state_ = SUCCEEDED(hr) ? kLiveConnected : kLiveFailed;
    Publish();
    return hr;
  }

  HRESULT Disconnect() override {
    // Streaming has to end while the sink is still attached, because Stop halts the writer that
    // feeds it.
    Stop();
    const HRESULT hr = sampleWriter_ ? sampleWriter_->SetSink(nullptr) : S_OK;
    if (state_ != kLiveDisconnected) {
      state_ = kLiveDisconnected;
      Publish();
    }
    return hr;
  }

  // The wrapper reads its job from a file, so the settings are saved first. profileResult_ records
  // only whether the job could be created; trouble with the audiences shows in the return value
  // alone.
  HRESULT ApplyProfile() override {
    if (!wrapper_) return E_UNEXPECTED;
    const std::u16string path = liveprofile::ProfilePath(liveprofile::kRealMedia);
    SaveProfile(path.c_str());
    profileResult_ = wrapper_->CreateJob(path, true);
    if (FAILED(profileResult_)) return profileResult_;
    ClearInfoRows(&rows_);
    std::vector<QBRMEncodingInfo> audiences;
    double rate = 0;
    HRESULT read = S_OK;
    for (uint32_t i = 0;; ++i) {
      QBRMEncodingInfo r;
      read = wrapper_->GetAudienceInfo(&r, i);
      // S_FALSE marks the end of the list and a failure code a real error; the check after the
      // loop tells them apart.
      if (read != S_OK) break;
      rate = std::max(rate, r.maxFrameRate);
      audiences.push_back(r);
    }
    BuildRealInfoRows(audiences, &rows_);
    // The stored size is that of the last audience, whereas the rate is the highest of all. Rates
    // of 15 and 29.97 are stored as 29, since the cast drops the fraction.
    const int32_t width = audiences.empty() ? 0 : audiences.back().outputWidth;
    const int32_t height = audiences.empty() ? 0 : audiences.back().outputHeight;
    psetf(settings_, "VideoFrameRate%i VideoWidth%i VideoHeight%i", static_cast<int32_t>(rate), width, height);
    // Success needs at least one audience and a regular end of the list. An empty list that ends
    // regularly gives E_FAIL, a read error is returned as it is.
    const HRESULT built = !audiences.empty() && read == S_FALSE ? S_OK : FAILED(read) ? read : E_FAIL;
    // Two-pass encoding needs the whole material in advance, which a live stream does not have.
    wrapper_->EnableTwoPass(false);
    int32_t events = 0;
    if (settings_) pgetf(settings_, "ScriptEvent%i", &events);
    wrapper_->EnableEvents(events != 0);
    scriptEvents_ = events != 0;
    return built;
  }

  HRESULT SaveProfile(const WCHAR* file) override {
    return liveprofile::SaveProfile(settings_, liveprofile::kRealMedia, file);
  }
  HRESULT LoadProfile(const WCHAR* file, bool deleteAfter) override {
    return liveprofile::LoadProfile(settings_, liveprofile::kRealMedia, file, deleteAfter);
  }
  HRESULT GetProfilePath(std::u16string* path) override {
    if (!path) return E_POINTER;
    *path = liveprofile::ProfilePath(liveprofile::kRealMedia);
    return S_OK;
  }
  HRESULT GetStatusText(std::u16string* profile, std::u16string* connection) override {
    liveprofile::StatusIds ids =
        liveprofile::StatusTextIds(profileResult_, IsStreaming(), IsConnected(), IsConfigured(), state_);
    // Replaces the profile text chosen by StatusTextIds; the connection text is kept.
    ids.profile = profileResult_ == 0 ? 10076 : 10077;
    if (profile) *profile = PubString(ids.profile);
    if (connection) *connection = PubString(ids.connection);
    return S_OK;
  }
  HRESULT GetProfileInfoHtml(IStream** html) override {
    if (!html) return E_POINTER;
    *html = nullptr;
    if (!info_) return E_OUTOFMEMORY;
    InfoTable target;
    BuildRealTargetRows(wrapper_, &target);
    const HRESULT hr = WriteInfoPage(info_, 10088, target, rows_);
    if (FAILED(hr)) return hr;
    info_->AddRef();
    *html = info_;
    return S_OK;
  }

  // Audio is settled first, then video, then the encoder is prepared, and a failure skips
  // everything after it. Both outcomes are published; a failure is also logged with its code.
  HRESULT Start(REFERENCE_TIME time) override {
    if (state_ == kLiveStreaming) return S_FALSE;
    if (!sampleWriter_ || !wrapper_) return E_UNEXPECTED;
    QBAudioFormat audio{};
    HRESULT hr = sampleWriter_->GetAudioFormat(0, &audio);
    uint32_t samples = 0;
    // A positive AudioSamples setting overrides the writer's own sample rate; a missing value or 0
    // keeps it. The writer is told the final format below, so both sides agree.
    if (SUCCEEDED(hr) && settings_ && SUCCEEDED(pgetf(settings_, "AudioSamples%ui", &samples)) && samples > 0)
      audio.samplesPerSec = samples;
    if (SUCCEEDED(hr)) hr = wrapper_->SetAudioFormat(audio.samplesPerSec, audio.bitsPerSample, audio.channels);
    if (SUCCEEDED(hr)) {
      samplesPerSec_ = static_cast<int32_t>(audio.samplesPerSec);
      sampleWriter_->SetAudioFormat(&audio);
    }
    QBVideoDescriptor video{};
    if (SUCCEEDED(hr)) hr = sampleWriter_->GetVideoFormat(0, &video);
    // The period is a divisor in the next step, so zero and negative values are refused here.
    if (SUCCEEDED(hr) && video.framePeriod <= 0) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
      // The period counts units of 100 nanoseconds: 400000 gives 25 frames per second. The wrapper
      // gets the exact rate, framesPerSec_ only its whole part.
      const double rate = 10000000.0 / static_cast<double>(video.framePeriod);
      framesPerSec_ = static_cast<int32_t>(rate);
      // Formats other than these three are passed on with a depth of 0.
      const uint32_t bits = video.format == 20 ? 24 : video.format == 22 ? 32 : video.format == 23 ? 16 : 0;
      hr = wrapper_->SetVideoFormat(video.width, video.height, rate, bits);
    }
    if (SUCCEEDED(hr)) {
      video.flags |= kVideoBottomUp;
      sampleWriter_->SetVideoFormat(&video);
      hr = wrapper_->PrepareEncoding();
    }
    // The writer starts last because it may deliver samples as soon as it runs, and the encoder
    // must be ready for them.
    if (SUCCEEDED(hr)) hr = sampleWriter_->Start(time);
    state_ = SUCCEEDED(hr) ? kLiveStreaming : kLiveFailed;
    if (FAILED(hr)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(hr));
      liveprofile::AddStatus(u"The RealMedia job did not start: " + Utf8ToUtf16(code), u"*** Live Streaming Status");
    }
    Publish();
    return hr;
  }

  // kLiveStreaming is reached only through Start, which has checked both pointers, so they are not
  // tested again. The writer stops first so that no sample arrives after EndEncoding. The state
  // returns to connected even if ending the job fails.
  HRESULT Stop() override {
    if (state_ != kLiveStreaming) return S_OK;
    sampleWriter_->Stop();
    const HRESULT hr = wrapper_->EndEncoding();
    state_ = kLiveConnected;
    Publish();
    return hr;
  }

  IQBPropertySet* GetPropertySet() override { return settings_; }
  HRESULT IsEnabled() override { return E_NOTIMPL; }
  HRESULT IsConfigured() override {
    QBRMEncodingInfo r;
    // Configured means that the job has at least a first destination, so this stays S_FALSE until
    // the wrapper can supply one.
    return wrapper_ && !FAILED(wrapper_->GetDestinationInfo(&r, 0)) ? S_OK : S_FALSE;
  }
  HRESULT IsConnected() override { return state_ == kLiveConnected ? S_OK : S_FALSE; }
  HRESULT IsStreaming() override { return state_ == kLiveStreaming ? S_OK : S_FALSE; }

  // The job file opens in the desktop's program for it; the shell's opener
  // returns at once and no job editor is here, so nothing is waited for,
  // loaded back or deleted.
  HRESULT EditProfile() override {
    const std::u16string path = liveprofile::ProfilePath(liveprofile::kRealMedia);
    SaveProfile(path.c_str());
    GetPublishHost().OpenDocument(path);
    return S_OK;
  }

  // Buffers come from the wrapper, and the writer fills them in place. That is why the deliver
  // methods below pass on only times and flags, not the data.
  HRESULT GetAudioBuffer(QBSampleRecord* record) override { return Buffer(record); }
  HRESULT GetVideoBuffer(QBSampleRecord* record) override { return Buffer(record); }
  HRESULT DeliverAudio(QBSampleRecord* record) override {
    if (!record) return E_POINTER;
    // Audio positions are converted with the sample rate; video and markers use the frame rate.
    // Both rates are set by Start.
    return wrapper_->SubmitAudio(RealMilliseconds(record->start, samplesPerSec_),
                                 RealMilliseconds(record->stop, samplesPerSec_), record->flags);
  }
  HRESULT DeliverVideo(QBSampleRecord* record) override {
    if (!record) return E_POINTER;
    return wrapper_->SubmitVideo(RealMilliseconds(record->start, framesPerSec_),
                                 RealMilliseconds(record->stop, framesPerSec_), record->flags);
  }
  // Here the record's data is a property set rather than media. Command and ContentString must be
  // readable, though only ContentString and the optional FrameString go into the event text. With
  // events switched off or no data, S_FALSE is returned.
  HRESULT Marker(QBSampleRecord* record) override {
    if (!record) return E_POINTER;
    if (!scriptEvents_ || !record->data) return S_FALSE;
    auto* set = static_cast<IQBPropertySet*>(record->data);
    std::u16string command, content;
    HRESULT hr = pgetf(set, "Command%S", &command);
    if (FAILED(hr) || FAILED(hr = pgetf(set, "ContentString%S", &content))) return hr;
    const std::u16string text = RealEventText(CutScriptText(content), ReadText(set, "FrameString%S"));
    return wrapper_->WriteEvent(text, RealMilliseconds(record->start, framesPerSec_),
                                RealMilliseconds(record->stop, framesPerSec_), 0);
  }
  HRESULT EndOfStream() override { return E_NOTIMPL; }

 private:
  // Private, so the object can be deleted only through Release. The writer may live on through
  // other references, so its sink is cleared before ours is dropped.
  ~CQBLiveStreamingReal() {
    if (sampleWriter_) {
      sampleWriter_->SetSink(nullptr);
      sampleWriter_->Release();
    }
    if (wrapper_) wrapper_->Release();
    if (settings_) settings_->Release();
    if (status_) status_->Release();
    if (info_) info_->Release();
  }

  HRESULT Buffer(QBSampleRecord* record) {
    if (!record) return E_POINTER;
    // The wrapper stores the buffer's address straight into the record, with the record's length
    // as the requested size.
    return wrapper_->GetSampleBuffer(record->length, reinterpret_cast<uint8_t**>(&record->data));
  }
  void Publish() {
    if (status_) psetf(status_, "LiveStatus%i", int32_t(state_.load()));
  }

  std::atomic<ULONG> refs_{1};
  IQBRealWrapper* wrapper_ = nullptr;
  IQBSampleWriter* sampleWriter_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  IQBPropertySet* status_ = nullptr;
  IStream* info_ = nullptr;
  InfoTable rows_;
  // Zero until Start has agreed the formats.
  int32_t samplesPerSec_ = 0, framesPerSec_ = 0;
  // Set by ApplyProfile, so a changed ScriptEvent setting takes effect only when the profile is
  // applied again.
  bool scriptEvents_ = false;
  HRESULT profileResult_ = E_FAIL;
  std::atomic<int32_t> state_{kLiveNew};
};
}  // namespace

// Null when memory runs out; otherwise the caller owns the one reference and must call Initialize
// next.
IQBLiveStreaming* NewLiveStreamingReal() {
  return static_cast<IQBLiveStreaming*>(new (std::nothrow) CQBLiveStreamingReal());
}

HRESULT RegisterLiveStreamingReal() {
  // A static factory, because the registry may use it long after this call has returned.
  static LiveStreamerFactory factory(&NewLiveStreamingReal);
  return factory.Register(CLSID_QBRealStreamer);
}
