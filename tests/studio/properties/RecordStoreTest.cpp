/*
 * Checks the record store against the actual bytes of a block file with 16384-byte blocks. The
 * fixture creates and locks the file, builds four free-space tables and writes a header that names
 * them; the tests then store, rewrite, read and delete through the store and inspect the mapped
 * blocks directly. Small entries share a slotted DATA block, and larger ones get a BHDR block with
 * BINX continuations or a tail entry. An entry's address is a block and slot number, so it has to
 * stay valid while bytes move around inside the block.
 */
#include <cstring>

#include "studio/properties/RecordStore.h"
#include "tests/studio/properties/DbTestSupport.h"

namespace {

// A block file with a store that holds no entry yet: the two free-space
// table pairs only (the key index is added by the tests that need it).
class RecordStoreTest : public ::testing::Test {
 protected:
  // The order is fixed: the file is created and locked before blocks are allocated, and the header
  // comes last because it needs the numbers of the four tables.
  void SetUp() override {
    ASSERT_EQ(CreateBlockFile(&bf.p), S_OK);
    store = QBRecordStore(bf.p);
    QBBlockFileInfo info{};
    info.flags = 0x1F;
    info.blockSize = 16384;
    info.viewCacheSize = 40;
    info.blockCount = 16384;
    info.headerAreaSize = 36;
    std::memcpy(info.signature, "QBDB            ", 16);
    path = dir.File("s.db");
    ASSERT_EQ(bf->Create(path.c_str(), &info), S_OK);
    ASSERT_EQ(bf->Lock(true), S_OK);
    // The bytes after the signature start as zero, so the header names no key index until AddIndex
    // writes one.
    uint8_t header[kDbHeaderSize] = {'Q', 'B', 'D', 'B'};
    uint32_t t[4];
    for (uint32_t& b : t) ASSERT_EQ(bf->AllocBlock(&b), S_OK);
    for (int i = 0; i < 4; ++i) {
      void* p = nullptr;
      ASSERT_EQ(bf->MapBlock(t[i], &p), S_OK);
      std::memcpy(p, "SPCE", 4);
      // i ^ 1 swaps 0 with 1 and 2 with 3, so each table names its partner: with blocks 1 to 4,
      // block 3 stores 4 and block 4 stores 3.
      PutBE16(static_cast<uint8_t*>(p) + 4, t[i ^ 1]);
      bf->UnmapBlock(t[i]);
    }
    PutBE16(header + kDbhDataSpace, t[0]);
    PutBE16(header + kDbhDataSpace + 2, t[1]);
    PutBE16(header + kDbhGroupSpace, t[2]);
    PutBE16(header + kDbhGroupSpace + 2, t[3]);
    ASSERT_EQ(store.WriteHeader(header), S_OK);
  }
  void TearDown() override {
    bf->Unlock();
    bf->Close();
  }
  // Tests keep the returned pointer across store calls and see later changes through it.
  uint8_t* Block(uint32_t b) {
    void* p = nullptr;
    EXPECT_EQ(bf->MapBlock(b, &p), S_OK);
    bf->UnmapBlock(b);  // the view stays cached and valid in this test
    return static_cast<uint8_t*>(p);
  }
  // Returns the first block on the free-space list for a gap of exactly this size, or 0 for none.
  // Table 1 serves gaps of 1 to 8187 bytes and table 2 those from 8188. For 16269 the position is
  // 6 + 2 * 8081 = 16168 in block 2. These numbers are little-endian, unlike the partner link
  // written in SetUp.
  uint16_t Head(uint32_t size) {
    uint8_t* t = Block(size <= 8187 ? 1 : 2);
    size_t at = 6 + 2 * (size <= 8187 ? size - 1 : size - 8188);
    return static_cast<uint16_t>(t[at] | t[at + 1] << 8);
  }
  // One fill value per entry makes bytes that were moved wrongly or mixed with a neighbour's
  // visible when read back.
  QBEntryAddress Store(uint32_t length, uint8_t fill, QBEntryKind kind = QBEntryKind::kData) {
    std::vector<uint8_t> bytes(length, fill);
    QBEntryAddress a{};
    EXPECT_EQ(store.StoreEntry(kind, bytes.data(), length, &a), S_OK);
    return a;
  }
  std::vector<uint8_t> Read(QBEntryAddress a) {
    std::vector<uint8_t> out;
    EXPECT_EQ(store.ReadEntry(a, &out), S_OK);
    return out;
  }
  // Tests that call FindKey run this first. The header is read, changed and written back so that
  // the table numbers from SetUp survive.
  void AddIndex() {
    uint32_t ix = 0;
    ASSERT_EQ(bf->AllocBlock(&ix), S_OK);
    uint8_t header[kDbHeaderSize];
    store.ReadHeader(header);
    PutBE16(header + kDbhKeyIndex, ix);
    store.WriteHeader(header);
    std::memcpy(Block(ix), "INDX", 4);
  }

