// The four settings blocks: stored lengths and default bytes, resets,
// attach and detach, kept padding and the partial media-server copy.
#include <gtest/gtest.h>

#include "studio/show/ContentSettings.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Checks the holders of the settings blocks, each of which keeps a fixed-length record as raw data
// under one key of a property set. The tests change a record through its holder or write it
// straight into the set, then read the other side. Before a set is handed to Attach, a reference
// is added for the holder. At copies a value out of the stored bytes at any offset, without
// needing alignment.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

TEST(ContentSettings, NewHoldersStoreTheirDefaultRecords) {
  CKSProps cks;
  CKS2Props cks2;
  CCSProps ccs;
  MSSProps mss;
  Raw a = Read(cks.GetSet(), "CKS");
  Raw b = Read(cks2.GetSet(), "CKS2");
  Raw c = Read(ccs.GetSet(), "BCCS");
  Raw d = Read(mss.GetSet(), "mediaServerSetting");
  ASSERT_EQ(a.type, QBATOM_DATA);
  ASSERT_EQ(a.bytes.size(), 36u);
  ASSERT_EQ(b.bytes.size(), 108u);
  ASSERT_EQ(c.bytes.size(), 40u);
  ASSERT_EQ(d.bytes.size(), 112u);

  const float cksFloats[] = {0.1f, 2.0f, 2.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  EXPECT_EQ(a.bytes[0], 0);
  // The floats begin at byte 8 and end at 8 + 7 * 4 = 36, the whole record.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(At<float>(a.bytes, 8 + 4 * i), cksFloats[i]) << i;

  const float cks2Words[27] = {0,   0,   1.0f, 0,   0,   0.5f, 0.5f, 0,    0.5f, 0.5f, 0.25f, 0.5f, 0.5f, 1.0f,
                               0,   1.0f, 0,   1.0f, 1.0f, 1.0f, 0,    0,    0,    0,    0.5f, 0,    0.5f};
  // Starts at word 2: word 0 is compared as an integer below, and word 1 is not compared.
  for (int i = 2; i < 27; ++i) EXPECT_EQ(At<float>(b.bytes, 4 * i), cks2Words[i]) << "word " << i;
  EXPECT_EQ(At<int32_t>(b.bytes, 0), 0);

  const float bccs[10] = {1, 0, 1, 0, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(At<float>(c.bytes, 4 * i), bccs[i]) << i;

  // Compares the full 112 bytes, so padding must be zero as well.
  std::vector<uint8_t> mssExpected(112, 0);
  mssExpected[1] = 1;
  mssExpected[2] = 1;
  mssExpected[4] = 30;
  EXPECT_EQ(d.bytes, mssExpected);
}

TEST(ContentSettings, ResetKeepsTheKeyerEnabledByteAndRestoresColour) {
  CKSProps cks;
  CKS record = cks.Get();
  record.Enabled = 1;
  record.Tolerance = 0.7f;
  cks.SetValues(record);
  cks.Reset();
  // Reset returns the tolerance from 0.7 to 0.1 but leaves the keyer switched on.
  EXPECT_EQ(cks.Get().Enabled, 1);
  EXPECT_EQ(cks.Get().Tolerance, 0.1f);

  CCSProps ccs;
  BCCS colour = ccs.Get();
  colour.hue = 40.0f;
  colour.luma = 0.2f;
  ccs.SetValues(colour);
  ccs.ResetAndSave();
  // Reads the set, not the holder, so this also proves that the reset was saved.
  EXPECT_EQ(ReadAs<BCCS>(ccs.GetSet(), "BCCS").hue, 0.0f);
  EXPECT_EQ(ReadAs<BCCS>(ccs.GetSet(), "BCCS").luma, 1.0f);
}

TEST(ContentSettings, AttachReadsOrDetachResetsButTheServerBlockKeeps) {
  Set stored;
  // Ten distinct values in field order, so the last field, blueoffset, must come back as 11.
  BCCS colour{2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  Write(stored.get(), "BCCS", QBATOM_DATA, colour);
  CCSProps ccs;
  stored->AddRef();
  ASSERT_EQ(ccs.Attach(stored.get()), 0);
  EXPECT_EQ(ccs.Get().blueoffset, 11.0f);
  ccs.Attach(nullptr);
  EXPECT_EQ(ccs.Get().blueoffset, 0.0f);
  EXPECT_EQ(ccs.Get().luma, 1.0f);

  MSSProps mss;
  mss.Edit().Loop = 1;
  mss.Attach(nullptr);
  // Unlike the colour block above, which falls back to its defaults, this one keeps its values on
  // detach.
  EXPECT_EQ(mss.Get().Loop, 1);
}

TEST(ContentSettings, RecordsOfAnotherLengthOrTypeCountAsAbsent) {
  struct Case {
    int32_t type;
    // One record is too short, one a byte too long, and one has the right length under another
    // type.
    uint32_t length;
  } cases[] = {{QBATOM_DATA, 20}, {QBATOM_DATA, 41}, {QBATOM_VECTOR4, 40}};
  for (const Case& c : cases) {
    Set stored;
    std::vector<uint8_t> junk(c.length, 0x7F);
    ASSERT_EQ(stored->SetProp(c.type, 0, A("BCCS"), junk.data(), c.length), 0);
    CCSProps ccs;
    stored->AddRef();
    EXPECT_EQ(ccs.Attach(stored.get()), 0);
    EXPECT_EQ(ccs.Get().luma, 1.0f);
    // Saving replaces the rejected value with a proper 40-byte record.
    ccs.Save();
    Raw raw = Read(stored.get(), "BCCS");
    EXPECT_EQ(raw.type, QBATOM_DATA);
    EXPECT_EQ(raw.bytes.size(), 40u);
  }
}

TEST(ContentSettings, SaveToKeepsStoredPadding) {
  Set target;
  std::vector<uint8_t> stored(36, 0);
  stored[1] = 0xAA;
  stored[2] = 0xBB;
  stored[3] = 0xCC;
  ASSERT_EQ(target->SetProp(QBATOM_DATA, 0, A("CKS"), stored.data(), 36), 0);
  CKSProps cks;
  cks.Edit().Enabled = 1;
  ASSERT_EQ(cks.SaveTo(target.get()), 0);
  Raw raw = Read(target.get(), "CKS");
  EXPECT_EQ(raw.bytes[0], 1);
  EXPECT_EQ(raw.bytes[1], 0xAA);
  EXPECT_EQ(raw.bytes[3], 0xCC);
  // The stored bytes were zero here, so 0.1 shows that fields come from the holder while the
  // padding stays.
  EXPECT_EQ(At<float>(raw.bytes, 8), 0.1f);
}

TEST(ContentSettings, ServerCopyTakesFourFieldsOverTheStoredRecord) {
  MediaServerSetting stored{};
  stored.Width = 640;
  stored.StartTime = 123;
  Set set;
  Write(set.get(), "mediaServerSetting", QBATOM_DATA, stored);
  MSSProps mss;
  set->AddRef();
  mss.Attach(set.get());
  MediaServerSetting source{};
  source.Loop = 1;
  source.SecondFlag = 0;
  source.KeepRunning = 0;
  source.FrameRate = 25;
  source.Width = 999;
  source.StopTime = 77;
  // Read back without a separate Save, so CopyFrom itself writes the set. Width 999 and StopTime
  // 77 are not among the four fields, so the stored 640 and 0 remain.
  ASSERT_EQ(mss.CopyFrom(source), 0);
  auto out = ReadAs<MediaServerSetting>(set.get(), "mediaServerSetting");
  EXPECT_EQ(out.Loop, 1);
  EXPECT_EQ(out.KeepRunning, 0);
  EXPECT_EQ(out.FrameRate, 25u);
  EXPECT_EQ(out.Width, 640u);
  EXPECT_EQ(out.StartTime, 123);
  EXPECT_EQ(out.StopTime, 0);
}

}  // namespace
