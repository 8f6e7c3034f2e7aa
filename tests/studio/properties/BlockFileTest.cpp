/*
 * Drives a block file through IQBBlockFile and checks the results twice: by return code, and by
 * reading the raw bytes back from disk with ReadWholeFile, LE32 and Tag. The fixture shares one
 * scratch folder and one block file object; Make creates a file and leaves it open. Tests that
 * allocate or free blocks first take the exclusive lock, and a test that edits the bytes by hand
 * closes the file first and opens it again afterwards. The journal test stands apart from the
 * fixture, since it needs a child process that ends in the middle of a change.
 */
#include <sys/wait.h>

#include <cstring>

#include "platform/win32/Files.h"
#include "studio/properties/BlockFile.h"
#include "tests/studio/properties/DbTestSupport.h"

namespace {

class BlockFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateBlockFile(&bf.p), S_OK); }
  void TearDown() override {
    // Close answers QBBF_E_CLOSELOCKED while a lock is held, and shared locks count, so every lock
    // a test left behind is given back first. The loop ends at the first result that is not S_OK,
    // such as QBBF_E_NOTLOCKED.
    while (bf->Unlock() == S_OK) {
    }
    bf->Close();
  }
  // Leaves the new file open in bf, so a caller that wants to change the bytes or open the file
  // again must Close it first. A null info asks for the defaults. The check is EXPECT because a
  // fatal ASSERT cannot be used in a function that returns a value.
  std::string Make(QBBlockFileInfo* info = nullptr) {
    std::string path = dir.File("b.bin");
    EXPECT_EQ(bf->Create(path.c_str(), info), S_OK);
    return path;
  }
  uint32_t Alloc() {
    uint32_t b = 0;
    EXPECT_EQ(bf->AllocBlock(&b), S_OK);
    return b;
  }
  // Declared before bf and so destroyed after it: the block file is released before its folder is
  // removed.
  ScratchDir dir;
  Ref<IQBBlockFile> bf;
};

TEST_F(BlockFileTest, DefaultCreateWritesTheHeaderTheFormatDescribes) {
  std::string path = Make();
  ASSERT_EQ(bf->Close(), S_OK);
  std::vector<uint8_t> f = ReadWholeFile(path);
  // One granule of four blocks is written, 4 * 16384 = 65536 bytes, although the header counts 20
  // blocks. Block 0 holds the header, which leaves 19 free at offset 40 and just bit 0 set in the
  // bitmap at offset 304.
  ASSERT_EQ(f.size(), 65536u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 16), "QB BLOCKFILE    ");
  EXPECT_EQ(LE32(f, 16), LE32(f, 20));  // created == modified
  EXPECT_EQ(LE32(f, 24), 0x00010000u);
  EXPECT_EQ(LE32(f, 28), 16384u);
  EXPECT_EQ(LE32(f, 32), 20u);
  EXPECT_EQ(LE32(f, 36), 5u);
  EXPECT_EQ(LE32(f, 40), 19u);
  EXPECT_EQ(LE32(f, 44), 1u);
  EXPECT_EQ(LE32(f, 304), 1u);
  for (size_t i = 48; i < 304; ++i) ASSERT_EQ(f[i], 0) << i;
  for (size_t b = 1; b <= 3; ++b) EXPECT_EQ(Tag(f, b), "FREE");
}

TEST_F(BlockFileTest, CreateClampsOrRefusesParameters) {
  QBBlockFileInfo info{};
  info.flags = QBBFI_BLOCKSIZE;
  // Without QBBFI_STRICT the size 1000 is raised to 1024; with the flag the same value is refused.
  info.blockSize = 1000;
  std::string path = Make(&info);
  QBBlockFileInfo got{};
  bf->GetInfo(&got);
  EXPECT_EQ(got.blockSize, 1024u);
  info.flags = QBBFI_BLOCKSIZE | QBBFI_STRICT;
  EXPECT_EQ(bf->Create(path.c_str(), &info), QBBF_E_BADHEADER);
  // More blocks than the bitmap region holds is refused either way.
  info = {};
  info.flags = QBBFI_BLOCKSIZE | QBBFI_BLOCKCOUNT;
  info.blockSize = 4096;
  // The bitmap takes an eighth of a block, one bit for each block of the file. Blocks of 4096
  // bytes give 512 bytes or 4096 bits, half of what 8192 blocks would need.
  info.blockCount = 8192;
  EXPECT_EQ(bf->Create(path.c_str(), &info), QBBF_E_BADHEADER);
}

