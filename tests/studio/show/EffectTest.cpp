// Effects: defaults and identity, stored forms, loading effect files in both
// forms, the timing arithmetic, fitting to a content, overlay and keyed
// layers; the entries' contents.
#include <gtest/gtest.h>

#include <cmath>

#include "studio/properties/PropertySetFile.h"
#include "studio/show/Content.h"
#include "studio/show/Effect.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// An "Effect" set with the given entries, each (layer, slot, content type).
void AddEntry(IQBPropertySet* effect, int32_t index, int32_t layer, int32_t slot, int32_t type,
              const std::u16string& path = u"") {
  Set entry;
  Write(entry.get(), "FXLayer", QBATOM_INT32, layer);
  Write(entry.get(), "VidNdx", QBATOM_INT32, slot);
  // Type 0 means no "Content" set is written at all, so the entry carries just its layer and slot.
  if (type) {
    Set content;
    Write(content.get(), "ContentType", QBATOM_INT32, type);
    if (!path.empty()) {
      // The length is in bytes without a terminator, two for each UTF-16 unit. An ASSERT in this
      // helper returns from the helper alone; the calling test runs on.
      ASSERT_EQ(content->SetProp(QBATOM_WCSTRING, 0, A("Path"), path.data(), static_cast<uint32_t>(path.size() * 2)),
                0);
    }
    // A property set value is passed as the address of the interface pointer, with the size of a
    // pointer.
    IQBPropertySet* raw = content.get();
    ASSERT_EQ(entry->SetProp(QBATOM_PROPERTYSET, 0, A("Content"), &raw, sizeof(raw)), 0);
  }
  IQBPropertySet* raw = entry.get();
  ASSERT_EQ(effect->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(index), A("EffectSet"), &raw, sizeof(raw)), 0);
  // The count is overwritten by each call, so entries must be added in rising order from 0: after
  // indexes 0 and 1 it reads 2, but adding 0 last would leave it at 1.
  Write(effect, "Entries", QBATOM_INT32, index + 1);
}

TEST(Effect, NewEffectHasItsDefaultsAndIdentity) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  IQBPropertySet* set = effect.GetPropertySet();
  EXPECT_EQ(ReadAs<int32_t>(set, "IncomingLayer"), 2);
  EXPECT_EQ(ReadAs<int32_t>(set, "OutgoingLayer"), 1);
  EXPECT_EQ(ReadAs<float>(set, "EaseIn"), 1.0f);
  EXPECT_EQ(ReadAs<float>(set, "EaseOut"), 1.0f);
  EXPECT_EQ(ReadAs<float>(set, "WipeSoftness"), 8.0f);
  EXPECT_EQ(ReadAs<uint32_t>(set, "WipeColor"), 0x808080u);
  EXPECT_EQ(ReadAs<int64_t>(set, "StartTime"), -1);
  Raw transform = Read(set, "WipeTransform");
  EXPECT_EQ(transform.type, QBATOM_MATRIX44);
  ASSERT_EQ(transform.bytes.size(), 64u);
  QBTransformer m;
  std::memcpy(&m, transform.bytes.data(), 64);
  // In a 4x4 matrix the indexes 0, 5, 10 and 15 are the diagonal, so this checks for the identity
  // matrix.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
  Raw guid = Read(set, "GUID");
  ASSERT_EQ(guid.bytes.size(), 32u);
  // The GUID property is 32 bytes long: these 20 fixed bytes come first, and the remaining 12 must
  // be zero.
  const uint8_t expected[20] = {0x79, 0x6F, 0x44, 0x64, 0xE6, 0x83, 0x77, 0x44, 0xB9, 0x93,
                                0xFF, 0x68, 0x12, 0xB4, 0xBD, 0x8A, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(guid.bytes.begin(), guid.bytes.begin() + 20),
            std::vector<uint8_t>(expected, expected + 20));
  EXPECT_EQ(std::vector<uint8_t>(guid.bytes.begin() + 20, guid.bytes.end()), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(ReadAs<int32_t>(set, "VERSION"), 0x10000);
  // GetPropertySet hands out a reference, which the caller has to give back.
  set->Release();
}

