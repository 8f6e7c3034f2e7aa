/*
 * Keeps the encoder profile of the chosen output format in step with the publish settings. Init
 * builds the profile file names, copies the shipped files into the user's folder, selects a
 * profile and then listens; a change to a selection setting leads back to SelectProfile. For AVI
 * and FLV, a selection loads a property file, turns it into an EncoderProfile record and writes
 * the resulting values back to the settings. AVI also creates the video compressor and tries the
 * audio one in a test graph. The custom-profile methods exchange the loaded set with an editor and
 * save it.
 */
#include "studio/publishing/ProfileManager.h"

#include <filesystem>

#include "platform/dshow/Compressors.h"
#include "platform/dshow/MediaFormats.h"
#include "platform/dshow/SystemFilters.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/control/DataValues.h"
#include "studio/engine/DShowUtils.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/publishing/Guts.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"
#include "studio/publishing/PublishSettings.h"
#include "studio/publishing/RealWrapper.h"

using dshow::ComPtr;

namespace {

// A change to one of these settings makes OnPropertyChanged select again.
const char* const kSelectionKeys[] = {"PublishType", "WhatIndex", "ProfileIndex", "RMProfileIndex",
                                      "AviProfileIndex", "FlvProfileIndex"};

// The fallback is restored after a failed read, so a partly written value does not get out. A null
// set also gives the fallback.
template <typename T>
T Read(IQBPropertySet* set, const char* format, T fallback) {
  T value = fallback;
  if (set && FAILED(pgetf(set, format, &value))) value = fallback;
  return value;
}

// An absent text and an empty one both return an empty string; only `present` tells them apart.
std::u16string ReadText(IQBPropertySet* set, const char* format, bool* present = nullptr) {
  std::u16string value;
  const bool ok = set && SUCCEEDED(pgetf(set, format, &value));
  if (present) *present = ok;
  return ok ? value : std::u16string();
}

void Remove(IQBPropertySet* set, const char* name) {
  if (set) set->RemoveProp(AtomFromName(name), 0, QBPS_DEFAULT_INDEX, true);
}

// Gives 0 when there is no application environment, which Init treats as not PAL.
int32_t AppVideoType() {
  AppEnvironment* env = AppEnvironment::Get();
  return env ? env->GetAppVideoType() : 0;
}

}  // namespace

CProfileManager::CProfileManager() = default;

CProfileManager::~CProfileManager() {
  // The notification goes first, so a settings change cannot call into an object that is being
  // taken apart.
  if (listening_ && settings_) settings_->RemoveNotification(this, 0, 2);
  ReleaseTestGraph();
  dvEnc_.Reset();
  FreeRecord(kAvi);
  FreeRecord(kFlv);
  if (aviSet_) aviSet_->Release();
  if (flvSet_) flvSet_->Release();
  if (wrapper_) wrapper_->Release();
  if (settings_) settings_->Release();
}

void CProfileManager::FreeRecord(Format format) {
  if (format == kAvi) avi_.reset();
  if (format == kFlv) flv_.reset();
  if (format == kRealMedia) real_.reset();
  // No valid index equals -1, so the next selection of this format loads its file again.
  selected_[format] = -1;
}

