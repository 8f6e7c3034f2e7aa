// Seeking an effect's sources: the media time each source is placed at, which
// entries a seek drives, resuming camera inputs afterwards, and the first
// source that cannot play.
#include <gtest/gtest.h>

#include <fstream>

#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// A stored content that remembers where it was placed.
class PlacedContent : public CQBContentStored {
 public:
  PlacedContent(IQBShowHost* host, int32_t type) : CQBContentStored(host, nullptr, type) {}
  // Notes the request before the base class acts on it, so the recorded place is the one asked for
  // whatever the base returns.
  HRESULT ExecuteAt(int64_t time, int32_t layer, int32_t slot) override {
    at = time;
    atLayer = layer;
    atSlot = slot;
    return CQBContentStored::ExecuteAt(time, layer, slot);
  }
  // -1 stands for never placed. A check that a seek left a content alone sets `at` back to -1
  // first and expects to find it unchanged.
  int64_t at = -1;
  int32_t atLayer = -1;
  int32_t atSlot = -1;
};

// A value of -1 for in, out or freeze leaves that limit unset. The loop flag is no property here:
// it goes through SetMediaSettingsFlag, after the reference taken on the property set is released.
void SetTimes(CQBContent* c, int64_t length, int64_t in, int64_t out, int64_t freeze, uint8_t loop) {
  IQBPropertySet* set = c->GetPropertySet();
  Write(set, "Length", QBATOM_INT64, length);
  Write(set, "InPoint", QBATOM_INT64, in);
  Write(set, "OutPoint", QBATOM_INT64, out);
  Write(set, "FreezeTime", QBATOM_INT64, freeze);
  set->Release();
  c->SetMediaSettingsFlag(loop);
}

TEST(EffectSeek, ContentTimesLoopFreezeAndStopAtTheSpan) {
  HeadlessShowHost host;
  // Expected times count from the InPoint. With in 10 and out 60 the span is 50, so 70 stops at 50
  // and a looping 130 gives 130 - 2 * 50 = 30. Without limits the span is the length: a looping
  // 250 of 100 gives 50. A freeze time of 30 holds 70 at 30, and a length of 0 gives 0 even when
  // looping.
  struct Case {
    int64_t length, in, out, freeze;
    uint8_t loop;
    int64_t t, expected;
  } cases[] = {
      {100, -1, -1, -1, 0, 50, 50},   {100, -1, -1, -1, 0, 150, 100}, {100, -1, -1, -1, 1, 250, 50},
      {100, -1, -1, 30, 0, 70, 30},   {100, 10, 60, -1, 0, 70, 50},   {100, 10, 60, -1, 1, 130, 30},
      {100, -1, -1, -1, 1, 80, 80},   {0, -1, -1, -1, 1, 10, 0},
  };
  for (const Case& c : cases) {
    CQBContentStored content(&host, nullptr, 1);
    SetTimes(&content, c.length, c.in, c.out, c.freeze, c.loop);
    EXPECT_EQ(content.ClampContentTime(c.t), c.expected)
        << c.length << " " << c.in << " " << c.out << " " << c.freeze << " " << int(c.loop) << " " << c.t;
  }
}

TEST(EffectSeek, APerformanceSeekPlacesTheIncomingSourcesAndTheirSound) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  QBEffectSet* in = effect.AddEntry(effect.IncomingLayer(), 1);
  QBEffectSet* out = effect.AddEntry(effect.OutgoingLayer(), 1);
  ASSERT_TRUE(in && out);
  ASSERT_NE(effect.IncomingLayer(), effect.OutgoingLayer());
  auto* clip = new PlacedContent(&host, 1);
  SetTimes(clip, 100000000, 20000000, -1, -1, 0);
  auto* sound = new PlacedContent(&host, 8);
  // The sound may play from 0 to 30000000, although it is 50000000 long, so the OutPoint and not
  // the length decides when it drops out of a seek.
  SetTimes(sound, 50000000, 0, 30000000, -1, 0);
  auto* left = new PlacedContent(&host, 1);
  in->SetContent(clip);
  in->SetSoundEffect(sound);
  out->SetContent(left);

  // The action starts at 50000000, so show time 70000000 is 20000000 into it. The clip adds its
  // InPoint of 20000000 and lands at 40000000; the sound starts from 0 and lands at 20000000,
  // still before its OutPoint. Layer 3 is taken from the call, while the slot argument 4 gives way
  // to the entry's slot 1.
  ASSERT_EQ(effect.SeekSources(70000000, 50000000, 3, 4, true), 0);
  EXPECT_EQ(clip->at, 20000000 + 20000000) << "InPoint plus the time into the action";
  EXPECT_EQ(clip->atLayer, 3);
  EXPECT_EQ(clip->atSlot, 1) << "the entry's own slot";
  EXPECT_EQ(sound->at, 20000000);
  EXPECT_EQ(sound->atSlot, 1);
  EXPECT_EQ(left->at, -1) << "the outgoing layer is not seeked";
  EXPECT_EQ(left->RunState(), kContentUnloaded);

  // Past the sound's OutPoint the sound is left alone.
  sound->at = -1;
  // Now 40000000 into the action, which is beyond the sound's OutPoint of 30000000.
  ASSERT_EQ(effect.SeekSources(90000000, 50000000, 3, 4, true), 0);
  EXPECT_EQ(sound->at, -1);
  // A plain effect is no hold: a seek with mode clear drives nothing.
  clip->at = -1;
  ASSERT_EQ(effect.SeekSources(60000000, 50000000, 3, 4, false), 0);
  EXPECT_EQ(clip->at, -1);
  EXPECT_EQ(effect.ResumeSources(true), 0);
}

