/*
 * Exercises the file helpers on real files in a temporary folder, and the path, log and wildcard
 * helpers on plain strings. Results come back as 1 or 0, with text written into buffers that the
 * caller owns. Listings are the exception: they arrive as a list object that the caller walks with
 * a cursor and then deletes. Several cases pin down Windows habits on a POSIX system, such as both
 * slash kinds, names matched without regard to case, and file times counted from 1601.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/common/TempFolder.h"
#include "titleengine/graphics/FileSystem.h"

namespace {

namespace fs = std::filesystem;
using FileSysTest = plvtest::TempFolderTest;

// Writes a fixed pattern, i * 7 cut to one byte, which repeats after 256 bytes.
void WriteBytes(const fs::path& p, size_t n) {
  std::ofstream out(p, std::ios::binary);
  for (size_t i = 0; i < n; ++i) out.put(static_cast<char>(i * 7));
}

// Turns a listing into sorted names, since a directory gives them in no fixed order. The sort is
// by byte, so capitals come before small letters. The names are copied out before the list is
// deleted, and the list must exist even when it is empty.
std::vector<std::string> List(const std::string& folder, const char* pattern) {
  CGList<CGString>* list = nullptr;
  EXPECT_EQ(CGFileSys::ListFiles(folder.c_str(), pattern, &list), 1);
  std::vector<std::string> names;
  list->ResetCursor();
  CGString* s = nullptr;
  while (list->Next(&s)) names.push_back(s->text);
  list->Delete();
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CGFileSys, SplitAndExtensions) {
  struct Split {
    const char* path;
    const char *folder, *name, *extension;
  };
  // The folder loses its closing separator and the extension keeps its dot. The last slash of
  // either kind divides folder from name, and the last dot starts the extension, so pic.tar.gz
  // splits into pic.tar and .gz. With no separator at all the name comes back empty.
  for (const Split& c : {Split{"C:\\dir\\file.txt", "C:\\dir", "file", ".txt"}, Split{"C:\\file.txt", "C:", "file", ".txt"},
                         Split{"file.txt", "", "", ".txt"}, Split{"/home/u/pic.tar.gz", "/home/u", "pic.tar", ".gz"},
                         Split{"a/b\\c", "a/b", "c", ""}}) {
    char folder[kCGPathMax], name[kCGPathMax], extension[kCGPathMax];
    CGFileSys::SplitPath(c.path, folder, name, extension);
    EXPECT_STREQ(folder, c.folder) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(extension, c.extension) << c.path;
  }
  struct Replace {
    const char *path, *extension, *result;
  };
  // The new extension may be given with or without its dot, and an empty one removes the old. A
  // dot inside a folder name doesn't count: C:\a.b\file gains .png and keeps a.b.
  for (const Replace& c : {Replace{"C:\\a.b\\file", "png", "C:\\a.b\\file.png"}, Replace{"file.txt", ".png", "file.png"},
                           Replace{"file.txt", "", "file"}, Replace{"dir.x/name", "bmp", "dir.x/name.bmp"}}) {
    char path[kCGPathMax];
    std::strcpy(path, c.path);
    EXPECT_EQ(CGFileSys::ReplaceExtension(path, c.extension), 1);
    EXPECT_STREQ(path, c.result);
  }
  char extension[kCGPathMax];
  // Here the extension comes back without its dot, unlike in SplitPath, and a dot in a folder name
  // is again ignored.
  CGFileSys::GetExtension("C:\\dir.x\\name", extension);
  EXPECT_STREQ(extension, "");
  CGFileSys::GetExtension("name.tar.gz", extension);
  EXPECT_STREQ(extension, "gz");
  CGFileSys::GetExtension("a.b/c", extension);
  EXPECT_STREQ(extension, "");
  // A result over 260 bytes is refused and the path is kept.
  std::string longPath(255, 'a');
  char path[kCGPathMax];
  std::strcpy(path, longPath.c_str());
  // 255 letters, a dot and the 9 letters of the extension make 265 characters.
  EXPECT_EQ(CGFileSys::ReplaceExtension(path, "extension"), 0);
  EXPECT_EQ(std::string(path), longPath);
}

TEST_F(FileSysTest, ReadsWritesAndTimes) {
  const std::string file = (dir_ / "data.bin").string();
  WriteBytes(file, 40);
  FILE* f = CGFileSys::OpenForRead(file.c_str());
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> buf(100);
  // A short read counts as failure: 100 bytes asked of a 40 byte file give 0, yet the position has
  // moved to the end. The caller must seek back before trying again, as the lines below do.
  EXPECT_EQ(CGFileSys::Read(f, buf.data(), 100), 0);
  EXPECT_EQ(CGFileSys::Seek(f, 0, 1), 40);  // it moved
  EXPECT_EQ(CGFileSys::Seek(f, 0, 0), 0);
  EXPECT_EQ(CGFileSys::Read(f, buf.data(), 40), 40);
  CGFileSys::Close(f);
  // Read-only files open and keep their mode.
  chmod(file.c_str(), 0444);
  f = CGFileSys::OpenForRead(file.c_str());
  ASSERT_NE(f, nullptr);
  CGFileSys::Close(f);
  struct stat st{};
  stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  uint64_t time = 0;
  EXPECT_EQ(CGFileSys::GetFileTime(file.c_str(), &time), 1);
  // A Windows file time counts steps of 100 nanoseconds from 1601. The added seconds are the span
  // from 1601 to 1970, one second is 10,000,000 steps, and nanoseconds below a full step are
  // dropped.
  const uint64_t expected = (static_cast<uint64_t>(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull +
                            static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  EXPECT_EQ(time, expected);
  EXPECT_EQ(CGFileSys::GetFileTime((dir_ / "missing").string().c_str(), &time), 0);
  // On failure the output is overwritten with 1, so the earlier time doesn't survive.
  EXPECT_EQ(time, 1u);
  EXPECT_EQ(CGFileSys::FileExists(file.c_str()), 1);
  EXPECT_EQ(CGFileSys::FileExists(dir_.string().c_str()), 0);
}

TEST_F(FileSysTest, CopyFolderDeleteAndList) {
  const fs::path src = dir_ / "src";
  fs::create_directories(src / "sub");
  WriteBytes(src / "big.DAT", 200000);
  WriteBytes(src / "a.ebt", 3);
  WriteBytes(src / "B.EBT", 4);
  WriteBytes(src / "sub" / "inner", 1);
  char before[4096];
  // The working directory is noted here and compared at the end, because none of the folder calls
  // may leave the process somewhere else.
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  const std::string copy = (dir_ / "copy.dat").string();
  EXPECT_EQ(CGFileSys::CopyFile((src / "big.DAT").string().c_str(), copy.c_str()), 1);
  EXPECT_EQ(fs::file_size(copy), 200000u);
  std::ifstream a(src / "big.DAT", std::ios::binary), b(copy, std::ios::binary);
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b)));
  // A missing source is reported as 0.
  EXPECT_EQ(CGFileSys::CopyFile((dir_ / "none").string().c_str(), copy.c_str()), 0);

  EXPECT_EQ(List(src.string(), "*.ebt"), (std::vector<std::string>{"B.EBT", "a.ebt"}));
  // The pattern *.* also takes names without a dot, so the subfolder is listed too. The entries
  // for the folder itself and its parent are left out.
  EXPECT_EQ(List(src.string(), "*.*"), (std::vector<std::string>{"B.EBT", "a.ebt", "big.DAT", "sub"}));
  EXPECT_EQ(List(src.string(), "?.EBT"), (std::vector<std::string>{"B.EBT", "a.ebt"}));
  // A missing folder is not an error: the call still returns 1, with an empty list.
  EXPECT_EQ(List((dir_ / "missing").string(), "*.*"), std::vector<std::string>{});

  const fs::path target = dir_ / "target";
  // The target folder is created by the call. Only the files directly in the source are copied, so
  // sub is absent from the listing below.
  EXPECT_EQ(CGFileSys::CopyFolder(src.string().c_str(), target.string().c_str()), 1);
  EXPECT_EQ(List(target.string(), "*.*"), (std::vector<std::string>{"B.EBT", "a.ebt", "big.DAT"}));

  // Deleting is just as shallow: the subfolder and the file in it stay.
  EXPECT_EQ(CGFileSys::DeleteFolderFiles(src.string().c_str()), 1);
  EXPECT_EQ(List(src.string(), "*.*"), std::vector<std::string>{"sub"});
  EXPECT_TRUE(fs::exists(src / "sub" / "inner"));
  EXPECT_EQ(CGFileSys::FolderExists(src.string().c_str()), 1);
  EXPECT_EQ(CGFileSys::FolderExists((src / "nothing").string().c_str()), 0);
  EXPECT_EQ(CGFileSys::MakeFolder((src / "made").string().c_str()), 1);
  // A folder that already exists gives 0, so a caller can't read 0 as proof that the folder is
  // absent.
  EXPECT_EQ(CGFileSys::MakeFolder((src / "made").string().c_str()), 0);
  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
}

TEST(CGFileSys, EngineFolderIsTheLoadedFilesOwnWithCaseKept) {
  char folder[kCGPathMax];
  CGFileSys::FindEngineFolder(folder);
  char exe[4096];
  // readlink writes no terminating zero. One byte is held back for it, and it is added at the
  // returned length.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  EXPECT_EQ(std::string(folder), fs::path(exe).parent_path().string());
}

TEST(CGFileSys, FolderNamedInTheEngineLog) {
  struct Case {
    std::string bytes;
    bool found;
    const char* folder;
  };
  const std::string pad(21, 'x');
  // The folder begins 21 bytes into the second line and ends at an apostrophe or a line feed. With
  // neither end mark, or with no first line feed, nothing is found. The length is passed
  // separately, so a zero byte in the log is ordinary data.
  for (const Case& c : {Case{"first line\n" + pad + "/opt/Vorsel'rest", true, "/opt/Vorsel"},
                        Case{"line\n" + pad + "/srv/Mixed Case\nmore", true, "/srv/Mixed Case"},
                        Case{"line\n" + pad + "/no/end", false, ""}, Case{"no line feed", false, ""},
                        Case{std::string("a\0b", 3), false, ""}, Case{"", false, ""}}) {
    char out[kEngineFolderMax] = {};
    EXPECT_EQ(CGFileSys::FolderFromLog(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), out), c.found);
    if (c.found) {
      EXPECT_STREQ(out, c.folder);
    }
  }
  const std::string longName = "l\n" + pad + std::string(400, 'z') + "'";
  char out[kEngineFolderMax] = {};
  // A folder name of 400 letters is still found, but it is cut to 199 characters plus the closing
  // zero.
  EXPECT_TRUE(CGFileSys::FolderFromLog(reinterpret_cast<const uint8_t*>(longName.data()), longName.size(), out));
  EXPECT_EQ(std::strlen(out), 199u);
}

TEST(CGFileSys, WildcardsIgnoreCase) {
  struct Case {
    const char *name, *pattern;
    bool match;
  };
  // A question mark stands for exactly one character, so a?c refuses ac, while a star may stand
  // for none. An empty pattern doesn't match a name that has letters.
  for (const Case& c : {Case{"Photo.JPG", "*.jpg", true}, Case{"photo.jpeg", "*.jpg", false}, Case{"noext", "*.*", true},
                        Case{"a.b.c", "*.c", true}, Case{"abc", "a?c", true}, Case{"ac", "a?c", false},
                        Case{"xAbYcZ", "*a*c*", true}, Case{"x", "", false}}) {
    EXPECT_EQ(CGFileSys::MatchesPattern(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
  }
}

}  // namespace
