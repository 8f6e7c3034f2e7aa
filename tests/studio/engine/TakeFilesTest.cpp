// Take files below the recorder: the queued writer's ring, cancelling and
// failures, the bounded block reader, stream ids from a descriptor, and the
// recorder's result codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/Files.h"
#include "platform/win32/Sync.h"
#include "studio/engine/MediaServerInterfaces.h"
#include "studio/engine/QueueIO.h"
#include "studio/engine/StreamRecorder.h"
#include "studio/engine/TakeFiles.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace {

// Exercises the take-file layer from below, with no player on top. Told is the queue's completion
// sink: it gathers request states under a lock, and the tests read the list back after a Flush.
// The block tests build stream bytes in memory with StreamBytes, damage or cut them, and read them
// through TakeMemoryBytes, with no disk file involved. The property-set tests fill sets by hand to
// see what the readers make of odd entries. The last test runs a real recorder on a media server
// and needs ffmpeg for its second half.
class Told final : public QBAVS1_QueueIO_Notification {
 public:
  void OnComplete(const QBAVS1_QueueIO_Request& r) override {
    std::lock_guard<std::mutex> hold(lock_);
    states.push_back(r.state);
  }
  std::vector<int32_t> Take() {
    std::lock_guard<std::mutex> hold(lock_);
    return states;
  }
  std::vector<int32_t> states;

 private:
  std::mutex lock_;
};

class TakeFilesTest : public plvtest::TempFolderTest {
 protected:
  static void SetUpTestSuite() { RegisterAllStatics(); }
};

TEST_F(TakeFilesTest, QueueRefusesThe257thAndCancelsWhatIsQueued) {
  IQBAVS1_QueueIO* queue = NewQueueIO();
  // A made-up handle is enough here: Initialize is not called, so nothing is written to it.
  HANDLE file = reinterpret_cast<HANDLE>(uintptr_t{0x1234});
  Told told;
  ASSERT_EQ(0, queue->Attach(&told, file));
  // Without its thread nothing is performed: the flush has nothing under way.
  EXPECT_EQ(0, queue->Flush(file, FALSE));
  // The third and fourth values are the byte count and the data pointer. Null works because none
  // of these requests is carried out.
  QBAVS1_QueueIO_Request r{1, file, 4, nullptr, 0, 0};
  // Fills every slot. One more request gets E_FAIL at once; waiting for room would hang, as
  // nothing drains the ring.
  for (uint32_t i = 0; i < kQueueIOSlots; ++i) ASSERT_EQ(0, queue->Enqueue(r)) << i;
  EXPECT_EQ(E_FAIL, queue->Enqueue(r));
  // TRUE cancels what is queued. The sink must have heard of every request by the time Flush
  // returns, because the states are read straight after it.
  EXPECT_EQ(0, queue->Flush(file, TRUE));
  const std::vector<int32_t> states = told.Take();
  ASSERT_EQ(kQueueIOSlots, states.size());
  for (int32_t s : states) EXPECT_EQ(kQueueIOCancelled, s);
  // Told lives on the stack, so it is detached before it goes out of scope.
  EXPECT_EQ(0, queue->Detach(&told));
  queue->Release();
}

