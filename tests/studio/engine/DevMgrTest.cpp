// The capture device manager over injected device lists: list building,
// camcorder names, exclusions, the choice written to the settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "studio/core/ClassRegistry.h"
#include "studio/engine/QBDShowDevMgr.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

using capture::CaptureDeviceInfo;

// The classes must be registered before QBCreateInstance can find them. The caller owns the
// returned reference, which is null if creation failed.
IQBPropertySet* NewSet() {
  RegisterAllStatics();
  IQBPropertySet* set = nullptr;
  EXPECT_EQ(S_OK, QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&set)));
  return set;
}

// Owns one property set for the length of a test. Declared before a manager it is destroyed after
// it, so the manager never holds a released set.
struct SetRef {
  IQBPropertySet* p = NewSet();
  ~SetRef() {
    if (p) p->Release();
  }
  // Gives an empty string both for a missing key and for a stored empty value; Has tells the two
  // apart.
  std::u16string Get(const char* key) const {
    std::u16string v;
    pgetf(p, (std::string(key) + "%S").c_str(), &v);
    return v;
  }
  bool Has(const char* key) const {
    std::u16string v;
    return SUCCEEDED(pgetf(p, (std::string(key) + "%S").c_str(), &v));
  }
};

// The output type decides how the manager treats a device: the tests use "vids" for video, "auds"
// for sound and "iavs" for the combined stream of a camcorder.
CaptureDeviceInfo Device(const char16_t* name, const char16_t* path, const char* output = "vids") {
  CaptureDeviceInfo d;
  d.friendlyName = name;
  d.displayName = path;
  d.clsid = u"{D3EBC015-9271-47C0-9F83-DDACBB16E299}";
  d.firstOutputType = output;
  return d;
}

CaptureDeviceInfo Camcorder(const char16_t* name, const char16_t* path, uint8_t a, uint8_t b, uint8_t c) {
  CaptureDeviceInfo d = Device(name, path, "iavs");
  d.hasExtDevice = d.hasExternalId = true;
  d.companyId[0] = a;
  d.companyId[1] = b;
  d.companyId[2] = c;
  return d;
}

struct Devices {
  std::vector<CaptureDeviceInfo> video, waveIn, ks;
  // The returned functions keep pointers to this object and to the log, so both must outlive the
  // manager. The lists are read when a category is asked for, and a category other than the two
  // named ones gets the ks list.
  QBDShowDevMgr::Environment Environment(std::vector<std::u16string>* log = nullptr) const {
    QBDShowDevMgr::Environment env;
    env.devices = [this](REFGUID category) {
      if (category == capture::CLSID_VideoInputDeviceCategory) return video;
      if (category == capture::CLSID_AudioInputDeviceCategory) return waveIn;
      return ks;
    };
    if (log) env.log = [log](const std::u16string& line) { log->push_back(line); };
    return env;
  }
};

std::vector<std::u16string> Names(const std::vector<QBDeviceEntry>& list) {
  std::vector<std::u16string> out;
  for (const QBDeviceEntry& e : list) out.push_back(e.name);
  return out;
}

