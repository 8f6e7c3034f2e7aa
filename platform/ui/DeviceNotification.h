// Device-interface notifications: a window registers for a device class
// and gets WM_DEVICECHANGE with DBT_DEVICEARRIVAL / DBT_DEVICEREMOVECOMPLETE
// (lParam: a DEV_BROADCAST_DEVICEINTERFACE_W of that class) posted to it.
// Arrivals are announced by whoever watches the devices (the capture layer,
// tests) through AnnounceDeviceChange.
#pragma once

#include "platform/com/Guid.h"
#include "platform/ui/User.h"

using HDEVNOTIFY = void*;

constexpr UINT DBT_DEVICEARRIVAL = 0x8000;
constexpr UINT DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;

struct DEV_BROADCAST_DEVICEINTERFACE_W {
  DWORD dbcc_size;
  DWORD dbcc_devicetype;
  DWORD dbcc_reserved;
  GUID dbcc_classguid;
  WCHAR dbcc_name[1];
};

// Capture devices ({65E8773D-8F56-11D0-A3B9-00A0C9223196}).
inline constexpr GUID KSCATEGORY_CAPTURE = {0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// filter: a DEV_BROADCAST_DEVICEINTERFACE_W naming the class. Null when the
// window or the filter is not usable.
HDEVNOTIFY RegisterDeviceNotificationW(HWND recipient, const void* filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

namespace plvui {

// Posts WM_DEVICECHANGE (event) to every window registered for the class;
// the number of windows told. The broadcast record stays valid for the run.
int AnnounceDeviceChange(const GUID& deviceClass, UINT event);
// How many registrations exist (tests).
int DeviceNotificationCount();

}  // namespace plvui