HRESULT CProfileManager::Init(IQBPropertySet* settings, IBaseFilter* sourceFilter, IUnknown* realWrapper) {
  if (!settings) return E_POINTER;
  // Detached from the old settings while the pointer is still held. The new set is referenced
  // before the old one is released, so Init may be called again with the same set.
  if (listening_ && settings_) settings_->RemoveNotification(this, 0, 2);
  listening_ = false;
  settings->AddRef();
  if (settings_) settings_->Release();
  settings_ = settings;
  source_ = sourceFilter;
  IQBRealWrapper* wrapper = nullptr;
  // An object without the wrapper interface is treated like no wrapper at all. On success the
  // query's reference is the one wrapper_ keeps.
  if (realWrapper && FAILED(realWrapper->QueryInterface(IID_IQBRealWrapper, reinterpret_cast<void**>(&wrapper))))
    wrapper = nullptr;
  if (wrapper_) wrapper_->Release();
  wrapper_ = wrapper;
  bool present = false;
  folder_ = ReadText(settings, "ProfilePath%S", &present);
  if (!present || folder_.empty()) folder_ = PubUserDataFolder() + u"/" + PubString(kMsgProfilesFolder);
  if (folder_.size() >= kPubMaxPath) return E_INVALIDARG;
  const bool nine = Read<int32_t>(settings, "WMVersion%i", 1) != 0;
  const bool script = Read<int32_t>(settings, "EncodeScript%i", 0) != 0;
  names_[kWindowsMedia].clear();
  const char16_t* const wm9[] = {u"QB1WM9", u"QB2WM9", u"QB3WM9", u"QBCustomWM9", u"QBFileArchiveWM9"};
  const char16_t* const wm[] = {u"QB1", u"QB2", u"QB3", u"QB4"};
  wm9_ = nine;
  if (!wmManager_) wmManager_ = WMCreateProfileManager();
  for (int i = 0; i < (nine ? 5 : 4); ++i) {
    std::u16string name = nine ? wm9[i] : wm[i];
    // The entry at index 3 gets no script suffix. With WMVersion and EncodeScript both set, index
    // 0 is QB1WM9_script.prx and index 3 stays QBCustomWM9.prx.
    if (script && i != 3) name += u"_script";
    names_[kWindowsMedia].push_back(name + u".prx");
  }
  names_[kRealMedia] = {u"QBReal1.rpjf", u"QBReal2.rpjf", u"QBReal3.rpjf", u"QBRealCustom.rpjf"};
  const std::u16string pal = AppVideoType() == 1 ? u"_PAL" : u"";
  // The order is the index stored in the settings. The custom profile has to stay at position 3
  // here and in the FLV list, because the custom load and save methods use names_[format][3]. With
  // PAL the first name is QBAvi1_PAL.xml.
  names_[kAvi].clear();
  for (const char16_t* base : {u"QBAvi1", u"QBAvi2", u"QBAvi3", u"QBAviCustom", u"QBAviDVtoTape"})
    names_[kAvi].push_back(base + pal + u".xml");
  const bool swf = Read<int32_t>(settings, "GlintraMimeType%i", 0) == 1;
  names_[kFlv].clear();
  for (const char16_t* base : {u"1", u"2", u"3", u"Custom"})
    names_[kFlv].push_back((swf ? u"QBSwf" : u"QBFlv") + std::u16string(base) + u".xml");
  CopyShippedProfiles();
  CopyShippedRawProfiles(kWindowsMedia);
  CopyShippedRawProfiles(kRealMedia);
  const HRESULT hr = SelectProfile(true);
  // Listens only after a first selection that succeeded. listening_ records that the notification
  // was really added, so the destructor and a later Init remove only what exists.
  if (SUCCEEDED(hr) && SUCCEEDED(settings_->AddNotification(this, 0, 0, 2))) listening_ = true;
  return hr;
}

// A profile that cannot be copied is skipped and the others are still tried. The gap shows later,
// when selecting that profile fails to load its file.
void CProfileManager::CopyShippedProfiles() {
  std::error_code ec;
  std::filesystem::create_directories(Utf16ToUtf8(folder_), ec);
  for (Format format : {kAvi, kFlv}) {
    for (const std::u16string& name : names_[format]) {
      const std::u16string target = folder_ + u"/" + name;
      if (std::filesystem::exists(Utf16ToUtf8(target), ec)) continue;  // never over a user's file
      std::u16string resource = u"res:?PROFILES/";
      // The resource name is the file name with ASCII letters in capitals: QBAvi1.xml is looked up
      // as res:?PROFILES/QBAVI1.XML.
      for (char16_t c : name) resource += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
      IQBPropertySet* set = nullptr;
      if (FAILED(CreatePropertySet(&set)) || !set) continue;
      if (SUCCEEDED(LoadPropertySetFile(resource.c_str(), set, QBPS_LOAD_CHILDREN)))
        SavePropertySetFile(target.c_str(), set);
      set->Release();
    }
  }
}

