/*
 * Turns the devices found in the capture categories into pick lists and ties the choice to the
 * settings object by device path. Initialize loads the texts and the DeviceList.xml lists first,
 * because EnumCategory needs the suffixes and exclusions when it filters and names devices.
 * FindIndex then maps the stored path back to a list position, and the SetCurrent methods write a
 * chosen position back as name and path. The index getters work from the stored settings rather
 * than from currentVideo_ and currentAudio_. The DV pause rule runs after a camera is chosen or
 * taken over from the settings.
 */
#include "studio/engine/QBDShowDevMgr.h"

#include <cstdio>

#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/engine/DVGraphRules.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"

namespace {

// {D3EBC014-9271-47C0-9F83-DDACBB16E299}
constexpr GUID kNoneClassId = {0xD3EBC014, 0x9271, 0x47C0, {0x9F, 0x83, 0xDD, 0xAC, 0xBB, 0x16, 0xE2, 0x99}};
constexpr UINT kNoneTextId = 12652;
constexpr UINT kWaveInSuffixId = 13906;
constexpr UINT kKsSuffixId = 12701;
// Applies both when a setting is written and when list paths are compared with it, so a longer
// path still matches its shortened copy.
constexpr size_t kMaxSettingLength = 259;

// Lowercases ASCII and Latin-1 capitals by adding 32, so 0xC9 becomes 0xE9. 0xD7 is left out
// because it is the multiplication sign, not a letter.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c = static_cast<char16_t>(c + 32);
  return s;
}

// An empty part counts as no match. Without that test find would return 0 for it, and one blank
// list entry would exclude every device.
bool Contains(const std::u16string& text, const std::u16string& part) {
  return !part.empty() && text.find(part) != std::u16string::npos;
}

std::u16string Ascii(const char* s) {
  std::u16string out;
  while (*s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  return out;
}

std::u16string PackText(UINT id, const char16_t* fallback) {
  HMODULE module = GetResourcePackModule();
  if (module) {
    const WCHAR* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and
    // returns its length. That text need not end in a null, so the string is built from the
    // length.
    int length = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length > 0 && text) return std::u16string(text, static_cast<size_t>(length));
  }
  return fallback;
}

std::vector<std::u16string> ReadList(IQBPropertySet* set, const char* key) {
  std::vector<std::u16string> out;
  if (!set) return out;
  // Reads key[0], key[1] and so on until the first index that fails, so entries after a gap are
  // not seen. The %%S leaves a literal %S, giving for example "NoPauseCameras[0]%S".
  for (int i = 0; i < 4096; ++i) {
    char format[96];
    std::snprintf(format, sizeof(format), "%s[%d]%%S", key, i);
    std::u16string value;
    if (FAILED(pgetf(set, format, &value))) break;
    out.push_back(value);
  }
  return out;
}

}  // namespace

QBDShowDevMgr::QBDShowDevMgr(IQBPropertySet* settings, Environment environment)
    : settings_(settings), env_(std::move(environment)) {
  if (settings_) settings_->AddRef();
  if (!env_.devices) {
    // The lambdas hold their own copy of the log callback, so they do not depend on this object's
    // address.
    auto log = env_.log;
    env_.devices = [log](REFGUID category) {
      return capture::EnumerateCaptureDevices(category, [log](const std::string& message) {
        if (log) log(Utf8ToUtf16(message));
      });
    };
  }
}

QBDShowDevMgr::~QBDShowDevMgr() {
  if (deviceList_) deviceList_->Release();
  if (settings_) settings_->Release();
}

void QBDShowDevMgr::Log(const std::u16string& line) const {
  if (env_.log) env_.log(line);
}

// Returns 0 even when DeviceList.xml cannot be loaded; the exclusion lists then stay empty. Ctrl
// held at start skips the camera part, Shift the audio part.
HRESULT QBDShowDevMgr::Initialize() {
  noneText_ = PackText(kNoneTextId, u"(None)");
  waveInSuffix_ = PackText(kWaveInSuffixId, u" (Audio input)");
  ksSuffix_ = PackText(kKsSuffixId, u" (Direct capture)");
  if (!env_.deviceListPath.empty() &&
      SUCCEEDED(QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&deviceList_)))) {
    if (SUCCEEDED(LoadPropertySetXml(env_.deviceListPath.c_str(), deviceList_))) {
      noPauseCameras_ = ReadList(deviceList_, "NoPauseCameras");
      noRecommendAudio_ = ReadList(deviceList_, "NoRecommendAudioDevices");
    }
  }
  if (!env_.ctrlAtStart) {
    // A stored camera is taken over without enumerating, which leaves video_ empty until
    // GetCurrentVideoIndex or a direct EnumVideoDevices call fills it.
    if (HasSetting("Camera") && HasSetting("CameraName") && !Setting("Camera").empty()) {
      currentVideo_ = 0;
      ApplyDvPauseRule();
    } else {
      EnumVideoDevices();
      // FindIndex gives -1 when only the none entry exists, and the setter ignores that, leaving
      // the settings untouched.
      SetCurrentVideoIndex(FindIndex(video_, "Camera"));
    }
  }
  if (!env_.shiftAtStart) {
    bool configured = HasSetting("Audio") && HasSetting("AudioName") && !Setting("Audio").empty();
    EnumAudioDevices();
    if (configured) {
      currentAudio_ = 0;
    } else if (currentAudio_ == -1) {
      SetCurrentAudioIndex(FindIndex(audio_, "Audio"));
    }
  }
  return 0;
}

