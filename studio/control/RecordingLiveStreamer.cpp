#include "studio/control/RecordingLiveStreamer.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>

#include "platform/com/Guid.h"
#include "platform/win32/WideChar.h"
#include "studio/control/LiveStreaming.h"
#include "studio/control/MadeObjectFactory.h"
#include "studio/core/RefCounted.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;

std::string KindText(REFGUID kind) {
  char text[39] = {};
  GuidToString(kind, text);
  return text;
}

class RecordingStreamer final : public IQBLiveStreaming, public RefCounted {
 public:
  explicit RecordingStreamer(REFGUID kind) : kind_(kind) {
    if (SUCCEEDED(CreatePropertySet(&set_)) && set_)
      psetf(set_, "VideoFrameRate%i VideoWidth%i VideoHeight%i", 30, 320, 240);
    Log("Create " + KindText(kind_));
  }
  ~RecordingStreamer() override {
    Log("Destroy " + KindText(kind_));
    if (set_) set_->Release();
    if (settings_) settings_->Release();
    if (application_) application_->Release();
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return QueryOneInterface<IQBLiveStreaming>(this, IID_IQBLiveStreaming, iid, object);
  }
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }
  HRESULT Initialize(IQBSampleWriter* writer, IQBPropertySet* settings, IReferenceClock* clock) override {
    Keep(settings_, settings);
    Log(std::string("Initialize writer=") + (writer ? "yes" : "none") + " settings=" + (settings ? "yes" : "none") +
        " clock=" + (clock ? "yes" : "none"));
    return 0;
  }
  HRESULT SetSink(IQBPropertySet* status) override {
    Keep(application_, status);
    Log(std::string("SetSink ") + (status ? "yes" : "none"));
    return 0;
  }
  HRESULT Prepare() override {
    connected_ = true;
    Log("Prepare");
    return 0;
  }
  HRESULT Disconnect() override {
    connected_ = false;
    if (settings_) psetf(settings_, "LiveStatus%i", 0);
    Log("Disconnect");
    return 0;
  }
  HRESULT ApplyProfile() override {
    Log("ApplyProfile");
    return 0;
  }
  HRESULT SaveProfile(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT LoadProfile(const WCHAR* file, bool deleteAfter) override {
    Log("LoadProfile " + (file ? Utf16ToUtf8(file) : std::string()) + (deleteAfter ? " delete" : " keep"));
    if (!file || !settings_) return E_FAIL;
    std::ifstream in(Utf16ToUtf8(file), std::ios::binary);
    if (!in) return E_FAIL;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return settings_->SetProp(QBATOM_DATA, 0, AtomFromName("ProfileData"), bytes.data(),
                              static_cast<uint32_t>(bytes.size()));
  }
  HRESULT GetProfilePath(std::u16string*) override { return E_NOTIMPL; }
  HRESULT GetStatusText(std::u16string*, std::u16string*) override { return E_NOTIMPL; }
  HRESULT GetProfileInfoHtml(IStream**) override { return E_NOTIMPL; }
  HRESULT Start(REFERENCE_TIME) override {
    streaming_ = true;
    Log("Start");
    return 0;
  }
  HRESULT Stop() override {
    streaming_ = false;
    Log("Stop");
    return 0;
  }
  IQBPropertySet* GetPropertySet() override { return set_; }
  HRESULT IsEnabled() override { return E_NOTIMPL; }
  HRESULT IsConfigured() override { return E_NOTIMPL; }
  HRESULT IsConnected() override { return connected_ && !streaming_ ? 0 : 1; }
  HRESULT IsStreaming() override { return streaming_ ? 0 : 1; }
  HRESULT EditProfile() override { return E_NOTIMPL; }

 private:
  static void Keep(IQBPropertySet*& member, IQBPropertySet* set) {
    if (set) set->AddRef();
    if (member) member->Release();
    member = set;
  }
  static void Log(const std::string& line) {
    std::lock_guard<std::mutex> guard(g_logMutex);
    g_log.push_back(line);
  }

  GUID kind_;
  IQBPropertySet* set_ = nullptr;
  IQBPropertySet* settings_ = nullptr;
  IQBPropertySet* application_ = nullptr;
  bool connected_ = false;
  bool streaming_ = false;
};

QBMadeObjectFactory* StreamerFactory(REFGUID kind) {
  return new QBMadeObjectFactory([kind]() -> IUnknown* { return new (std::nothrow) RecordingStreamer(kind); });
}

const GUID kKinds[] = {CLSID_QBRtmpStreamer, CLSID_QBRealStreamer, CLSID_QBNetworkStreamer,
                       CLSID_QBWindowsMediaStreamer};

}  // namespace

HRESULT RegisterRecordingLiveStreamers() {
  // One factory per kind for the process's lifetime.
  static QBMadeObjectFactory* const factories[] = {StreamerFactory(kKinds[0]), StreamerFactory(kKinds[1]),
                                                   StreamerFactory(kKinds[2]), StreamerFactory(kKinds[3])};
  for (size_t i = 0; i < 4; ++i) {
    const HRESULT hr = factories[i]->RegisterAs(kKinds[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::vector<std::string> RecordedStreamerCalls() {
  std::lock_guard<std::mutex> guard(g_logMutex);
  return g_log;
}

void ClearRecordedStreamerCalls() {
  std::lock_guard<std::mutex> guard(g_logMutex);
  g_log.clear();
}
