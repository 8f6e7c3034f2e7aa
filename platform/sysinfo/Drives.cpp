/*
 * Turns the mount table into a list of drives with their space and disk model. DrivesOfMounts
 * chooses the mounts and works on its argument alone, while MachineDrives feeds it the live table,
 * then asks statvfs and BlockDeviceModel about each result. A mount that statvfs rejects is
 * dropped at that stage, even "/".
 */
#include "platform/sysinfo/Drives.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/win32/InputFile.h"

namespace plv::sysinfo {
namespace {

namespace fs = std::filesystem;

std::string Trimmed(std::string text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string ReadModel(const fs::path& block) {
  std::string text;
  if (!plv::win32::ReadInputFile((block / "device" / "model").string(), 4096, &text)) return {};
  return Trimmed(text);
}

}  // namespace

std::vector<DriveFacts> DrivesOfMounts(const std::vector<MountEntry>& mounts) {
  std::vector<DriveFacts> drives;
  const auto add = [&drives](const MountEntry& m) {
    // Overwriting in place keeps the drive at the position of the point's first mount.
    for (DriveFacts& d : drives)
      if (d.point == m.point) {
        d.device = m.device;
        d.fileSystem = m.type;
        return;
      }
    DriveFacts d;
    d.point = m.point;
    d.device = m.device;
    d.fileSystem = m.type;
    drives.push_back(d);
  };
  for (const MountEntry& m : mounts)
    if (m.point == "/" || (m.device.rfind("/dev/", 0) == 0 && !IsNetworkFileSystem(m.type))) add(m);
  if (drives.empty() || std::none_of(drives.begin(), drives.end(), [](const DriveFacts& d) { return d.point == "/"; })) {
    DriveFacts root;
    root.point = "/";
    // This root has no device, so BlockDeviceModel later gives it an empty model.
    drives.insert(drives.begin(), root);
  }
  return drives;
}

std::string BlockDeviceModel(const std::string& device, const std::string& sysBlock) {
  if (device.rfind("/dev/", 0) != 0) return {};
  const std::string name = fs::path(device).filename().string();
  // These names would lead to the block folder itself or its parent instead of a device.
  if (name.empty() || name == "." || name == "..") return {};
  const fs::path block = fs::path(sysBlock) / name;
  std::string model = ReadModel(block);
  if (!model.empty()) return model;
  // A partition: its disk is the folder above it.
  std::error_code ec;
  if (!fs::exists(block / "partition", ec)) return {};
  // The class entry is a symbolic link, so it is resolved before going up: "sda1" leads to
  // ".../block/sda/sda1", whose parent is "sda". A failed resolution is caught through ec on the
  // next line.
  const fs::path disk = fs::canonical(block, ec).parent_path();
  return ec ? std::string() : ReadModel(disk);
}

std::vector<DriveFacts> MachineDrives() {
  std::vector<DriveFacts> out;
  for (DriveFacts& d : DrivesOfMounts(MountTable())) {
    struct statvfs space {};
    if (::statvfs(d.point.c_str(), &space) != 0) continue;
    // Block counts are in units of f_frsize; widening first keeps the product in 64 bits.
    d.freeBytes = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
    d.totalBytes = static_cast<uint64_t>(space.f_blocks) * space.f_frsize;
    d.model = BlockDeviceModel(d.device);
    out.push_back(d);
  }
  return out;
}

}  // namespace plv::sysinfo
