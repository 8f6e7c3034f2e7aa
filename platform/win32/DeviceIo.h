// Device requests: objects behind the handles of device paths that a
// stand-in registers a prefix for. CreateFileW hands a path with such a
// prefix to its opener only (never to the file system); DeviceIoControl
// passes control codes to the object. Requests that complete later return
// FALSE with ERROR_IO_PENDING and signal the overlapped record's event.
#pragma once

#include <string>

#include "platform/win32/Files.h"
#include "platform/win32/KernelObject.h"

namespace plv::win32 {

class DeviceObject : public KernelObject {
 public:
  // As DeviceIoControl; the last error is set by the caller from *error.
  virtual BOOL Control(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                       OVERLAPPED* overlapped, DWORD* error) = 0;
};

// Makes the object of a device path (null with *error set when there is none).
using DevicePathOpener = DeviceObject* (*)(const std::u16string& path, DWORD access, DWORD* error);

// Paths starting with `prefix` (compared exactly) are opened by `opener`.
void RegisterDevicePathOpener(const std::u16string& prefix, DevicePathOpener opener);
// The opener of a path, or null.
DevicePathOpener FindDevicePathOpener(const std::u16string& path);

}  // namespace plv::win32

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                     OVERLAPPED* overlapped);