TEST(Effect, StoredIntegersBindAsFloatsAndEasingIsResetByRange) {
  HeadlessShowHost host;
  struct Case {
    int32_t fxId;
    float ease;
  } cases[] = {{1100, 2.5f}, {1199, 2.5f}, {1250, 2.5f}, {1450, 2.5f}, {1500, 2.5f},
               {2150, 2.5f}, {1300, 1.5f}, {1600, 1.5f}, {2000, 1.5f}, {1449, 1.5f}};
  // Both easings are stored as 1.5, so a 2.5 can come just from the reset that the constructor
  // picks by FXId. The pair 1449 and 1450 pins one edge of a range: 1449 keeps the stored 1.5,
  // 1450 is reset. 1300, 1600 and 2000 keep their values too.
  for (const Case& c : cases) {
    Set stored;
    Write(stored.get(), "FXId", QBATOM_INT32, c.fxId);
    // Pause and ActOffset are stored as integers on purpose; the effect works with them as floats
    // and has to convert them.
    Write(stored.get(), "Pause", QBATOM_INT32, int32_t{3});
    Write(stored.get(), "ActOffset", QBATOM_INT32, int32_t{120});
    Write(stored.get(), "EaseIn", QBATOM_FLOAT32, 1.5f);
    Write(stored.get(), "EaseOut", QBATOM_FLOAT32, 1.5f);
    Write(stored.get(), "ICONDATA", QBATOM_DATA, int32_t{1});
    CQBEffect effect(&host, stored.get());
    // The read goes to the caller's own set, which shows that the constructor converts the
    // property in place and does not merely convert it on access: integer 3 has become float 3.0.
    EXPECT_EQ(Read(stored.get(), "Pause").type, QBATOM_FLOAT32);
    EXPECT_EQ(effect.Pause(), 3.0f);
    EXPECT_EQ(ReadAs<float>(stored.get(), "ActOffset"), 120.0f);
    EXPECT_EQ(effect.EaseIn(), c.ease) << c.fxId;
    EXPECT_EQ(effect.EaseOut(), c.ease) << c.fxId;
    // Type 0 is what Read reports for a property that is absent, so binding the set has dropped
    // ICONDATA.
    EXPECT_EQ(Read(stored.get(), "ICONDATA").type, 0);
  }
}

TEST(Effect, LengthInEngineFramesAndSoundRates) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  // The length is counted in show frames and GetLengthFrames converts it to engine frames. With a
  // show rate of 60 and an engine rate of 30, 60 frames become 60 * 30 / 60 = 30. A zero or
  // negative show rate or a NaN engine rate leaves the 60 unconverted. The 29.97 case expects 58
  // although the plain ratio gives 59.94, so the conversion does more than cut off the fraction.
  effect.SetLength(60);
  struct Case {
    double show, engine, frames;
  } cases[] = {{30, 29.97, 58}, {30, 30, 60}, {60, 30, 30}, {0, 30, 60}, {-5, 0.5, 60}, {30, NAN, 60}};
  for (const Case& c : cases) {
    host.SetRates(c.show, c.engine);
    EXPECT_DOUBLE_EQ(effect.GetLengthFrames(), c.frames) << c.show << " " << c.engine;
  }
  // FXId 1000 has no duration in engine frames, even with a stored length of 60.
  Set cut;
  Write(cut.get(), "FXId", QBATOM_INT32, int32_t{1000});
  Write(cut.get(), "Length", QBATOM_INT32, int32_t{60});
  CQBEffect cutEffect(&host, cut.get());
  EXPECT_EQ(cutEffect.GetLengthFrames(), 0.0);
  CQBEffect audio(&host);
  IQBPropertySet* set = audio.GetPropertySet();
  // The id is written through the live set after construction and still counts: with FXId 1003,
  // SetLength(10) leaves the length at 0.
  Write(set, "FXId", QBATOM_INT32, int32_t{1003});
  set->Release();
  audio.SetLength(10);
  EXPECT_EQ(audio.GetLength(), 0);
}