// With `force` the profile is loaded even if its index is already selected; Init uses this because
// the settings or the folder may have changed.
HRESULT CProfileManager::SelectProfile(bool force) {
  const int32_t type = Read<int32_t>(settings_, "PublishType%i", 1);
  int32_t what = Read<int32_t>(settings_, "WhatIndex%i", 0);
  // This publish type uses the AVI profiles whatever WhatIndex says.
  if (type == 4) what = 2;
  switch (what) {
    case 1: return SelectRealProfile(Read<int32_t>(settings_, "RMProfileIndex%i", 0), force);
    case 2: return SelectAviProfile(Read<int32_t>(settings_, "AviProfileIndex%i", 0), force);
    default:
      // Values from 3 up select FLV; 0 and negative ones fall through to Windows Media.
      if (what >= 3) return SelectFlvProfile(Read<int32_t>(settings_, "FlvProfileIndex%i", 0), force);
      return SelectWMProfile(Read<int32_t>(settings_, "ProfileIndex%i", 0), force);
  }
}

HRESULT CProfileManager::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // A failed selection is not reported, as the result is 0 either way. What the AVI and FLV
  // selections write back to the settings is not among the selection keys, so those writes do not
  // start another selection.
  if (set != settings_) return 0;
  for (const char* key : kSelectionKeys)
    if (atom == AtomFromName(key)) return SelectProfile(false), 0;
  return 0;
}

// On success the caller owns the one reference in `out`; on failure `out` stays null and the new
// set is released.
HRESULT CProfileManager::LoadProfileSet(const std::u16string& name, IQBPropertySet** out) {
  *out = nullptr;
  const std::u16string path = folder_ + u"/" + name;
  if (path.size() >= kPubMaxPath) return E_INVALIDARG;
  IQBPropertySet* set = nullptr;
  HRESULT hr = CreatePropertySet(&set);
  if (FAILED(hr) || !set) return FAILED(hr) ? hr : E_FAIL;
  hr = LoadPropertySetFile(path.c_str(), set, QBPS_LOAD_CHILDREN);
  if (FAILED(hr)) {
    set->Release();
    return hr;
  }
  *out = set;
  return 0;
}

HRESULT CProfileManager::LoadAviProfileFile(const std::u16string& name) {
  IQBPropertySet* set = nullptr;
  const HRESULT hr = LoadProfileSet(name, &set);
  if (FAILED(hr)) return hr;
  // The old set is given up only once the new one has loaded. aviSet_ takes over the reference
  // from LoadProfileSet.
  if (aviSet_) aviSet_->Release();
  aviSet_ = set;
  return 0;
}

// Publishes the record under the names the settings use, both as single values and as two packed
// arrays of 32-bit integers.
void CProfileManager::WriteDescription(const EncoderProfile& r, bool hasAudio) {
  psetf(settings_, "BitRate%ui FrameRate%i Width%i Height%i", r.videoBitRate, r.frameRate, r.width, r.height);
  psetf(settings_, "AudioBitrate%ui AudioSamples%ui Channels%ui", r.audioBitRate, r.samplesPerSec, r.channels);
  const int32_t surface[4] = {r.width, r.height, 0, 0};
  WriteDataValue(settings_, "renderSurface", surface, sizeof(surface));
  // Channels, sample rate and sample size: stereo at 44100 gives {2, 44100, 16}. The last value is
  // 0 when the profile has no audio.
  const int32_t audio[3] = {static_cast<int32_t>(r.channels), static_cast<int32_t>(r.samplesPerSec), hasAudio ? 16 : 0};
  WriteDataValue(settings_, "audioSetting", audio, sizeof(audio));
}