  // Members are destroyed in reverse order, so the store and the block file go before the
  // directory holding the file.
  ScratchDir dir;
  std::string path;
  Ref<IQBBlockFile> bf;
  QBRecordStore store{nullptr};
};

}  // namespace

TEST_F(RecordStoreTest, SlottedPlacementFollowsTheLayout) {
  // Blocks 1 to 4 went to the free-space tables, so the first data block is 5.
  QBEntryAddress a = Store(100, 0xA1);
  EXPECT_EQ(a.block, 5);
  EXPECT_EQ(a.index, 0);
  uint8_t* b = Block(5);
  EXPECT_EQ(std::memcmp(b, "DATA", 4), 0);
  EXPECT_EQ(qbslots::Count(b), 1u);
  // Entries fill a block from its end downwards: 16384 - 100 = 16284. The slot table grows from
  // byte 13 with two bytes per slot, which leaves a gap of 16284 - 15.
  EXPECT_EQ(qbslots::Slot(b, 0), 16284);
  EXPECT_EQ(Head(16269), 5);  // 16284 - 15

  QBEntryAddress c = Store(100, 0xB2);
  EXPECT_EQ(c.block, 5);
  EXPECT_EQ(c.index, 1);
  EXPECT_EQ(qbslots::Slot(b, 1), 16184);
  // The block changes lists whenever its gap changes; staying on the old one would promise space
  // that is gone.
  EXPECT_EQ(Head(16269), 0);
  EXPECT_EQ(Head(16167), 5);  // 16184 - 17

  // Deleting slot 0 moves slot 1's bytes up and leaves slot 0 empty.
  ASSERT_EQ(store.DeleteEntry(a), S_OK);
  EXPECT_EQ(qbslots::Slot(b, 0), 0);
  EXPECT_EQ(qbslots::Slot(b, 1), 16284);
  EXPECT_EQ(Read(c), std::vector<uint8_t>(100, 0xB2));
  // The bytes that slot 1 vacated are zeroed, not left as a stale copy.
  for (int i = 16184; i < 16284; ++i) ASSERT_EQ(b[i], 0);
  // Offsets must fall as slot numbers rise. Filling slot 0 again therefore pushes slot 1's bytes
  // back down to 16184 before the new entry takes 16284.
  QBEntryAddress d = Store(100, 0xC3);
  EXPECT_EQ(d.block, 5);
  EXPECT_EQ(d.index, 0);
  EXPECT_EQ(qbslots::Slot(b, 0), 16284);
  EXPECT_EQ(qbslots::Slot(b, 1), 16184);
  EXPECT_EQ(Read(c), std::vector<uint8_t>(100, 0xB2));
  EXPECT_EQ(Read(d), std::vector<uint8_t>(100, 0xC3));

  // The block's only entry gone: the block is freed.
  ASSERT_EQ(store.DeleteEntry(c), S_OK);
  ASSERT_EQ(store.DeleteEntry(d), S_OK);
  EXPECT_EQ(std::memcmp(Block(5), "FREE", 4), 0);
  EXPECT_EQ(Head(16269), 0);
}

