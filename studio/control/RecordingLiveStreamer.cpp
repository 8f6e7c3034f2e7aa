/*
 * Registers, for four streamer class ids, an object that contacts no server but logs calls made to
 * it and reports a plausible state. Initialize supplies the settings and SetSink the property set
 * that receives LiveStatus; Prepare, Start, Stop and Disconnect then move the connected and
 * streaming flags and publish a status number. The log is one process-wide list behind a mutex,
 * shared by the streamers of all kinds, which RecordedStreamerCalls copies and
 * ClearRecordedStreamerCalls empties.
 */
#include "studio/control/RecordingLiveStreamer.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <new>

#include "platform/com/Guid.h"
#include "platform/com/HGlobalStream.h"
#include "platform/win32/WideChar.h"
#include "studio/control/ControlStrings.h"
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
  // Braced GUID text has 38 characters, plus the terminator.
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
  // Only the settings are kept; the writer and the clock are just logged as present or not.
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
  // Needs the settings from Initialize to succeed: a configured streamer publishes 4, any other
  // publishes 3 and fails. Without SetSink the status is remembered but written nowhere.
  HRESULT Prepare() override {
    Log("Prepare");
    const bool configured = IsConfigured() == S_OK;
    connected_ = configured;
    Publish(configured ? 4 : 3);
    return configured ? S_OK : E_FAIL;
  }
  HRESULT Disconnect() override {
    connected_ = false;
    streaming_ = false;
    if (settings_) psetf(settings_, "LiveStatus%i", 0);
    // A repeated Disconnect finds status 0 and does not publish again, though the settings are
    // written each time.
    if (status_ != 0) Publish(0);
    Log("Disconnect");
    return 0;
  }
  HRESULT ApplyProfile() override {
    Log("ApplyProfile");
    applied_ = 1;
    return 0;
  }
  HRESULT SaveProfile(const WCHAR*) override { return E_NOTIMPL; }
  HRESULT LoadProfile(const WCHAR* file, bool deleteAfter) override {
    Log("LoadProfile " + (file ? Utf16ToUtf8(file) : std::string()) + (deleteAfter ? " delete" : " keep"));
    if (!file || !settings_) return E_FAIL;
    std::ifstream in(Utf16ToUtf8(file), std::ios::binary);
    if (!in) return E_FAIL;
    // The file is read whole and as binary, so the stored size, which GetProfileInfoHtml reports,
    // equals the file's.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return settings_->SetProp(QBATOM_DATA, 0, AtomFromName("ProfileData"), bytes.data(),
                              static_cast<uint32_t>(bytes.size()));
  }
  HRESULT GetProfilePath(std::u16string*) override { return E_NOTIMPL; }
  // The texts of the RTMP kind: the profile state and the connection.
  HRESULT GetStatusText(std::u16string* profileText, std::u16string* connectionText) override {
    Log("GetStatusText");
    const UINT profile = applied_ == 0 ? 10089 : applied_ > 0 ? 10076 : 10077;
    UINT connection = 10074;
    // The first match wins. After a failed Prepare, missing settings give 10014; 10015 appears
    // only once they have been filled in while the status is still 3.
    if (streaming_) connection = 10019;
    else if (connected_) connection = 10073;
    else if (IsConfigured() != S_OK) connection = 10014;
    else if (status_ == 3) connection = 10015;
    if (profileText) *profileText = ControlString(profile);
    if (connectionText) *connectionText = ControlString(connection);
    return 0;
  }
  // A page naming the loaded profile's size; none before a profile was loaded.
  HRESULT GetProfileInfoHtml(IStream** page) override {
    Log("GetProfileInfoHtml");
    if (!page) return E_POINTER;
    *page = nullptr;
    uint32_t length = 0;
    int32_t type = 0;
    // A null buffer asks for the size only, so the profile's bytes are not copied.
    if (!settings_ || settings_->GetProp(&type, 0, AtomFromName("ProfileData"), nullptr, &length) != 0) return E_FAIL;
    const std::string html = "<html><body><p>Recorded profile of " + std::to_string(length) + " bytes</p></body></html>";
    *page = SHCreateMemStream(reinterpret_cast<const BYTE*>(html.data()), static_cast<UINT>(html.size()));
    return *page ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Start(REFERENCE_TIME) override {
    streaming_ = true;
    Publish(2);
    Log("Start");
    return 0;
  }
  HRESULT Stop() override {
    // Returns to the prepared status 4 only from a running stream; `connected_` stays set, so
    // IsConnected answers 0 again.
    if (streaming_) Publish(4);
    streaming_ = false;
    Log("Stop");
    return 0;
  }
  IQBPropertySet* GetPropertySet() override { return set_; }
  HRESULT IsEnabled() override { return E_NOTIMPL; }
  // The RTMP rule: a server address and a stream name.
  HRESULT IsConfigured() override {
    std::u16string url, name;
    const bool has = settings_ && SUCCEEDED(pgetf(settings_, "ZelmarURL%S", &url)) &&
                     SUCCEEDED(pgetf(settings_, "StreamName%S", &name)) && !url.empty() && !name.empty();
    // S_FALSE passes SUCCEEDED(), which is why callers here compare with S_OK.
    return has ? S_OK : S_FALSE;
  }
  // 0 means yes and 1 means no, here and in IsStreaming. A running stream does not count as
  // connected.
  HRESULT IsConnected() override { return connected_ && !streaming_ ? 0 : 1; }
  HRESULT IsStreaming() override { return streaming_ ? 0 : 1; }
  // No editor here: the settings count as changed.
  HRESULT EditProfile() override {
    Log("EditProfile");
    return S_OK;
  }

 private:
  void Publish(int32_t status) {
    status_ = status;
    if (application_) psetf(application_, "LiveStatus%i", status);
  }
  static void Keep(IQBPropertySet*& member, IQBPropertySet* set) {
    // The new set is referenced before the old one is released, so passing the same set again
    // cannot destroy it.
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
  int32_t status_ = 0;
  int32_t applied_ = 0;  // 0 none yet, 1 applied
};

QBMadeObjectFactory* StreamerFactory(REFGUID kind) {
  // The lambda holds its own copy of the GUID, so it does not depend on the argument's lifetime.
  return new QBMadeObjectFactory([kind]() -> IUnknown* { return new (std::nothrow) RecordingStreamer(kind); });
}

const GUID kKinds[] = {CLSID_QBRtmpStreamer, CLSID_QBRealStreamer, CLSID_QBNetworkStreamer,
                       CLSID_QBWindowsMediaStreamer};

}  // namespace

HRESULT RegisterRecordingLiveStreamers() {
  // One factory per kind for the process's lifetime.
  static QBMadeObjectFactory* const factories[] = {StreamerFactory(kKinds[0]), StreamerFactory(kKinds[1]),
                                                   StreamerFactory(kKinds[2]), StreamerFactory(kKinds[3])};
  // Stops at the first failure; kinds registered before it stay registered.
  for (size_t i = 0; i < 4; ++i) {
    const HRESULT hr = factories[i]->RegisterAs(kKinds[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::vector<std::string> RecordedStreamerCalls() {
  // The copy is made under the lock, so the caller can read it while streamers go on logging.
  std::lock_guard<std::mutex> guard(g_logMutex);
  return g_log;
}

void ClearRecordedStreamerCalls() {
  std::lock_guard<std::mutex> guard(g_logMutex);
  g_log.clear();
}