TEST_F(BlockFileTest, OpenChecksSignatureAttributesAndInfoFlags) {
  std::string path = Make();
  ASSERT_EQ(bf->Close(), S_OK);
  EXPECT_EQ(bf->Open(path.c_str(), "SOMETHING ELSE  ", 0), QBBF_E_SIGNATURE);
  EXPECT_EQ(bf->Close(), S_OK);
  // Read-only mode expects the file to carry the read-only attribute already. This one is
  // writable, and a missing file gets the same error.
  EXPECT_EQ(bf->Open(path.c_str(), nullptr, QBBF_MODE_READONLY), QBBF_E_ATTRIBUTES);
  EXPECT_EQ(bf->Open(dir.File("missing").c_str(), nullptr, QBBF_MODE_READONLY), QBBF_E_ATTRIBUTES);
  ASSERT_EQ(bf->Open(path.c_str(), kBlockFileSignature, 0), S_OK);
  QBBlockFileInfo info{};
  bf->GetInfo(&info);
  EXPECT_EQ(info.flags, 0x07u);
  void* p = nullptr;
  // The header area lies inside block 0, so its pointer and size are reported while that block is
  // mapped; the info flags then grow from 0x07 to 0x3F.
  ASSERT_EQ(bf->MapBlock(0, &p), S_OK);
  bf->GetInfo(&info);
  EXPECT_EQ(info.flags, 0x3Fu);
  // The bitmap starts at 304 and takes 16384 / 8 = 2048 bytes, so the header area begins at 2352
  // and has 14032 bytes left in the block.
  EXPECT_EQ(info.headerAreaSize, 16384u - 2352u);
  EXPECT_EQ(static_cast<uint8_t*>(info.headerArea) - static_cast<uint8_t*>(p), 2352);
  bf->UnmapBlock(0);
}

TEST_F(BlockFileTest, ReadOnlyModeRestoresTheAttributeOnClose) {
  QBBlockFileInfo info{};
  info.flags = QBBF_MODE_READONLY;
  std::string path = Make(&info);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The file stays writable while it is open, since the object itself must write to it. Close
  // takes the write permission away, and this is what lets the read-only Open further down
  // succeed.
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  ASSERT_EQ(bf->Close(), S_OK);
  ::stat(path.c_str(), &st);
  EXPECT_FALSE(st.st_mode & S_IWUSR);
  ASSERT_EQ(bf->Open(path.c_str(), nullptr, QBBF_MODE_READONLY), S_OK);
  ::stat(path.c_str(), &st);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
}

TEST_F(BlockFileTest, LocksNeverWait) {
  Make();
  EXPECT_EQ(bf->Lock(true), S_OK);
  // The lock is not recursive: a second request is refused at once, even from the object that
  // holds the lock.
  EXPECT_EQ(bf->Lock(true), QBBF_E_LOCKED);
  EXPECT_EQ(bf->Lock(false), QBBF_E_LOCKED);
  EXPECT_EQ(bf->Unlock(), S_OK);
  // Shared locks are counted. Two are taken here, so two Unlock calls succeed and the third
  // reports QBBF_E_NOTLOCKED.
  EXPECT_EQ(bf->Lock(false), S_OK);
  EXPECT_EQ(bf->Lock(false), S_OK);
  EXPECT_EQ(bf->Lock(true), QBBF_E_LOCKED);
  EXPECT_EQ(bf->Close(), QBBF_E_CLOSELOCKED);
  EXPECT_EQ(bf->Unlock(), S_OK);
  EXPECT_EQ(bf->Unlock(), S_OK);
  EXPECT_EQ(bf->Unlock(), QBBF_E_NOTLOCKED);
  EXPECT_EQ(bf->AllocBlock(nullptr), QBBF_E_NOTLOCKED);
}

TEST_F(BlockFileTest, AllocationGrowsOneGranuleAndTagsItsBlocks) {
  std::string path = Make();
  ASSERT_EQ(bf->Lock(true), S_OK);
  EXPECT_EQ(Alloc(), 1u);
  EXPECT_EQ(Alloc(), 2u);
  EXPECT_EQ(Alloc(), 3u);
  EXPECT_EQ(std::filesystem::file_size(path), 65536u);
  // Blocks 1 to 3 fit in the first granule; block 4 starts at 4 * 16384 = 65536, the old end of
  // the file, so the file grows by another four blocks.
  EXPECT_EQ(Alloc(), 4u);
  EXPECT_EQ(std::filesystem::file_size(path), 131072u);
  std::vector<uint8_t> f = ReadWholeFile(path);
  EXPECT_EQ(Tag(f, 4), "UNKN");
  for (size_t b = 5; b <= 7; ++b) EXPECT_EQ(Tag(f, b), "FREE");
  // Bits 0 to 4 are set, for block 0 and the four allocated ones, and 20 - 5 = 15 blocks remain
  // free.
  EXPECT_EQ(LE32(f, 304), 0x1Fu);
  EXPECT_EQ(LE32(f, 40), 15u);
}