TEST_F(RecordStoreTest, LargeEntriesTakeWholeBlocks) {
  // The lengths sit on the layout's limits. The first block has room for 16384 - 15 bytes less 2
  // per continuation, and a continuation for 16384 - 6 = 16378. So 20000 leaves 20000 - 16369 =
  // 3631 for the tail, and 40000 leaves 40000 - 16367 - 16378 = 7255. At 49121 two continuations
  // are filled exactly: 16365 + 2 * 16378.
  struct Case {
    uint32_t length;
    const char* tag;
    uint32_t continuations;
    uint32_t tail;
  } cases[] = {{15384, "DATA", 0, 0}, {15385, "BHDR", 0, 0}, {20000, "BHDR", 0, 3631}, {24559, "BHDR", 1, 0},
               {40000, "BHDR", 1, 7255}, {49121, "BHDR", 2, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.length);
    // Bytes that depend on their position reveal pieces joined in the wrong order, which a
    // constant fill would hide.
    for (uint32_t i = 0; i < c.length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + c.length);
    QBEntryAddress a{};
    ASSERT_EQ(store.StoreEntry(QBEntryKind::kData, bytes.data(), c.length, &a), S_OK);
    uint8_t* b = Block(a.block);
    EXPECT_EQ(std::string(b, b + 4), c.tag) << c.length;
    EXPECT_EQ(a.index, 0);
    if (std::string(c.tag) == "BHDR") {
      // A BHDR block holds the total length at byte 8, the tail's address at 12 and the
      // continuation numbers from 15, with the data right behind them. Each continuation names its
      // owner in turn.
      EXPECT_EQ(GetBE32(b + 8), c.length);
      QBEntryAddress tail = ReadAddress(b + 12);
      EXPECT_EQ(tail.IsNull(), c.tail == 0) << c.length;
      if (c.tail) {
        EXPECT_EQ(Read(tail).size(), c.tail);
      }
      for (uint32_t i = 0; i < c.continuations; ++i) {
        uint8_t* x = Block(GetBE16(b + 15 + 2 * i));
        EXPECT_EQ(std::memcmp(x, "BINX", 4), 0);
        EXPECT_EQ(GetBE16(x + 4), a.block);
      }
      EXPECT_EQ(std::memcmp(b + 15 + 2 * c.continuations, bytes.data(), 16), 0);
    }
    EXPECT_EQ(Read(a), bytes) << c.length;
    ASSERT_EQ(store.DeleteEntry(a), S_OK);
    EXPECT_EQ(std::memcmp(Block(a.block), "FREE", 4), 0);
  }
}

TEST_F(RecordStoreTest, RewritesInPlaceMoveLaterEntries) {
  QBEntryAddress a = Store(100, 1);
  QBEntryAddress b = Store(50, 2);
  QBEntryAddress c = Store(30, 3);
  uint8_t* blk = Block(a.block);
  std::vector<uint8_t> same(100, 9);
  ASSERT_EQ(store.RewriteEntry(&a, same.data(), 100, QBEntryKind::kData, false), S_OK);
  EXPECT_EQ(qbslots::Slot(blk, 0), 16284);
  EXPECT_EQ(Read(a), same);
  // Ten bytes fewer in slot 0 raise every later entry by ten: 16384 - 90 = 16294, then 16244 and
  // 16214.
  std::vector<uint8_t> shorter(90, 8);
  ASSERT_EQ(store.RewriteEntry(&a, shorter.data(), 90, QBEntryKind::kData, false), S_OK);
  EXPECT_EQ(qbslots::Slot(blk, 0), 16294);
  EXPECT_EQ(qbslots::Slot(blk, 1), 16244);
  EXPECT_EQ(qbslots::Slot(blk, 2), 16214);
  EXPECT_EQ(Read(b), std::vector<uint8_t>(50, 2));
  EXPECT_EQ(Read(c), std::vector<uint8_t>(30, 3));
  // The second entry grows by 150 bytes, so the third must move down first or it would be
  // overwritten.
  std::vector<uint8_t> longer(200, 7);
  ASSERT_EQ(store.RewriteEntry(&b, longer.data(), 200, QBEntryKind::kData, false), S_OK);
  EXPECT_EQ(b.block, a.block);
  EXPECT_EQ(Read(b), longer);
  EXPECT_EQ(Read(c), std::vector<uint8_t>(30, 3));
  EXPECT_EQ(Read(a), shorter);
}

