// The Windows Media half of the profile manager: .prx files read through
// the Windows Media profile manager and described into the settings.
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/win32/WideChar.h"
#include "studio/core/File.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

// Profile files larger than this are not profiles.
constexpr int64_t kMaxProfileBytes = 4 << 20;

enum : UINT {
  kMsgMp4s = 14174, kMsgWmv1 = 14175, kMsgWmv2 = 14176, kMsgWmv3 = 14177, kMsgMss2 = 14178, kMsgIyuv = 14179,
  kMsgWmaOld = 14180, kMsgWma = 14181, kMsgWmaVoice = 14182, kMsgWmaLossless = 14183, kMsgWmaPro = 14184,
  kMsgAcelp = 14185, kMsgPcm = 14186,
};

// The vault's mode: 0 constant, 1 variable, 2 quality-based (its quality kept).
int32_t VbrMode(const WMStreamConfig& s, uint32_t* quality) {
  // A missing or zero _VBRENABLED means constant, whatever the quality says. The quality is
  // written only for mode 2, so the caller's value stands for 0 and 1.
  WMVaultValue enabled, q;
  if (!s.GetProperty(u"_VBRENABLED", &enabled) || enabled.value == 0) return 0;
  if (!s.GetProperty(u"_VBRQUALITY", &q)) return 1;
  *quality = q.value;
  return 2;
}

void Remove(IQBPropertySet* set, const char* name) {
  if (set) set->RemoveProp(AtomFromName(name), 0, QBPS_DEFAULT_INDEX, true);
}

}  // namespace

// The limit is inclusive: 4194304 bytes pass, one more fails, and the size fits the int32_t that
// Read takes. An empty file succeeds without a read. After a failed read the vector already has
// its new size, so its contents must not be used.
bool ReadProfileBytes(const std::u16string& name, std::vector<uint8_t>* out) {
  std::unique_ptr<File> file(File::Open(name.c_str(), FILE_MODE_READONLY));
  if (!file || file->Status() < 0) return false;
  const int64_t size = file->GetSize();
  if (size < 0 || size > kMaxProfileBytes) return false;
  out->resize(static_cast<size_t>(size));
  return size == 0 || file->Read(out->data(), static_cast<int32_t>(size)) == static_cast<int32_t>(size);
}

bool WriteProfileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary file sits beside the target, so the rename stays within one folder and a reader
  // does not meet a half-written profile.
  const std::string temp = path + ".tmp~";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  // The block above has closed the stream, as Windows may refuse to rename an open file. Write
  // permission is added so that a read-only target can be replaced; the error for a target that
  // does not exist yet is overwritten by the rename's result.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  std::filesystem::rename(temp, path, ec);
  if (ec) std::filesystem::remove(temp, ec);
  return !ec;
}

