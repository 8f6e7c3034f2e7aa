// An effect's progress applied to the engine objects of the headless host:
// the entry's spline moves the shown picture and drives its wipe through
// the effect's own values, kept slots take the outgoing layer's motion, and
// keyed effects copy the outgoing transform with its trace lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "studio/core/ClassRegistry.h"
#include "studio/control/SplineFactory.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/WipePalette.h"
#include "studio/properties/IQBSpline.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Effect.h"
#include "studio/show/ShowEngine.h"
#include "studio/show/ShowHost.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Drives effects over stock pictures in the headless host and reads the outcome from the property
// sets of their video objects. Shown puts a picture at a layer and slot, Points builds the stored
// form of a spline, and EffectOver wraps those points into the entries of an effect. SetProgress
// or ForcePosition then finds its targets by layer and slot, so the pictures have to be shown
// before either is called. The tests keep the pictures alive while effects act on them and release
// the property sets they read.
struct Vec3 {
  float x, y, z;
};

// A stock picture shown at (layer, slot).
std::unique_ptr<CQBContent> Shown(HeadlessShowHost* host, int32_t layer, int32_t slot) {
  // CreateContent hands back a raw pointer, which the unique_ptr takes over at once. If nothing
  // was made, the null goes back to the caller.
  CQBContent* made = nullptr;
  ContentFactory::CreateContent(host, nullptr, contenttype::kTextPicture, &made);
  std::unique_ptr<CQBContent> content(made);
  if (!content) return content;
  const std::u16string path = u"Images/BLACK";
  content->SetPath(&path, true);
  EXPECT_EQ(content->Prepare(layer, slot), 0);
  EXPECT_EQ(content->Execute(layer, slot, 0), 0);
  // Effects look for objects through this grid, so the rest of a test depends on this very content
  // being at the place asked for.
  EXPECT_EQ(host->LayerGrid()->GetObject(layer, slot), content.get());
  return content;
}

// Records a test failure and returns null if the content or its video object is missing. Otherwise
// the caller gets a reference and has to release it.
IQBPropertySet* ObjectSet(CQBContent* content) {
  IQBPropertySet* set = nullptr;
  EXPECT_TRUE(content && content->GetVideoObject());
  if (content && content->GetVideoObject()) content->GetVideoObject()->GetPropertySet(&set);
  return set;
}

// Spline points moving "position" from the origin to `to` and "WipePercent" from 0 to 1.
IQBPropertySet* Points(Vec3 to) {
  // Both properties have linear keys at 0 and 1, so at progress p the position is p times `to` and
  // the wipe is p. With {1, 2, 3} and 0.25 that is (0.25, 0.5, 0.75) and 0.25. Keys at the same
  // time share a point, so four SetKey calls make two points.
  IQBSpline* spline = nullptr;
  EXPECT_EQ(QBCreateInstance(CLSID_CQBSpline, IID_IQBSpline, reinterpret_cast<void**>(&spline)), 0);
  if (!spline) return nullptr;
  const Vec3 from{0, 0, 0};
  const float w0 = 0.0f, w1 = 1.0f;
  spline->SetKey(0.0, A("position"), QBATOM_VECTOR3, &from, sizeof(from), "Linear", nullptr);
  spline->SetKey(1.0, A("position"), QBATOM_VECTOR3, &to, sizeof(to), "Linear", nullptr);
  spline->SetKey(0.0, A("WipePercent"), QBATOM_FLOAT32, &w0, sizeof(w0), "Linear", nullptr);
  spline->SetKey(1.0, A("WipePercent"), QBATOM_FLOAT32, &w1, sizeof(w1), "Linear", nullptr);
  EXPECT_EQ(spline->GetPointCount(), 2);  // also writes the points' count into the set
  IQBPropertySet* points = spline->GetPropertySet();
  // The spline can go, because the set has a reference of its own, which passes to the caller.
  spline->Release();
  return points;
}