HRESULT CProfileManager::SelectAviProfile(int32_t index, bool force) {
  // Selecting the same index again keeps the record and the compressor it holds, unless forced.
  if (index == selected_[kAvi] && !force && avi_) return 0;
  if (index < 0 || index >= static_cast<int32_t>(names_[kAvi].size())) return E_INVALIDARG;
  // dvEnc_ is an interface of the old record's compressor and would keep that filter alive after
  // the record is freed.
  dvEnc_.Reset();
  FreeRecord(kAvi);
  selected_[kAvi] = index;
  HRESULT hr = LoadAviProfileFile(names_[kAvi][static_cast<size_t>(index)]);
  if (SUCCEEDED(hr)) hr = DescribeAviProfile();
  if (FAILED(hr)) {
    // Also sets the index back to -1, so another attempt at the same profile is not taken for a
    // selection already made.
    FreeRecord(kAvi);
    return hr;
  }
  EncoderProfile& r = *avi_;
  if (Read<int32_t>(aviSet_, "UnCompressed%i", 0) == 0 && !r.videoMoniker.empty()) {
    r.videoCompressor = ComPtr<IBaseFilter>::Adopt(FilterFromDisplayName(r.videoMoniker.c_str()));
    if (r.videoCompressor && Read<int32_t>(aviSet_, "IsDV%i", 0) != 0) {
      // The DV size follows from the width alone: any width other than 360, 180 or 60 gets
      // 720x480.
      const int32_t format = Read<int32_t>(aviSet_, "DVEncoderVideoFormat%i", DVENCODERVIDEOFORMAT_NTSC);
      const int32_t resolution = r.width == 360 ? DVENCODERRESOLUTION_360x240
                                 : r.width == 180 ? DVENCODERRESOLUTION_180x120
                                 : r.width == 60 ? DVENCODERRESOLUTION_88x60
                                                 : DVENCODERRESOLUTION_720x480;
      if (SUCCEEDED(QueryAs(r.videoCompressor.Get(), dvEnc_.Out())))
        dvEnc_->put_IFormatResolution(format, DVENCODERFORMAT_DVSD, resolution, FALSE, nullptr);
    }
    // The QueryConfig call opens no window. It asks whether the codec has a configuration dialog,
    // and the saved state is passed only to one that has.
    if (r.videoCompressor && !r.dialogState.empty()) {
      ComPtr<IAMVfwCompressDialogs> dialogs;
      // A damaged state block is refused by the compressor: its defaults stay.
      if (SUCCEEDED(QueryAs(r.videoCompressor.Get(), dialogs.Out())) &&
          dialogs->ShowDialog(VfwCompressDialog_QueryConfig, nullptr) == S_OK)
        dialogs->SetState(r.dialogState.data(), static_cast<INT>(r.dialogState.size()));
    }
  }
  // A missing or unconnectable audio compressor does not fail the selection; the record just keeps
  // no audio type from it.
  if (TestAudioCompressor(r.audioMoniker)) KeepAudioType(r.audioMoniker, aviSet_);
  ReleaseTestGraph();
  return 0;
}