TEST(Effect, PauseSecondsCountPointsAheadOfProgress) {
  HeadlessShowHost host;
  CQBEffect effect(&host);
  IQBPropertySet* set = effect.GetPropertySet();
  const float points[] = {0.25f, 0.5f, 0.75f};
  // The negative duration counts as nothing, so the three points add up to 1 + 3 = 4 seconds and
  // not 2.
  const float durations[] = {1.0f, -2.0f, 3.0f};
  for (uint32_t i = 0; i < 3; ++i) {
    Write(set, "PausePoint", QBATOM_FLOAT32, points[i], i);
    Write(set, "PausePointDuration", QBATOM_FLOAT32, durations[i], i);
  }
  set->Release();
  effect.SetLength(30);
  EXPECT_EQ(effect.GetPauseSeconds(true), 4.0);
  // At progress 0.6 the points at 0.25 and 0.5 are passed, which leaves the 3 seconds of the point
  // at 0.75. Thirty frames at 30 per second add 1 second, hence a total of 4.
  effect.SetProgressValue(0.6f);
  EXPECT_EQ(effect.GetPauseSeconds(false), 3.0);
  EXPECT_DOUBLE_EQ(effect.GetTotalSeconds(), 4.0);
  // The full time ignores progress: 1 second of length, 4 of pause points and 2 of pause make 7
  // seconds, or 210 frames.
  effect.SetPause(2.0f);
  EXPECT_EQ(effect.GetTotalFrames(), 210);
  EXPECT_DOUBLE_EQ(effect.GetOccupiedSeconds(), 7.0);
  // A two-way effect runs its length and its pause points in both directions but holds the pause
  // once: 2 * (1 + 4) + 2 = 12 seconds.
  effect.SetFlags(kEffectTwoWay);
  EXPECT_DOUBLE_EQ(effect.GetOccupiedSeconds(), 12.0);
}

TEST(Effect, FitsToATenSecondClip) {
  HeadlessShowHost host;
  Set clipSet;
  Write(clipSet.get(), "ContentType", QBATOM_INT32, int32_t{1});
  Write(clipSet.get(), "InPoint", QBATOM_INT64, int64_t{0});
  // Clip times are in units of 100 nanoseconds, so 100000000 is 10 seconds.
  Write(clipSet.get(), "OutPoint", QBATOM_INT64, int64_t{100000000});
  CQBContentStored clip(&host, clipSet.get(), 0);

  // A two-way overlay is fitted through its pause. Fifteen frames take half a second each way,
  // which leaves 10 - 2 * 0.5 = 9 seconds to hold.
  CQBEffect overlay(&host);
  overlay.SetFlags(kEffectTwoWay | kEffectOverlay);
  overlay.SetLength(15);
  ASSERT_EQ(overlay.FitToContent(&clip), 0);
  EXPECT_EQ(overlay.Pause(), 9.0f);

  // With pause points, the spare time is shared among them and the length stays: 60 frames take 2
  // seconds, and the other 8 are split over two points as 4 each.
  CQBEffect paused(&host);
  paused.SetLength(60);
  IQBPropertySet* set = paused.GetPropertySet();
  for (uint32_t i = 0; i < 2; ++i) Write(set, "PausePoint", QBATOM_FLOAT32, 0.5f, i);
  set->Release();
  // Fitting changes the durations without asking the host to recalculate, so the counter must not
  // move.
  const int32_t before = host.Recalculations();
  ASSERT_EQ(paused.FitToContent(&clip), 0);
  EXPECT_EQ(paused.PausePointDuration(0), 4.0f);
  EXPECT_EQ(paused.PausePointDuration(1), 4.0f);
  EXPECT_EQ(host.Recalculations(), before);

  // With neither overlay nor pause points the length itself is changed: 10 seconds at 30 frames
  // per second are 300 frames.
  CQBEffect plain(&host);
  ASSERT_EQ(plain.FitToContent(&clip), 0);
  EXPECT_EQ(plain.GetLength(), 300);

  // A fixed length makes the fit fail and keeps the 12 frames as they were.
  CQBEffect hold(&host);
  hold.SetFlags(kEffectFixedLength);
  hold.SetLength(12);
  EXPECT_EQ(hold.FitToContent(&clip), E_FAIL);
  EXPECT_EQ(hold.GetLength(), 12);
  // A content of type 4 with no stored set gives no time to fit to, and a null content is refused
  // in the same way.
  CQBContentStored picture(&host, nullptr, 4);
  EXPECT_EQ(plain.FitToContent(&picture), E_FAIL);
  EXPECT_EQ(plain.FitToContent(nullptr), E_FAIL);
}