TEST(DevMgrTest, NothingConfiguredChoosesTheFirstRealDevices) {
  Devices d;
  d.video = {Device(u"Cam 1", u"@device:c1"), Device(u"Cam 2", u"@device:c2")};
  d.waveIn = {Device(u"Mic", u"@device:m", "auds")};
  SetRef settings;
  QBDShowDevMgr mgr(settings.p, d.Environment());
  ASSERT_EQ(0, mgr.Initialize());
  EXPECT_EQ((std::vector<std::u16string>{u"(None)", u"Cam 1", u"Cam 2"}), Names(mgr.VideoDevices()));
  // The (None) entry has no device path and repeats its name there.
  EXPECT_EQ(mgr.VideoDevices()[0].name, mgr.VideoDevices()[0].path);
  EXPECT_TRUE(mgr.VideoDevices()[0].hasClassId);
  // The entry has a class ID of its own, one lower in its first part than the one Device gives to
  // the fakes.
  EXPECT_EQ(0xD3EBC014u, mgr.VideoDevices()[0].classId.Data1);
  EXPECT_EQ(u"@device:c1", settings.Get("Camera"));
  EXPECT_EQ(u"Cam 1", settings.Get("CameraName"));
  EXPECT_EQ(u"@device:m", settings.Get("Audio"));
  EXPECT_EQ(u"Mic (Audio input)", settings.Get("AudioName"));
  // Index 0 is (None), so the first real camera is 1.
  EXPECT_EQ(1, mgr.GetCurrentVideoIndex());
  mgr.SetCurrentVideoIndex(2);
  EXPECT_EQ(u"@device:c2", settings.Get("Camera"));
  EXPECT_EQ(2, mgr.GetCurrentVideoIndex());
  // Choosing (None) stores empty values and does not remove the keys. That keeps a deliberate
  // choice of no camera apart from settings where nothing was ever chosen.
  mgr.SetCurrentVideoIndex(0);
  EXPECT_TRUE(settings.Has("Camera"));
  EXPECT_EQ(u"", settings.Get("Camera"));
  EXPECT_EQ(u"", settings.Get("CameraName"));
  mgr.SetCurrentVideoIndex(7);  // outside the list: ignored
  EXPECT_EQ(u"", settings.Get("Camera"));
}

TEST(DevMgrTest, MissingConfiguredCameraAndEmptyAudioList) {
  Devices d;
  d.video = {Device(u"Cam 1", u"@device:c1"), Device(u"Cam 2", u"@device:c2")};
  SetRef settings;
  // A configured camera that is not plugged in. Its settings must survive, so that it is used
  // again when it comes back.
  psetf(settings.p, "Camera%S CameraName%S", std::u16string(u"@device:gone"), std::u16string(u"Old"));
  QBDShowDevMgr mgr(settings.p, d.Environment());
  mgr.Initialize();
  EXPECT_TRUE(mgr.VideoDevices().empty());  // built on the first question
  // The question builds the list, finds no match and falls back to the first real camera, but only
  // as an answer: the two checks on the settings show that nothing was written.
  EXPECT_EQ(1, mgr.GetCurrentVideoIndex());
  EXPECT_EQ(3u, mgr.VideoDevices().size());
  EXPECT_EQ(u"@device:gone", settings.Get("Camera"));
  EXPECT_EQ(u"Old", settings.Get("CameraName"));
  // With no sound devices the list still has (None), which becomes the choice and is stored as an
  // empty value.
  ASSERT_EQ(1u, mgr.AudioDevices().size());
  EXPECT_EQ(0, mgr.GetCurrentAudioIndex());
  EXPECT_EQ(u"", settings.Get("Audio"));
}

// Only camcorders are counted, so Web takes no number and the Panasonic after it is 3. An unknown
// company ID leaves the number alone in the brackets.
TEST(DevMgrTest, CamcorderSuffixesCountPerCategory) {
  Devices d;
  d.video = {Camcorder(u"DV Cam", u"@device:a", 0x08, 0x00, 0x46), Camcorder(u"DV Cam", u"@device:b", 1, 2, 3),
             Device(u"Web", u"@device:w"), Camcorder(u"DV Pana", u"@device:p", 0x00, 0x80, 0x45)};
  SetRef settings;
  QBDShowDevMgr mgr(settings.p, d.Environment());
  mgr.EnumVideoDevices();
  EXPECT_EQ((std::vector<std::u16string>{u"(None)", u"DV Cam (1-Sony Camcorder)", u"DV Cam (2)", u"Web",
                                         u"DV Pana (3-Panasonic Camcorder)"}),
            Names(mgr.VideoDevices()));
  // A second run must replace the list and start counting at 1 again; otherwise the same camcorder
  // would change its name.
  mgr.EnumVideoDevices();
  EXPECT_EQ(u"DV Cam (1-Sony Camcorder)", mgr.VideoDevices()[1].name);
}