// Fills avi_ from aviSet_ and copies what the user interface shows to the settings. On failure the
// record may be half filled; SelectAviProfile then frees it.
HRESULT CProfileManager::DescribeAviProfile() {
  if (!aviSet_) return E_FAIL;
  avi_ = std::make_unique<EncoderProfile>();
  EncoderProfile& r = *avi_;
  std::vector<uint8_t> state(4096);
  int32_t type = 0;
  uint32_t length = static_cast<uint32_t>(state.size());
  // The codec's state is used only if it fits into the 4096 bytes; a longer block is left out
  // rather than cut.
  if (SUCCEEDED(aviSet_->GetProp(&type, 0, AtomFromName("VFWCompDlgState"), state.data(), &length)) &&
      length <= state.size()) {
    state.resize(length);
    r.dialogState = std::move(state);
  }
  bool present = false;
  std::u16string name = ReadText(aviSet_, "VidCodecDisplayName%S", &present);
  if (!present) name = PubString(kMsgNoVideoCodec);
  psetf(settings_, "VidCodecDisplayName%S", name.c_str());
  r.videoMoniker = ReadText(aviSet_, "AviVidCodecCLSIDName%S");
  if (r.videoMoniker.size() >= kPubMaxPath) return E_INVALIDARG;
  r.videoBitRate = Read<uint32_t>(aviSet_, "BitRate%ui", 0);
  r.quality = Read<double>(aviSet_, "VidQuality%d", -1.0);
  r.frameRate = Read<int32_t>(aviSet_, "FrameRate%i", 30);
  r.width = Read<int32_t>(aviSet_, "Width%i", 320);
  r.height = Read<int32_t>(aviSet_, "Height%i", 240);
  // Width and height must lie in 16..4096 and the frame rate in 0..240. The file is in the user's
  // folder, so its numbers may have been edited.
  if (r.width < 16 || r.height < 16 || r.width > 4096 || r.height > 4096 || r.frameRate < 0 || r.frameRate > 240)
    return E_INVALIDARG;
  r.audioMoniker = ReadText(aviSet_, "AviAudCodecCLSIDName%S");
  if (r.audioMoniker.size() >= kPubMaxPath) return E_INVALIDARG;
  bool hasAudio = false;
  // The presence of this name, not the bit rate, decides whether the profile counts as having
  // audio.
  const std::u16string audioName = ReadText(aviSet_, "AudCodecDisplayName%S", &hasAudio);
  r.channels = static_cast<uint32_t>(Read<int32_t>(aviSet_, "Channels%i", 0));
  r.audioBitRate = static_cast<uint32_t>(Read<int32_t>(aviSet_, "AudBitRate%i", 0));
  r.samplesPerSec = static_cast<uint32_t>(Read<int32_t>(aviSet_, "Samples%i", 0));
  if (hasAudio) psetf(settings_, "AudCodecDisplayName%S", audioName.c_str());
  if (Read<int32_t>(aviSet_, "IsDV%i", 0) == 0) {
    // An earlier DV profile may have left its type in the settings.
    Remove(settings_, "DVType");
  } else {
    const int32_t dvType = Read<int32_t>(aviSet_, "DVType%i", 1);
    psetf(settings_, "DVType%i", dvType);
    r.dvType = dvType == 2 ? 2 : dvType == 1 ? 1 : dvType;
  }
  WriteDescription(r, hasAudio);
  return 0;
}

// Checks that the compressor can sit between the source's audio pin and an AVI multiplexer by
// connecting all three in a private graph. The graph, with source and multiplexer in it, is kept
// for further tests until ReleaseTestGraph.
bool CProfileManager::TestAudioCompressor(const std::u16string& moniker) {
  ComPtr<IBaseFilter> filter;
  if (FAILED(BindFilterFromDisplayName(moniker.c_str(), filter.Out())) || !filter) return false;
  // Without a source, being able to create the compressor is enough.
  if (!source_) return true;  // nothing to connect it to here
  HRESULT hr = 0;
  if (!testGraph_) {
    // The steps stop at the first failure, and whatever was built until then is released, so
    // testGraph_ is either complete or null.
    if (FAILED(hr = Guts::CreateFilterGraph(testGraph_.Out())) ||
        FAILED(hr = Guts::CreateFilter(CLSID_AviDest, testMux_.Out())) ||
        FAILED(hr = testGraph_->AddFilter(testMux_.Get(), u"pAviMux")) ||
        FAILED(hr = testGraph_->AddFilter(source_.Get(), u"SourceFilter"))) {
      ReleaseTestGraph();
      return false;
    }
  }
  bool ok = false;
  if (SUCCEEDED(testGraph_->AddFilter(filter.Get(), u"pFilter"))) {
    ComPtr<IPin> audio, in, out, muxIn;
    Guts::FindPin(source_.Get(), PINDIR_OUTPUT, 1, 0, audio.Out());
    Guts::FindPin(filter.Get(), PINDIR_INPUT, 0, 0, in.Out());
    Guts::FindPin(filter.Get(), PINDIR_OUTPUT, 0, 0, out.Out());
    Guts::FindPin(testMux_.Get(), PINDIR_INPUT, 0, 0, muxIn.Out());
    hr = audio && in && out && muxIn ? testGraph_->Connect(audio.Get(), in.Get()) : E_FAIL;
    if (SUCCEEDED(hr)) hr = testGraph_->Connect(out.Get(), muxIn.Get());
    ok = SUCCEEDED(hr);
    // Shown once; later failures only return false.
    if (!ok && !connectMessageShown_) {
      connectMessageShown_ = true;
      GetPublishHost().MessageBox(nullptr, kMsgAudioConnect, PubString(kMsgAudioConnect), kMsgProfileCaption,
                                  kBoxOk | kBoxIconWarning);
    }
    // Leaves source and multiplexer in the graph with their pins free for the next compressor.
    testGraph_->RemoveFilter(filter.Get());
    if (audio) testGraph_->Disconnect(audio.Get());
  }
  return ok;
}

