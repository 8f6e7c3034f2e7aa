// This machine's drives: the mounted file systems of block devices and "/"
// (network file systems left out), each with its free and total space from
// statvfs and its disk's model from /sys/class/block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sysinfo/MountTable.h"

namespace plv::sysinfo {

struct DriveFacts {
  std::string point;       // the mount point
  std::string device;      // "/dev/vda1"
  std::string fileSystem;  // "ext4"
  std::string model;       // the disk's model, empty when /sys has none
  uint64_t freeBytes = 0;  // free to this process (f_bavail)
  uint64_t totalBytes = 0;
};

// The drives among mount entries, in table order, one per mount point (its
// last mount, the one that is seen); "/" is always among them. Space and
// model are not filled.
std::vector<DriveFacts> DrivesOfMounts(const std::vector<MountEntry>& mounts);
// The model of a block device ("/dev/sda1" takes its disk's), from
// <sysBlock>/<name>/device/model, trimmed; empty when there is none.
std::string BlockDeviceModel(const std::string& device, const std::string& sysBlock = "/sys/class/block");
// This machine's drives with their space and models; a mount statvfs cannot
// read is left out.
std::vector<DriveFacts> MachineDrives();

}  // namespace plv::sysinfo