QBDeviceEntry QBDShowDevMgr::NoneEntry() const {
  QBDeviceEntry none;
  none.hasClassId = true;
  none.classId = kNoneClassId;
  // Loads the text on demand, since the lists can be enumerated before Initialize has set
  // noneText_.
  none.name = noneText_.empty() ? PackText(kNoneTextId, u"(None)") : noneText_;
  none.path = none.name;
  return none;
}

void QBDShowDevMgr::EnumVideoDevices() {
  video_.clear();
  EnumCategory(capture::CLSID_VideoInputDeviceCategory, false, false, u"", &video_);
  // Goes in last but at the front, so index 0 is none and real devices start at 1.
  video_.insert(video_.begin(), NoneEntry());
}

// Joins two device categories, told apart by their name suffixes, then the CQBContentCam slots
// that report camera audio. The DeviceList.xml exclusions apply only to the second category.
void QBDShowDevMgr::EnumAudioDevices() {
  audio_.clear();
  if (waveInSuffix_.empty()) waveInSuffix_ = PackText(kWaveInSuffixId, u" (Audio input)");
  if (ksSuffix_.empty()) ksSuffix_ = PackText(kKsSuffixId, u" (Direct capture)");
  EnumCategory(capture::CLSID_AudioInputDeviceCategory, true, false, waveInSuffix_, &audio_);
  EnumCategory(capture::KSCATEGORY_CAPTURE, true, true, ksSuffix_, &audio_);
  for (int i = 0; i < 3 && settings_; ++i) {
    char format[64];
    std::snprintf(format, sizeof(format), "CQBContentCam[%d].CameraAudioAvailable%%B", i);
    bool available = false;
    if (FAILED(pgetf(settings_, format, &available)) || !available) continue;
    QBDeviceEntry entry;
    std::snprintf(format, sizeof(format), "CQBContentCam[%d].FriendlyName%%S", i);
    pgetf(settings_, format, &entry.name);
    std::snprintf(format, sizeof(format), "CQBContentCam[%d].Path%%S", i);
    pgetf(settings_, format, &entry.path);
    audio_.push_back(std::move(entry));
  }
  audio_.insert(audio_.begin(), NoneEntry());
}

// Counter 1 without a known vendor gives " (1)"; the vendor is looked up only when the device has
// an external id.
std::u16string QBDShowDevMgr::CamcorderSuffix(int counter, const capture::CaptureDeviceInfo& device) {
  std::u16string suffix(u" (");
  suffix.append(Ascii(std::to_string(counter).c_str()));
  const char16_t* vendor = device.hasExternalId ? dvgraph::CamcorderVendor(device.companyId, true) : nullptr;
  if (vendor) {
    suffix.append(u"-");
    suffix.append(vendor);
    suffix.append(u" Camcorder");
  }
  suffix.append(u")");
  return suffix;
}

void QBDShowDevMgr::EnumCategory(REFGUID category, bool audioRules, bool notRecommended,
                                 const std::u16string& suffix, std::vector<QBDeviceEntry>* list) {
  // Numbering restarts with each category, and only devices that pass all the checks below use up
  // a number.
  camcorders_ = 0;
  const std::u16string prefix = u"QBDShowDevMgr::EnumFilters: ";
  for (const capture::CaptureDeviceInfo& device : env_.devices(category)) {
    std::u16string lowerName = Lower(device.friendlyName);
    if (Contains(lowerName, u"vfw") || Contains(lowerName, u"midi")) continue;
    bool hidden = false;
    if (audioRules && notRecommended)
      for (const std::u16string& entry : noRecommendAudio_) hidden = hidden || Contains(lowerName, entry);
    if (hidden) continue;
    std::u16string lowerPath = Lower(device.displayName);
    if (notRecommended)
      for (const std::u16string& entry : noRecommendAudio_) hidden = hidden || Contains(lowerPath, entry);
    if (hidden) continue;
    if (Contains(lowerPath, u"vfw") || Contains(lowerPath, u"midi")) {
      Log(prefix + u"Found unsupported Video For Windows (VFW) or MIDI device: " + device.displayName);
      continue;
    }
    Log(prefix + u"Connecting to device: " + device.friendlyName + u"...");
    if (!device.usable) {
      Log(prefix + u"\t*** CONNECTION FAILED! device: " + device.friendlyName);
      continue;
    }
    // Keeps devices whose first output is interleaved DV or plain video out of the audio lists.
    if (audioRules && (device.firstOutputType == "iavs" || device.firstOutputType == "vids")) continue;
    QBDeviceEntry entry;
    entry.hasClassId = GuidFromString(device.clsid.c_str(), &entry.classId);
    entry.name = device.friendlyName;
    if (device.hasExtDevice) entry.name += CamcorderSuffix(++camcorders_, device);
    entry.name += suffix;
    entry.path = device.displayName;
    list->push_back(std::move(entry));
  }
}

