// The controller's live streamer: its settings live under
// "LiveStreamingProps%p" in the root of the application settings; the
// streamer is built from the kind those settings name, initialised with the
// engine manager's sample writer and reference clock, and connected when
// "EnableLiveStreaming" is set.
#include <algorithm>

#include "platform/win32/WideChar.h"
#include "studio/control/Controller.h"
#include "studio/control/LiveStreaming.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"

// The kind comes from the settings. When none can be read, the RTMP kind is chosen and written
// back, so the settings then name the kind in use; null settings give the same default without
// storing it.
GUID GetLiveStreamingKind(IQBPropertySet* settings) {
  GUID kind = CLSID_QBRtmpStreamer;
  if (!settings) return kind;
  if (FAILED(pgetf(settings, "LiveStreamingGUID%g", &kind))) {
    kind = CLSID_QBRtmpStreamer;
    psetf(settings, "LiveStreamingGUID%g", kind);
  }
  return kind;
}

GUID LiveStreamingKindFromProfile(const std::u16string& profile) {
  const size_t dot = profile.find_last_of(u'.');
  const size_t slash = profile.find_last_of(u"/\\");
  // A dot counts only after the last slash: "shows.v2/live" has no extension and falls through to
  // the Windows Media kind, while "shows/Live.NLV" gives ".nlv" after lowering and selects the
  // network kind.
  std::u16string ext = dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)
                           ? std::u16string()
                           : profile.substr(dot);
  for (char16_t& c : ext)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (ext == u".rpjf") return CLSID_QBRealStreamer;
  if (ext == u".nlv") return CLSID_QBNetworkStreamer;
  return CLSID_QBWindowsMediaStreamer;
}

HRESULT CQBTavCtrl::PrepareLiveStreaming() {
  IQBPropertySet* root = groups_[kRoot];
  if (!root) return E_FAIL;
  // The reference held is released before pgetf writes a new pointer into the same member.
  if (liveSettings_) liveSettings_->Release();
  liveSettings_ = nullptr;
  HRESULT hr = pgetf(root, "LiveStreamingProps%p", &liveSettings_);
  if (FAILED(hr) || !liveSettings_) {
    liveSettings_ = nullptr;
    // Nothing stored yet: an empty set is created and put into the root, so the next call finds
    // it.
    hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&liveSettings_));
    if (FAILED(hr) || !liveSettings_) {
      liveSettings_ = nullptr;
      return FAILED(hr) ? hr : E_FAIL;
    }
    hr = psetf(root, "LiveStreamingProps%p", liveSettings_);
    // A set the root did not accept is dropped, so later edits cannot go into settings that would
    // not be kept with the rest.
    if (FAILED(hr)) {
      liveSettings_->Release();
      liveSettings_ = nullptr;
      return hr;
    }
  }
  // With streaming disabled the settings are still ready for editing, but no streamer is built.
  if (enableLiveStreaming_ == 0) return hr;
  if (avsMgr_) avsMgr_->StopRendering();
  // Receives the same pointer as liveStreamer_ without a reference of its own, so it is not
  // released here.
  IQBLiveStreaming* made = nullptr;
  // The streamer is prepared only after it was created and accepted its profile. A failure of
  // these steps is not passed on: the call reports success once the settings exist.
  if (SUCCEEDED(CreateLiveStreamer(&made)) && liveStreamer_ && SUCCEEDED(liveStreamer_->ApplyProfile()))
    liveStreamer_->Prepare();
  if (avsMgr_) avsMgr_->StartRendering();
  return 0;
}

IQBPropertySet* CQBTavCtrl::GetLiveStreamerSet() { return liveStreamer_ ? liveStreamer_->GetPropertySet() : nullptr; }

