// Capture-device enumeration: the devices of one category as the records a
// device enumerator hands out (property-bag values, display name, what the
// filter offers). Virtual devices come from PLV_VIRTUAL_DEVICES; each call
// makes a fresh list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/V4l2Camera.h"
#include "platform/capture/VirtualDevices.h"
#include "platform/com/Guid.h"
#include "platform/dshow/DShowInterfaces.h"

namespace capture {

// {860BB310-5D01-11D0-BD3B-00A0C911CE86}
inline constexpr GUID CLSID_VideoInputDeviceCategory = {
    0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// {33D9A762-90C8-11D0-BD43-00A0C911CE86}
inline constexpr GUID CLSID_AudioInputDeviceCategory = {
    0x33D9A762, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// {65E8773D-8F56-11D0-A3B9-00A0C9223196}
inline constexpr GUID KSCATEGORY_CAPTURE = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

enum class CaptureBackend { kVirtual, kV4l2, kAlsa };

struct CaptureDeviceInfo {
  CaptureBackend backend = CaptureBackend::kVirtual;
  // Property bag.
  std::u16string friendlyName;
  std::u16string clsid;  // "{...}"
  std::u16string devicePath;
  std::u16string description;  // may be empty
  // The moniker's display name (the device's identity in settings).
  std::u16string displayName;
  // The filter: IAMExtDevice with the company id of its external id.
  bool hasExtDevice = false;
  bool hasExternalId = false;
  uint8_t companyId[3] = {0, 0, 0};
  // The major type of the first media type of its first output pin.
  std::string firstOutputType;  // "iavs", "vids", "auds"
  // False when the filter cannot be added to a graph.
  bool usable = true;
  VirtualDevice source;
  // The system's name of a V4L2 node or ALSA PCM, with what a camera offers.
  std::string systemPath;
  V4l2CameraInfo camera;
};

// The devices of `category` (one of the three above; others give none):
// the virtual devices, then V4L2 cameras (video) or ALSA capture PCMs
// (audio). The list becomes the category's current enumeration: its display
// names bind as device monikers, those of the previous one no longer do.
std::vector<CaptureDeviceInfo> EnumerateCaptureDevices(REFGUID category, const LogFn& log);
// The device of the current enumeration with `displayName`.
bool FindCurrentCaptureDevice(const std::u16string& displayName, CaptureDeviceInfo* device);
// A value of the device's property bag ("FriendlyName", "CLSID",
// "DevicePath", "Description"); VFW_E_NOT_FOUND for a display name outside
// the current enumeration, E_INVALIDARG for another key or an empty value.
HRESULT ReadCaptureDeviceProperty(const std::u16string& displayName, const std::u16string& key,
                                  std::u16string* value);
// The factory that makes the filter of an audio device's moniker (the
// engine registers its capture filter); without one they do not bind.
using AudioDeviceFilterFactory = HRESULT (*)(const std::u16string& displayName, IBaseFilter** filter);
void SetAudioDeviceFilterFactory(AudioDeviceFilterFactory factory);
// The same over a given device list.
std::vector<CaptureDeviceInfo> DevicesOfCategory(const std::vector<VirtualDevice>& devices, REFGUID category,
                                                 const LogFn& log);

// Three bytes of six hexadecimal digits ("080046"); false otherwise.
bool ParseCompanyId(const std::string& hex, uint8_t out[3]);

// UTF-16 of a UTF-8 text; false for an invalid sequence (overlong forms,
// surrogates and values above U+10FFFF included).
bool Utf8ToUtf16(std::string_view text, std::u16string* out);

}  // namespace capture