std::u16string QBDShowDevMgr::Setting(const char* key) const {
  std::u16string value;
  if (settings_) pgetf(settings_, (std::string(key) + "%S").c_str(), &value);
  return value;
}

// Reports whether the read succeeds, not whether the text is non-empty, so Initialize also tests
// Setting for empty.
bool QBDShowDevMgr::HasSetting(const char* key) const {
  std::u16string value;
  return settings_ && SUCCEEDED(pgetf(settings_, (std::string(key) + "%S").c_str(), &value));
}

void QBDShowDevMgr::WriteSetting(const char* key, const std::u16string& value) {
  if (!settings_) return;
  std::u16string cut = value.substr(0, kMaxSettingLength);
  psetf(settings_, (std::string(key) + "%S").c_str(), cut);
}

// Returns -1 when the list holds no real device, and 1, the first real one, when nothing matches.
// With none, A and B listed, B's stored path gives 2 and an unknown path gives 1.
int QBDShowDevMgr::FindIndex(const std::vector<QBDeviceEntry>& list, const char* key) const {
  if (list.size() < 2) return -1;
  std::u16string wanted = Setting(key);
  for (size_t i = 1; i < list.size(); ++i)
    if (list[i].path.substr(0, kMaxSettingLength) == wanted) return static_cast<int>(i);
  return 1;
}

int QBDShowDevMgr::GetCurrentVideoIndex() {
  // The list may still be empty because Initialize skipped enumeration.
  if (video_.empty()) EnumVideoDevices();
  if (video_.size() < 2) return 0;
  return FindIndex(video_, "Camera");
}

int QBDShowDevMgr::GetCurrentAudioIndex() {
  if (audio_.size() < 2) return 0;
  return FindIndex(audio_, "Audio");
}

// Ignores an index outside the list, including -1. Index 0 stores empty strings instead of the
// none text, which Initialize treats as no device configured.
void QBDShowDevMgr::SetCurrentVideoIndex(int index) {
  if (index < 0 || static_cast<size_t>(index) >= video_.size()) return;
  currentVideo_ = index;
  WriteSetting("CameraName", index == 0 ? u"" : video_[index].name);
  WriteSetting("Camera", index == 0 ? u"" : video_[index].path);
  ApplyDvPauseRule();
}

void QBDShowDevMgr::SetCurrentAudioIndex(int index) {
  if (index < 0 || static_cast<size_t>(index) >= audio_.size()) return;
  currentAudio_ = index;
  WriteSetting("AudioName", index == 0 ? u"" : audio_[index].name);
  WriteSetting("Audio", index == 0 ? u"" : audio_[index].path);
}

bool QBDShowDevMgr::IsCurrentCameraDV() {
  IQBPropertySet* content = env_.currentCameraContent ? env_.currentCameraContent() : nullptr;
  if (!content) return false;
  std::u16string name;
  pgetf(content, "FriendlyName%S", &name);
  // The match is case-sensitive and includes the space: "DV Camera" counts, "DVD" does not.
  return Contains(name, u"DV ");
}

// Looks for each NoPauseCameras entry inside the stored path, with case mattering; an empty list
// allows pausing.
bool QBDShowDevMgr::CanPauseCurrentCamera() {
  std::u16string path = Setting("Camera");
  for (const std::u16string& entry : noPauseCameras_)
    if (Contains(path, entry)) return false;
  return true;
}

HRESULT QBDShowDevMgr::ShowVideoPropertyPages(HWND) {
  // The capture filters here (V4L2 cameras, the virtual devices, DV) offer
  // no property pages, so there is nothing to show.
  return 0;
}

void QBDShowDevMgr::ApplyDvPauseRule() {
  if (env_.osCode >= 8 || !IsCurrentCameraDV()) return;
  // Called without a null test because IsCurrentCameraDV returns true only when this callback is
  // set.
  IQBPropertySet* content = env_.currentCameraContent();
  if (content) psetf(content, "PauseVideoInput%i", int32_t(0));
}