TEST(Effect, OverlayMovesTheIncomingEntries) {
  HeadlessShowHost host;
  Set stored;
  // Entry 0 lies on the default incoming layer 2 and entry 1 on the outgoing layer 1, so the
  // switch can be seen to move one and leave the other.
  AddEntry(stored.get(), 0, 2, 1, 0);
  AddEntry(stored.get(), 1, 1, 1, 0);
  CQBEffect effect(&host, stored.get());
  ASSERT_EQ(effect.EntryCount(), 2u);
  // Turning overlay on moves the incoming layer from 2 to 3 together with its entry, and also sets
  // the two-way flag, a pause of 2 and track 2. Turning it off has to undo the layer, the flags
  // and the pause.
  effect.SetOverlay(true);
  EXPECT_EQ(effect.IncomingLayer(), 3);
  EXPECT_EQ(effect.Entry(0)->Layer(), 3);
  EXPECT_EQ(effect.Entry(1)->Layer(), 1);
  EXPECT_EQ(effect.Pause(), 2.0f);
  EXPECT_EQ(effect.Flags(), kEffectOverlay | kEffectTwoWay);
  EXPECT_EQ(effect.GetTrack(), 2);
  effect.SetOverlay(false);
  EXPECT_EQ(effect.IncomingLayer(), 2);
  EXPECT_EQ(effect.Entry(0)->Layer(), 2);
  EXPECT_EQ(effect.Flags(), 0);
  EXPECT_EQ(effect.Pause(), 0.0f);

  Set title;
  // For FXId 2010 the overlay flag comes alone, with neither the two-way flag nor a pause.
  Write(title.get(), "FXId", QBATOM_INT32, int32_t{2010});
  CQBEffect titleEffect(&host, title.get());
  titleEffect.SetOverlay(true);
  EXPECT_EQ(titleEffect.Flags(), kEffectOverlay);
  EXPECT_EQ(titleEffect.Pause(), 0.0f);
}

TEST(Effect, RenderClassAndSlots) {
  HeadlessShowHost host;
  // Render class 1500 depends on the content: an entry of type 6 keeps it, while the same id with
  // type 4 falls back to 1000. The flag then overrides both and gives 1300.
  Set withTitle;
  Write(withTitle.get(), "FXId", QBATOM_INT32, int32_t{1500});
  AddEntry(withTitle.get(), 0, 2, 1, 6);
  CQBEffect titled(&host, withTitle.get());
  EXPECT_EQ(titled.GetRenderClass(), 1500);
  Set without;
  Write(without.get(), "FXId", QBATOM_INT32, int32_t{1500});
  AddEntry(without.get(), 0, 2, 1, 4);
  CQBEffect plain(&host, without.get());
  EXPECT_EQ(plain.GetRenderClass(), 1000);
  plain.SetFlags(kEffectRenderClass1300);
  EXPECT_EQ(plain.GetRenderClass(), 1300);
  // FindContent needs layer and slot to match; the right layer with slot 2 finds nothing.
  EXPECT_NE(plain.FindContent(2, 1), nullptr);
  EXPECT_EQ(plain.FindContent(2, 2), nullptr);

  struct Case {
    int32_t fxId, flags, main, track;
  } cases[] = {{1003, 0, 0, 6}, {1005, 0, 0, 0}, {1900, 0, 5, 1}, {1908, 0, 2, 1},
               {1200, kEffectKeyed, 2, 1}, {1006, 0, 1, 8}, {1200, 0, 1, 1}};
  // These sets hold no entries, so main slot and track follow from id and flags alone. FXId 1200
  // appears twice to show that the keyed flag moves the main slot from 1 to 2.
  for (const Case& c : cases) {
    Set s;
    Write(s.get(), "FXId", QBATOM_INT32, c.fxId);
    Write(s.get(), "Flags", QBATOM_INT32, c.flags);
    CQBEffect e(&host, s.get());
    EXPECT_EQ(e.GetMainVidIndex(), c.main) << c.fxId;
    EXPECT_EQ(e.GetTrack(), c.track) << c.fxId;
  }
}