TEST_F(TakeFilesTest, QueueWritesInOrderAndReportsFailures) {
  const std::u16string path = W("q.bin");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  IQBAVS1_QueueIO* queue = NewQueueIO();
  ASSERT_EQ(0, queue->Initialize());
  EXPECT_EQ(0, queue->Initialize());
  Told told;
  queue->Attach(&told, file);
  char parts[3][4] = {{'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 'h'}, {'i', 'j', 'k', 'l'}};
  for (auto& p : parts) ASSERT_EQ(0, queue->Enqueue({1, file, 4, p, 0, 0}));
  // FALSE waits for the queued writes instead of cancelling them. The handle may be closed only
  // after this.
  EXPECT_EQ(0, queue->Flush(file, FALSE));
  CloseHandle(file);
  EXPECT_EQ("abcdefghijkl", Get("q.bin"));
  EXPECT_EQ((std::vector<int32_t>{kQueueIODone, kQueueIODone, kQueueIODone}), told.Take());
  // A handle that cannot write: the request fails and is still reported.
  HANDLE readOnly = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, readOnly);
  // A second sink on its own handle, attached beside the first. It must hear of exactly one
  // request, so the three earlier completions may not show up in it.
  Told failed;
  queue->Attach(&failed, readOnly);
  ASSERT_EQ(0, queue->Enqueue({1, readOnly, 4, parts[0], 0, 0}));
  queue->Flush(readOnly, FALSE);
  EXPECT_EQ(std::vector<int32_t>{kQueueIOFailed}, failed.Take());
  queue->Detach(&failed);
  queue->Detach(&told);
  CloseHandle(readOnly);
  queue->Release();
}

// A stream file of one 8-byte format block and the given blocks (payload bytes 0xAB).
std::vector<uint8_t> StreamBytes(const std::vector<TakeBlockHeader>& blocks) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.cbFormat = 8;
  // 72 bytes of media type and 8 of format, so the first block starts at offset 80, a number the
  // tests below rely on.
  std::vector<uint8_t> out(kTakeMediaTypeBytes + 8, 0);
  WriteTakeMediaType(mt, out.data());
  for (const TakeBlockHeader& h : blocks) {
    uint8_t raw[kTakeBlockHeaderBytes];
    WriteTakeBlockHeader(h, raw);
    out.insert(out.end(), raw, raw + kTakeBlockHeaderBytes);
    // Clamped to 0, since a negative length cast to size_t would ask for a huge insert. The header
    // written above keeps the negative value.
    out.insert(out.end(), static_cast<size_t>(std::max(0, h.payloadLength)), 0xAB);
  }
  return out;
}

TEST_F(TakeFilesTest, BlockReaderRefusesLengthsThatDoNotFit) {
  TakeBlockHeader good;
  good.start = 100;
  good.payloadLength = 16;
  std::vector<uint8_t> bytes = StreamBytes({good, good});
  TakeMemoryBytes mem(bytes.data(), bytes.size());
  AM_MEDIA_TYPE mt{};
  std::vector<uint8_t> format;
  int64_t at = 0;
  ASSERT_EQ(0, ReadTakeStreamHeader(mem, &mt, &format, &at));
  EXPECT_EQ(80, at);
  TakeBlockHeader h;
  int64_t payload = 0, next = 0;
  ASSERT_EQ(0, ReadTakeBlock(mem, at, &h, &payload, &next));
  // A block header takes 104 bytes and these blocks have no type or extra bytes, so the payload
  // starts at 80 + 104 = 184 and the next block at 184 + 16 = 200.
  EXPECT_EQ(at + 104, payload);
  EXPECT_EQ(at + 120, next);
  ASSERT_EQ(0, ReadTakeBlock(mem, next, &h, &payload, &next));
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), next);
  EXPECT_EQ(E_FAIL, ReadTakeBlock(mem, next, &h, &payload, &next));  // nothing left

  struct Bad {
    const char* what;
    int32_t type, extra, payload;
  };
  // Each case spoils the second block, at 200, which has 120 bytes left: 104 of header and 16 of
  // payload. A payload of 17 is thus one byte too long. The negative type length would lead the
  // walk back to 120, before the block itself, and the three huge lengths add up to more than 32
  // bits hold.
  for (const Bad& b : {Bad{"negative payload", 0, 0, -1}, Bad{"negative type", -200, 0, 16},
                       Bad{"negative extra", 0, -104, 16}, Bad{"past the end", 0, 0, 17},
                       Bad{"huge", 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}}) {
    std::vector<uint8_t> damaged = bytes;
    // The three lengths sit at 88, 92 and 96 in a block header; 80 + 120 is where the second block
    // starts.
    std::memcpy(&damaged[80 + 120 + 88], &b.type, 4);
    std::memcpy(&damaged[80 + 120 + 92], &b.extra, 4);
    std::memcpy(&damaged[80 + 120 + 96], &b.payload, 4);
    TakeMemoryBytes m(damaged.data(), damaged.size());
    EXPECT_EQ(E_FAIL, ReadTakeBlock(m, 200, &h, &payload, &next)) << b.what;
  }
  // A format block longer than the grabber keeps.
  std::vector<uint8_t> longFormat = bytes;
  const uint32_t n = kTakeMaxFormatBytes + 1;
  std::memcpy(&longFormat[64], &n, 4);
  // Long enough for the claimed format and 200 bytes more, so the refusal comes from the limit on
  // the format's length and not from missing data.
  longFormat.resize(72 + n + 200, 0);
  TakeMemoryBytes lf(longFormat.data(), longFormat.size());
  EXPECT_EQ(E_FAIL, ReadTakeStreamHeader(lf, &mt, &format, &at));
}

