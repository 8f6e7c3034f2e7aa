#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/resources/PackWriter.h"
#include "platform/resources/Resources.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/WideChar.h"
#include "studio/core/DiskFile.h"
#include "studio/core/File.h"
#include "studio/core/FolderFile.h"
#include "studio/core/LineEnd.h"
#include "studio/core/MemoryFile.h"
#include "studio/core/ResourceFile.h"

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Googletest runs SetUp of a registered environment before the first test, so the variable is set
// before a test body opens a resource by name.
class PackPath : public ::testing::Environment {
 public:
  // The final 1 overwrites a value inherited from the shell, so the packs beside the test build
  // are used.
  void SetUp() override { setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 1); }
};
::testing::Environment* const kPackPath = ::testing::AddGlobalTestEnvironment(new PackPath);

class Files : public plvtest::TempFolderTest {
 protected:
  // Reads from the current position in pieces of 1000 bytes. It stops at zero as well as at a
  // negative count, because disk files answer 0 at the end and memory files -1.
  std::string ReadAll(File& f) const {
    std::string out;
    char buf[1000];
    for (int32_t n; (n = f.Read(buf, sizeof(buf))) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  }
};

// The caller owns the result. The tests use it without a null check, as a failed open shows up in
// Status().
std::unique_ptr<File> Open(const std::u16string& name, int32_t mode = FILE_MODE_READONLY) {
  return std::unique_ptr<File>(File::Open(name.c_str(), mode));
}

TEST_F(Files, DiskFileReadsWritesSeeksAndReadsLines) {
  DiskFile f(W("t.txt").c_str(), FILE_MODE_CREATE);
  ASSERT_EQ(f.Status(), 0);
  EXPECT_EQ(f.Write("ab\r\ncd\n\nlast", 12), 12);
  EXPECT_EQ(f.GetSize(), 12);
  EXPECT_EQ(f.Seek(0, 0), 0);
  char line[64];
  EXPECT_EQ(f.ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "ab");
  EXPECT_EQ(f.Seek(0, 1), 4);  // at "c"
  EXPECT_EQ(f.ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "cd");
  // A buffer of 3 holds two characters and the terminator, and the next call goes on with the
  // rest. The blank line between "cd" and "last" is not reported as an empty line.
  EXPECT_EQ(f.ReadLine(line, 3), 0);  // a long line comes in pieces
  EXPECT_STREQ(line, "la");
  EXPECT_EQ(f.ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "st");
  EXPECT_EQ(f.ReadLine(line, sizeof(line)), -1);
  // Not overlapped: from the end adds the offset; a bad seek fails and keeps the position.
  EXPECT_EQ(f.Seek(-2, 2), 10);
  // From position 10 this would land at -90, so it is refused.
  EXPECT_EQ(f.Seek(-100, 1), -1);
  EXPECT_EQ(f.Seek(0, 1), 10);
  char two[2];
  EXPECT_EQ(f.Read(two, 2), 2);
  EXPECT_EQ(f.Read(two, 2), 0);  // disk reads at the end give 0
  // 64-bit sizes.
  const int64_t big = int64_t{5} << 30;
  EXPECT_EQ(f.SetSize(big), 0);
  EXPECT_EQ(f.GetSize(), big);
  // SetSize leaves the position at the new end, here 5368709120, which does not fit in 32 bits.
  EXPECT_EQ(f.Seek(0, 1), big);
  EXPECT_EQ(f.SetSize(3), 0);
  EXPECT_EQ(f.Flush(), 0);

  DiskFile missing(W("none").c_str(), FILE_MODE_READONLY);
  EXPECT_EQ(missing.Status(), -1);
  // An unopened file answers -1, which keeps failure apart from the 0 of a read at the end.
  EXPECT_EQ(missing.Read(two, 1), -1);
  DiskFile readOnly(W("t.txt").c_str(), FILE_MODE_READONLY);
  EXPECT_EQ(readOnly.Write("x", 1), -1);
}

TEST_F(Files, DiskLineReadingMixesWithOtherTransfers) {
  // Lines across the read-ahead's 64 KB boundary, a long one, and other
  // transfers in between that must see the position behind the last line.
  std::string text;
  for (int i = 0; i < 7000; ++i) text += "line " + std::to_string(i) + "\r\n";
  text += std::string(70000, 'L') + "\nend";
  Put("lines.txt", text);
  // Mode 0 opens the existing file for writing too, which the write of "END" below needs.
  DiskFile f(W("lines.txt").c_str(), 0);
  char line[128];
  for (int i = 0; i < 7000; ++i) {
    ASSERT_EQ(f.ReadLine(line, sizeof(line)), 0);
    ASSERT_EQ(std::string(line), "line " + std::to_string(i));
    if (i == 100) {
      char four[4];
      ASSERT_EQ(f.Read(four, 4), 4);
      EXPECT_EQ(std::string(four, 4), "line");
      EXPECT_EQ(f.Seek(-4, 1), static_cast<int64_t>(text.find("line 101")));
    }
  }
  // Room for the 70000 characters and a terminator, so this line arrives in one call although it
  // is longer than the read-ahead.
  std::vector<char> big(80000);
  ASSERT_EQ(f.ReadLine(big.data(), static_cast<int32_t>(big.size())), 0);
  EXPECT_EQ(std::strlen(big.data()), 70000u);
  const int64_t end = f.Seek(0, 1);
  EXPECT_EQ(end, static_cast<int64_t>(text.size() - 3));
  EXPECT_EQ(f.Write("END", 3), 3);  // at the logical position, not the read-ahead's
  EXPECT_EQ(f.GetSize(), static_cast<int64_t>(text.size()));
  // Going back and reading the line again shows the written "END"; bytes read ahead before the
  // write would still say "end".
  EXPECT_EQ(f.Seek(end, 0), end);
  EXPECT_EQ(f.ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "END");
  EXPECT_EQ(f.ReadLine(line, sizeof(line)), -1);
}

// The vector line-end scan against its scalar twin: every end byte at every
// offset of blocks longer and shorter than one vector, and none at all.
TEST(LineEnd, VectorScanMatchesScalar) {
  for (char end : {'\n', '\r', '\0'}) {
    for (int32_t n = 0; n <= 40; ++n) {
      // The last round, with at equal to n, puts no end byte in the block; the scan then answers
      // the block's length. With n at 0 the block is empty and the answer is 0.
      for (int32_t at = 0; at <= n; ++at) {
        std::string block(static_cast<size_t>(n), 'x');
        if (at < n) block[static_cast<size_t>(at)] = end;
        if (at + 3 < n) block[static_cast<size_t>(at + 3)] = '\n';  // a later end changes nothing
        ASSERT_EQ(lineend::Find(block.data(), n), at) << int(end) << " " << n;
        ASSERT_EQ(lineend::FindScalar(block.data(), n), at);
      }
    }
  }
  // Bytes with the high bit set are not ends.
  const std::string high(33, '\x8d');
  // 0x8d is '\r' (0x0d) with the top bit added, so a comparison that drops that bit would stop at
  // 0. The answer 33 is the length, meaning nothing was found.
  EXPECT_EQ(lineend::Find(high.data(), 33), 33);
}

TEST_F(Files, OverlappedDiskTransfers) {
  DiskFile f(W("o.bin").c_str(), FILE_MODE_CREATE | FILE_MODE_OVERLAPPED);
  ASSERT_EQ(f.Status(), 0);
  // Without a request the call waits for its own.
  EXPECT_EQ(f.Write("0123456789", 10), 10);
  EXPECT_EQ(f.Seek(0, 1), 10);
  // The sign is the reverse of the plain disk file's: 10 - 4 gives 6 here, while there -2 from the
  // end of 12 bytes gave 10.
  EXPECT_EQ(f.Seek(4, 2), 6);  // overlapped: size minus offset
  EXPECT_EQ(f.Seek(-1, 0), -1);
  EXPECT_EQ(f.Seek(0, 1), 6);

  OverlappedRequest request;
  char buf[8] = {};
  EXPECT_EQ(f.Seek(2, 0), 2);
  // The call may finish at once and return 5, or return 0 with the transfer still running. Until
  // it completes, buf and request must stay alive and buf must not be read.
  const int32_t started = f.Read(buf, 5, &request);
  EXPECT_TRUE(started == 0 || started == 5);
  EXPECT_EQ(f.Seek(0, 1), 7);  // advanced by the count asked
  // A request that still has an owner is refused and left as it was.
  if (request.owner) {
    EXPECT_EQ(f.Read(buf, 1, &request), -1);
    EXPECT_EQ(request.owner, &f);
  }
  // Passing true waits for the transfer, so the bytes may be compared afterwards. Completion also
  // clears the owner, which makes the request free for another use.
  EXPECT_EQ(f.GetOverlappedResult(&request, true), 5);
  EXPECT_EQ(request.owner, nullptr);
  EXPECT_EQ(std::string(buf, 5), "23456");
  EXPECT_EQ(f.GetOverlappedResult(&request, false), 5);  // no owner: the stored count
  // Reading at the end completes with nothing.
  EXPECT_EQ(f.Seek(0, 2), 10);
  EXPECT_EQ(f.Read(buf, 4), 0);
  // A waited read that brings nothing leaves the position alone, unlike the request above, which
  // moved it on before its result was known.
  EXPECT_EQ(f.Seek(0, 1), 10);

  // Declared after f and therefore destroyed before it, so the wait happens while the file is
  // still open.
  OverlappedRequest pending;
  EXPECT_GE(f.Write("abc", 3, &pending), 0);
  // The request's destructor waits for it.
}

TEST_F(Files, MemoryFileGrowsInStepsAndAnswersMinusOneAtTheEnd) {
  MemoryFile m;
  ASSERT_EQ(m.Status(), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(Utf16ToUtf8(m.GetName()).c_str()), "Mem:");
  std::vector<char> data(1500, 'q');
  EXPECT_EQ(m.Write(data.data(), 1500), 1500);
  EXPECT_EQ(m.GetSize(), 1500);
  // With false, Detach hands out the handle but the file goes on using it, as the next write
  // shows. That write lands at 1500 and makes the length 1501.
  EXPECT_EQ(GlobalSize(m.Detach(false)), 1500u);  // shrunk to the length
  EXPECT_EQ(m.Write("x", 1), 1);
  EXPECT_EQ(GlobalSize(m.Detach(false)), 1501u);
  EXPECT_EQ(m.Seek(0, 2), 1501);
  char c;
  EXPECT_EQ(m.Read(&c, 1), -1);
  EXPECT_EQ(m.Seek(-5, 0), -5);  // no range check ...
  EXPECT_EQ(m.Read(&c, 1), -1);  // ... the read refuses
  // The position is still -5, so writing is refused as well. SetSize works regardless of it.
  EXPECT_EQ(m.Write("x", 1), -1);
  EXPECT_EQ(m.SetSize(10), 0);
  EXPECT_EQ(m.GetSize(), 10);
  EXPECT_EQ(m.Seek(0, 0), 0);
  EXPECT_EQ(m.Read(&c, 1), 1);

  MemoryFile lines;
  lines.Write("ab\r\ncd", 6);
  lines.Seek(0, 0);
  char line[8];
  EXPECT_EQ(lines.ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "ab");
  // Both bytes of "\r\n" are consumed with the line, so "cd" starts at 4.
  EXPECT_EQ(lines.GetPosition(), 4);
  EXPECT_EQ(lines.ReadLine(line, 2), 0);  // full buffer: the last character gives way
  EXPECT_STREQ(line, "c");
  // The "d" that gave way is not delivered later, so nothing is left. A DiskFile would return the
  // rest of a long line on the next call.
  EXPECT_EQ(lines.ReadLine(line, sizeof(line)), -1);

  // Over a caller's block, read only.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(block), "xyz", 3);
  GlobalUnlock(block);
  MemoryFile over(block, FILE_MODE_READONLY);
  EXPECT_EQ(over.GetSize(), 3);
  // A read-only memory file answers -2 to changes, not the -1 used for a bad position.
  EXPECT_EQ(over.Write("a", 1), -2);
  EXPECT_EQ(over.SetSize(1), -2);
  // With true the file gives the block up and becomes unopened, so the free below is left to the
  // caller.
  EXPECT_EQ(over.Detach(true), block);
  EXPECT_EQ(over.Status(), -1);
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST_F(Files, ResourcesByNameFromTheProgramTheLanguageModuleAndANamedPack) {
  auto imgdef = Open(u"res:?DEFAULTS/imgdef.xml");
  ASSERT_EQ(imgdef->Status(), 0);
  EXPECT_EQ(dynamic_cast<ResourceFile*>(imgdef.get()) != nullptr, true);
  std::string bytes = ReadAll(*imgdef);
  ASSERT_GE(bytes.size(), 4u);
  // The byte-order mark of little-endian UTF-16 is FF FE, so the first byte tells the encoding.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);  // UTF-16 with its byte-order mark
  EXPECT_EQ(imgdef->Seek(0, 2), imgdef->GetSize());
  EXPECT_EQ(imgdef->Write("x", 1), -1);

  std::vector<uint8_t> pack;
  std::string message;
  ASSERT_TRUE(plv::resources::WritePackBytes({{"IMAGES/TestPicture", {'P', 'N', 'G', '\n', 'x'}}}, &pack, &message));
  HMODULE language = LoadResourcePackMemory(pack.data(), pack.size());
  ASSERT_NE(language, nullptr);
  // The resource module is a setting shared by the whole process, so the present one is kept to be
  // put back for later tests.
  HMODULE before = GetResourcePackModule();
  SetResourceModule(language);
  // The name is found although its case differs from the "IMAGES" stored in the pack.
  auto fallback = Open(u"res:?Images/TestPicture");
  EXPECT_EQ(fallback->Status(), 0);
  char line[8];
  EXPECT_EQ(fallback->ReadLine(line, sizeof(line)), 0);
  EXPECT_STREQ(line, "PNG");
  ResourceFile direct(language, u"IMAGES/TestPicture", 0);
  EXPECT_EQ(direct.GetSize(), 5);
  // Restored before the library is freed, so the setting never points at an unloaded module.
  SetResourceModule(before);
  FreeLibrary(language);

  auto named = Open(u"res:Plovora30en_US.dll?IMAGES/none");
  EXPECT_EQ(named->Status(), -1);
  auto noPack = Open(u"res:/bin/sh?IMAGES/x");
  EXPECT_EQ(noPack->Status(), -1);
  // Without a slash there is no split into folder and entry, and the open fails.
  auto noSlash = Open(u"res:?DEFAULTS");
  EXPECT_EQ(noSlash->Status(), -1);
}

TEST_F(Files, FoldersWildcardsAndListings) {
  Put("show/b.txt", "1");
  Put("show/a.TXT", "22");
  Put("show/c.png", "333");
  Put("show/clip[1].avi", "clip");
  auto folder = Open(W("show"));
  auto* ff = dynamic_cast<FolderFile*>(folder.get());
  ASSERT_NE(ff, nullptr);
  ASSERT_EQ(folder->Status(), 0);
  std::string bytes = ReadAll(*folder);
  // The folder's content is UTF-16 text, so two bytes make one character and the byte count is
  // halved.
  std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  EXPECT_EQ(text, u"FOLDER: " + W("show") + u"\n");
  EXPECT_EQ(folder->GetSize(), -1);
  EXPECT_EQ(folder->Seek(0, 2), -1);
  EXPECT_EQ(folder->Seek(0, 0), 0);
  char line[600];
  // Here the result is the number of bytes delivered, where a DiskFile answers 0 for a line.
  EXPECT_EQ(folder->ReadLine(line, sizeof(line)), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(folder->Reserved8(), 0);

  auto wildcard = Open(W("show/*.txt"));
  auto* wf = dynamic_cast<FolderFile*>(wildcard.get());
  ASSERT_NE(wf, nullptr);
  EXPECT_EQ(wildcard->Status(), 0);
  // The last part of the path became the pattern and the rest the folder; both go straight into
  // the listing below. Matching ignores case, so "a.TXT" is found by "*.txt".
  EXPECT_EQ(Utf16ToUtf8(wf->GetPattern()), "*.txt");
  QBReadFolder list;
  list.SetSkipDots(true);
  ASSERT_EQ(list.Read(wf->GetFolder(), wf->GetPattern(), nullptr), S_OK);
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(Utf16ToUtf8(list.GetName(0)), "a.TXT");  // code-unit order
  EXPECT_EQ(Utf16ToUtf8(list.GetName(1)), "b.txt");
  EXPECT_EQ(list.GetName(2), nullptr);
  // GetFullPath returns a new array that the caller must release with delete[].
  std::unique_ptr<WCHAR[]> full(list.GetFullPath(1));
  EXPECT_EQ(std::u16string(full.get()), W("show/b.txt"));

  // A file whose name holds a wildcard character is still a file.
  auto clip = Open(W("show/clip[1].avi"));
  ASSERT_NE(dynamic_cast<DiskFile*>(clip.get()), nullptr);
  EXPECT_EQ(ReadAll(*clip), "clip");

  EXPECT_EQ(Open(W("missing"), FILE_MODE_READONLY)->Status(), -1);
  FolderFile created(W("new").c_str(), nullptr, FILE_MODE_CREATE);
  EXPECT_EQ(created.Status(), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "new"));
  // Create mode makes a missing folder, but an existing plain file of that name makes it fail.
  FolderFile notFolder(W("show/b.txt").c_str(), nullptr, FILE_MODE_CREATE);
  EXPECT_EQ(notFolder.Status(), -1);
}

// The returned code decides what happens to an entry: -2 takes it, -3 leaves it out, and the 7
// given for "bad" makes the whole listing fail. The user pointer is the one handed to Read, here a
// counter of calls.
int32_t TakeOnlyPng(const WIN32_FIND_DATAW& match, void* user) {
  ++*static_cast<int*>(user);
  const std::u16string_view name(match.cFileName);
  if (name == u"stop") return -4;
  if (name == u"bad") return 7;
  return name.size() > 4 && name.substr(name.size() - 4) == u".png" ? -2 : -3;
}

// Negating the comparison sorts names downwards, so "2.png" comes before "1.png".
int32_t Reverse(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
  return -std::u16string_view(a.cFileName).compare(b.cFileName);
}

TEST_F(Files, FolderListingFiltersAndOrders) {
  Put("l/1.png", "");
  Put("l/2.png", "");
  Put("l/3.jpg", "");
  QBReadFolder list;
  list.SetFilter(TakeOnlyPng);
  list.SetEntryCompare(Reverse);
  int calls = 0;
  ASSERT_EQ(list.Read(W("l").c_str(), u"*", &calls), S_OK);
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(Utf16ToUtf8(list.GetName(0)), "2.png");
  EXPECT_EQ(calls, 5);  // ".", "..", and the three files
  Put("l/bad", "");
  EXPECT_EQ(list.Read(W("l").c_str(), u"*", &calls), E_FAIL);
  // A pattern without a match reports the system's file-not-found error and also drops the entries
  // of earlier reads, so the count below is 0.
  EXPECT_EQ(list.Read(W("l").c_str(), u"*.gif", &calls), HResultFromSystemError(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.AddEntry(u"extra"), S_OK);
  EXPECT_EQ(list.GetCount(), 1u);
  // A FIFO is listed, never opened.
  ASSERT_EQ(::mkfifo((dir_ / "l/pipe").c_str(), 0600), 0);
  QBReadFolder all;
  const std::string folder8 = (dir_ / "l").string();
  ASSERT_EQ(all.Read(folder8.c_str(), "*", nullptr), S_OK);
  bool sawPipe = false;
  for (uint32_t i = 0; i < all.GetCount(); ++i) {
    std::unique_ptr<WCHAR[]> path(all.GetFullPath(i));
    // Opening a FIFO for reading normally blocks until a writer appears, so trying it would hang
    // this loop.
    std::unique_ptr<File> f(File::Open(path.get(), FILE_MODE_READONLY));
    if (std::u16string_view(all.GetName(i)) == u"pipe") {
      sawPipe = true;
      EXPECT_EQ(f->Status(), -1);
    }
  }
  // Proves that the loop met the pipe; otherwise its status check could be passed over unnoticed.
  EXPECT_TRUE(sawPipe);
}

TEST_F(Files, OpensEscapedFileNamesAndShortcuts) {
  Put("My Show.tsh", "show");
  Put("caf\xc3\xa9.txt", "utf8");
  auto show = Open(u"file://" + W("My%20Show.tsh"));
  EXPECT_EQ(ReadAll(*show), "show");
  auto accent = Open(u"file://" + W("caf%C3%a9.txt"));
  EXPECT_EQ(ReadAll(*accent), "utf8");
  // "%00" cuts nothing.
  auto cut = Open(u"file://" + W("My%20Show.tsh%00.png"));
  // If the decoded zero byte ended the name, the existing "My Show.tsh" would be opened.
  EXPECT_EQ(cut->Status(), -1);

  // ".url" files: the URL= line names the target; a loop ends unopened.
  Put("to-show.url", "[InternetShortcut]\r\nURL=file://" + (dir_ / "My%20Show.tsh").string() + "\r\n");
  // The target comes back as written, with %20 still in it; the escapes are decoded when that
  // address is opened.
  EXPECT_EQ(Utf16ToUtf8(ResolveShortcutTarget(W("to-show.url").c_str())), "file://" + (dir_ / "My%20Show.tsh").string());
  auto viaUrl = Open(W("to-show.url"));
  EXPECT_EQ(ReadAll(*viaUrl), "show");
  Put("loop.url", "[InternetShortcut]\nURL=file://" + (dir_ / "loop.url").string() + "\n");
  auto loop = Open(W("loop.url"));
  EXPECT_EQ(loop->Status(), -1);
  Put("nourl.url", "[InternetShortcut]\nIconFile=x\n");
  // Without a URL= line the shortcut's own name is returned unchanged.
  EXPECT_EQ(ResolveShortcutTarget(W("nourl.url").c_str()), W("nourl.url"));

  // A symbolic link stands for a ".lnk" shortcut.
  fs::create_symlink(dir_ / "My Show.tsh", dir_ / "show.lnk");
  auto viaLink = Open(W("show.lnk"));
  EXPECT_EQ(ReadAll(*viaLink), "show");
  // "props://" without the property layer gives an unopened file.
  EXPECT_EQ(Open(u"props://0x1234.DATA[0]")->Status(), -1);
}

}  // namespace
