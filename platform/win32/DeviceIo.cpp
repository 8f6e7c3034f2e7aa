/*
 * Routes device paths to openers by prefix and control requests to the object behind a handle. The
 * prefix list sits behind one mutex and starts with reserved entries that report a missing device
 * until a registration replaces them.
 */
#include "platform/win32/DeviceIo.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/win32/ResultCodes.h"

namespace plv::win32 {
namespace {

std::mutex& OpenerLock() {
  static std::mutex lock;
  return lock;
}

DeviceObject* NoDevice(const std::u16string&, DWORD, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  return nullptr;
}

// The capture stand-ins' device paths are reserved from the start: until a
// stand-in takes its prefix over, they name no device (and never a file).
std::vector<std::pair<std::u16string, DevicePathOpener>>& Openers() {
  static std::vector<std::pair<std::u16string, DevicePathOpener>> openers = {
      {u"\\\\?\\plv-virtual#", NoDevice}, {u"\\\\?\\alsa#", NoDevice}, {u"\\\\?\\v4l2#", NoDevice}};
  return openers;
}

}  // namespace

void RegisterDevicePathOpener(const std::u16string& prefix, DevicePathOpener opener) {
  std::lock_guard<std::mutex> hold(OpenerLock());
  for (auto& entry : Openers())
    if (entry.first == prefix) {
      // Replacing in place keeps the entry's position, which matters because lookup takes the
      // first match.
      entry.second = opener;
      return;
    }
  Openers().emplace_back(prefix, opener);
}

DevicePathOpener FindDevicePathOpener(const std::u16string& path) {
  std::lock_guard<std::mutex> hold(OpenerLock());
  // Registration order decides, not length: if "ab" was added before "abc", the path "abcd" goes
  // to the opener of "ab".
  for (const auto& [prefix, opener] : Openers())
    if (path.compare(0, prefix.size(), prefix) == 0) return opener;
  return nullptr;
}

}  // namespace plv::win32

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                     OVERLAPPED* overlapped) {
  if (returned) *returned = 0;
  plv::win32::KernelRef<plv::win32::DeviceObject> object(
      plv::win32::ReferenceHandleAs<plv::win32::DeviceObject>(device));
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  // A local count gives the object a valid pointer even when the caller passed null; it is handed
  // back on failure too.
  DWORD got = 0;
  BOOL ok = object->Control(code, in, inSize, out, outSize, &got, overlapped, &error);
  if (returned) *returned = got;
  // Success overwrites the last error as well, so an older value does not linger.
  SetLastError(ok ? ERROR_SUCCESS : error);
  return ok;
}
