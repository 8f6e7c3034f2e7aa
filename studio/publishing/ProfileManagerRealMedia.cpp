// The RealMedia half of the profile manager: .rpjf job files loaded into
// the RealMedia encoder wrapper, which describes the loaded job.
#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/RealWrapper.h"

namespace {

constexpr UINT kMsgRealAudio = 14324;

void Remove(IQBPropertySet* set, const char* name) {
  if (set) set->RemoveProp(AtomFromName(name), 0, QBPS_DEFAULT_INDEX, true);
}

}  // namespace

bool CProfileManager::IsRealAvailable() const { return wrapper_ && SUCCEEDED(wrapper_->GetLoadResult()); }

// The same index returns at once only while real_ holds a record; otherwise the job is loaded
// again. A bad index is refused before anything is freed, which leaves the earlier selection and
// record as they were.
HRESULT CProfileManager::SelectRealProfile(int32_t index, bool force) {
  IsRealAvailable();
  if (index == selected_[kRealMedia] && !force && real_) return 0;
  if (index < 0 || index >= static_cast<int32_t>(names_[kRealMedia].size())) return E_INVALIDARG;
  FreeRecord(kRealMedia);
  selected_[kRealMedia] = index;
  HRESULT hr = LoadRealProfile(names_[kRealMedia][static_cast<size_t>(index)]);
  if (SUCCEEDED(hr)) hr = DescribeRealProfile();
  if (FAILED(hr)) FreeRecord(kRealMedia);
  return hr;
}

// The job stays inside the wrapper and nothing of it is kept here, so DescribeRealProfile must
// follow to bring the record and settings up to date. The length limit applies to folder, slash
// and name together.
HRESULT CProfileManager::LoadRealProfile(const std::u16string& name) {
  if (!wrapper_) return E_FAIL;
  const std::u16string path = folder_ + u"/" + name;
  if (path.size() >= kPubMaxPath) return E_INVALIDARG;
  const HRESULT hr = wrapper_->CreateJob(path, false);
  if (SUCCEEDED(hr)) RemoveDVKeys();
  return hr;
}

// Both queries come before any write, so a failing wrapper leaves the record and settings
// untouched.
HRESULT CProfileManager::DescribeRealProfile() {
  if (!wrapper_) return E_FAIL;
  int32_t type = 0;
  uint32_t total = 0, maxRate = 0, audio = 0, channels = 0, quality = 0, flavor = 0;
  double rate = 0, latency = 0, key = 0;
  std::u16string video, audioName;
  HRESULT hr = wrapper_->GetSummary(&type, &total, &maxRate, &audio, &channels, &quality, &rate, &latency, &key,
                                    &video, &audioName, &flavor);
  if (FAILED(hr)) return hr;
  int32_t width = 0, height = 0, videoMode = 0, audioMode = 0;
  if (FAILED(hr = wrapper_->GetOutputSettings(&width, &height, &videoMode, &audioMode))) return hr;
  if (!real_) real_ = std::make_unique<EncoderProfile>();
  EncoderProfile& r = *real_;
  // The total covers both streams: 450 with 64 of audio gives 386 for video. Audio at or above the
  // total gives 0, since the unsigned difference would wrap round.
  r.videoBitRate = audio < total ? total - audio : 0;
  r.frameRate = static_cast<int32_t>(rate);
  r.width = width;
  r.height = height;
  r.videoVbrQuality = quality;
  r.audioBitRate = audio;
  r.samplesPerSec = 44100;
  r.channels = channels;
  psetf(settings_, "EncodingType%i", type);
  // The quality belongs to type 2 alone; for another type it is removed so that an earlier
  // profile's value does not linger.
  if (type == 2) psetf(settings_, "VBRQuality%ui", quality);
  else Remove(settings_, "VBRQuality");
  psetf(settings_, "AudEncodingType%i", 0);
  psetf(settings_, "AudCodecDisplayName%S", PubString(kMsgRealAudio).c_str());
  psetf(settings_, "VidCodecDisplayName%S", video.c_str());
  WriteDescription(r, audio != 0);
  return 0;
}

HRESULT CProfileManager::SaveRealCustomProfile() {
  if (!wrapper_) return E_FAIL;
  return wrapper_->SaveJob(folder_ + u"/" + names_[kRealMedia][3]);
}

// The caller gets the manager's own wrapper with a reference to release, so the custom job
// replaces whatever job it held. LoadRealProfile fails on a null wrapper_, so the AddRef is
// reached only with a real one.
HRESULT CProfileManager::LoadRealCustomProfile(IQBRealWrapper** wrapper) {
  if (!wrapper) return E_POINTER;
  *wrapper = nullptr;
  const HRESULT hr = LoadRealProfile(names_[kRealMedia][3]);
  if (FAILED(hr)) return hr;
  wrapper_->AddRef();
  *wrapper = wrapper_;
  return 0;
}