TEST(Effect, KeyedLayerPairs) {
  HeadlessShowHost host;
  Set stored;
  Write(stored.get(), "Flags", QBATOM_INT32, int32_t{kEffectOptionallyKeyed});
  AddEntry(stored.get(), 0, 1, 1, 0);
  AddEntry(stored.get(), 1, 2, 1, 0);
  CQBEffect effect(&host, stored.get());
  // Starting from -1 shows that GetKeyedLayer really writes the 0.
  int32_t layer = -1;
  EXPECT_EQ(effect.GetKeyedLayer(&layer), 0);
  EXPECT_EQ(layer, 0);
  EXPECT_FALSE(effect.IsKeyed());
  // Each choice re-places the same two entries. Layer 1 needs a place at (1, 2) and brings the
  // incoming layer down to 1, layer 2 uses (2, 1) and (2, 2), and 0 restores the original (1, 1)
  // and (2, 1).
  ASSERT_EQ(effect.SetKeyedLayer(1), 0);
  EXPECT_NE(effect.FindEffectSet(1, 2), nullptr);
  EXPECT_TRUE(effect.IsKeyed());
  EXPECT_EQ(effect.IncomingLayer(), 1);
  ASSERT_EQ(effect.SetKeyedLayer(2), 0);
  EXPECT_NE(effect.FindEffectSet(2, 1), nullptr);
  EXPECT_NE(effect.FindEffectSet(2, 2), nullptr);
  ASSERT_EQ(effect.SetKeyedLayer(0), 0);
  EXPECT_NE(effect.FindEffectSet(1, 1), nullptr);
  EXPECT_NE(effect.FindEffectSet(2, 1), nullptr);
  // A layer outside the known choices fails, and so does an effect without the optional-keyed flag
  // and entries.
  EXPECT_EQ(effect.SetKeyedLayer(7), E_FAIL);
  CQBEffect other(&host);
  EXPECT_EQ(other.SetKeyedLayer(1), E_FAIL);
}

TEST(EffectEntries, AnOversizedEntryCountReadsOnlyTheStoredEntries) {
  HeadlessShowHost host;
  Set stored;
  AddEntry(stored.get(), 0, 2, 1, 4);
  // This replaces the count of 1 that AddEntry wrote. Loading must stop at the entries that exist
  // and not trust the number.
  Write(stored.get(), "Entries", QBATOM_INT32, int32_t{2000000000});
  CQBEffect effect(&host, stored.get());
  EXPECT_EQ(effect.EntryCount(), 1u);
}

TEST(EffectEntries, CameraWithoutADeviceKeepsItsStoredContent) {
  HeadlessShowHost host(u"/opt/Plovora");
  Set stored;
  AddEntry(stored.get(), 0, 2, 1, 10);
  AddEntry(stored.get(), 1, 2, 2, 99);
  CQBEffect effect(&host, stored.get());
  ASSERT_EQ(effect.EntryCount(), 2u);
  // Loading reports the failure but keeps both entries, so a caller cannot take E_FAIL to mean an
  // empty effect.
  EXPECT_EQ(effect.LoadResult(), E_FAIL);
  CQBContent* shown = effect.Entry(0)->MainContent();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->ContentType(), contenttype::kTextPicture);
  EXPECT_EQ(shown->GetFullPath(), u"/opt/Plovora/Images/NoCamera");
  IQBPropertySet* entry = effect.Entry(0)->GetPropertySet();
  IQBPropertySet* content = ReadAs<IQBPropertySet*>(entry, "Content");
  EXPECT_EQ(ReadAs<int32_t>(content, "ContentType"), 10);
  content->Release();
  entry->Release();
  // Type 99 matches no content, so this entry exists without one.
  EXPECT_EQ(effect.Entry(1)->MainContent(), nullptr);
}

