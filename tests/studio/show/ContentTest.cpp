// The content base over new and stored sets: defaults, legacy keys,
// malformed values, still kinds, paths and lengths; the content factory.
#include <gtest/gtest.h>

#include <cmath>

#include "studio/properties/PropertySetFile.h"
#include "studio/show/CloneContent.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ShowHost.h"
#include "studio/show/StoredContent.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/show/ShowTestSupport.h"

using namespace showtest;

namespace {

// Checks what happens when a content is bound to a property set: absent or ill-formed values get
// defaults, old keys are converted, and later changes go through the same set. A test typically
// fills a Set, builds a CQBContentStored over it and reads the set again; with a null set the
// content makes its own from the type given. The factory tests cover the step before, where the
// stored type and ID decide which object is made, if any. The host must outlive the contents.
TEST(Content, NewContentSetHoldsDefaultsAndAllFourBlocks) {
  HeadlessShowHost host;
  CQBContentStored content(&host, nullptr, 1);
  IQBPropertySet* set = content.GetPropertySet();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(ReadAs<float>(set, "Volume"), 1.0f);
  EXPECT_EQ(ReadAs<int32_t>(set, "MuteOutput"), 1);
  EXPECT_EQ(ReadAs<int64_t>(set, "FreezeTime"), -1);
  EXPECT_EQ(ReadAs<int64_t>(set, "InPoint"), -1);
  EXPECT_EQ(ReadAs<int64_t>(set, "OutPoint"), -1);
  EXPECT_EQ(ReadAs<double>(set, "Framerate"), 30.0);
  EXPECT_EQ(ReadAs<int32_t>(set, "ContentType"), 1);
  EXPECT_EQ(Read(set, "AudioControl", 1).bytes, std::vector<uint8_t>(40, 0));
  EXPECT_EQ(Read(set, "AudioSpline").type, QBATOM_PROPERTYSET);
  EXPECT_EQ(std::memcmp(&kDefaultContentFileType, Read(set, "File_Type").bytes.data(), 16), 0);
  const std::pair<const char*, size_t> blocks[] = {{"CKS", 36}, {"CKS2", 108}, {"BCCS", 40}, {"mediaServerSetting", 112}};
  for (const auto& [name, length] : blocks) {
    Raw raw = Read(set, name);
    EXPECT_EQ(raw.type, QBATOM_DATA) << name;
    EXPECT_EQ(raw.bytes.size(), length) << name;
  }
  set->Release();
}

// The one-byte UseResCopy is carried over as it stands. The four-byte HasAlpha is not: 7 turns
// into 1, but 1 turns into 0.
TEST(Content, LegacyFlagsAreConvertedAndRemoved) {
  struct Case {
    const char* key;
    const char* newKey;
    std::vector<uint8_t> bytes;
    int32_t expected;
  } cases[] = {
      {"UseResCopy", "UseResCopyInt", {1}, 1},
      {"UseResCopy", "UseResCopyInt", {0}, 0},
      {"HasAlpha", "HasAlphaInt", {7, 0, 0, 0}, 1},
      {"HasAlpha", "HasAlphaInt", {1, 0, 0, 0}, 0},
  };
  HeadlessShowHost host;
  for (const Case& c : cases) {
    Set stored;
    ASSERT_EQ(stored->SetProp(c.bytes.size() == 1 ? QBATOM_UINT8 : QBATOM_ATOM, 0, A(c.key), c.bytes.data(),
                              static_cast<uint32_t>(c.bytes.size())),
              0);
    CQBContentStored content(&host, stored.get(), 4);
    EXPECT_EQ(ReadAs<int32_t>(stored.get(), c.newKey), c.expected) << c.key;
    // Type 0 is what Read gives for a key that is not there.
    EXPECT_EQ(Read(stored.get(), c.key).type, 0) << c.key;
  }
}

TEST(Content, ValuesOfAnotherTypeOrLengthCountAsAbsent) {
  HeadlessShowHost host;
  Set stored;
  Write(stored.get(), "ContentType", QBATOM_INT32, int32_t{2});
  Write(stored.get(), "InPoint", QBATOM_INT32, int32_t{5});            // too short
  Write(stored.get(), "Framerate", QBATOM_FLOAT32, 25.0f);             // another type
  Write(stored.get(), "Length", QBATOM_INT64, int64_t{600000000});     // well formed
  // The type argument is 0, so the 2 expected below must come from the set.
  CQBContentStored content(&host, stored.get(), 0);
  EXPECT_EQ(content.ContentType(), 2);
  EXPECT_EQ(ReadAs<int64_t>(stored.get(), "InPoint"), -1);
  EXPECT_EQ(ReadAs<double>(stored.get(), "Framerate"), 30.0);
  EXPECT_EQ(ReadAs<int64_t>(stored.get(), "Length"), 600000000);
}

TEST(Content, StillKindsLeaveAStoredVolumeUntouched) {
  HeadlessShowHost host;
  for (int32_t type : {4, 12, 41, 27}) {
    Set stored;
    Write(stored.get(), "ContentType", QBATOM_INT32, type);
    // A 16-bit Volume is ill-formed for kinds with sound and would be replaced by a default; for
    // these kinds it must stay as it is.
    Write(stored.get(), "Volume", QBATOM_INT16, int16_t{3});
    CQBContentStored content(&host, stored.get(), 0);
    Raw raw = Read(stored.get(), "Volume");
    EXPECT_EQ(raw.type, QBATOM_INT16) << type;
    EXPECT_EQ(raw.bytes.size(), 2u) << type;
  }
  Set image;
  Write(image.get(), "ContentType", QBATOM_INT32, int32_t{4});
  CQBContentStored content(&host, image.get(), 0);
  // Nor is a Volume added where none was stored.
  EXPECT_EQ(Read(image.get(), "Volume").type, 0);
}

TEST(Content, FrameRateFromPeriod) {
  struct Case {
    int32_t period;
    double rate;
  } cases[] = {{400000, 25.0}, {333333, 10000000.0 / 333333 + 0.00003}, {333667, 10000000.0 / 333667 + 0.00003},
               {100000, 100.0}, {0, 0.0}, {-5, 0.0}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(FrameRateFromPeriod(c.period), c.rate) << c.period;
  EXPECT_EQ(FrameRateFromPeriod(333333) == 30.0, false);
}

TEST(Content, PathsLoseTheApplicationFolderOnlyAtAnExactFolderBoundary) {
  HeadlessShowHost host(u"/opt/Plovora");
  // `given` goes in through SetPath, `stored` is the Path value in the set, and `full` is what
  // GetFullPath makes of it. The folder is cut off when it matches in case and a separator
  // follows, so /opt/plovora and /opt/Plovora2 stay whole, as does the bare folder. Paths without
  // a drive, root or server are looked up under the application folder, and a drive path gets
  // forward slashes.
  struct Case {
    std::u16string given;
    std::u16string stored;
    std::u16string full;
  } cases[] = {
      {u"/opt/Plovora/Effects/Cut.tfx", u"\\Effects\\Cut.tfx", u"/opt/Plovora/Effects/Cut.tfx"},
      {u"/opt/plovora/Effects/Cut.tfx", u"/opt/plovora/Effects/Cut.tfx", u"/opt/plovora/Effects/Cut.tfx"},
      {u"/opt/Plovora2/a.png", u"/opt/Plovora2/a.png", u"/opt/Plovora2/a.png"},
      {u"/opt/Plovora", u"/opt/Plovora", u"/opt/Plovora"},
      {u"\\Media\\b.png", u"\\Media\\b.png", u"/opt/Plovora/Media/b.png"},
      {u"Media/c.png", u"Media/c.png", u"/opt/Plovora/Media/c.png"},
      {u"C:\\Shows\\d.png", u"C:\\Shows\\d.png", u"C:/Shows/d.png"},
      {u"\\\\server\\share\\e.png", u"\\\\server\\share\\e.png", u"\\\\server\\share\\e.png"},
  };
  for (const Case& c : cases) {
    CQBContentStored content(&host, nullptr, 4);
    content.SetPath(&c.given, false);
    IQBPropertySet* set = content.GetPropertySet();
    Raw raw = Read(set, "Path");
    set->Release();
    // Two bytes make one UTF-16 unit. The comparison covers the whole value, so a stored
    // terminating zero would fail it.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(raw.bytes.data()), raw.bytes.size() / 2), c.stored);
    EXPECT_EQ(content.GetFullPath(), c.full);
  }
  // Without a path the result is empty, not the application folder.
  CQBContentStored none(&host, nullptr, 4);
  EXPECT_TRUE(none.GetFullPath().empty());
  EXPECT_TRUE(none.GetFileName().empty());
}

// Adds nothing to the base; it gives the tests that need real files a temporary folder.
class ContentFiles : public plvtest::TempFolderTest {};

TEST_F(ContentFiles, FullPathPrefersTheShowsExportCopy) {
  HeadlessShowHost host(W("app"));
  Put("app/Media/pic.png", "x");
  CQBContentStored content(&host, nullptr, 4);
  const std::u16string path = W("app/Media/pic.png");
  content.SetPath(&path, false);
  EXPECT_EQ(content.GetFullPath(), W("app/Media/pic.png"));
  EXPECT_TRUE(content.FileExists());
  host.SetShowFilesFolder(W("show_files/"));
  // Setting the folder is not enough: until the copy exists, the original path is still used.
  EXPECT_EQ(content.GetFullPath(), W("app/Media/pic.png"));
  Put("show_files/Export_files/pic.png", "y");
  // The path was not set again, so the copy is looked for on each call.
  EXPECT_EQ(content.GetFullPath(), W("show_files/Export_files/pic.png"));
}

TEST_F(ContentFiles, ABoundSetSavesAgainUnchanged) {
  HeadlessShowHost host;
  Set stored;
  Write(stored.get(), "ContentType", QBATOM_INT32, int32_t{8});
  Write(stored.get(), "UseResCopy", QBATOM_UINT8, uint8_t{1});
  Write(stored.get(), "Custom", QBATOM_FLOAT64, 2.5);
  {
    CQBContentStored content(&host, stored.get(), 0);
  }
  ASSERT_EQ(SavePropertySetBinary(W("a.bin").c_str(), stored.get()), 0);
  Set reopened;
  ASSERT_EQ(LoadPropertySetBinary(W("a.bin").c_str(), reopened.get(), QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN), 0);
  {
    CQBContentStored content(&host, reopened.get(), 0);
  }
  ASSERT_EQ(SavePropertySetBinary(W("b.bin").c_str(), reopened.get()), 0);
  // The first binding has already converted UseResCopy and filled the defaults. Binding the
  // reopened set must find nothing left to change, or the bytes would differ.
  EXPECT_EQ(Get("a.bin"), Get("b.bin"));
  // A key the content does not know survives both round trips.
  EXPECT_EQ(ReadAs<double>(reopened.get(), "Custom"), 2.5);
}

TEST(Content, LengthsAndMediaSettingsBytes) {
  HeadlessShowHost host;
  Set stored;
  Write(stored.get(), "ContentType", QBATOM_INT32, int32_t{1});
  Write(stored.get(), "InPoint", QBATOM_INT64, int64_t{0});
  Write(stored.get(), "OutPoint", QBATOM_INT64, int64_t{600000000});
  Write(stored.get(), "LengthVirtual", QBATOM_INT64, int64_t{100000000});
  CQBContentStored clip(&host, stored.get(), 0);
  // OutPoint less InPoint is 600000000 units of 100 ns, or 60 seconds.
  EXPECT_DOUBLE_EQ(clip.GetLengthSeconds(true), 60.0);
  // LengthVirtual holds 100000000 units, or 10 seconds, and it also wins over the 60-second range
  // as the effective length.
  EXPECT_DOUBLE_EQ(clip.GetMediaLengthSeconds(), 10.0);
  EXPECT_EQ(clip.GetEffectiveLength(), 100000000);

  CQBContentStored still(&host, nullptr, 5);
  EXPECT_EQ(still.GetLengthSeconds(true), 0.0);

  EXPECT_FALSE(clip.IsAudioMuted());
  clip.SetAudioMuted(true);
  clip.SetMediaSettingsFlag(1);
  auto mss = ReadAs<MediaServerSetting>(stored.get(), "mediaServerSetting");
  // Muting is stored as KeepRunning 0 and the settings flag as Loop 1. Both setters write to the
  // set at once, with no save in between.
  EXPECT_EQ(mss.KeepRunning, 0);
  EXPECT_EQ(mss.Loop, 1);
  EXPECT_TRUE(clip.IsAudioMuted());
  EXPECT_EQ(clip.GetMediaSettingsFlag(), 1);

  // Another writer of the stored record reaches the holder.
  mss.Loop = 0;
  Write(stored.get(), "mediaServerSetting", QBATOM_DATA, mss);
  // The getter must follow the set rather than an older value of its own.
  EXPECT_EQ(clip.GetMediaSettingsFlag(), 0);
  Write(stored.get(), "MstrKeyEnable", QBATOM_INT32, int32_t{1});
  // Writing this one key also updates the Enabled field inside the CKS2 record.
  EXPECT_EQ(ReadAs<CKS2>(stored.get(), "CKS2").Enabled, 1);
  EXPECT_TRUE(clip.IsKeyingEnabled());
}

TEST(ContentFactory, ServesEveryStoredTypeAndNothingElse) {
  HeadlessShowHost host;
  for (int32_t type = 0; type <= 45; ++type) {
    Set stored;
    Write(stored.get(), "ContentType", QBATOM_INT32, type);
    Write(stored.get(), "ID", QBATOM_INT32, int32_t{1});
    CQBContent* content = nullptr;
    // An unserved type is not an error: the call returns 0 and leaves the output null. Types 10
    // and 17 count as unserved here because this host has no camera to give.
    EXPECT_EQ(ContentFactory::CreateContent(&host, stored.get(), 0, &content), 0);
    const bool served = (type >= 1 && type <= 8) || type == 12 || (type >= 19 && type <= 23) ||
                        (type >= 26 && type <= 28) || (type >= 30 && type <= 33) || type == 36 || type == 37 ||
                        type == 38 || type == 41;
    EXPECT_EQ(content != nullptr, served) << type;
    if (!content) continue;
    EXPECT_EQ(content->ContentType(), type);
    IQBPropertySet* set = content->GetPropertySet();
    // The content works on the very set it was given, not on a copy.
    EXPECT_EQ(set, stored.get());
    set->Release();
    delete content;
  }
}

// Has a camera on input 2 and none elsewhere. The pointer is borrowed; the test owns the camera.
class OneCameraHost : public HeadlessShowHost {
 public:
  CQBContent* GetActiveCamera(int32_t input) override { return input == 2 ? camera : nullptr; }
  CQBContent* camera = nullptr;
};

TEST(ContentFactory, CameraInputIsTheHostsCamera) {
  OneCameraHost host;
  CQBContentStored camera(&host, nullptr, 10);
  host.camera = &camera;
  Set stored;
  Write(stored.get(), "ContentType", QBATOM_INT32, int32_t{10});
  Write(stored.get(), "ID", QBATOM_INT32, int32_t{2});
  CQBContent* out = nullptr;
  EXPECT_EQ(ContentFactory::CreateContent(&host, stored.get(), 0, &out), 0);
  // The camera itself comes back, not a new object, so the test must not delete it.
  EXPECT_EQ(out, &camera);
  Write(stored.get(), "ID", QBATOM_INT32, int32_t{0});
  EXPECT_EQ(ContentFactory::CreateContent(&host, stored.get(), 0, &out), 0);
  // `out` still held the camera, so null shows that the factory cleared it.
  EXPECT_EQ(out, nullptr);
}

TEST(ContentFactory, AStoredInputCloneShowsTheInputsCameraAndLiveKindsAreNotMade) {
  OneCameraHost host;
  CQBContentStored camera(&host, nullptr, 10);
  host.camera = &camera;
  Set stored;
  Write(stored.get(), "ContentType", QBATOM_INT32, int32_t{17});
  Write(stored.get(), "ID", QBATOM_INT32, int32_t{2});
  CQBContent* out = nullptr;
  ASSERT_EQ(ContentFactory::CreateContent(&host, stored.get(), 0, &out), 0);
  auto* clone = dynamic_cast<CQBContentClone*>(out);
  ASSERT_NE(clone, nullptr) << "a clone, not nothing";
  EXPECT_EQ(clone->CloneSource(), &camera);
  // Deletes the clone alone; its camera belongs to the test.
  delete out;
  // No camera on that input: nothing, still 0.
  Write(stored.get(), "ID", QBATOM_INT32, int32_t{1});
  EXPECT_EQ(ContentFactory::CreateContent(&host, stored.get(), 0, &out), 0);
  // `out` held the deleted clone's address until the factory replaced it with null.
  EXPECT_EQ(out, nullptr);
  // Microphones and take players are the input control's own.
  for (int32_t type : {13, 14, 15}) {
    Set kind;
    Write(kind.get(), "ContentType", QBATOM_INT32, type);
    EXPECT_EQ(ContentFactory::CreateContent(&host, kind.get(), 0, &out), 0) << type;
    EXPECT_EQ(out, nullptr) << type;
  }
}

}  // namespace