TEST_F(RecordStoreTest, AnEntryThatMustKeepItsAddressForwards) {
  // The three entries take 16350 bytes and the header with three slots 19, which leaves 15.
  // Growing the first by 300 cannot work in this block, and the final true argument forbids a new
  // address, so its slot turns into a pointer to the new place.
  QBEntryAddress a = Store(100, 1);
  Store(15000, 2);
  Store(1250, 3);  // the block's gap is down to 15 bytes
  ASSERT_EQ(qbslots::Gap(Block(a.block)), 15u);
  std::vector<uint8_t> grown(400, 5);
  QBEntryAddress kept = a;
  ASSERT_EQ(store.RewriteEntry(&kept, grown.data(), 400, QBEntryKind::kData, true), S_OK);
  EXPECT_TRUE(kept.SameEntry(a));
  EXPECT_TRUE(qbslots::Forwarding(qbslots::Slot(Block(a.block), 0)));
  EXPECT_EQ(Read(a), grown);
  // The second rewrite starts from a slot that already forwards, and the old address must reach
  // the newest bytes.
  std::vector<uint8_t> again(500, 6);
  ASSERT_EQ(store.RewriteEntry(&kept, again.data(), 500, QBEntryKind::kData, true), S_OK);
  EXPECT_EQ(Read(a), again);
  ASSERT_EQ(store.DeleteEntry(a), S_OK);
}

TEST_F(RecordStoreTest, KeyIndexInternsKeysAndRefusesWhenFull) {
  uint8_t header[kDbHeaderSize];
  AddIndex();
  ASSERT_EQ(store.ReadHeader(header), S_OK);
  uint16_t ix = GetBE16(header + kDbhKeyIndex);
  QBEntryAddress first{}, again{};
  // FindKey adds a missing key and returns the existing address otherwise, so the second call
  // leaves the count at 1.
  ASSERT_EQ(store.FindKey("THUMBNAIL", 9, &first), S_OK);
  ASSERT_EQ(store.FindKey("THUMBNAIL", 9, &again), S_OK);
  EXPECT_TRUE(first.SameEntry(again));
  EXPECT_EQ(GetBE16(Block(ix) + 4), 1);
  // Keys sharing a prefix are told apart by the whole key.
  QBEntryAddress other{};
  ASSERT_EQ(store.FindKey("THUMB", 5, &other), S_OK);
  EXPECT_FALSE(other.SameEntry(first));
  for (int i = 0; i < 300; ++i) {
    std::string key = Cat("K", std::to_string(i));
    QBEntryAddress k{};
    ASSERT_EQ(store.FindKey(key.c_str(), static_cast<uint32_t>(key.size()), &k), S_OK);
  }
  EXPECT_EQ(GetBE16(Block(ix) + 4), 302);
  // Records stay sorted by their four-byte prefix.
  uint8_t* x = Block(ix);
  // Records are 11 bytes long from byte 6, with the prefix at their bytes 3 to 6. Equal neighbours
  // are allowed, since "THUMB" and "THUMBNAIL" share "THUM".
  for (int r = 1; r < 302; ++r) ASSERT_LE(std::memcmp(x + 6 + 11 * (r - 1) + 3, x + 6 + 11 * r + 3, 4), 0);
  for (int i = 300; GetBE16(Block(ix) + 4) < kDbIndexCapacity; ++i) {
    std::string key = Cat("K", std::to_string(i));
    QBEntryAddress k{};
    ASSERT_EQ(store.FindKey(key.c_str(), static_cast<uint32_t>(key.size()), &k), S_OK);
  }
  QBEntryAddress none{};
  // A key entry written before the full index was noticed could use up a block, so the free count
  // is compared around the refused call.
  uint32_t freeBefore = 0;
  {
    QBBlockFileInfo info{};
    void* p = nullptr;
    bf->MapBlock(0, &p);
    bf->GetInfo(&info);
    freeBefore = info.freeBlocks;
    bf->UnmapBlock(0);
  }
  EXPECT_EQ(store.FindKey("ONE.MORE", 8, &none), QBDB_E_INDEXFULL);
  EXPECT_EQ(GetBE16(Block(ix) + 4), kDbIndexCapacity);
  QBBlockFileInfo info{};
  void* p = nullptr;
  bf->MapBlock(0, &p);
  bf->GetInfo(&info);
  bf->UnmapBlock(0);
  EXPECT_EQ(info.freeBlocks, freeBefore);
  ASSERT_EQ(store.FindKey("K7", 2, &none), S_OK);  // existing keys still answer
}

