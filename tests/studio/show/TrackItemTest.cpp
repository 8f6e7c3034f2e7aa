// The headless host's engine-manager grid and stock pictures, and what an
// action shows on its track: thumbnails and the tile items by track.
#include <gtest/gtest.h>

#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowResults.h"
#include "studio/show/SyncMedia.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Checks where a host keeps track of contents and what an action reports for display on its track.
// The grid tests place contents by layer and slot, register them in a numbered active list and
// delete them to see both forget them. The track tests give an action an effect, with contents on
// its entry where needed, and then ask for a thumbnail or for one item after another. Contents
// made by the helper are raw pointers: a test must delete them or hand them to an effect entry.
CQBContent* NewContent(IQBShowHost* host, int32_t type) {
  CQBContent* content = nullptr;
  EXPECT_EQ(ContentFactory::CreateContent(host, nullptr, type, &content), 0);
  return content;
}

TEST(LayerGrid, PlacesFindAndForgetContents) {
  HeadlessShowHost host;
  QBLayerGrid* grid = host.LayerGrid();
  ASSERT_NE(grid, nullptr);
  CQBContent* a = NewContent(&host, 4);
  CQBContent* b = NewContent(&host, 1);
  // Layers run from 0 to 4 and slots from 0 to 7, so this is the last valid corner; 5 and 8 are
  // each one too far and are refused.
  EXPECT_TRUE(grid->AssignObject(4, 7, a));
  EXPECT_FALSE(grid->AssignObject(5, 0, a));
  EXPECT_FALSE(grid->AssignObject(0, 8, a));
  EXPECT_FALSE(grid->AssignObject(-1, 0, a));
  EXPECT_TRUE(grid->AssignObject(1, 2, b));
  EXPECT_EQ(grid->GetObject(4, 7), a);
  EXPECT_EQ(grid->GetObject(9, 9), nullptr);
  int32_t layer = 0, slot = 0;
  ASSERT_TRUE(grid->FindObject(b, &layer, &slot));
  EXPECT_EQ(layer, 1);
  EXPECT_EQ(slot, 2);
  // With -1 instead of a slot number the content in slot 2 of the layer goes too.
  grid->ClearLayer(1, -1);
  EXPECT_FALSE(grid->FindObject(b, &layer, &slot));

  // The active list numbers its places from 1, which is why place 0 stays empty below.
  EXPECT_EQ(grid->RegisterContent(b), 1);
  ASSERT_TRUE(grid->FindObject(b, &layer, &slot));
  // A content found in the active list and not in the grid proper is reported with layer -1.
  EXPECT_EQ(layer, -1);
  EXPECT_EQ(grid->GetSlotContent(1), b);
  EXPECT_EQ(grid->GetSlotContent(0), nullptr);
  EXPECT_EQ(grid->GetSlotContent(-1), nullptr);
  // A content being deleted leaves no place behind.
  delete b;
  EXPECT_EQ(grid->GetSlotContent(1), nullptr);
  EXPECT_EQ(grid->ActiveCount(), 0);
  delete a;
  EXPECT_EQ(grid->GetObject(4, 7), nullptr);
}

// The list holds 62 entries numbered 1 to 62. The same content may be registered again and takes a
// further place each time, so one object is enough to fill it.
TEST(LayerGrid, AFullActiveListRefusesAndKeepsItsCount) {
  QBLayerGrid grid;
  HeadlessShowHost host;
  CQBContent* content = NewContent(&host, 4);
  for (int32_t i = 1; i <= 62; ++i) EXPECT_EQ(grid.RegisterContent(content), i);
  for (int32_t i = 63; i <= 70; ++i) EXPECT_EQ(grid.RegisterContent(content), -1) << i;
  EXPECT_EQ(grid.ActiveCount(), 62);
  EXPECT_EQ(grid.GetSlotContent(62), content);
  EXPECT_EQ(grid.GetSlotContent(63), nullptr);
  grid.RemoveActiveContent(5);
  // The number is the new count and not the freed place 5: 61 entries remained, so the next is 62.
  EXPECT_EQ(grid.RegisterContent(content), 62) << "room again after a removal";
  // This grid is a separate object from the host's own, so the content is taken out of it by hand
  // before it is deleted; otherwise the places would keep a dangling pointer.
  grid.Forget(content);
  delete content;
}

TEST(TrackItems, ControlEffectsGetPicture21EachTimeOthers20Once) {
  HeadlessShowHost host;
  CQBAction none(&host);
  EXPECT_EQ(none.GetThumbnail(), nullptr);

  CQBAction control(&host);
  auto effect = std::make_unique<CQBEffect>(&host);
  IQBPropertySet* set = effect->GetPropertySet();
  Write(set, "FXId", QBATOM_INT32, int32_t{1006});
  set->Release();
  control.SetEffect(std::move(effect));
  const ImageBuffer* first = control.GetThumbnail();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 64u);
  EXPECT_EQ(first->height, 48u);
  ImageBuffer stock21;
  ASSERT_EQ(host.GetStockThumbnail(21, &stock21), 0);
  // Stride times 48 rows compares the whole first plane, row padding included.
  EXPECT_EQ(std::memcmp(first->plane[0], stock21.plane[0], static_cast<size_t>(stock21.stride[0]) * 48), 0);
  EXPECT_EQ(control.GetThumbnail(), first) << "redrawn into the same picture, not a new one";

  CQBAction plain(&host);
  // An effect with no id set counts as an ordinary one and gets picture 20.
  plain.SetEffect(std::make_unique<CQBEffect>(&host));
  const ImageBuffer* picture = plain.GetThumbnail();
  ASSERT_NE(picture, nullptr);
  ImageBuffer stock20;
  ASSERT_EQ(host.GetStockThumbnail(20, &stock20), 0);
  EXPECT_EQ(std::memcmp(picture->plane[0], stock20.plane[0], static_cast<size_t>(stock20.stride[0]) * 48), 0);
  // The two stock pictures must differ, or the comparisons above could not tell which one was
  // drawn.
  EXPECT_NE(std::memcmp(stock20.plane[0], stock21.plane[0], static_cast<size_t>(stock20.stride[0]) * 48), 0);
}

