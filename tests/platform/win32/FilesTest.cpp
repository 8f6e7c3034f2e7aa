/*
 * Runs the Win32-style file calls on real files in a temporary folder and checks both results and
 * error codes: plain and overlapped transfers, wildcard searches, and work on folders, copies and
 * links. An error code is read right after the call it belongs to, because a later call may
 * replace it. An overlapped transfer uses the caller's record, event and buffer until it ends, so
 * the tests collect its result with GetOverlappedResult before they reuse or release them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "platform/win32/Files.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Adds nothing to its base, from which the tests take dir_, W and Put.
class FilesTest : public plvtest::TempFolderTest {};

TEST_F(FilesTest, WritesAndReadsBackThroughEitherSeparatorAndADrive) {
  // A path such as /x/data.bin becomes C:\x\data.bin, so CreateFileW has to cope with the drive
  // and the backslashes in one call.
  std::u16string name = u"C:" + W("data.bin");
  for (char16_t& c : name) {
    if (c == u'/') c = u'\\';
  }
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  LARGE_INTEGER move, pos;
  // Skips "hello ", six bytes, which leaves five. The read asks for 16 and still succeeds with the
  // shorter count.
  move.QuadPart = 6;
  ASSERT_TRUE(SetFilePointerEx(h, move, &pos, FILE_BEGIN));
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
  EXPECT_EQ(n, 0u);  // the end: success with nothing read
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 11);
  EXPECT_TRUE(CloseHandle(h));
  // The first close ended the handle, so the second must be refused and not touch anything else.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, CreationDispositionsAndErrors) {
  EXPECT_EQ(CreateFileW(W("missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  Put("there", "x");
  // CREATE_NEW never opens an existing file, so the content written by Put stays as it is.
  EXPECT_EQ(CreateFileW(W("there").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  HANDLE h = CreateFileW(W("there").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "y", 1, &n, nullptr));  // opened for reading only
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
  // A folder is no file unless asked for with backup semantics.
  EXPECT_EQ(CreateFileW(W("").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // The same folder as in the call before; only the flag makes the difference.
  h = CreateFileW(W("").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(FilesTest, RefusesFifosAndDevicesWithoutBlocking) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  // Under POSIX a plain open of a FIFO for reading waits for a writer. On its own thread the open
  // can be timed, and the test can say what went wrong.
  auto open = std::async(std::launch::async, [&] {
    HANDLE opened = CreateFileW(W("pipe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // The last error belongs to the calling thread, so it has to be fetched here and handed over
    // with the handle.
    return std::make_pair(opened, GetLastError());
  });
  ASSERT_EQ(open.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "opening a FIFO blocked";
  auto [h, error] = open.get();
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(CreateFileW(u"/dev/null", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  // Listed, and marked as a device.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(W("pipe").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // The search reports the entry although opening it is refused.
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE);
  FindClose(find);
}

TEST_F(FilesTest, OverlappedTransfersCompleteThroughTheWorkerAt64BitOffsets) {
  HANDLE h = CreateFileW(W("big.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 5 GiB is 0x140000000, so the record gets 1 in OffsetHigh and 0x40000000 in Offset. Losing the
  // high half would write at 1 GiB, which the size check below would show.
  const uint64_t offset = 5ull << 30;  // beyond 32 bits; the file stays sparse
  OVERLAPPED ov = {};
  // Manual reset, so that waiting on the event does not use up the signal.
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  // FALSE with ERROR_IO_PENDING is the normal start of an overlapped transfer, not a failure; the
  // byte count comes from GetOverlappedResult.
  EXPECT_FALSE(WriteFile(h, "abcdef", 6, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);
  // FALSE means do not wait, which is enough here because the event has already signalled the end.
  ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(n, 6u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(static_cast<uint64_t>(size.QuadPart), offset + 6);

  char buf[8] = {};
  // Two bytes into the six written, so four are left of the eight asked for. OffsetHigh can stay,
  // as adding 2 does not carry into it.
  ov.Offset = static_cast<DWORD>(offset + 2);
  EXPECT_FALSE(ReadFile(h, buf, sizeof(buf), &n, &ov));
  // TRUE waits for the end; until then the worker may still write to buf and the record.
  ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(std::string(buf, n), "cdef");
  // At the end: the read completes with ERROR_HANDLE_EOF.
  ov.Offset = static_cast<DWORD>(offset + 6);
  // This offset is the file's size. A plain read there succeeds with 0 bytes, whereas the
  // overlapped one ends as an error.
  EXPECT_FALSE(ReadFile(h, buf, sizeof(buf), &n, &ov));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_EQ(n, 0u);
  // Without a record, an overlapped handle refuses the transfer.
  EXPECT_FALSE(ReadFile(h, buf, sizeof(buf), &n, nullptr));
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

TEST_F(FilesTest, CancelEndsQueuedTransfersAsAborted) {
  HANDLE h = CreateFileW(W("c.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // 32 writes of 1 MiB each, to have some still queued when the cancel arrives. They all read from
  // this one block, which must outlive them.
  std::vector<char> block(1 << 20, 'x');
  // Sized once and never grown, because pending transfers hold pointers to the elements.
  std::vector<OVERLAPPED> ovs(32);
  for (size_t i = 0; i < ovs.size(); ++i) {
    ovs[i] = {};
    ovs[i].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ovs[i].Offset = static_cast<DWORD>(i * block.size());
    // The result is not checked: a pending start returns FALSE as well, and the loop below
    // collects the outcome of each write.
    WriteFile(h, block.data(), static_cast<DWORD>(block.size()), nullptr, &ovs[i]);
  }
  EXPECT_TRUE(CancelIo(h));
  size_t aborted = 0;
  for (OVERLAPPED& ov : ovs) {
    DWORD n = 0;
    // Which writes finish before the cancel depends on timing, so both outcomes are allowed, but
    // nothing in between: a whole block, or an abort with 0 bytes.
    if (GetOverlappedResult(h, &ov, &n, TRUE)) {
      EXPECT_EQ(n, block.size());
    } else {
      EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
      EXPECT_EQ(n, 0u);
      ++aborted;
    }
    // An aborted transfer must signal its event too, or a thread waiting on it would hang.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), WAIT_OBJECT_0);
    CloseHandle(ov.hEvent);
  }
  // If every write had finished, the test would have shown nothing about cancelling.
  EXPECT_GT(aborted, 0u);
  CloseHandle(h);
}

TEST_F(FilesTest, FindMatchesPatternsWithoutRegardToCase) {
  Put("Photo.JPG", "1");
  Put("clip.avi", "22");
  Put("notes", "333");
  fs::create_directories(dir_ / "sub");
  // Collects the names in the order found. A search that matches nothing gives an empty list and
  // has no handle to close.
  auto list = [&](const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(W(pattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      names.push_back(Utf16ToUtf8(data.cFileName));
    } while (FindNextFileW(find, &data));
    // FindNextFileW returns FALSE both at the end and on failure; this code tells that it was the
    // end.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(find);
    return names;
  };
  EXPECT_EQ(list("*.jpg"), std::vector<std::string>({"Photo.JPG"}));
  // A semicolon separates patterns within one search.
  EXPECT_EQ(list("*.jpg;*.AVI"), std::vector<std::string>({"Photo.JPG", "clip.avi"}));
  // "*.*" also takes names without a dot. Comparing whole lists fixes the order as well: by
  // character code, so the capital P comes before the small c.
  EXPECT_EQ(list("*.*"), std::vector<std::string>({".", "..", "Photo.JPG", "clip.avi", "notes", "sub"}));
  EXPECT_EQ(list("n?tes"), std::vector<std::string>({"notes"}));
  EXPECT_EQ(list("notes"), std::vector<std::string>({"notes"}));
  EXPECT_TRUE(list("*.png").empty());
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(W("*.png").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A missing folder is told apart from an existing one where nothing matches, as in the call
  // before.
  EXPECT_EQ(FindFirstFileW(W("nowhere/*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  HANDLE find = FindFirstFileW(W("clip.avi").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 2u);
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  // A value no search returned must be refused, and the open search must still close normally
  // afterwards.
  EXPECT_FALSE(FindClose(reinterpret_cast<HANDLE>(0x1234)));
  FindClose(find);
}

TEST(FilePattern, Matches) {
  // "?" takes exactly one character, so it fails on an empty name. In "img1.png" the two marks use
  // up "1." and the dot of ".png" then meets "p". The name "aXXbYY" fails because no c follows the
  // b.
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool match;
  } cases[] = {
      {u"*", u"anything", true},     {u"*.*", u"noext", true},      {u"a*b*c", u"aXXbYYc", true},
      {u"a*b*c", u"aXXbYY", false},  {u"?", u"", false},            {u"*.TGA", u"x.tga", true},
      {u"img??.png", u"img01.png", true}, {u"img??.png", u"img1.png", false}, {u"**x", u"abx", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchFilePattern(c.pattern, c.name), c.match) << Utf16ToUtf8(c.pattern);
}

TEST_F(FilesTest, FolderAndNameOperations) {
  EXPECT_TRUE(CreateDirectoryW(W("made").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(W("made").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only the last folder of a path is made; missing parents are an error.
  EXPECT_FALSE(CreateDirectoryW(W("no/such/parent").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(GetFileAttributesW(W("made").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetFileAttributesW(W("gone").c_str()), INVALID_FILE_ATTRIBUTES);

  Put("a", "old");
  Put("b", "new");
  // The refused move must leave b in place, since the next call moves it.
  EXPECT_FALSE(MoveFileExW(W("b").c_str(), W("a").c_str(), 0));
  EXPECT_TRUE(MoveFileExW(W("b").c_str(), W("a").c_str(), MOVEFILE_REPLACE_EXISTING));
  // The last argument forbids overwriting: the first copy makes c, and the same call again fails.
  // By now a holds "new", taken over from b.
  EXPECT_TRUE(CopyFileW(W("a").c_str(), W("c").c_str(), TRUE));
  EXPECT_FALSE(CopyFileW(W("a").c_str(), W("c").c_str(), TRUE));
  std::ifstream in(dir_ / "c");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
  // A folder is not removed as a file; it is still there for RemoveDirectoryW below.
  EXPECT_FALSE(DeleteFileW(W("made").c_str()));
  EXPECT_TRUE(DeleteFileW(W("c").c_str()));
  EXPECT_FALSE(PathFileExistsW(W("c").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(W("made").c_str()));

  // The link stores the bare name "a", yet the target read back is the full path, resolved against
  // the folder the link is in.
  fs::create_symlink("a", dir_ / "short.lnk");
  std::u16string target;
  ASSERT_TRUE(ReadLinkTarget(W("short.lnk").c_str(), &target));
  EXPECT_EQ(target, W("a"));
  // An ordinary file has no target, so the call fails instead of returning the file's own path.
  EXPECT_FALSE(ReadLinkTarget(W("a").c_str(), &target));
  ASSERT_TRUE(WriteLinkTarget(W("made.lnk").c_str(), W("a").c_str()));
  ASSERT_TRUE(ReadLinkTarget(W("made.lnk").c_str(), &target));
  EXPECT_EQ(target, W("a"));
  // An existing link is not replaced; changing its target takes a delete first.
  EXPECT_FALSE(WriteLinkTarget(W("made.lnk").c_str(), W("b").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

}  // namespace