TEST(DevMgrTest, AudioRulesSkipsAndCameraAudio) {
  Devices d;
  // Of these six only Line In stays. The others are dropped for VFW in the name, VFW or MIDI in
  // the path whatever the case, or an output type other than "auds".
  d.waveIn = {Device(u"Line In", u"@device:line", "auds"), Device(u"Old VFW Mic", u"@device:x", "auds"),
              Device(u"Mic", u"@device:VfW-cap", "auds"), Device(u"Cam Audio", u"@device:cam", "vids"),
              Device(u"DV", u"@device:dv", "iavs"), Device(u"Synth", u"@device:synth-MIDI", "auds")};
  auto broken = Device(u"Broken", u"@device:broken", "auds");
  broken.usable = false;
  d.ks = {broken, Device(u"USB Audio", u"@device:ks-usb", "auds")};
  SetRef settings;
  // Sound that comes with a camera is read from the settings and added after the devices, under
  // its own name without a suffix. Entry 0 is marked as having no sound and must not appear.
  psetf(settings.p, "CQBContentCam[1].CameraAudioAvailable%B CQBContentCam[1].FriendlyName%S CQBContentCam[1].Path%S",
        true, std::u16string(u"Camera 2 sound"), std::u16string(u"@device:cam2"));
  psetf(settings.p, "CQBContentCam[0].CameraAudioAvailable%B CQBContentCam[0].FriendlyName%S", false,
        std::u16string(u"No sound"));
  std::vector<std::u16string> log;
  QBDShowDevMgr mgr(settings.p, d.Environment(&log));
  mgr.EnumAudioDevices();
  EXPECT_EQ((std::vector<std::u16string>{u"(None)", u"Line In (Audio input)", u"USB Audio (Direct capture)",
                                         u"Camera 2 sound"}),
            Names(mgr.AudioDevices()));
  EXPECT_EQ(u"@device:cam2", mgr.AudioDevices()[3].path);
  auto logged = [&](const std::u16string& text) {
    for (const auto& line : log)
      if (line.find(text) != std::u16string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged(u"Found unsupported Video For Windows (VFW) or MIDI device: @device:VfW-cap"));
  EXPECT_TRUE(logged(u"Found unsupported Video For Windows (VFW) or MIDI device: @device:synth-MIDI"));
  EXPECT_TRUE(logged(u"\t*** CONNECTION FAILED! device: Broken"));
  EXPECT_TRUE(logged(u"QBDShowDevMgr::EnumFilters"));
  EXPECT_FALSE(logged(u"Old VFW Mic"));  // a name skip is silent
}

// Writes a device list file for each test. The test name is part of the file name, so the tests of
// this fixture do not share a file.
class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("DeviceList-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".xml");
    SetRef list;
    // The entries differ in case from some of the devices on purpose: the sound rule ignores case
    // and the camera rule does not.
    psetf(list.p, "NoRecommendAudioDevices[0]%S NoPauseCameras[0]%S NoPauseCameras[1]%S",
          std::u16string(u"usb audio"), std::u16string(u"vid_046d"), std::u16string(u"Frozen"));
    ASSERT_EQ(S_OK, SavePropertySetXml(path_.u16string().c_str(), list.p));
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

// The entry "usb audio" removes one ks device by its name and another by its path. The waveIn
// device of the same name stays, because the rule does not apply to that category.
TEST_F(DeviceListTest, NotRecommendedHidesOnlyKernelStreamingEntries) {
  Devices d;
  d.waveIn = {Device(u"USB Audio", u"@device:wave-usb", "auds")};
  d.ks = {Device(u"USB Audio", u"@device:ks-usb", "auds"), Device(u"Board", u"@device:ks-USB AUDIO", "auds"),
          Device(u"Board", u"@device:ks-board", "auds")};
  SetRef settings;
  auto env = d.Environment();
  env.deviceListPath = path_.u16string();
  QBDShowDevMgr mgr(settings.p, env);
  mgr.Initialize();
  EXPECT_EQ((std::vector<std::u16string>{u"(None)", u"USB Audio (Audio input)", u"Board (Direct capture)"}),
            Names(mgr.AudioDevices()));
  EXPECT_EQ(u"@device:ks-board", mgr.AudioDevices()[2].path);
}

TEST_F(DeviceListTest, NoPauseCamerasMatchCaseSensitively) {
  Devices d;
  SetRef settings;
  auto env = d.Environment();
  env.deviceListPath = path_.u16string();
  // With both keys held Initialize writes neither Camera nor Audio, so the loop below is the only
  // one to set the camera.
  env.ctrlAtStart = env.shiftAtStart = true;
  QBDShowDevMgr mgr(settings.p, env);
  mgr.Initialize();
  struct Case {
    const char16_t* camera;
    bool canPause;
  } cases[] = {{u"@device:usb#vid_046d&pid_1", false}, {u"@device:usb#VID_046D&pid_1", true},
               {u"@device:Frozen", false}, {u"@device:frozen", true}, {u"", true}};
  // The manager is not initialised again between the cases, so it has to read the current camera
  // from the settings on each call. An entry matches anywhere in the path, and an empty camera may
  // be paused.
  for (size_t i = 0; i < std::size(cases); ++i) {
    psetf(settings.p, "Camera%S", std::u16string(cases[i].camera));
    EXPECT_EQ(cases[i].canPause, mgr.CanPauseCurrentCamera()) << i;
  }
  // Without the list every camera may be paused.
  QBDShowDevMgr plain(settings.p, d.Environment());
  plain.Initialize();
  psetf(settings.p, "Camera%S", std::u16string(u"@device:usb#vid_046d&pid_1"));
  EXPECT_TRUE(plain.CanPauseCurrentCamera());
}

TEST(DevMgrTest, ShiftAndCtrlLeaveTheirSettingsUntouched) {
  Devices d;
  d.video = {Device(u"Cam", u"@device:c")};
  d.waveIn = {Device(u"Mic", u"@device:m", "auds")};
  // Exactly one key is held in each pass: Shift protects the sound setting, Ctrl the camera
  // setting. Checking both settings also shows that the other one is still written.
  for (bool shift : {false, true}) {
    SetRef settings;
    auto env = d.Environment();
    env.shiftAtStart = shift;
    env.ctrlAtStart = !shift;
    QBDShowDevMgr mgr(settings.p, env);
    mgr.Initialize();
    EXPECT_EQ(shift, !settings.Has("Audio"));
    EXPECT_EQ(!shift, !settings.Has("Camera"));
  }
}

TEST(DevMgrTest, DvPauseRuleOnlyBelowCodeEightAndLongValuesCut) {
  Devices d;
  // With "DV " in front the name has 303 characters, of which 259 are stored.
  std::u16string longName(300, u'n');
  d.video = {Device((u"DV " + longName).c_str(), u"@device:dv")};
  for (int os : {5, 8}) {
    SetRef settings, content;
    // The pause setting starts at 1, so a 0 read back later can only come from the manager. That
    // happens for code 5, while code 8 leaves the 1 alone.
    psetf(content.p, "FriendlyName%S PauseVideoInput%i", std::u16string(u"Sony DV Camcorder"), int32_t(1));
    auto env = d.Environment();
    env.osCode = os;
    env.currentCameraContent = [&content] { return content.p; };
    QBDShowDevMgr mgr(settings.p, env);
    mgr.Initialize();
    EXPECT_TRUE(mgr.IsCurrentCameraDV());
    // Starts at a value that neither case expects, so a failed read cannot pass for a result.
    int32_t pause = -1;
    pgetf(content.p, "PauseVideoInput%i", &pause);
    EXPECT_EQ(os < 8 ? 0 : 1, pause) << os;
    EXPECT_EQ(259u, settings.Get("CameraName").size());
  }
  SetRef settings, content;
  // Lower-case "dv" is not recognised, so the name test is case-sensitive.
  psetf(content.p, "FriendlyName%S", std::u16string(u"Sony dv Camcorder"));
  auto env = d.Environment();
  env.currentCameraContent = [&content] { return content.p; };
  QBDShowDevMgr mgr(settings.p, env);
  EXPECT_FALSE(mgr.IsCurrentCameraDV());
  // Without a source for the camera's content the answer is no, not a failure.
  QBDShowDevMgr none(settings.p, d.Environment());
  EXPECT_FALSE(none.IsCurrentCameraDV());
}

}  // namespace