void CProfileManager::CopyShippedRawProfiles(Format format) {
  std::error_code ec;
  for (const std::u16string& name : names_[format]) {
    const std::string target = Utf16ToUtf8(folder_ + u"/" + name);
    if (std::filesystem::exists(target, ec)) continue;  // never over a user's file
    std::u16string resource = u"res:?PROFILES/";
    // Only a to z are shifted to upper case, so x1.prx is looked up as X1.PRX. A resource that
    // cannot be read is skipped and the loop goes on.
    for (char16_t c : name) resource += (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
    std::vector<uint8_t> bytes;
    if (ReadProfileBytes(resource, &bytes)) WriteProfileBytes(target, bytes);
  }
}

// wmProfile_ is replaced only after parsing succeeds, so a failure here keeps the profile loaded
// before; SelectWMProfile drops it itself.
HRESULT CProfileManager::LoadWMProfile(int32_t index) {
  if (!wmManager_) return E_UNEXPECTED;
  if (index < 0 || index >= static_cast<int32_t>(names_[kWindowsMedia].size())) return E_INVALIDARG;
  const std::u16string path = folder_ + u"/" + names_[kWindowsMedia][static_cast<size_t>(index)];
  std::vector<uint8_t> bytes;
  if (!ReadProfileBytes(path, &bytes)) {
    // Only a missing custom profile is made again, from profile 1.
    if (index != 3) return E_FAIL;
    std::vector<uint8_t> first;
    if (!ReadProfileBytes(folder_ + u"/" + names_[kWindowsMedia][1], &first) || !WriteProfileBytes(Utf16ToUtf8(path), first) ||
        !ReadProfileBytes(path, &bytes))
      return E_FAIL;
  }
  // Bytes are joined low first: 0x3C, 0x00 becomes '<'. The division drops an odd last byte.
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  std::shared_ptr<WMProfile> profile;
  const HRESULT hr = wmManager_->LoadProfileByData(text.c_str(), &profile);
  if (FAILED(hr)) return hr;
  wmProfile_ = std::move(profile);
  return S_OK;
}

// A load failure clears both index and profile, so the next call loads afresh. A failing
// description does not: a profile without audio returns -2 yet stays loaded and selected.
HRESULT CProfileManager::SelectWMProfile(int32_t index, bool force) {
  if (index == selected_[kWindowsMedia] && !force && wmProfile_) return 0;
  selected_[kWindowsMedia] = index;
  HRESULT hr = LoadWMProfile(index);
  if (FAILED(hr)) {
    selected_[kWindowsMedia] = -1;
    wmProfile_.reset();
    return hr;
  }
  hr = DescribeWMProfile();
  RemoveDVKeys();
  return hr;
}

// Resets the mode and class fields that GetEncodingMode reads, then walks the streams. With
// several video or audio streams the last of each kind supplies the figures; script streams only
// set a flag.
HRESULT CProfileManager::DescribeWMProfile() {
  if (!wmProfile_) return E_FAIL;
  EncoderProfile r;
  bool video = false, audio = false;
  wmScript_ = false;
  videoVbrMode_ = audioVbrMode_ = 0;
  videoClass_ = audioClass_ = 0;
  uncompressed_ = false;
  std::u16string videoName, audioName;
  for (const WMStreamConfig& s : wmProfile_->streams) {
    if (s.mediaType.formattype == WMFORMAT_Script) {
      wmScript_ = true;
      continue;
    }
    DWORD code = 0;
    IsFourCCGuid(s.mediaType.subtype, &code);
    if (const VIDEOINFOHEADER* v = s.VideoInfo()) {
      video = true;
      // codecClass 2 marks the codecs for which GetEncodingMode refuses VBR. If no entry matches,
      // the name stays empty.
      static const struct {
        char fourcc[5];
        UINT message;
        int32_t codecClass;
      } kVideo[] = {{"MP4S", kMsgMp4s, 2}, {"WMV1", kMsgWmv1, 1}, {"WMV2", kMsgWmv2, 1},
                    {"WMV3", kMsgWmv3, 1}, {"MSS2", kMsgMss2, 2}, {"IYUV", kMsgIyuv, 2}};
      videoName.clear();
      for (const auto& k : kVideo) {
        if (code != DShowFourCC(k.fourcc[0], k.fourcc[1], k.fourcc[2], k.fourcc[3])) continue;
        videoName = PubString(k.message);
        videoClass_ = k.codecClass;
        uncompressed_ = k.message == kMsgIyuv;
      }
      videoVbrMode_ = VbrMode(s, &r.videoVbrQuality);
      r.videoBitRate = s.bitrate;
      // AvgTimePerFrame counts 100 ns units and the division truncates: 400000 gives 25, 333667
      // gives 29.
      r.frameRate = v->AvgTimePerFrame > 0 ? static_cast<int32_t>(10000000 / v->AvgTimePerFrame) : 0;
      r.width = v->bmiHeader.biWidth;
      r.height = v->bmiHeader.biHeight;
    } else if (const WAVEFORMATEX* w = s.WaveFormat()) {
      audio = true;
      r.audioBitRate = s.bitrate;
      r.samplesPerSec = w->nSamplesPerSec;
      r.channels = w->nChannels;
      audioVbrMode_ = VbrMode(s, &r.audioVbrQuality);
      static const struct {
        DWORD tag;
        UINT message;
        int32_t codecClass;
      } kAudio[] = {{0x161, kMsgWma, 1},        {0x162, kMsgWmaPro, 1}, {0x163, kMsgWmaLossless, 2},
                    {0x000A, kMsgWmaVoice, 2},  {0x130, kMsgAcelp, 2},  {0x0001, kMsgPcm, 2}};
      audioName.clear();
      for (const auto& k : kAudio) {
        if (code != k.tag) continue;
        audioName = PubString(k.message);
        audioClass_ = k.codecClass;
      }
      if (!wm9_) audioName = PubString(kMsgWmaOld);
    }
  }
  // Only the description gets this default size; the stream in the profile is unchanged.
  if (video && r.width == 0 && r.height == 0) r.width = 320, r.height = 240;
  psetf(settings_, "VidCodecDisplayName%S", videoName.c_str());
  psetf(settings_, "AudCodecDisplayName%S", audioName.c_str());
  WriteDescription(r, audio);
  psetf(settings_, "EncodingType%i AudEncodingType%i EncodeScript%i", videoVbrMode_, audioVbrMode_,
        wmScript_ ? 1 : 0);
  if (videoVbrMode_ == 2) {
    psetf(settings_, "VBRQuality%ui", r.videoVbrQuality);
  } else {
    Remove(settings_, "VBRQuality");
  }
  HRESULT hr = 0;
  if (audioVbrMode_ == 2) {
    hr = psetf(settings_, "AudVBRQuality%ui", r.audioVbrQuality);
  } else {
    Remove(settings_, "AudVBRQuality");
  }
  // These codes come after the settings are written, so a profile with one stream is still
  // described. Being negative, they count as failures under FAILED.
  if (!video && !audio) return -3;
  if (!video) return -1;
  if (!audio) return -2;
  return hr;
}

// One stream in mode 1 is enough for 0, but 2 needs both: video 2 with audio 0 gives 1. Video 1
// with PCM audio, which is class 2, gives -1. The fields come from the last DescribeWMProfile;
// before it they are zero, which gives 1.
int32_t CProfileManager::GetEncodingMode() const {
  int32_t r = 1;
  if (videoVbrMode_ == 1 || audioVbrMode_ == 1) {
    r = 0;
  } else if (videoVbrMode_ == 2 && audioVbrMode_ == 2) {
    r = 2;
  }
  if (r == 0 && (videoClass_ == 2 || audioClass_ == 2)) return -1;
  return r;
}

HRESULT CProfileManager::SaveWMCustomProfile() {
  if (!wmProfile_ || !wmManager_ || names_[kWindowsMedia].size() < 4) return E_FAIL;
  DescribeWMProfile();
  uint32_t length = 0;
  // The first call only asks for the length, terminator included: 501 means 500 characters,
  // written as 1000 bytes, low byte first as LoadWMProfile reads them.
  HRESULT hr = wmManager_->SaveProfile(*wmProfile_, nullptr, &length);
  if (FAILED(hr)) return hr;
  std::u16string text(length, u'\0');
  if (FAILED(hr = wmManager_->SaveProfile(*wmProfile_, text.data(), &length))) return hr;
  text.resize(length ? length - 1 : 0);  // written without the terminator
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return WriteProfileBytes(Utf16ToUtf8(folder_ + u"/" + names_[kWindowsMedia][3]), bytes) ? S_OK : E_FAIL;
}

// The caller shares the manager's object, so changes made to it are what SaveWMCustomProfile
// writes while no other profile is loaded. The index moves to 3 only after a successful load.
HRESULT CProfileManager::LoadWMCustomProfile(std::shared_ptr<WMProfile>* profile) {
  if (!profile) return E_POINTER;
  profile->reset();
  const HRESULT hr = LoadWMProfile(3);
  if (FAILED(hr)) return hr;
  selected_[kWindowsMedia] = 3;
  *profile = wmProfile_;
  return S_OK;
}
