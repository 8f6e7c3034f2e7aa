// Sync-media items: defaults, the legacy marker flag, texts, keywords and
// their place in the published description.
#include <gtest/gtest.h>

#include "studio/show/Show.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowResults.h"
#include "studio/show/SyncMedia.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Exercises sync-media contents first on their own and then inside a show. The single-item tests
// go through the property set and the text setters, covering defaults, a marker value found in a
// stored set and the keyword text built from the item's strings. The last test hangs items on
// effect entries, where publishing fills in their times from the actions around them.
TEST(SyncMedia, NewItemDefaults) {
  CQBContentSyncMedia item;
  IQBPropertySet* set = item.GetPropertySet();
  EXPECT_EQ(ReadAs<int32_t>(set, "ContentType"), 24);
  EXPECT_EQ(item.GetFrameString(), u"content");
  EXPECT_EQ(ReadAs<int64_t>(set, "Time"), 0);
  EXPECT_TRUE(item.GetCommand().empty());
  EXPECT_FALSE(item.IsTimeMarker());
  set->Release();
}

// A marker stored as an atom counts only with the value 7, so 8 reads as no marker; stored as a
// byte, 1 is a marker and 0 is not.
TEST(SyncMedia, LegacyMarkerFlag) {
  struct Case {
    int32_t type;
    std::vector<uint8_t> bytes;
    bool marker;
  } cases[] = {{QBATOM_ATOM, {7, 0, 0, 0}, true}, {QBATOM_ATOM, {8, 0, 0, 0}, false},
               {QBATOM_UINT8, {1}, true},          {QBATOM_UINT8, {0}, false}};
  for (const Case& c : cases) {
    Set stored;
    ASSERT_EQ(stored->SetProp(c.type, 0, A("TimeMarker"), c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 0);
    CQBContentSyncMedia item(stored.get());
    EXPECT_EQ(item.IsTimeMarker(), c.marker);
    // Type 0 means the property is absent: once the item has been built over the set and asked,
    // the old value is gone from the stored set.
    EXPECT_EQ(Read(stored.get(), "TimeMarker").type, 0);
  }
}

TEST(SyncMedia, TextsAndKeywords) {
  CQBContentSyncMedia item;
  const std::u16string shop = u"Shop";
  const std::u16string intro = u"Intro";
  item.SetContentString(&shop);
  // Null leaves the text alone here, while null passed to SetContentString further down empties
  // it.
  item.SetContentStringKeep(nullptr);
  EXPECT_EQ(item.GetContentString(), u"Shop");
  std::u16string text;
  item.GetKeywordText(&text);
  EXPECT_EQ(text, u"Shop ");
  item.SetTimeMarker(true);
  item.SetTimeMarkerName(&intro);
  text.clear();
  item.GetKeywordText(&text);
  // A marker's name goes ahead of the content text, and a space follows each part, the last one
  // too.
  EXPECT_EQ(text, u"Intro Shop ");
  item.SetContentString(nullptr);
  EXPECT_TRUE(item.GetContentString().empty());
  EXPECT_EQ(item.GetKeywordText(nullptr), E_INVALIDARG);
}

TEST(SyncMedia, PublishingStampsEachLinkWithItsActionsTimes) {
  HeadlessShowHost host;
  CQBShow show(&host);
  show.SetScrollSpeed(10);
  for (float offset : {100.0f, 200.0f}) {
    auto action = std::make_unique<CQBAction>(&host);
    auto effect = std::make_unique<CQBEffect>(&host);
    effect->SetLength(30);
    QBEffectSet* entry = effect->AddEntry(2, 1);
    ASSERT_NE(entry, nullptr);
    auto* item = new CQBContentSyncMedia;
    item->SetCommand(u"URL");
    const std::u16string address = u"http://a";
    item->SetContentString(&address);
    entry->SetSyncMedia(item);
    action->SetActOffset(offset);
    action->SetEffect(std::move(effect));
    show.Actions().Add(std::move(action));
  }
  // Publishing copies start times from the actions, so these must be worked out first.
  show.RecalculateTimes(0, -1);
  EXPECT_EQ(show.PrepareForPublishing(), 0);
  CQBContentSyncMedia* first = show.Actions().GetAction(0)->Effect()->GetSyncMedia();
  CQBContentSyncMedia* second = show.Actions().GetAction(1)->Effect()->GetSyncMedia();
  const int64_t start0 = show.Actions().GetAction(0)->StartTime();
  const int64_t start1 = show.Actions().GetAction(1)->StartTime();
  EXPECT_EQ(first->Time(), start0);
  // A link ends one thirtieth of a second (333333 units) before the next action starts; the last
  // link has no successor and runs to the end of the show.
  EXPECT_EQ(first->Length(), start1 - 10000000 / 30 - start0);
  EXPECT_EQ(second->Length(), show.GetTotalLength() - start1);
  // The same address is listed twice, so duplicates stay. Each is followed by two spaces, one more
  // than GetKeywordText puts there itself.
  EXPECT_EQ(show.CollectKeywords(), u"http://a  http://a  ");
}

}  // namespace