TEST(EffectEntries, SourcePathsPreferTheUsersChoice) {
  HeadlessShowHost host(u"/opt/Plovora");
  QBEffectSet entry(&host, nullptr);
  EXPECT_TRUE(entry.GetSourceFullPath().empty());
  IQBPropertySet* set = entry.GetPropertySet();
  const std::u16string path = u"\\Media\\a.png";
  const std::u16string user = u"/home/me/b.png";
  set->SetProp(QBATOM_WCSTRING, 0, A("Path"), path.data(), static_cast<uint32_t>(path.size() * 2));
  // A stored path with a leading backslash is resolved against the program folder, and its
  // separators are turned into slashes.
  EXPECT_EQ(entry.GetSourceFullPath(), u"/opt/Plovora/Media/a.png");
  set->SetProp(QBATOM_WCSTRING, 0, A("UserPath"), user.data(), static_cast<uint32_t>(user.size() * 2));
  // UserPath wins over Path and is returned unchanged.
  EXPECT_EQ(entry.GetSourceFullPath(), user);
  const std::u16string mesh = u"/opt/Plovora/Meshes/x.x";
  entry.Set3DObjectSource(&mesh);
  // A mesh inside the program folder is stored relative to it with backslashes: 11 characters, 22
  // bytes.
  EXPECT_EQ(Read(set, "3DObjectSource").bytes.size(), std::u16string(u"\\Meshes\\x.x").size() * 2);
  entry.Set3DObjectSource(nullptr);
  EXPECT_EQ(Read(set, "3DObjectSource").type, 0);
  EXPECT_FALSE(entry.Has3DObjectSource());

  // The test never deletes the picture, because SetContent hands it to the entry. The "Content"
  // property follows the object: it appears with SetContent and goes with ClearContent.
  auto* picture = new CQBContentStored(&host, nullptr, 4);
  entry.SetContent(picture);
  EXPECT_EQ(Read(set, "Content").type, QBATOM_PROPERTYSET);
  entry.ClearContent();
  EXPECT_EQ(Read(set, "Content").type, 0);
  set->Release();
}

class EffectFiles : public plvtest::TempFolderTest {};

TEST_F(EffectFiles, LoadsBothFormsAndLeavesTheEffectOnFailure) {
  // The host's program folder is the temporary one, so relative paths in the effect files resolve
  // inside it.
  HeadlessShowHost host(W("app"));
  Set stored;
  Write(stored.get(), "FXId", QBATOM_INT32, int32_t{1150});
  Write(stored.get(), "Length", QBATOM_INT32, int32_t{45});
  Write(stored.get(), "Flags", QBATOM_INT32, int32_t{0x8000 | kEffectTwoWay});
  // No pic.png is ever created; the content has to be built and report its full path without the
  // file.
  AddEntry(stored.get(), 0, 2, 1, 4, u"\\Media\\pic.png");
  std::filesystem::create_directories(dir_ / "app/Effects");
  ASSERT_EQ(SavePropertySetBinary(W("app/Effects/Cut.tfx").c_str(), stored.get()), 0);
  ASSERT_EQ(SavePropertySetXml(W("app/Effects/Cut.xml").c_str(), stored.get()), 0);
  for (const char* name : {"app/Effects/Cut.tfx", "app/Effects/Cut.xml"}) {
    CQBEffect effect(&host);
    ASSERT_EQ(effect.LoadFromFile(W(name)), 0) << name;
    EXPECT_EQ(effect.FXId(), 1150);
    EXPECT_EQ(effect.GetLength(), 45);
    EXPECT_EQ(effect.Flags(), 0x8000 | kEffectTwoWay);
    // The file holds no easing, so 2.5 comes from the reset for this id and not from the default
    // of 1.0.
    EXPECT_EQ(effect.EaseIn(), 2.5f);
    ASSERT_EQ(effect.EntryCount(), 1u) << name;
    ASSERT_NE(effect.Entry(0)->MainContent(), nullptr);
    EXPECT_EQ(effect.Entry(0)->MainContent()->GetFullPath(), W("app/Media/pic.png"));
    EXPECT_EQ(effect.GetFullPath(), W(name));
    IQBPropertySet* set = effect.GetPropertySet();
    Raw path = Read(set, "Path");
    // Loading records where the effect came from, relative to the program folder and with
    // backslashes, while GetFullPath gives the absolute form.
    const std::u16string expected = std::string(name).ends_with(".xml") ? u"\\Effects\\Cut.xml" : u"\\Effects\\Cut.tfx";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(path.bytes.data()), path.bytes.size() / 2), expected);
    set->Release();
  }
  Put("app/Effects/Bad.tfx", "not an effect");
  CQBEffect effect(&host);
  // The length of 7 is a marker: neither the unreadable file nor the missing one may change the
  // effect.
  effect.SetLength(7);
  EXPECT_NE(effect.LoadFromFile(W("app/Effects/Bad.tfx")), 0);
  EXPECT_NE(effect.LoadFromFile(W("app/Effects/Missing.tfx")), 0);
  EXPECT_EQ(effect.GetLength(), 7);
  EXPECT_EQ(effect.EntryCount(), 0u);
}

}  // namespace
