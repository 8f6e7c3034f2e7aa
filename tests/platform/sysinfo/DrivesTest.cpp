#include "platform/sysinfo/Drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"

namespace {

using namespace plv::sysinfo;
namespace fs = std::filesystem;

TEST(DrivesTest, BlockDeviceMountsAndTheRootAreDrives) {
  const std::vector<MountEntry> mounts = ParseMountTable(
      "proc /proc proc rw 0 0\n"
      "/dev/vda1 / ext4 rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "/dev/sdb1 /media/USB\\040Stick vfat rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sdc1 /mnt/fuse fuse.sshfs rw 0 0\n"
      "short line\n"
      "/dev/sdb2 /media/USB\\040Stick exfat rw 0 0\n"
      "/dev/sdd1 /srv xfs rw 0 0");
  struct Row {
    const char* point;
    const char* device;
    const char* fileSystem;
  };
  // A point mounted twice keeps its first place and the mount that is seen.
  const Row expected[] = {{"/", "/dev/vda1", "ext4"}, {"/media/USB Stick", "/dev/sdb2", "exfat"}, {"/srv", "/dev/sdd1", "xfs"}};
  const std::vector<DriveFacts> drives = DrivesOfMounts(mounts);
  ASSERT_EQ(drives.size(), std::size(expected));
  for (size_t i = 0; i < drives.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(drives[i].point, expected[i].point);
    EXPECT_EQ(drives[i].device, expected[i].device);
    EXPECT_EQ(drives[i].fileSystem, expected[i].fileSystem);
  }
  // An overlay root is still a drive; without any table the root stands alone.
  const std::vector<DriveFacts> overlay = DrivesOfMounts(ParseMountTable("overlay / overlay rw 0 0\n"));
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0].fileSystem, "overlay");
  const std::vector<DriveFacts> none = DrivesOfMounts({});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].point, "/");
  EXPECT_EQ(none[0].fileSystem, "");
}

class DriveModelTest : public plvtest::TempFolderTest {};

TEST_F(DriveModelTest, ADiskGivesItsModelAndAPartitionItsDisks) {
  // The kernel's layout: /sys/class/block/<name> links to the device's folder,
  // a partition's folder lies inside its disk's.
  const fs::path devices = dir_ / "devices/sda";
  Put("devices/sda/device/model", "Fixture SSD 512   \n");
  Put("devices/sda/sda1/partition", "1\n");
  Put("devices/vda/size", "0\n");
  fs::create_directories(dir_ / "block");
  fs::create_symlink(devices, dir_ / "block/sda");
  fs::create_symlink(devices / "sda1", dir_ / "block/sda1");
  fs::create_symlink(dir_ / "devices/vda", dir_ / "block/vda");
  const std::string block = (dir_ / "block").string();
  EXPECT_EQ(BlockDeviceModel("/dev/sda", block), "Fixture SSD 512");
  EXPECT_EQ(BlockDeviceModel("/dev/sda1", block), "Fixture SSD 512");
  // No model file, no such device, or no device at all: empty.
  for (const char* device : {"/dev/vda", "/dev/sdz", "overlay", "/dev/", "/dev/.."})
    EXPECT_EQ(BlockDeviceModel(device, block), "") << device;
}

}  // namespace
