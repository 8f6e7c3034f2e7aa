// One file of an export: copied through a temporary file beside the target
// and renamed into place, byte-equal by cmp whatever stood there before;
// a copy that fails or is stopped leaves the old target whole and nothing
// beside it; a killed copy's temporary goes with the next copy of its target.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "studio/control/ShowExporter.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class ExportCopy : public plvtest::TempFolderTest {
 protected:
  // Bytes that differ at every position of a chunk, so a misplaced block shows.
  static std::string Pattern(size_t size, uint32_t seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed;
    for (char& c : bytes) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    return bytes;
  }
  // Names in the target's folder other than the target itself.
  std::vector<std::string> Leftovers(const std::string& folder, const std::string& target) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / folder))
      if (entry.path().filename() != target) names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(ExportCopy, TheTargetBecomesTheSourceWhateverStoodThere) {
  struct Case {
    const char* what;
    size_t sourceSize;
    // -1: no old target
    int64_t oldSize;
  };
  // 8 MB chunks: one byte past two chunks, exactly one chunk, empty files.
  const Case cases[] = {
      {"new name, several chunks", (16u << 20) + 1, -1},
      {"new name, one whole chunk", 8u << 20, -1},
      {"new name, empty", 0, -1},
      {"replaces a longer file", 5000, 3u << 20},
      {"replaces a shorter file", (9u << 20) + 3, 17},
      {"empties a file", 0, 4096},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string folder = std::string("t").append(std::to_string(n++));
    Put("src/" + folder + ".bin", Pattern(k.sourceSize, static_cast<uint32_t>(n)));
    if (k.oldSize >= 0) Put(folder + "/out.bin", Pattern(static_cast<size_t>(k.oldSize), 99));
    fs::create_directories(dir_ / folder);
    const std::string source = (dir_ / "src" / (folder + ".bin")).string();
    const std::string target = (dir_ / folder / "out.bin").string();
    ASSERT_TRUE(CopyFileReplacing(Utf8ToUtf16(source), Utf8ToUtf16(target), nullptr));
    EXPECT_EQ(plvtest::RunProgram({"cmp", source, target}), 0);
    EXPECT_EQ(fs::file_size(target), k.sourceSize);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(Leftovers(folder, "out.bin"), std::vector<std::string>{});
  }
}

TEST_F(ExportCopy, AFailedOrStoppedCopyLeavesTheOldTargetWhole) {
  Put("src.bin", Pattern(20u << 20, 1));
  Put("old/out.bin", "the old file");
  fs::create_directories(dir_ / "old" / "folder");
  const std::u16string source = W("src.bin"), target = W("old/out.bin");

  // Stopped before the first chunk.
  const std::atomic<bool> stop{false};
  EXPECT_FALSE(CopyFileReplacing(source, target, &stop));
  EXPECT_EQ(Get("old/out.bin"), "the old file");
  // A missing source.
  EXPECT_FALSE(CopyFileReplacing(W("missing.bin"), target, nullptr));
  EXPECT_EQ(Get("old/out.bin"), "the old file");
  // A folder where the file would go.
  EXPECT_FALSE(CopyFileReplacing(source, W("old/folder"), nullptr));
  EXPECT_TRUE(fs::is_directory(dir_ / "old" / "folder"));
  EXPECT_TRUE(fs::is_empty(dir_ / "old" / "folder"));
  // A target folder that does not exist.
  EXPECT_FALSE(CopyFileReplacing(source, W("absent/out.bin"), nullptr));
  EXPECT_FALSE(fs::exists(dir_ / "absent"));

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "old")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder", "out.bin"}));
}

// Temporaries of the target that nobody holds (a killed copy's) are swept by
// the next copy; a running copy's (held) and other names stay.
TEST_F(ExportCopy, TheNextCopySweepsAKilledCopysTemporary) {
  Put("src.bin", Pattern(1 << 16, 2));
  Put("dest/.out.bin.plvcopy-Ab12Cd", "killed copy");
  Put("dest/.out.bin.plvcopy-Zz99zz", "running copy");
  Put("dest/.out.bin.backup", "a user's file");
  Put("dest/.other.bin.plvcopy-Ab12Cd", "another target's");
  const int held = ::open((dir_ / "dest" / ".out.bin.plvcopy-Zz99zz").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(CopyFileReplacing(W("src.bin"), W("dest/out.bin"), nullptr));
  ::close(held);
  std::vector<std::string> names = Leftovers("dest", "out.bin");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".other.bin.plvcopy-Ab12Cd", ".out.bin.backup", ".out.bin.plvcopy-Zz99zz"}));
  EXPECT_EQ(Get("dest/out.bin"), Pattern(1 << 16, 2));
}

}  // namespace