TEST_F(BlockFileTest, GrowthWhilePinnedIsRefusedAndLeavesTheBitmap) {
  Make();
  ASSERT_EQ(bf->Lock(true), S_OK);
  for (int i = 0; i < 3; ++i) Alloc();
  void* p = nullptr;
  // Blocks 0 to 3 are now in use, so the next allocation has to grow the file. A mapped block
  // prevents that.
  ASSERT_EQ(bf->MapBlock(2, &p), S_OK);
  uint32_t b = 0;
  EXPECT_EQ(bf->AllocBlock(&b), QBBF_E_PINNED);
  bf->UnmapBlock(2);
  ASSERT_EQ(bf->MapBlock(0, &p), S_OK);
  // Bits 0 to 3 alone: the refused allocation did not leave bit 4 set. Otherwise block 4 would be
  // lost, and the next Alloc could not return it.
  EXPECT_EQ(static_cast<uint8_t*>(p)[304], 0x0F);
  bf->UnmapBlock(0);
  EXPECT_EQ(Alloc(), 4u);
}

TEST_F(BlockFileTest, FreeingFollowsTheViewAndBitmapRules) {
  std::string path = Make();
  ASSERT_EQ(bf->Lock(true), S_OK);
  EXPECT_EQ(bf->FreeBlock(2), QBBF_E_NOTINUSE);
  // Blocks 1 to 6 are now in use, which spreads them over two granules. Block 5 lies in the second
  // one, away from block 0's view, and can be freed.
  for (int i = 0; i < 6; ++i) Alloc();
  EXPECT_EQ(bf->FreeBlock(2), QBBF_E_PINNED);  // shares block 0's view
  EXPECT_EQ(bf->FreeBlock(5), S_OK);
  EXPECT_EQ(Tag(ReadWholeFile(path), 5), "FREE");
  EXPECT_EQ(bf->FreeBlock(5), QBBF_E_NOTINUSE);
  EXPECT_EQ(Alloc(), 5u);
  // The file has 20 blocks, numbered 0 to 19, so 20 is the first number out of range.
  EXPECT_EQ(bf->FreeBlock(20), QBBF_E_RANGE);
}

TEST_F(BlockFileTest, TheLastBlockThenFull) {
  Make();
  ASSERT_EQ(bf->Lock(true), S_OK);
  // Block 0 is never handed out, so 19 allocations use up the 20 blocks. A freed block is then the
  // one place left, and the next call finds it.
  for (uint32_t i = 1; i < 20; ++i) EXPECT_EQ(Alloc(), i);
  uint32_t b = 0;
  EXPECT_EQ(bf->AllocBlock(&b), QBBF_E_FULL);
  EXPECT_EQ(bf->AllocBlock(nullptr), QBBF_E_FULL);
  EXPECT_EQ(bf->FreeBlock(9), S_OK);
  EXPECT_EQ(Alloc(), 9u);
}

// Bad files: a header that lies about the file never leads to a mapping past
// its end, and impossible header values are refused.
TEST_F(BlockFileTest, DamagedHeadersAreRefused) {
  std::string path = Make();
  ASSERT_EQ(bf->Close(), S_OK);
  std::vector<uint8_t> good = ReadWholeFile(path);
  // Each case either overwrites one header field with a little-endian value or, when truncate is
  // not 0, cuts the file to that many bytes. A free count of 20 is impossible because block 0 is
  // in use, and a hint of 20 is past the last block.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    size_t truncate;
  } cases[] = {
      {"block count above block size", 32, 20000, 0}, {"block size too small", 28, 512, 0},
      {"cache size 0", 36, 0, 0},   {"version", 24, 2, 0},
      {"free count at N", 40, 20, 0}, {"hint at N", 44, 20, 0},
      {"shorter than its header", 0, 0, 100}, {"shorter than block 0's view", 0, 0, 20000},
  };
  for (const Case& c : cases) {
    // Starts from the good bytes each time, so a refusal can come from this case's damage alone.
    std::vector<uint8_t> f = good;
    if (c.truncate) {
      f.resize(c.truncate);
    } else {
      for (int i = 0; i < 4; ++i) f[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    }
    WriteWholeFile(path, f);
    EXPECT_EQ(bf->Open(path.c_str(), nullptr, 0), QBBF_E_BADHEADER) << c.what;
    bf->Close();
  }
}