// Looks through the output formats of a fresh compressor instance for one that matches the profile
// in all seven compared fields and stores it in the record. avi_ must exist, as it does when
// SelectAviProfile calls this.
HRESULT CProfileManager::KeepAudioType(const std::u16string& moniker, IQBPropertySet* profile) {
  EncoderProfile& r = *avi_;
  // The spelling "WaveFromat" is part of the property names; values stored under it would not be
  // found under another.
  const int32_t tag = Read<int32_t>(profile, "WaveFromat_FormatTag%i", WAVE_FORMAT_PCM);
  const int32_t align = Read<int32_t>(profile, "WaveFromat_BlockAlign%i", 0);
  const int32_t bits = Read<int32_t>(profile, "WaveFromat_BitsPerSample%i", 0);
  const int32_t extra = Read<int32_t>(profile, "WaveFromat_cbSize%i", 0);
  ComPtr<IBaseFilter> filter;
  HRESULT hr = BindFilterFromDisplayName(moniker.c_str(), filter.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> out;
  Guts::FindPin(filter.Get(), PINDIR_OUTPUT, 0, 0, out.Out());
  ComPtr<IAMStreamConfig> config;
  if (!out || FAILED(hr = QueryAs(out.Get(), config.Out()))) return out ? hr : E_FAIL;
  INT count = 0, size = 0;
  if (FAILED(hr = config->GetNumberOfCapabilities(&count, &size))) return hr;
  for (INT i = 0; i < count; ++i) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (config->GetStreamCaps(i, &mt, nullptr) != S_OK || !mt) continue;
    const WAVEFORMATEX* wf = WaveFormatOf(mt);
    // The record counts bits per second and the wave format bytes: 64000 is compared as 8000. A
    // single differing field rejects the entry.
    const bool same = wf && wf->nChannels == r.channels && wf->nAvgBytesPerSec == r.audioBitRate / 8 &&
                      wf->nSamplesPerSec == r.samplesPerSec && wf->wFormatTag == tag && wf->nBlockAlign == align &&
                      wf->wBitsPerSample == bits && wf->cbSize == extra;
    if (same) r.audioType = *mt;
    // GetStreamCaps allocates each type for the caller, so it is freed for a match as well, before
    // the return.
    DeleteMediaType(mt);
    if (same) return 0;
  }
  return VFW_E_NO_ACCEPTABLE_TYPES;
}

void CProfileManager::ReleaseTestGraph() {
  // A filter can belong to only one graph at a time, so the shared source is taken out explicitly
  // to be free for another one.
  if (testGraph_ && source_) testGraph_->RemoveFilter(source_.Get());
  testMux_.Reset();
  testGraph_.Reset();
}

// Gives an editor the custom profile, or a new set with default values when the file cannot be
// loaded. The editor changes the same object that aviSet_ holds, which is how SaveAviCustomProfile
// sees the edits.
HRESULT CProfileManager::LoadAviCustomProfile(IQBPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQBPropertySet* set = nullptr;
  if (FAILED(LoadProfileSet(names_[kAvi][3], &set))) {
    HRESULT hr = CreatePropertySet(&set);
    if (FAILED(hr) || !set) return FAILED(hr) ? hr : E_FAIL;
    psetf(set, "Width%i Height%i FrameRate%i AudBitRate%i", 320, 240, 30, 0);
  }
  if (aviSet_) aviSet_->Release();
  aviSet_ = set;
  // Two references are needed: the one from creation stays with aviSet_, this one belongs to the
  // caller.
  set->AddRef();
  *out = set;
  // The record no longer describes aviSet_. Dropping it makes the next AVI selection load from the
  // file, even for the same index.
  FreeRecord(kAvi);
  return 0;
}

