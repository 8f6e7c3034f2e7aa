/*
 * Drives MyStream through its COM interfaces, once over disk files and once over a MemoryFile, and
 * then FileSaveTransaction, which writes through such a stream. The two kinds of file differ at
 * their end: a disk file reads short with S_FALSE, a memory file fails. References are counted by
 * hand, so each successful open or QueryInterface is paired with a Release. The disk tests work in
 * the temporary folder of the fixture, where Put and Get write and read whole files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/WideChar.h"
#include "studio/core/FileSave.h"
#include "studio/core/MemoryFile.h"
#include "studio/core/MyStream.h"

#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class Streams : public plvtest::TempFolderTest {};

LARGE_INTEGER Li(int64_t v) {
  LARGE_INTEGER l;
  l.QuadPart = v;
  return l;
}

TEST_F(Streams, ReadsShortAtTheEndOfADiskFileAndFailsAtTheEndOfMemory) {
  Put("f.bin", std::string(200, 'z'));
  IStream* s = nullptr;
  ASSERT_EQ(OpenStreamOnFile(W("f.bin").c_str(), 0, &s), S_OK);
  ULARGE_INTEGER pos;
  ASSERT_EQ(s->Seek(Li(160), STREAM_SEEK_SET, &pos), S_OK);
  char buf[100];
  ULONG n = 0;
  // From 160 in a 200-byte file only 40 of the 100 bytes are left, so the read succeeds in part.
  // The next one starts at 200 and gets none.
  EXPECT_EQ(s->Read(buf, 100, &n), S_FALSE);
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(s->Read(buf, 100, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  // Position 200 less 1000 would be -800, before the start of the file.
  EXPECT_EQ(s->Seek(Li(-1000), STREAM_SEEK_CUR, &pos), E_FAIL);
  STATSTG stat;
  ASSERT_EQ(s->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(std::u16string(stat.pwcsName), W("f.bin"));
  EXPECT_EQ(stat.cbSize.QuadPart, 200u);
  EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
  EXPECT_EQ(stat.grfLocksSupported, 1u);
  // The name in a STATSTG is allocated for the caller, who must free it. With STATFLAG_NONAME
  // there is nothing to free.
  CoTaskMemFree(stat.pwcsName);
  EXPECT_EQ(s->Stat(nullptr, 0), E_FAIL);
  EXPECT_EQ(s->Write("x", 1, &n), E_FAIL);  // storage mode 0 is read only
  s->Release();

  MyStream* m = MyStream::Create(new MemoryFile());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Write("abc", 3, &n), S_OK);
  EXPECT_EQ(m->Read(buf, 10, &n), E_FAIL);  // a memory file answers -1 at its end
  m->Release();
}

TEST_F(Streams, StorageModesCreateTruncateAndStayReadOnly) {
  Put("g.bin", "old contents");
  IStream* s = nullptr;
  ASSERT_EQ(OpenStreamOnFile(W("g.bin").c_str(), STGM_READWRITE, &s), S_OK);
  ULONG n = 0;
  EXPECT_EQ(s->Write("x", 1, &n), E_FAIL);  // 0x2 alone is read only
  s->Release();
  // STGM_CREATE empties the existing file. If it were just overwritten from the start, the three
  // bytes would leave "new contents" behind.
  ASSERT_EQ(OpenStreamOnFile(W("g.bin").c_str(), STGM_WRITE | STGM_CREATE, &s), S_OK);
  EXPECT_EQ(s->Write("new", 3, &n), S_OK);
  EXPECT_EQ(s->Commit(0), S_OK);
  s->Release();
  EXPECT_EQ(Get("g.bin"), "new");
  EXPECT_EQ(OpenStreamOnFile(W("absent.bin").c_str(), 0, &s), E_FAIL);
  // s still held the released stream before this call, so null shows that a failed open clears the
  // output.
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(MyStream::Create(nullptr), nullptr);
}

TEST_F(Streams, InterfacesCopyAndByteArrayAccess) {
  MyStream* m = MyStream::Create(new MemoryFile());
  ASSERT_NE(m, nullptr);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(m->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IQBOverlappedStream* overlapped = nullptr;
  ASSERT_EQ(m->QueryInterface(IID_IQBOverlappedStream, reinterpret_cast<void**>(&overlapped)), S_OK);
  EXPECT_EQ(static_cast<IUnknown*>(overlapped), unknown);
  ILockBytes* bytes = nullptr;
  ASSERT_EQ(m->QueryInterface(IID_ILockBytes, reinterpret_cast<void**>(&bytes)), S_OK);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(m->QueryInterface(IID_IClassFactory, &other), E_FAIL);
  EXPECT_EQ(other, nullptr);

  ULARGE_INTEGER at;
  at.QuadPart = 4;
  ULONG n = 0;
  // Writing at 4 in an empty file makes it 8 bytes long. Reading from 2 then gives 6 bytes: two
  // from the gap, then "wxyz" at buf + 2.
  EXPECT_EQ(bytes->WriteAt(at, "wxyz", 4, &n), S_OK);
  char buf[8] = {};
  at.QuadPart = 2;
  EXPECT_EQ(bytes->ReadAt(at, buf, 8, &n), S_OK);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(buf + 2, 4), "wxyz");
  at.QuadPart = 100;
  EXPECT_EQ(bytes->ReadAt(at, buf, 8, &n), S_OK);  // behind the end: nothing, no error
  EXPECT_EQ(n, 0u);

  IStream* target = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  ULARGE_INTEGER pos, count, read, written;
  m->Seek(Li(0), STREAM_SEEK_SET, &pos);
  count.QuadPart = 8;
  EXPECT_EQ(m->CopyTo(target, count, &read, &written), S_OK);
  EXPECT_EQ(written.QuadPart, 8u);
  count.QuadPart = 100;
  // CopyTo starts at the current position, so the source is rewound before each copy. The failing
  // copy still delivers its 8 bytes, which makes 16 in the target.
  m->Seek(Li(0), STREAM_SEEK_SET, &pos);
  EXPECT_EQ(m->CopyTo(target, count, &read, &written), E_FAIL);  // the source ran out
  EXPECT_EQ(read.QuadPart, 8u);
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(target, &block), S_OK);
  EXPECT_EQ(GlobalSize(block), 16u);
  EXPECT_EQ(GetHGlobalFromStream(m, &block), E_INVALIDARG);
  target->Release();

  EXPECT_EQ(m->Revert(), E_FAIL);
  IStream* clone = nullptr;
  EXPECT_EQ(m->Clone(&clone), E_FAIL);
  ULARGE_INTEGER size;
  size.QuadPart = 3;
  EXPECT_EQ(m->SetSize(size), S_OK);
  STATSTG stat;
  ASSERT_EQ(m->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.cbSize.QuadPart, 3u);
  bytes->Release();
  overlapped->Release();
  unknown->Release();
  // Create gave one reference and the three successful QueryInterface calls one each. The refused
  // one added none, so this Release must be the last.
  EXPECT_EQ(m->Release(), 0u);
}

TEST_F(Streams, AsynchronousTransfersThroughAnOverlappedFile) {
  IStream* s = nullptr;
  ASSERT_EQ(OpenStreamOnFile(W("a.bin").c_str(), STGM_WRITE | STGM_CREATE | STGM_OVERLAPPED, &s), S_OK);
  IQBOverlappedStream* o = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IQBOverlappedStream, reinterpret_cast<void**>(&o)), S_OK);
  OverlappedRequest write;
  ASSERT_EQ(o->WriteAsync("0123456789", 10, &write), S_OK);
  LONGLONG count = 0;
  EXPECT_EQ(o->GetAsyncResult(&write, &count, TRUE), S_OK);
  EXPECT_EQ(count, 10);
  ULARGE_INTEGER pos;
  // ReadAsync starts at the stream position, so 3 selects "3456". The request and buf must both
  // live until the transfer has ended.
  ASSERT_EQ(o->Seek(Li(3), STREAM_SEEK_SET, &pos), S_OK);
  OverlappedRequest read;
  char buf[4] = {};
  ASSERT_EQ(o->ReadAsync(buf, 4, &read), S_OK);
  EXPECT_EQ(o->ReadAsync(buf, 4, &read), E_FAIL);  // still under way, or done: either way no second start
  EXPECT_EQ(read.count, 0);
  EXPECT_EQ(o->WaitAsync(&read), S_OK);
  // FALSE means do not wait, which is enough after WaitAsync. The count pointer may be null.
  EXPECT_EQ(o->GetAsyncResult(&read, nullptr, FALSE), S_OK);
  EXPECT_EQ(std::string(buf, 4), "3456");
  EXPECT_EQ(o->WaitAsync(nullptr), S_OK);  // cancels nothing pending
  o->Release();
  s->Release();
}

TEST_F(Streams, SavesReplaceTheTargetOnlyOnCommit) {
  Put("s.tsh", "old");
  {
    FileSaveTransaction save;
    ASSERT_EQ(save.Begin(W("s.tsh").c_str()), S_OK);
    ULONG n = 0;
    save.Stream()->Write("half", 4, &n);
    EXPECT_EQ(Get("s.tsh"), "old");
    // Dropped without Commit: the old file stays whole, no temporary is left.
  }
  EXPECT_EQ(Get("s.tsh"), "old");
  // A single entry in the folder, the target itself, shows that the dropped transaction removed
  // its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  FileSaveTransaction save;
  ASSERT_EQ(save.Begin(W("s.tsh").c_str()), S_OK);
  ULONG n = 0;
  save.Stream()->Write("new", 3, &n);
  EXPECT_EQ(save.Commit(), S_OK);
  EXPECT_EQ(Get("s.tsh"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  FileSaveTransaction nowhere;
  EXPECT_EQ(nowhere.Begin(W("no/such/folder/x").c_str()), E_FAIL);
  // Commit also fails after a failed Begin, so a caller who ignores the first error still gets
  // one.
  EXPECT_EQ(nowhere.Commit(), E_FAIL);
}

}  // namespace
