// Kernel-streaming capture devices: the request records and codes a capture
// client uses, KsCreatePin, and the device objects behind the capture
// devices' paths. A filter handle (CreateFileW of a device path) answers the
// pin properties (count, communication, data flow, data ranges and their
// intersection); a pin handle (KsCreatePin) answers the connection state,
// allocator framing and audio position, and completes IOCTL_KS_READ_STREAM
// requests in order from its device thread ("ks capture device"), paced on
// the clock seam while the pin runs. Virtual microphones of the device list
// are the devices here.
#pragma once

#include <cstdint>

#include "platform/audio/KsAudio.h"
#include "platform/audio/KsCaptureRanges.h"
#include "platform/win32/DeviceIo.h"

namespace audio {

inline constexpr GUID KSPROPSETID_Pin = {0x8C134960, 0x51AD, 0x11CF, {0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Connection = {
    0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSPROPSETID_Audio = {0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
inline constexpr GUID KSINTERFACESETID_Standard = {
    0x1A8766A0, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
inline constexpr GUID KSMEDIUMSETID_Standard = {
    0x4747B320, 0x62CE, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};

constexpr DWORD IOCTL_KS_PROPERTY = 0x002F0003;
constexpr DWORD IOCTL_KS_READ_STREAM = 0x002F4017;
constexpr ULONG KSPROPERTY_TYPE_GET = 1;
constexpr ULONG KSPROPERTY_TYPE_SET = 2;
constexpr ULONG KSPROPERTY_PIN_CTYPES = 1;
constexpr ULONG KSPROPERTY_PIN_DATAFLOW = 2;
constexpr ULONG KSPROPERTY_PIN_DATARANGES = 3;
constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;
constexpr ULONG KSPROPERTY_PIN_COMMUNICATION = 7;
constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;
constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3;
constexpr ULONG KSPROPERTY_AUDIO_POSITION = 5;
constexpr ULONG KSPIN_COMMUNICATION_NONE = 0;
constexpr ULONG KSPIN_COMMUNICATION_SINK = 1;
constexpr ULONG KSPIN_COMMUNICATION_BOTH = 3;
constexpr ULONG KSPIN_DATAFLOW_IN = 1;
constexpr ULONG KSPIN_DATAFLOW_OUT = 2;
constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;
constexpr DWORD STATUS_PENDING_CODE = 0x103;
constexpr DWORD ERROR_OPERATION_ABORTED_CODE = 995;

#pragma pack(push, 4)
struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
struct KSP_PIN {
  KSIDENTIFIER Property;
  ULONG PinId;
  ULONG Reserved;
};
struct KSALLOCATOR_FRAMING {
  ULONG OptionsFlags;
  ULONG PoolType;
  ULONG Frames;
  ULONG FrameSize;
  ULONG FileAlignment;
  ULONG Reserved;
};
#pragma pack(pop)
static_assert(sizeof(KSIDENTIFIER) == 24);
static_assert(sizeof(KSP_PIN) == 32);
using KSPROPERTY = KSIDENTIFIER;
using KSDATAFORMAT = KSDATARANGE;

struct KSPRIORITY {
  ULONG PriorityClass;
  ULONG PrioritySubClass;
};
// Followed in memory by the KSDATAFORMAT and its format block.
struct KSPIN_CONNECT {
  KSIDENTIFIER Interface;
  KSIDENTIFIER Medium;
  ULONG PinId;
  HANDLE PinToHandle;
  KSPRIORITY Priority;
};
struct KSAUDIO_POSITION {
  uint64_t PlayOffset;
  uint64_t WriteOffset;
};

// Largest format block a connection or a driver answer may carry.
constexpr ULONG kMaxKsFormatBytes = 4096;

// Opens a pin of a kernel-streaming filter handle; 0 or a system error.
DWORD KsCreatePin(HANDLE filter, const KSPIN_CONNECT* connect, DWORD access, HANDLE* pin);

// Takes over the capture device paths of the device list (once; further
// calls do nothing).
void RegisterKsCaptureDevices();

}  // namespace audio