TEST_F(BlockFileTest, BlocksBeyondTheFileAreNeverMapped) {
  std::string path = Make();
  ASSERT_EQ(bf->Close(), S_OK);
  // Claim 2,000 blocks in a file of one granule: a map of block 100 must fail cleanly.
  std::vector<uint8_t> f = ReadWholeFile(path);
  // 0x07D0 is 2000, which is below the block size of 16384, so the header itself passes and Open
  // succeeds. Block 100 would start at byte 1,638,400 of a 65,536-byte file, while block 5000 is
  // beyond even the claimed count.
  f[32] = 0xD0;
  f[33] = 0x07;
  WriteWholeFile(path, f);
  ASSERT_EQ(bf->Open(path.c_str(), nullptr, 0), S_OK);
  void* p = nullptr;
  EXPECT_EQ(bf->MapBlock(100, &p), QBBFSystemError(ERROR_HANDLE_EOF));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(bf->MapBlock(5000, &p), QBBF_E_RANGE);
  ASSERT_EQ(bf->MapBlock(3, &p), S_OK);
  bf->UnmapBlock(3);
  EXPECT_EQ(bf->UnmapBlock(3), QBBF_E_NOTCACHED);
}

TEST_F(BlockFileTest, ASecondOpenerIsRefused) {
  std::string path = Make();
  Ref<IQBBlockFile> other;
  ASSERT_EQ(CreateBlockFile(&other.p), S_OK);
  EXPECT_EQ(other->Open(path.c_str(), nullptr, 0), QBBFSystemError(ERROR_SHARING_VIOLATION));
  // The refusal must hold between processes as well as between two objects in one. The child
  // leaves through _exit, so it never runs the rest of the test or the fixture's cleanup, which
  // would delete the folder under the parent.
  pid_t child = ::fork();
  if (child == 0) {
    IQBBlockFile* f = nullptr;
    CreateBlockFile(&f);
    _exit(f->Open(path.c_str(), nullptr, 0) == QBBFSystemError(ERROR_SHARING_VIOLATION) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(bf->Close(), S_OK);
  // The object that was refused earlier can be used again once the first one has closed the file.
  EXPECT_EQ(other->Open(path.c_str(), nullptr, 0), S_OK);
  other->Close();
}

}  // namespace

namespace {

// A writer that ends while it holds the exclusive lock: the blocks it touched
// read as they were before it took the lock.
TEST(BlockFileJournal, AnUnfinishedChangeIsRolledBack) {
  ScratchDir dir;
  std::string path = dir.File("j.bin");
  {
    Ref<IQBBlockFile> bf;
    ASSERT_EQ(CreateBlockFile(&bf.p), S_OK);
    ASSERT_EQ(bf->Create(path.c_str(), nullptr), S_OK);
    ASSERT_EQ(bf->Lock(true), S_OK);
    uint32_t b = 0;
    ASSERT_EQ(bf->AllocBlock(&b), S_OK);
    void* p = nullptr;
    ASSERT_EQ(bf->MapBlock(b, &p), S_OK);
    // Unlock completes this change, so "DONE" is the content a later rollback has to bring back.
    std::memcpy(p, "DONE", 4);
    bf->UnmapBlock(b);
    ASSERT_EQ(bf->Unlock(), S_OK);
    ASSERT_EQ(bf->Close(), S_OK);
  }
  pid_t child = ::fork();
  if (child == 0) {
    IQBBlockFile* bf = nullptr;
    CreateBlockFile(&bf);
    // A nonzero result from either call means the child could not begin its change; exit code 1
    // then stops the parent's test at the assertion on the status.
    if (bf->Open(path.c_str(), nullptr, 0) || bf->Lock(true)) _exit(1);
    void* p = nullptr;
    uint32_t b = 0;
    bf->AllocBlock(&b);
    bf->MapBlock(1, &p);
    std::memcpy(p, "HALF", 4);
    // Ends without UnmapBlock, Unlock or Close, so the change to block 1 and the allocation of
    // block 2 are never completed.
    _exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<uint8_t> torn = ReadWholeFile(path);
  // Shows that the half-made change did reach the file. Without this check the test could pass
  // with nothing to roll back.
  EXPECT_EQ(Tag(torn, 1), "HALF");
  Ref<IQBBlockFile> bf;
  ASSERT_EQ(CreateBlockFile(&bf.p), S_OK);
  ASSERT_EQ(bf->Open(path.c_str(), nullptr, 0), S_OK);
  // Read after Open and before any lock is taken, so the rollback is the work of Open itself. Bits
  // 0 and 1 give the bitmap value 3, and 20 - 2 = 18 blocks are free.
  std::vector<uint8_t> f = ReadWholeFile(path);
  EXPECT_EQ(Tag(f, 1), "DONE");
  EXPECT_EQ(Tag(f, 2), "FREE");
  EXPECT_EQ(LE32(f, 304), 3u);
  EXPECT_EQ(LE32(f, 40), 18u);
  bf->Close();
  EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
}

}  // namespace