TEST(TrackItems, AnswersByTrackAndKind) {
  HeadlessShowHost host;
  CQBAction action(&host);
  auto effect = std::make_unique<CQBEffect>(&host);
  effect->SetPath(u"/elsewhere/Effects/Cut.tfx");
  QBEffectSet* entry = effect->AddEntry(effect->IncomingLayer(), effect->GetSourceVidIndex());
  ASSERT_NE(entry, nullptr);
  CQBContent* main = NewContent(&host, 1);
  const std::u16string path = u"/media/clip.mpg";
  main->SetPath(&path, false);
  // The entry takes over the contents set on it; nothing here deletes them.
  entry->SetContent(main);
  entry->SetSoundEffect(NewContent(&host, 8));
  entry->SetSyncMedia(new CQBContentSyncMedia);
  action.SetEffect(std::move(effect));

  // A kind is the position asked for, and the answer is the kind actually described. On track 0
  // position 1 gives kind 3 and position 2 gives kind 4, after which the track has no more; on
  // track 2 position 1 gives kind 5. A caller can therefore count up from 0 until it is refused.
  // Track 3 has no items at all, and -1 and 5 lie outside the positions of track 1.
  struct Case {
    int32_t track, kind, answer;
  } cases[] = {{0, 0, 0}, {0, 1, 3},  {0, 2, 4},  {0, 3, -1}, {1, 0, 0},  {1, 1, 1},  {1, 2, 2}, {1, 3, 3},
               {1, 4, 4}, {2, 1, 5},  {2, 2, 3},  {2, 3, 4},  {2, 4, -1}, {6, 0, 0},  {7, 1, 4}, {6, 2, -1},
               {8, 0, 0}, {8, 1, -1}, {3, 0, -1}, {1, 5, -1}, {1, -1, -1}};
  for (const Case& c : cases) {
    // The same effect and contents serve all the cases, so the differences in the answers come
    // from the track alone.
    action.SetTrack(c.track);
    QBTrackItem item;
    const HRESULT hr = action.DescribeTrackItem(c.kind, &item);
    EXPECT_EQ(item.kindDone, c.answer) << "track " << c.track << " kind " << c.kind;
    EXPECT_EQ(hr, c.answer < 0 ? QBSHOW_E_NO_TRACK_ITEM : 0) << "track " << c.track << " kind " << c.kind;
    if (c.answer >= 0) {
      EXPECT_NE(item.set, nullptr) << "track " << c.track << " kind " << c.kind;
    }
  }
  action.SetTrack(1);
  QBTrackItem item;
  ASSERT_EQ(action.DescribeTrackItem(0, &item), 0);
  EXPECT_EQ(item.text, u"/media/clip.mpg");
  ASSERT_EQ(action.DescribeTrackItem(1, &item), 0);
  EXPECT_NE(item.volumeSpline, nullptr);
  // The item still held the clip's path from the call before, so describing a new kind must clear
  // the old text.
  EXPECT_TRUE(item.text.empty());
  ASSERT_EQ(action.DescribeTrackItem(2, &item), 0);
  EXPECT_EQ(item.text, u"/elsewhere/Effects/Cut.tfx");
}

TEST(TrackItems, TheWebLinksEffectOnTrack8AnswersWithItsItem) {
  HeadlessShowHost host;
  CQBAction action(&host);
  action.SetTrack(8);
  QBTrackItem item;
  // Without an effect there is nothing to describe, even at position 0.
  EXPECT_EQ(action.DescribeTrackItem(0, &item), QBSHOW_E_NO_TRACK_ITEM);
  auto effect = std::make_unique<CQBEffect>(&host);
  IQBPropertySet* set = effect->GetPropertySet();
  Write(set, "FXId", QBATOM_INT32, int32_t{1010});
  set->Release();
  QBEffectSet* entry = effect->AddEntry(effect->IncomingLayer(), effect->GetSourceVidIndex());
  ASSERT_NE(entry, nullptr);
  entry->SetSyncMedia(new CQBContentSyncMedia);
  action.SetEffect(std::move(effect));
  ASSERT_EQ(action.DescribeTrackItem(0, &item), 0);
  // Position 0 on track 8 gives kind 4 for this effect id, whereas the effect without an id in the
  // test above gives kind 0 there.
  EXPECT_EQ(item.kindDone, 4);
  EXPECT_NE(item.set, nullptr);
}

}  // namespace