// An effect from incoming layer 2 (outgoing 1) with one entry per place, each with `points`.
std::unique_ptr<CQBEffect> EffectOver(HeadlessShowHost* host, IQBPropertySet* points,
                                      std::initializer_list<std::pair<int32_t, int32_t>> places, int32_t flags = 0) {
  Set effectSet;
  // The count is stored beside the entries, which all sit under the one key "EffectSet" at the
  // indexes 0, 1 and so on.
  Write(effectSet.get(), "Entries", QBATOM_INT32, static_cast<int32_t>(places.size()));
  Write(effectSet.get(), "IncomingLayer", QBATOM_INT32, int32_t{2});
  Write(effectSet.get(), "OutgoingLayer", QBATOM_INT32, int32_t{1});
  Write(effectSet.get(), "Flags", QBATOM_INT32, flags);
  uint32_t i = 0;
  for (const auto& [layer, slot] : places) {
    Set entry;
    Write(entry.get(), "FXLayer", QBATOM_INT32, layer);
    Write(entry.get(), "VidNdx", QBATOM_INT32, slot);
    IQBPropertySet* p = points;
    // The entries share the same points, so a difference between two slots in a test comes from
    // how the effect treats them and not from their motion.
    EXPECT_EQ(entry->SetProp(QBATOM_PROPERTYSET, 0, A("SplinePath"), &p, sizeof(p)), 0);
    IQBPropertySet* child = entry.get();
    EXPECT_EQ(effectSet->SetProp(QBATOM_PROPERTYSET, i++, A("EffectSet"), &child, sizeof(child)), 0);
  }
  return std::make_unique<CQBEffect>(host, effectSet.get());
}

class EffectProgress : public ::testing::Test {
 protected:
  // Has to run before any test: Shown creates its picture from the registered content kinds, and
  // Points asks for the spline by its class id.
  static void SetUpTestSuite() {
    RegisterContentKinds();
    ASSERT_EQ(RegisterSplineFactory(), 0);
  }
};

TEST_F(EffectProgress, TheEntrySplineMovesTheShownObjectAndItsWipe) {
  HeadlessShowHost host;
  std::unique_ptr<CQBContent> picture = Shown(&host, 2, 1);
  ASSERT_TRUE(picture);
  IQBPropertySet* points = Points({1, 2, 3});
  std::unique_ptr<CQBEffect> effect = EffectOver(&host, points, {{2, 1}});
  // The effect was built from the points and keeps what it needs, so the test gives up its
  // reference before using it.
  points->Release();
  ASSERT_EQ(effect->EntryCount(), 1u);
  ASSERT_NE(effect->Entry(0)->Spline(), nullptr) << "a stored SplinePath becomes the entry's spline";
  IQBPropertySet* object = ObjectSet(picture.get());
  ASSERT_NE(object, nullptr);
  struct Case {
    // The progress goes back from 0.5 to 0.25, repeats 0.25 without force and ends at 1. The
    // values have to follow each time, and the repeat must leave them as they were.
    float progress;
    bool force;
    float expected;  // of the motion and the wipe
  } cases[] = {{0.5f, true, 0.5f}, {0.25f, false, 0.25f}, {0.25f, false, 0.25f}, {1.0f, true, 1.0f}};
  for (const Case& c : cases) {
    effect->SetProgress(c.progress, c.force);
    const Vec3 position = ReadAs<Vec3>(object, "position");
    EXPECT_FLOAT_EQ(position.x, 1 * c.expected) << c.progress;
    EXPECT_FLOAT_EQ(position.y, 2 * c.expected) << c.progress;
    EXPECT_FLOAT_EQ(position.z, 3 * c.expected) << c.progress;
    const QBAVS1_WipeConfig wipe = ReadAs<QBAVS1_WipeConfig>(object, "wipeConfig");
    EXPECT_FLOAT_EQ(wipe.value, c.expected) << "the effect's WipePercent reaches the driven object";
    IQBPropertySet* own = effect->GetPropertySet();
    EXPECT_FLOAT_EQ(ReadAs<float>(own, "WipePercent"), c.expected);
    own->Release();
  }
  // An object nobody shows is left alone.
  host.LayerGrid()->ClearObject(2, 1);
  effect->SetProgress(0.5f, true);
  // `object` is still the set of the picture taken out of the grid. Its x stays at the 1.0 of the
  // last case; an effect that still reached it would have made it 0.5.
  EXPECT_FLOAT_EQ(ReadAs<Vec3>(object, "position").x, 1.0f);
  object->Release();
}