// Damaged blocks read from the file: bad offsets, lengths and forwarding
// loops give an error and nothing is read or written outside the block.
TEST_F(RecordStoreTest, DamagedEntriesAreRefused) {
  QBEntryAddress a = Store(100, 1);
  QBEntryAddress b = Store(100, 2);
  uint8_t* blk = Block(a.block);
  // The damage is written straight into the mapped block, so each case starts again from this
  // saved copy.
  std::vector<uint8_t> saved(blk, blk + 16384);
  auto restore = [&] { std::memcpy(blk, saved.data(), saved.size()); };
  std::vector<uint8_t> out;

  PutBE16(blk + 13, 5);  // slot 0 offset inside the slot table
  EXPECT_EQ(store.ReadEntry(a, &out), QBDB_E_DAMAGED);
  EXPECT_EQ(store.DeleteEntry(a), QBDB_E_DAMAGED);
  restore();
  // An entry's length is the distance from its offset up to that of the slot before it; 16284 -
  // 16300 would be negative.
  PutBE16(blk + 15, 16300);  // slot 1 above slot 0
  EXPECT_EQ(store.ReadEntry(b, &out), QBDB_E_DAMAGED);
  restore();
  blk[12] = 0xFF;
  blk[10] |= 0xC0;  // slot count 1023
  EXPECT_EQ(store.ReadEntry(a, &out), QBDB_E_DAMAGED);
  restore();
  // Slot 1 forwards to itself.
  PutBE16(blk + 15, qbslots::Slot(blk, 1) | 0x8000);
  WriteAddress(blk + qbslots::Offset(qbslots::Slot(blk, 1)), b);
  EXPECT_EQ(store.ReadEntry(b, &out), QBDB_E_DAMAGED);
  restore();
  // Three bad addresses get three answers: a slot past the count is damage, the null address means
  // no entry, and block 1 is a free-space table rather than a data block.
  QBEntryAddress beyond{0, a.block, 7};
  EXPECT_EQ(store.ReadEntry(beyond, &out), QBDB_E_DAMAGED);
  QBEntryAddress none{0, 0, 0};
  EXPECT_EQ(store.ReadEntry(none, &out), QBDB_E_NOENTRY);
  QBEntryAddress table{0, 1, 0};
  EXPECT_EQ(store.ReadEntry(table, &out), QBDB_E_BADBLOCK);

  std::vector<uint8_t> big(20000, 4);
  QBEntryAddress l{};
  ASSERT_EQ(store.StoreEntry(QBEntryKind::kData, big.data(), 20000, &l), S_OK);
  uint8_t* lb = Block(l.block);
  PutBE32(lb + 8, 0xFFFFFFF0u);
  EXPECT_EQ(store.ReadEntry(l, &out), QBDB_E_DAMAGED);
  // The entry has no continuation list, so the two bytes at 15 are its own data, 4 and 4, and read
  // as block number 1028. Any error will do here.
  PutBE32(lb + 8, 30000);  // claims one continuation block it does not have
  EXPECT_NE(store.ReadEntry(l, &out), S_OK);
}