TEST(EffectSeek, ResumingExecutesCameraInputsWhereTheyStand) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  QBEffectSet* in = effect.AddEntry(effect.IncomingLayer(), 2);
  ASSERT_NE(in, nullptr);
  auto* camera = new PlacedContent(&host, 14);
  in->SetContent(camera);
  ASSERT_EQ(effect.SeekSources(10, 0, 1, 1, true), 0);
  EXPECT_EQ(camera->at, 10) << "a camera is placed at the show time itself";
  // Reset comes first so that the executing state checked below is the work of ResumeSources and
  // not left over from the seek.
  camera->Reset();
  ASSERT_EQ(effect.ResumeSources(true), 0);
  EXPECT_EQ(camera->RunState(), kContentExecuting);
  // ResumeSources is given no place. Layer 1 is the one the seek was called with, and slot 2 is
  // the entry's own.
  EXPECT_EQ(camera->GetLayer(), 1);
  EXPECT_EQ(camera->GetSlot(), 2);
}

}  // namespace

namespace {

class MissingSources : public plvtest::TempFolderTest {};

TEST_F(MissingSources, TheFirstIncomingSourceThatCannotPlay) {
  HeadlessShowHost host;
  { std::ofstream(dir_ / "there.png") << "x"; }
  // The file written above holds a single letter and is no real picture, yet it counts as
  // playable: the search asks for the file's presence, not for its format.
  CQBEffect effect(&host);
  QBEffectSet* entry = effect.AddEntry(effect.IncomingLayer(), 1);
  auto* content = new CQBContentStored(&host, nullptr, 4);
  const std::u16string there = W("there.png");
  content->SetPath(&there, false);
  entry->SetContent(content);
  int32_t slot = -1, soundSlot = -1;
  std::u16string text;
  EXPECT_FALSE(effect.FindMissingSource(&slot, &soundSlot, &text, 0));

  auto* sound = new CQBContentStored(&host, nullptr, 8);
  const std::u16string gone = W("gone.wav");
  sound->SetPath(&gone, false);
  entry->SetSoundEffect(sound);
  // A missing sound does not make the result true, but its slot and path are still filled in. A
  // caller has to look at soundSlot and text as well as at the result.
  EXPECT_FALSE(effect.FindMissingSource(&slot, &soundSlot, &text, 0));
  EXPECT_EQ(soundSlot, 1);
  EXPECT_EQ(text, gone);

  const std::u16string missing = W("missing.png");
  content->SetPath(&missing, false);
  // Cleared because text still holds the sound's path. The sound stays missing too, so the check
  // below also shows that the main content's path is the one reported when both are gone.
  text.clear();
  EXPECT_TRUE(effect.FindMissingSource(&slot, &soundSlot, &text, 0));
  EXPECT_EQ(slot, 1);
  EXPECT_EQ(text, missing);

  CQBEffect empty(&host);
  empty.AddEntry(empty.IncomingLayer(), 1);
  slot = -1;
  EXPECT_TRUE(empty.FindMissingSource(&slot, &soundSlot, &text, 0)) << "an entry without content counts";
  EXPECT_EQ(slot, 1);

  Set controlSet;
  Write(controlSet.get(), "FXId", QBATOM_INT32, int32_t{1006});
  CQBEffect control(&host, controlSet.get());
  control.AddEntry(control.IncomingLayer(), 1);
  EXPECT_FALSE(control.FindMissingSource(&slot, &soundSlot, &text, 0)) << "control effects need no source";
}

}  // namespace