TEST_F(EffectProgress, KeptSlotsOfTheOutgoingLayerTakeItsMotion) {
  HeadlessShowHost host;
  std::unique_ptr<CQBContent> kept1 = Shown(&host, 1, 1), kept3 = Shown(&host, 1, 3), other = Shown(&host, 1, 2);
  std::unique_ptr<CQBContent> second = Shown(&host, 1, 4);
  IQBPropertySet* points = Points({4, 0, 0});
  // Two outgoing entries: the kept slots take the first one's motion, the second is skipped.
  std::unique_ptr<CQBEffect> effect = EffectOver(&host, points, {{1, 1}, {1, 4}});
  points->Release();
  // Bit n stands for slot n, so this mask keeps slots 1 and 3 but not 4.
  host.Engine()->SetKeptSlotMask(1, (1u << 1) | (1u << 3));
  effect->SetProgress(0.5f, true);
  struct Case {
    // Halfway to x = 4 is 2. Slot 3 has no entry and moves because it is kept, slot 2 is neither
    // kept nor named, and slot 4 stays at 0 although it has an entry.
    CQBContent* content;
    float x;
  } cases[] = {{kept1.get(), 2.0f}, {kept3.get(), 2.0f}, {other.get(), 0.0f}, {second.get(), 0.0f}};
  for (const Case& c : cases) {
    IQBPropertySet* set = ObjectSet(c.content);
    EXPECT_FLOAT_EQ(ReadAs<Vec3>(set, "position").x, c.x);
    set->Release();
  }
}

TEST_F(EffectProgress, ForcePositionCopiesTheTransformAndTracesIt) {
  HeadlessShowHost host;
  std::unique_ptr<CQBContent> source = Shown(&host, 1, 1), destination = Shown(&host, 2, 0);
  CQBEffect effect(&host);
  IQBPropertySet* from = ObjectSet(source.get());
  // The trace prints hundredths as whole numbers: -0.25 becomes -25, and 0.013, which is 1.3
  // hundredths, becomes 1.
  const Vec3 position{0.5f, -0.25f, 1.0f}, scale{2.0f, 2.0f, 1.0f}, translation{0.013f, 0, -3.0f};
  Write(from, "position", QBATOM_VECTOR3, position);
  Write(from, "scale", QBATOM_VECTOR3, scale);
  Write(from, "translation", QBATOM_VECTOR3, translation);
  testing::internal::CaptureStdout();
  // The source layer and slot come first, then the destination's: from (1, 1) to (2, 0). The
  // effect has no entries, so the places come from these arguments alone.
  effect.ForcePosition(1, 1, 2, 0);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(trace,
            "\t>> ForcePosition POSITION to 50, -25, 100.\n"
            "\t>> ForcePosition SCALE to 200, 200, 100.\n"
            "\t>> ForcePosition TRANSLATION to 1, 0, -300.\n");
  IQBPropertySet* to = ObjectSet(destination.get());
  EXPECT_FLOAT_EQ(ReadAs<Vec3>(to, "position").y, -0.25f);
  EXPECT_FLOAT_EQ(ReadAs<Vec3>(to, "scale").x, 2.0f);
  EXPECT_FLOAT_EQ(ReadAs<Vec3>(to, "translation").z, -3.0f);
  // Without a destination nothing is copied or printed.
  testing::internal::CaptureStdout();
  effect.ForcePosition(1, 1, 3, 5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  from->Release();
  to->Release();
}

}  // namespace
