/*
 * Lists capture devices and turns a listed device back into a filter. EnumerateCaptureDevices
 * merges configured virtual devices with V4L2 cameras or ALSA PCMs, stores the result per category
 * and registers a moniker for each entry. Binding a moniker calls BindCurrentDevice, which looks
 * the display name up in those stored lists and builds the filter for that kind of device. A
 * device can therefore be bound, or its properties read, only while it is in its category's latest
 * enumeration.
 */
#include "platform/capture/CaptureDevices.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/capture/AlsaCaptureDevices.h"
#include "platform/capture/CameraFilter.h"
#include "platform/capture/ClipFrameSource.h"
#include "platform/capture/CrossbarFilter.h"
#include "platform/capture/DvDeviceFilter.h"
#include "platform/capture/V4l2FrameSource.h"
#include "platform/dshow/SystemFilters.h"

namespace capture {
namespace {

// {D3EBC015-9271-47C0-9F83-DDACBB16E299}: class of the virtual capture filters.
constexpr const char16_t* kVirtualFilterClsid = u"{D3EBC015-9271-47C0-9F83-DDACBB16E299}";

// Widens byte by byte, which is right for ASCII only; names from outside go through Utf8ToUtf16
// instead.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool InCategory(const std::string& kind, REFGUID category) {
  // A crossbar device counts as a video input because it is built as a camera filter with analog
  // inputs.
  if (category == CLSID_VideoInputDeviceCategory) return kind == "camera" || kind == "dv" || kind == "crossbar";
  if (category == CLSID_AudioInputDeviceCategory || category == KSCATEGORY_CAPTURE) return kind == "mic";
  return false;
}

std::mutex& CurrentLock() {
  static std::mutex lock;
  return lock;
}

// The current enumeration of each category, by the category's text.
std::map<std::string, std::vector<CaptureDeviceInfo>>& Current() {
  // Used only with CurrentLock held, since an enumeration may replace a list while another thread
  // searches it.
  static std::map<std::string, std::vector<CaptureDeviceInfo>> current;
  return current;
}

AudioDeviceFilterFactory& AudioFactory() {
  static AudioDeviceFilterFactory factory = nullptr;
  return factory;
}

HRESULT BindCurrentDevice(const std::u16string& displayName, IBaseFilter** filter) {
  CaptureDeviceInfo device;
  // Works on a copy of the record, so the lock is not held while files are checked and the filter
  // is built.
  if (!FindCurrentCaptureDevice(displayName, &device)) return VFW_E_NOT_FOUND;
  // Real and virtual microphones both go to the installed factory; without one they are reported
  // as not found.
  if (device.backend == CaptureBackend::kAlsa || device.source.kind == "mic") {
    AudioDeviceFilterFactory factory = AudioFactory();
    return factory ? factory(displayName, filter) : VFW_E_NOT_FOUND;
  }
  if (device.backend == CaptureBackend::kV4l2)
    return CreateCameraFilter(device.friendlyName, CreateV4l2FrameSource(device.camera), filter);
  const VirtualDevice& v = device.source;
  if (v.kind == "camera" || v.kind == "crossbar") {
    std::vector<CameraFormat> formats;
    std::vector<LONG> crossbar;
    std::string reason;
    // Bad settings make the bind fail here, not the enumeration, so such a device can still be
    // listed.
    if (!ParseCameraFormats(v.Get("formats"), v.Get("rate"), &formats, &reason)) return E_INVALIDARG;
    if (v.kind == "crossbar" && !ParseCrossbarInputs(v.Get("video"), v.Get("audio"), &crossbar, &reason))
      return E_INVALIDARG;
    // A camera without a clip shows a test pattern; one whose clip is not
    // there is not found, rather than a camera that never delivers.
    const std::string clip = v.Get("clip");
    std::error_code ec;
    // The error-code form reports a path that can't be read as no regular file instead of
    // throwing.
    if (!clip.empty() && !std::filesystem::is_regular_file(clip, ec)) return VFW_E_NOT_FOUND;
    return CreateCameraFilter(device.friendlyName, CreateClipFrameSource(v.Get("clip"), formats), filter, crossbar);
  }
  if (v.kind == "dv") {
    DvDeviceSettings settings;
    std::string reason;
    if (!DvDeviceSettingsOf(v, &settings, &reason)) return E_INVALIDARG;
    return CreateDvDeviceFilter(device.friendlyName, settings, filter);
  }
  return VFW_E_NOT_FOUND;
}

// The record of a system device: its path is "\\?\<kind>#<system name>#<category>".
CaptureDeviceInfo SystemRecord(CaptureBackend backend, const std::u16string& name, const std::string& kind,
                               const std::string& systemPath, const std::string& categoryText, const char* type) {
  CaptureDeviceInfo info;
  info.backend = backend;
  info.friendlyName = name;
  info.clsid = kVirtualFilterClsid;
  // An ALSA PCM "hw:0,0" gives a path of \\?\alsa#hw:0,0# followed by the category text. The
  // category keeps the paths apart when one PCM is listed under two categories.
  info.devicePath = Ascii("\\\\?\\" + kind + "#" + systemPath + "#" + categoryText);
  info.displayName = u"@device:pnp:" + info.devicePath;
  info.firstOutputType = type;
  info.systemPath = systemPath;
  return info;
}

void AddSystemDevices(REFGUID category, const std::string& categoryText, std::vector<CaptureDeviceInfo>* out) {
  if (category == CLSID_VideoInputDeviceCategory) {
    for (V4l2CameraInfo& camera : EnumerateV4l2Cameras(CurrentV4l2Io())) {
      out->push_back(SystemRecord(CaptureBackend::kV4l2, camera.name, "v4l2", camera.node, categoryText, "vids"));
      // The camera is moved only after SystemRecord has copied its name and node.
      out->back().camera = std::move(camera);
    }
    return;
  }
  if (category != CLSID_AudioInputDeviceCategory && category != KSCATEGORY_CAPTURE) return;
  for (const AlsaCaptureDevice& pcm : EnumerateAlsaCapture())
    out->push_back(SystemRecord(CaptureBackend::kAlsa, pcm.name, "alsa", pcm.pcm, categoryText, "auds"));
}

}  // namespace

