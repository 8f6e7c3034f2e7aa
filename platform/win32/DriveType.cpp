#include "platform/win32/DriveType.h"

#include <sys/vfs.h>

#include <string>

#include "platform/win32/Files.h"

namespace {

// statfs f_type values of the network and optical file systems.
constexpr long kRemoteTypes[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x564C,      // NCP
    0x01021997,  // 9P
    0x65735546,  // FUSE (sshfs and other network mounts)
    0x73757245,  // Coda
    0x5346414F,  // AFS
};
constexpr long kOpticalTypes[] = {0x9660, 0x15013346};

}  // namespace

UINT GetDriveTypeW(LPCWSTR path) {
  if (!path) return DRIVE_NO_ROOT_DIR;
  std::string native = NativePath(path);
  struct statfs info {};
  while (statfs(native.empty() ? "." : native.c_str(), &info) != 0) {
    const size_t slash = native.find_last_of('/');
    if (slash == std::string::npos || native.empty()) return DRIVE_NO_ROOT_DIR;
    native = slash == 0 ? "/" : native.substr(0, slash);
    if (native == "/" && statfs("/", &info) != 0) return DRIVE_NO_ROOT_DIR;
  }
  const long type = static_cast<long>(info.f_type);
  for (long t : kRemoteTypes)
    if (type == t) return DRIVE_REMOTE;
  for (long t : kOpticalTypes)
    if (type == t) return DRIVE_CDROM;
  return DRIVE_FIXED;
}
