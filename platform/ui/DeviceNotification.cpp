/*
 * Keeps a list of windows that want to hear about a device interface class and posts
 * WM_DEVICECHANGE to them when a change is announced. Registering adds an entry whose address
 * serves as the handle; unregistering finds the entry by that address. Announcing copies the
 * matching windows under gMutex and posts after releasing it. The record passed in lParam is made
 * once per class, under a mutex of its own.
 */
#include "platform/ui/DeviceNotification.h"

#include <memory>
#include <mutex>
#include <vector>

namespace plvui {
namespace {

struct Registration {
  HWND window;
  GUID deviceClass;
};

std::mutex gMutex;
std::vector<std::unique_ptr<Registration>> gRegistrations;

// Posted messages are read later, so the record must outlive the call that posts it. The vector
// holds pointers, so its growth moves no record already handed out.
const DEV_BROADCAST_DEVICEINTERFACE_W* BroadcastRecord(const GUID& deviceClass) {
  static std::mutex recordsMutex;
  static std::vector<std::unique_ptr<DEV_BROADCAST_DEVICEINTERFACE_W>> records;
  std::lock_guard<std::mutex> lock(recordsMutex);
  for (const auto& r : records)
    if (r->dbcc_classguid == deviceClass) return r.get();
  auto made = std::make_unique<DEV_BROADCAST_DEVICEINTERFACE_W>();
  made->dbcc_size = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W);
  made->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  made->dbcc_classguid = deviceClass;
  records.push_back(std::move(made));
  return records.back().get();
}

}  // namespace

int AnnounceDeviceChange(const GUID& deviceClass, UINT event) {
  std::vector<HWND> windows;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    for (const auto& r : gRegistrations)
      if (r->deviceClass == deviceClass) windows.push_back(r->window);
  }
  const DEV_BROADCAST_DEVICEINTERFACE_W* record = BroadcastRecord(deviceClass);
  int told = 0;
  for (HWND w : windows)
    if (PostMessageW(w, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record))) ++told;
  return told;
}

int DeviceNotificationCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<int>(gRegistrations.size());
}

}  // namespace plvui

HDEVNOTIFY RegisterDeviceNotificationW(HWND recipient, const void* filter, DWORD flags) {
  if (!IsWindow(recipient) || !filter || flags != DEVICE_NOTIFY_WINDOW_HANDLE) return nullptr;
  const auto* f = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
  if (f->dbcc_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return nullptr;
  auto made = std::make_unique<plvui::Registration>(plvui::Registration{recipient, f->dbcc_classguid});
  HDEVNOTIFY handle = made.get();
  std::lock_guard<std::mutex> lock(plvui::gMutex);
  plvui::gRegistrations.push_back(std::move(made));
  return handle;
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::lock_guard<std::mutex> lock(plvui::gMutex);
  for (auto it = plvui::gRegistrations.begin(); it != plvui::gRegistrations.end(); ++it) {
    // The handle is compared and not dereferenced, so a null or unknown one gives FALSE.
    if (it->get() == handle) {
      plvui::gRegistrations.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}
