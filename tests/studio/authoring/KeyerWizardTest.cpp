// The keyer setup wizard in-process, offscreen: the slider mapping of its
// pages (a table), and the sheet's start over a content's "CKS2" bytes
// (stored, of another length, absent): what it backs up and the block it
// starts from, read back from the set's bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/WindowLib.h"
#include "studio/authoring/wizards/KeyerPropSheet.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

using namespace authoring;

// Copies the bytes instead of casting the pointer, so the block needs no float alignment. The
// caller makes sure that four bytes follow the offset.
float WordOf(const void* block, size_t offset) {
  float v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, sizeof v);
  return v;
}

TEST(KeyerWizardSliders, PositionsAndValuesFollowTheTable) {
  struct Case {
    int position;
    bool level;
    float stored;
  };
  // Position / 256, below 0.01 counting as 0; the level page stores half.
  const Case cases[] = {{1, false, 0.0f},  {2, false, 0.0f},    {3, false, 3.0f / 256}, {128, false, 0.5f},
                        {256, false, 1.0f}, {2, true, 0.0f},    {128, true, 0.25f},     {256, true, 0.5f}};
  // The cut-off falls between positions 2 and 3: 2 / 256 is about 0.0078 and gives 0, while 3 /
  // 256 is about 0.0117 and is kept.
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(KeyerSliderValue(c.position, c.level), c.stored) << c.position << " " << c.level;
    // Only nonzero values can be mapped back, since positions 1 and 2 both store 0.
    if (c.stored > 0) {
      EXPECT_EQ(KeyerSliderPosition(c.stored, c.level), c.position) << c.position << " " << c.level;
    }
  }
  // Stored values outside the slider's range, or not numbers, hold to its ends.
  EXPECT_EQ(KeyerSliderPosition(0.0f, false), 1);
  EXPECT_EQ(KeyerSliderPosition(-3.0f, true), 1);
  // On the level page 0.75 would stand for 1.5, or position 384, so it is held at 256.
  EXPECT_EQ(KeyerSliderPosition(0.75f, true), 256);
  EXPECT_EQ(KeyerSliderPosition(std::numeric_limits<float>::quiet_NaN(), false), 1);
  // Infinity goes to the low end like NaN, not to the top as a large finite value does.
  EXPECT_EQ(KeyerSliderPosition(std::numeric_limits<float>::infinity(), false), 1);
}

class KeyerWizardStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    ASSERT_TRUE(InitUiApplication());
    HMODULE pack = LoadResourcePackFile(PLV_BINARY_DIR "/bin/Plovora30en_US.pack");
    ASSERT_NE(pack, nullptr);
    AppModule().SetResourceInstance(pack);
  }
  void SetUp() override { ASSERT_EQ(CreateRegisteredPropertySet(&set), 0); }
  void TearDown() override {
    if (set) set->Release();
  }
  // The buffer is larger than any block these tests store, so a block of the wrong length is read
  // back at its real size.
  std::vector<uint8_t> Stored() const {
    uint8_t bytes[256] = {};
    uint32_t length = sizeof bytes;
    int32_t type = 0;
    if (set->GetProp(&type, 0, AtomFromName("CKS2"), bytes, &length) != 0 || type != QBATOM_DATA) return {};
    return std::vector<uint8_t>(bytes, bytes + length);
  }
  IQBPropertySet* set = nullptr;
};

TEST_F(KeyerWizardStart, BacksUpTheStoredBlockAndStartsFromTheDefaultsWithItsThreeFields) {
  std::vector<uint8_t> mine(108, 0);
  mine[0] = 1;  // keyed
  // Every word after the first gets its own value, 0.004 at offset 4 up to 0.104 at offset 104, so
  // a word that is skipped or shifted in the backup is noticed.
  for (size_t offset = 4; offset < 108; offset += 4) {
    const float v = static_cast<float>(offset) / 1000.0f;
    std::memcpy(mine.data() + offset, &v, 4);
  }
  ASSERT_EQ(set->SetProp(QBATOM_DATA, 0, AtomFromName("CKS2"), mine.data(), 108), 0);
  CKeyerPropSheet wizard;
  // Init alone takes the backup and writes the starting block; no page has to be shown first.
  ASSERT_EQ(wizard.Init(set, nullptr, nullptr), 0);
  EXPECT_EQ(std::memcmp(&wizard.Backup(), mine.data(), 108), 0);
  const std::vector<uint8_t> start = Stored();
  ASSERT_EQ(start.size(), 108u);
  EXPECT_EQ(start[0], 1);  // the first byte is kept
  const CKS2Props fresh;  // the holder's defaults
  const CKS2& defaults = fresh.Get();
  for (size_t offset = 4; offset < 108; offset += 4) {
    // Offsets 20 and 24 start at 0 and offset 40 at 1.0. Every other word must equal the default,
    // not the user's value that went into the backup.
    const float expected = offset == 20 || offset == 24 ? 0.0f : offset == 40 ? 1.0f : WordOf(&defaults, offset);
    EXPECT_FLOAT_EQ(WordOf(start.data(), offset), expected) << offset;
  }
  EXPECT_EQ(wizard.Sheet().PageCount(), 10u);
}

TEST_F(KeyerWizardStart, ABlockOfAnotherLengthCountsAsTheDefaultsAndIsWrittenWhole) {
  // Zero stands for no property at all, and 107 and 109 lie one byte either side of the accepted
  // 108. Each later pass overwrites the full block that the previous Init left in the set.
  for (uint32_t length : {0u, 36u, 107u, 109u}) {
    // The 0x7F filler would show up in the backup, for instance as a nonzero Enabled, if part of
    // the odd block were copied.
    std::vector<uint8_t> odd(length ? length : 1, 0x7F);
    if (length) {
      ASSERT_EQ(set->SetProp(QBATOM_DATA, 0, AtomFromName("CKS2"), odd.data(), length), 0);
    }
    CKeyerPropSheet wizard;
    ASSERT_EQ(wizard.Init(set, nullptr, nullptr), 0);
    const CKS2Props fresh;
    EXPECT_EQ(std::memcmp(&wizard.Backup(), &fresh.Get(), 108), 0) << length;
    EXPECT_EQ(wizard.Backup().Enabled, 0) << length;
    // Even when nothing or a shorter block was stored, the set holds a full block once Init
    // returns.
    EXPECT_EQ(Stored().size(), 108u) << length;
  }
}

}  // namespace