TEST_F(TakeFilesTest, RebuildStopsAtAnEmptyPayloadAndAtTheEndOfWholeBlocks) {
  TakeBlockHeader a, empty, c;
  a.start = 10;
  a.payloadLength = 4;
  empty.start = 20;
  c.start = 30;
  c.payloadLength = 4;
  struct Case {
    std::vector<TakeBlockHeader> blocks;
    size_t cut;  // bytes removed from the end
    size_t points;
    int64_t lastStart;
  };
  // In the first case the empty block still gets its point and c behind it is not reached: 2
  // points, the last at 20. In the third, one byte cut from c makes it incomplete, so a alone is
  // indexed: 1 point, at 10.
  for (const Case& k : {Case{{a, empty, c}, 0, 2, 20}, Case{{a, c}, 0, 2, 30}, Case{{a, c}, 1, 1, 10}}) {
    std::vector<uint8_t> bytes = StreamBytes(k.blocks);
    bytes.resize(bytes.size() - k.cut);
    TakeMemoryBytes mem(bytes.data(), bytes.size());
    IQBPropertySet* index = nullptr;
    ASSERT_EQ(0, CreatePropertySet(&index));
    ASSERT_EQ(0, RebuildTakeIndex(mem, index));
    TakeStreamIndex idx;
    ReadTakeStreamIndex(index, &idx);
    EXPECT_EQ(1u, idx.takeCount);
    // A rebuilt index carries a fixed block size and not the largest payload found, which is 4
    // here.
    EXPECT_EQ(kTakeRebuiltDataBlockSize, idx.maxDataBlockSize);
    ASSERT_EQ(1u, idx.seekPoints.size());
    EXPECT_EQ(k.points, idx.seekPoints[0].size());
    EXPECT_EQ(k.lastStart, idx.takes[0].lastStart);
    EXPECT_EQ(80, idx.takes[0].firstOffset);
    index->Release();
  }
}

TEST_F(TakeFilesTest, StreamIdsNameOnlyFilesBesideTheDescriptor) {
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(0, CreatePropertySet(&set));
  // The second id counts its terminator in its length of 8; the first is given without one. Among
  // those that follow are ids with a path separator, a parent step or a colon, which could lead
  // out of the descriptor's folder.
  const char* ids[] = {"stream0", "stream1\0", "../etc", "a/b", "a\\b", "", "x:y"};
  const uint32_t lengths[] = {7, 8, 6, 3, 3, 0, 3};
  for (uint32_t i = 0; i < 7; ++i) set->SetProp(QBATOM_STRING, i, AtomFromName("StreamID"), ids[i], lengths[i]);
  std::u16string id;
  EXPECT_TRUE(ReadTakeStreamId(set, 0, &id));
  EXPECT_EQ(u"stream0", id);
  EXPECT_TRUE(ReadTakeStreamId(set, 1, &id));  // with its terminator
  EXPECT_EQ(u"stream1", id);
  for (uint32_t i = 2; i < 7; ++i) EXPECT_FALSE(ReadTakeStreamId(set, i, &id)) << ids[i];
  EXPECT_FALSE(ReadTakeStreamId(set, 9, &id));
  set->Release();
}

// A stream's index entry that holds anything but a set gives no index set
// (its bytes would be taken for a pointer).
TEST_F(TakeFilesTest, IndexEntriesThatAreNoSetGiveNoIndex) {
  IQBPropertySet* set = nullptr;
  ASSERT_EQ(0, CreatePropertySet(&set));
  IQBPropertySet* child = nullptr;
  ASSERT_EQ(0, CreatePropertySet(&child));
  // As wide as a 64-bit pointer, so the size alone cannot tell this entry from a set; the stored
  // type has to.
  const uint64_t bits = 0x4141414141414141ull;
  const uint32_t small = 0x41414141u;
  set->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("StreamProperty"), &child, sizeof(child));
  set->SetProp(QBATOM_DATA, 1, AtomFromName("StreamProperty"), &bits, sizeof(bits));
  set->SetProp(QBATOM_INT32, 2, AtomFromName("StreamProperty"), &small, sizeof(small));
  // The set comes back with a reference of its own, hence a Release here besides the one for child
  // at the end.
  IQBPropertySet* index = TakeStreamIndexSet(set, 0);
  EXPECT_EQ(child, index);
  if (index) index->Release();
  EXPECT_EQ(nullptr, TakeStreamIndexSet(set, 1));
  EXPECT_EQ(nullptr, TakeStreamIndexSet(set, 2));
  EXPECT_EQ(nullptr, TakeStreamIndexSet(set, 3));
  child->Release();
  set->Release();
}

