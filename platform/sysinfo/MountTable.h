// The mounted file systems, as /proc/self/mounts lists them, and the kinds
// that are network file systems (never drives of this machine).
#pragma once

#include <string>
#include <vector>

namespace plv::sysinfo {

struct MountEntry {
  std::string device, point, type;
};

// The entries of a mount table's text, the kernel's octal escapes (\040 for
// a space) undone; lines with fewer than three fields are passed over.
std::vector<MountEntry> ParseMountTable(const std::string& table);
// This process's mount table (empty when it cannot be read).
std::vector<MountEntry> MountTable();
// True for nfs, cifs, sshfs and the other network file system types.
bool IsNetworkFileSystem(const std::string& type);

}  // namespace plv::sysinfo