HRESULT CProfileManager::SaveAviCustomProfile(const std::u16string& path) {
  if (!aviSet_) return E_FAIL;
  // An empty path means the custom profile's own file in the profile folder.
  const std::u16string target = path.empty() ? folder_ + u"/" + names_[kAvi][3] : path;
  // A path that is too long and a failed write end in the same message, and the caller still gets
  // the error code.
  HRESULT hr = target.size() >= kPubMaxPath ? E_INVALIDARG : SavePropertySetXml(target.c_str(), aviSet_);
  if (FAILED(hr))
    GetPublishHost().MessageBox(nullptr, kMsgProfileSaveFailed, PubString(kMsgProfileSaveFailed), kMsgProfileCaption,
                                kBoxOk);
  return hr;
}

HRESULT CProfileManager::SelectFlvProfile(int32_t index, bool force) {
  if (index == selected_[kFlv] && !force && flv_) return 0;
  if (index < 0 || index >= static_cast<int32_t>(names_[kFlv].size())) return E_INVALIDARG;
  FreeRecord(kFlv);
  selected_[kFlv] = index;
  IQBPropertySet* set = nullptr;
  HRESULT hr = LoadProfileSet(names_[kFlv][static_cast<size_t>(index)], &set);
  if (FAILED(hr)) {
    selected_[kFlv] = -1;
    return hr;
  }
  // The previous set is kept until the new file has loaded.
  if (flvSet_) flvSet_->Release();
  flvSet_ = set;
  hr = DescribeFlvProfile();
  // The DV settings apply to AVI only, so values left by an AVI profile are cleared.
  RemoveDVKeys();
  return hr;
}

// Works on any property set and touches neither the settings nor the manager. The range check
// comes last, so after E_INVALIDARG `out` still holds the refused values.
HRESULT ReadFlvProfile(IQBPropertySet* set, EncoderProfile* out) {
  if (!set || !out) return E_POINTER;
  IQBPropertySet* flvSet_ = set;
  EncoderProfile& r = *out;
  r.videoCodecId = Read<int32_t>(flvSet_, "videoCodecID%i", 0);
  r.videoBitRate = static_cast<uint32_t>(Read<int32_t>(flvSet_, "videoBitrate%i", 0));
  r.frameRate = Read<int32_t>(flvSet_, "videoFramerate%i", 30);
  r.width = Read<int32_t>(flvSet_, "videoWidth%i", 240);
  r.height = Read<int32_t>(flvSet_, "videoHeight%i", 180);
  r.quality = Read<double>(flvSet_, "videoQuality%d", -1.0);
  // Limited to 0..4 with the fraction cut off: 2.7 becomes 2, 9 becomes 4, and an absent quality
  // (-1.0) becomes 0.
  r.flvQuality = static_cast<int32_t>(r.quality < 0 ? 0 : r.quality > 4 ? 4 : r.quality);
  r.keyFrames = Read<int32_t>(flvSet_, "videoKeyframes%i", 0);
  r.dataRateWindow = Read<int32_t>(flvSet_, "videoDatarateWindow%i", 0);
  r.audioMoniker = ReadText(flvSet_, "audCodecCLSIDName%S");
  r.audioCodecId = Read<int32_t>(flvSet_, "audioCodecID%i", 0);
  r.channels = Read<uint16_t>(flvSet_, "audioChannels%uw", 2);
  r.audioBitRate = static_cast<uint32_t>(Read<int32_t>(flvSet_, "audioBitrate%i", 0));
  r.samplesPerSec = static_cast<uint32_t>(Read<int32_t>(flvSet_, "audioSamplesPerSec%i", 0));
  if (r.width < 16 || r.height < 16 || r.width > 4096 || r.height > 4096 || r.frameRate < 0 || r.frameRate > 240)
    return E_INVALIDARG;
  return 0;
}