HRESULT CQBTavCtrl::CreateLiveStreamer(IQBLiveStreaming** out) {
  if (out) *out = nullptr;
  // The old streamer is disconnected and released before the new one is made, so any failure up to
  // the sample writer leaves no streamer at all.
  if (liveStreamer_) {
    liveStreamer_->Disconnect();
    liveStreamer_->Release();
    liveStreamer_ = nullptr;
  }
  const GUID kind = GetLiveStreamingKind(liveSettings_);
  IQBLiveStreaming* streamer = nullptr;
  HRESULT hr = QBCreateInstance(kind, IID_IQBLiveStreaming, reinterpret_cast<void**>(&streamer));
  if (FAILED(hr) || !streamer) return FAILED(hr) ? hr : E_FAIL;
  IQBSampleWriter* writer = nullptr;
  hr = avsMgr_ ? avsMgr_->GetLiveSampleWriter(&writer) : E_FAIL;
  if (FAILED(hr) || !writer) {
    // The settings stay; a streamer that cannot be initialised is not kept.
    streamer->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  // avsMgr_ cannot be null here, since its absence gave E_FAIL above.
  streamer->Initialize(writer, liveSettings_, avsMgr_->GetReferenceClock());
  // Kept before SetSink is called: if that fails, the error is returned but the streamer stays and
  // `out` is filled.
  liveStreamer_ = streamer;
  hr = streamer->SetSink(groups_[kApplication]);
  // A kind that publishes no state (the network client) takes no status set.
  if (hr == E_NOTIMPL) hr = S_OK;
  if (out) *out = streamer;
  return hr;
}

HRESULT CQBTavCtrl::LoadLiveStreamingSettings(const WCHAR* settingsFile, const WCHAR* profileFile) {
  IQBPropertySet* root = groups_[kRoot];
  if (!liveSettings_ || !root) return E_FAIL;
  // Removing the stored set makes PrepareLiveStreaming create an empty one, so old values do not
  // mix with the loaded ones.
  root->RemoveProp(AtomFromName("LiveStreamingProps"), 0, QBPS_DEFAULT_INDEX, true);
  liveSettings_->Release();
  liveSettings_ = nullptr;
  HRESULT hr = PrepareLiveStreaming();
  if (FAILED(hr)) return hr;
  // A profile file takes precedence; the settings file is then not read. The kind has to be stored
  // before CreateLiveStreamer, which picks the class from it.
  if (profileFile && *profileFile) {
    psetf(liveSettings_, "LiveStreamingGUID%g", LiveStreamingKindFromProfile(profileFile));
    hr = CreateLiveStreamer(nullptr);
    if (liveStreamer_) {
      // The profile is loaded whenever a streamer exists, even if SetSink failed, but the earlier
      // error is the one returned.
      const HRESULT loaded = liveStreamer_->LoadProfile(profileFile, false);
      if (SUCCEEDED(hr)) hr = loaded;
    }
  } else {
    hr = settingsFile ? LoadPropertySetXml(settingsFile, liveSettings_) : E_POINTER;
    if (FAILED(hr)) return hr;
    // The streamer is rebuilt because the loaded settings may name another kind.
    hr = CreateLiveStreamer(nullptr);
  }
  if (FAILED(hr)) return hr;
  return liveStreamer_ ? liveStreamer_->ApplyProfile() : E_FAIL;
}

HRESULT CQBTavCtrl::SaveLiveStreamingSettings(const WCHAR* file) {
  if (!liveSettings_ || !file) return E_FAIL;
  return SavePropertySetXml(file, liveSettings_);
}

HRESULT CQBTavCtrl::ApplyLiveStreamingProfile() {
  if (enableLiveStreaming_ == 0) return 0;
  return liveStreamer_ ? liveStreamer_->ApplyProfile() : E_FAIL;
}

// Acts both ways: with streaming enabled it prepares the streamer, with it disabled it disconnects
// it.
HRESULT CQBTavCtrl::ConnectLiveStreaming() {
  if (!liveStreamer_) return E_FAIL;
  return enableLiveStreaming_ != 0 ? liveStreamer_->Prepare() : liveStreamer_->Disconnect();
}