TEST_F(TakeFilesTest, TakeCountIsBoundedByTheRecordsPresent) {
  IQBPropertySet* index = nullptr;
  ASSERT_EQ(0, CreatePropertySet(&index));
  // The count claims 1000 takes, but just record 0 has its full length. Record 1 holds 12 bytes
  // and does not count, so the reader reports 1 take.
  const uint32_t count = 1000;
  index->SetProp(QBATOM_UINT32, 0, AtomFromName("TakeCount"), &count, 4);
  uint8_t raw[kTakeRecordBytes];
  WriteTakeRecord(TakeRecord{}, raw);
  index->SetProp(QBATOM_DATA, 0, AtomFromName("Take"), raw, kTakeRecordBytes);
  index->SetProp(QBATOM_DATA, 1, AtomFromName("Take"), raw, 12);  // short record
  TakeStreamIndex idx;
  ReadTakeStreamIndex(index, &idx);
  EXPECT_EQ(1u, idx.takeCount);
  index->Release();
}

TEST_F(TakeFilesTest, RecorderResultCodes) {
  IQBAVS1_MediaServer* server = NewMediaServer();
  ASSERT_EQ(0, server->Initialize());
  IQBAVS1_StreamRecorder2* recorder = nullptr;
  ASSERT_EQ(0, server->QueryInterface(IID_IQBAVS1_StreamRecorder2, reinterpret_cast<void**>(&recorder)));
  EXPECT_EQ(QBAVS_E_NOT_INITIALIZED, recorder->Setup(W("t").c_str()));
  // No assignment yet: no renderer to tap, and the failure stays.
  EXPECT_EQ(E_FAIL, recorder->Initialize(FALSE));
  // The first failure is remembered and a retry gives a different code, so the second half starts
  // over with a new server and recorder.
  EXPECT_EQ(QBAVS_E_INIT_FAILED_BEFORE, recorder->Initialize(FALSE));
  recorder->Release();
  server->Release();

  if (!enginetest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
  const std::string clip = (dir_ / "c.avi").string();
  ASSERT_EQ(0, enginetest::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t",
                                "0.2", "-c:v", "rawvideo", "-pix_fmt", "yuyv422", clip}));
  server = NewMediaServer();
  ASSERT_EQ(0, server->Initialize());
  ASSERT_EQ(0, server->AssignAVStream(Utf8ToUtf16(clip).c_str(), FALSE));
  ASSERT_EQ(0, server->QueryInterface(IID_IQBAVS1_StreamRecorder2, reinterpret_cast<void**>(&recorder)));
  ASSERT_EQ(0, recorder->Initialize(FALSE));
  EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, recorder->Initialize(FALSE));
  ASSERT_EQ(0, recorder->Setup(W("t").c_str()));
  // Close ends the open take and saves it.
  ASSERT_EQ(0, recorder->StartTake(0, 0));
  ASSERT_EQ(0, server->Run());
  // Polls about 100 times, 10 ms apart, until the file holds 1000 bytes. Stopping before a frame
  // was written would leave the take without a seek point and fail the last check.
  for (int i = 0; i < 100 && plvtest::ReadWholeFile(dir_ / "t.stream0").size() < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server->Stop();
  EXPECT_EQ(0, recorder->Close());
  IQBPropertySet* descriptor = nullptr;
  ASSERT_EQ(0, OpenTakeSource(W("t").c_str(), &descriptor));
  IQBPropertySet* index = nullptr;
  int32_t type = 0;
  // Goes in as the room for a pointer. GetProp hands out a reference to the set, which is released
  // below.
  uint32_t length = sizeof(index);
  ASSERT_EQ(0, descriptor->GetProp(&type, 0, AtomFromName("StreamProperty"), &index, &length));
  TakeStreamIndex idx;
  ReadTakeStreamIndex(index, &idx);
  EXPECT_EQ(1u, idx.takeCount);
  ASSERT_EQ(1u, idx.seekPoints.size());
  EXPECT_FALSE(idx.seekPoints[0].empty());
  index->Release();
  descriptor->Release();
  recorder->Release();
  server->Release();
}

}  // namespace