// Reads three bytes from exactly six hex digits of either case: "08A0F1" gives 08, A0, F1. After a
// bad digit the result is false, but earlier bytes may already be written.
bool ParseCompanyId(const std::string& hex, uint8_t out[3]) {
  if (hex.size() != 6) return false;
  for (int i = 0; i < 3; ++i) {
    unsigned value = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[i * 2 + k];
      // 16 stands for a character that is not a hex digit, caught by the check below.
      unsigned d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                                             : 16u;
      if (d > 15) return false;
      value = value * 16 + d;
    }
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Decodes strictly and stops at the first bad sequence. On false, out still holds what was decoded
// before it, so callers must check the result.
bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if (c >= 0xC2 && c < 0xE0) {
      cp = c & 0x1F;
      extra = 1;
    } else if (c >= 0xE0 && c < 0xF0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xF0 && c < 0xF5) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // Refuses a sequence cut off by the end of the text before its missing bytes are read.
    if (extra > 0 && i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // Refuses overlong forms, values above U+10FFFF and surrogates, none of which are valid UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    // Characters past U+FFFF take two units: U+1F600 less 0x10000 is 0xF600, which gives D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

std::vector<CaptureDeviceInfo> DevicesOfCategory(const std::vector<VirtualDevice>& devices, REFGUID category,
                                                 const LogFn& log) {
  std::vector<CaptureDeviceInfo> out;
  char categoryText[40];
  GuidToString(category, categoryText);
  for (const VirtualDevice& d : devices) {
    if (!InCategory(d.kind, category)) continue;
    CaptureDeviceInfo info;
    // A description that is not UTF-8 also drops the device, with the same message.
    if (!Utf8ToUtf16(d.name, &info.friendlyName) || !Utf8ToUtf16(d.Get("description"), &info.description)) {
      if (log) log("virtual devices line " + std::to_string(d.line) + " skipped: name is not UTF-8");
      continue;
    }
    info.clsid = kVirtualFilterClsid;
    // The line number keeps two devices of the same name and kind apart, so moving an entry to
    // another line changes its path.
    std::string path = "\\\\?\\plv-virtual#" + d.kind + "#" + std::to_string(d.line) + "#" + categoryText;
    info.devicePath = Ascii(path);
    info.displayName = u"@device:pnp:" + info.devicePath;
    if (d.kind == "dv") {
      info.hasExtDevice = true;
      // A missing or malformed vendor value leaves the device listed, only without an external id.
      info.hasExternalId = ParseCompanyId(d.Get("vendor"), info.companyId);
      info.firstOutputType = "iavs";
    } else if (d.kind == "mic") {
      info.firstOutputType = "auds";
    } else {
      info.firstOutputType = "vids";
    }
    info.source = d;
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<CaptureDeviceInfo> EnumerateCaptureDevices(REFGUID category, const LogFn& log) {
  // Loading and probing happen before the lock is taken, so slow devices don't hold up lookups.
  std::vector<CaptureDeviceInfo> devices = DevicesOfCategory(LoadVirtualDevices(log), category, log);
  char categoryText[40];
  GuidToString(category, categoryText);
  AddSystemDevices(category, categoryText, &devices);
  std::lock_guard<std::mutex> hold(CurrentLock());
  std::vector<CaptureDeviceInfo>& current = Current()[categoryText];
  // Old monikers go before the new ones are added, because a device still present has the same
  // display name and would otherwise lose its new registration.
  for (const CaptureDeviceInfo& old : current) UnregisterDeviceMoniker(old.displayName);
  current = devices;
  // BindCurrentDevice takes the lock held here, which is not recursive, so registering must not
  // bind on this thread.
  for (const CaptureDeviceInfo& d : current) RegisterDeviceMoniker(d.displayName, d.friendlyName, BindCurrentDevice);
  return devices;
}

bool FindCurrentCaptureDevice(const std::u16string& displayName, CaptureDeviceInfo* device) {
  // Searches every category, as a display name alone doesn't say which list holds it, and copies
  // the record out under the lock.
  std::lock_guard<std::mutex> hold(CurrentLock());
  for (const auto& [category, list] : Current())
    for (const CaptureDeviceInfo& d : list)
      if (d.displayName == displayName) {
        *device = d;
        return true;
      }
  return false;
}

HRESULT ReadCaptureDeviceProperty(const std::u16string& displayName, const std::u16string& key,
                                  std::u16string* value) {
  if (!value) return E_POINTER;
  value->clear();
  CaptureDeviceInfo d;
  if (!FindCurrentCaptureDevice(displayName, &d)) return VFW_E_NOT_FOUND;
  if (key == u"FriendlyName") *value = d.friendlyName;
  else if (key == u"CLSID") *value = d.clsid;
  else if (key == u"DevicePath") *value = d.devicePath;
  else if (key == u"Description") *value = d.description;
  // An unknown key and an empty property give the same error: a system device, whose record has no
  // description, returns E_INVALIDARG for "Description".
  return value->empty() ? E_INVALIDARG : S_OK;
}

void SetAudioDeviceFilterFactory(AudioDeviceFilterFactory factory) {
  std::lock_guard<std::mutex> hold(CurrentLock());
  // Replaces any earlier factory; passing null makes audio devices unbindable again.
  AudioFactory() = factory;
}

}  // namespace capture