HRESULT CProfileManager::DescribeFlvProfile() {
  if (!flvSet_) return E_FAIL;
  flv_ = std::make_unique<EncoderProfile>();
  EncoderProfile& r = *flv_;
  HRESULT hr = ReadFlvProfile(flvSet_, flv_.get());
  if (FAILED(hr)) return hr;
  bool present = false;
  const std::u16string video = ReadText(flvSet_, "vidCodecDisplayName%S", &present);
  // Unlike the AVI case, a profile without a codec name leaves the name in the settings as it was.
  if (present) psetf(settings_, "VidCodecDisplayName%S", video.c_str());
  const std::u16string audio = ReadText(flvSet_, "audCodecDisplayName%S", &present);
  if (present) psetf(settings_, "AudCodecDisplayName%S", audio.c_str());
  // Audio presence goes by the bit rate here, where AVI profiles go by the codec name.
  WriteDescription(r, r.audioBitRate != 0);
  return 0;
}

// Works like LoadAviCustomProfile: the file if it loads, otherwise defaults, with one reference
// kept in flvSet_ and one for the caller.
HRESULT CProfileManager::LoadFlvCustomProfile(IQBPropertySet** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IQBPropertySet* set = nullptr;
  if (FAILED(LoadProfileSet(names_[kFlv][3], &set))) {
    // In these formats %d stands for a double, as the reads of the quality show, so the default
    // quality is written as 2.0 and not 2.
    HRESULT hr = CreatePropertySet(&set);
    if (FAILED(hr) || !set) return FAILED(hr) ? hr : E_FAIL;
    // "videoFrameRate" and "videoBitRate" are the same names as
    // "videoFramerate" and "videoBitrate": names compare without case.
    psetf(set, "videoWidth%i videoHeight%i videoFramerate%i videoBitrate%i videoKeyframes%i videoQuality%d "
               "videoDatarateWindow%i audioBitrate%i",
          240, 180, 30, 300000, 360, 2.0, 500, 64000);
  }
  if (flvSet_) flvSet_->Release();
  flvSet_ = set;
  set->AddRef();
  *out = set;
  return 0;
}

HRESULT CProfileManager::SaveFlvCustomProfile() {
  if (!flvSet_) return E_FAIL;
  const std::u16string target = folder_ + u"/" + names_[kFlv][3];
  const HRESULT hr = target.size() >= kPubMaxPath ? E_INVALIDARG : SavePropertySetXml(target.c_str(), flvSet_);
  if (FAILED(hr))
    GetPublishHost().MessageBox(nullptr, kMsgProfileSaveFailed, PubString(kMsgProfileSaveFailed), kMsgProfileCaption,
                                kBoxOk);
  return hr;
}

// Creates the compressor only to ask its output pin for the capability flags. `caps` is cleared
// first, so it is 0 after every failure past the null check.
HRESULT CProfileManager::GetCompressorCaps(const std::u16string& moniker, LONG* caps) {
  if (!caps) return E_POINTER;
  *caps = 0;
  if (moniker.size() < 4) return E_FAIL;
  ComPtr<IBaseFilter> filter;
  HRESULT hr = BindFilterFromDisplayName(moniker.c_str(), filter.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IPin> out;
  Guts::FindPin(filter.Get(), PINDIR_OUTPUT, 0, 0, out.Out());
  ComPtr<IAMVideoCompression> compression;
  if (!out || FAILED(hr = QueryAs(out.Get(), compression.Out()))) return out ? hr : E_FAIL;
  WCHAR description[128] = {};
  INT bytes = sizeof(description);
  LONG flags = 0;
  hr = compression->GetInfo(nullptr, nullptr, description, &bytes, nullptr, nullptr, nullptr, &flags);
  // The flags count only when the codec also gave a description; otherwise the call can succeed
  // with `caps` still 0.
  if (SUCCEEDED(hr) && description[0]) *caps = flags;
  return hr;
}

void CProfileManager::RemoveDVKeys() {
  for (const char* name : {"IsDV", "DVType"}) {
    // Changes the loaded AVI set in memory, not its file. Either set may be null, which Remove
    // accepts.
    Remove(aviSet_, name);
    Remove(settings_, name);
  }
}
