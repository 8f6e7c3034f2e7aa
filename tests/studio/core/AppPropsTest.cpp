/*
 * Exercises the settings object from first start to reload: filling in defaults, reading and
 * writing values by text keys such as "Timeline.Snap", saving them and reading them back. Most
 * tests take the same path: Load, change a value, SaveToFile, then a second CQBAppProps that loads
 * the same path. Load has to come first because it puts the defaults in place, even when it
 * reports failure for a missing or damaged file. The rest covers sealed strings, the wrapper
 * around the environment's settings, rejected keys and the minimum frame size for a DPI value.
 */
#include "studio/core/AppProps.h"

#include <gtest/gtest.h>

#include "platform/protect/Protect.h"
#include "platform/win32/WideChar.h"
#include "studio/core/AppEnvironment.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/Splash.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/core/AppServicesFixture.h"

namespace fs = std::filesystem;

namespace {

using plvtest::ReadFile;
using plvtest::U16;

class AppPropsTest : public plvtest::AppServicesTest {
 protected:
  void SetUp() override {
    AppServicesTest::SetUp();
    RegisterAllStatics();
    env = AppEnvironment::Get();
    // Documents and data lie under m_home, and the default paths such as ExportPath and
    // MyFavorites are later compared with these two folders.
    env->Init(new AppFolders(u"/opt/plovora", u"/opt/plovora/Bin", U16(m_home / "docs").c_str(),
                             U16(m_home / "data").c_str()));
    // The binary form stands in for the file until the XML form is read.
    path = U16(m_home / "data/AppSettings3.qbp");
  }
  void TearDown() override {
    // The mode is static and would outlive the test that turned it on; a later test would then
    // find ShowKey defaulting to 0 instead of 1.
    CQBAppProps::SetQuickSetupMode(false);
    AppEnvironment::Destroy();
    AppServicesTest::TearDown();
  }
  // Turns a failed read into "(absent)", so that one table can tell a missing key
  // (Controller.Framerate) from one that is present but empty (ShowWizard.CGLabel[4]).
  static std::string Text(const CQBAppProps& props, const char* key) {
    std::string out;
    HRESULT hr = props.GetText(key, &out);
    return SUCCEEDED(hr) ? out : "(absent)";
  }
  AppEnvironment* env = nullptr;
  std::u16string path;
};

// Load reports failure because nothing is stored yet, but the object must be usable afterwards:
// the table reads the defaults from that same object.
TEST_F(AppPropsTest, FirstStartWritesEveryDefault) {
  CQBAppProps props;
  EXPECT_TRUE(FAILED(props.Load(path.c_str())));  // no file yet
  const std::string docs = (m_home / "docs").string();
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {
      {"Version", "0.00.0000.0"},
      {"ShellViewType[0]", "0"},
      {"ShellViewType[8]", "0"},
      {"Application.ContentType", "1"},
      {"Application.DefaultEffect", "\\Effects\\Dissolve.tfx"},
      {"Application.TooltipTimeout", "10000"},
      {"Application.ExportFlags", "14"},
      {"Application.AppScreenStyle", "0"},
      {"Application.AppScreenPosTop", "-1"},
      {"Application.AppScreenWidth", "1024"},
      {"Application.AppScreenHeight", "768"},
      {"Application.HideClockFrames", "1"},
      {"Application.MyFavorites", (m_home / "data/Favorites/").string()},
      {"Application.ProjectPath", docs + "/My Projects"},
      {"Application.ExportPath", docs + "/My Exports"},
      {"Application.ReferenceFilePath", docs + "/My Output/My Trimmed Clips"},
      {"Application.MyCustomTitlesPath", docs + "/My Output/My Custom Titles"},
      {"ShowWizard.ShowKey", "1"},
      {"ShowWizard.CGLabel[4]", ""},
      {"ShowWizard.CGText[0]", ""},
      {"ShowWizard.IntroAudio", ""},
      {"Timeline.Snap", "1"},
      {"Timeline.ReverseColors", "0"},
      {"Timeline.SnapDistance", "0.5"},
      {"Timeline.ActionSeparation", "4"},
      {"Controller.Framerate", "(absent)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(props, c.key), c.value) << c.key;
  // 0.0333 has no exact float32 form, so its text carries stray digits further on; only the first
  // seven characters are compared.
  EXPECT_EQ(Text(props, "Timeline.DefaultStillLength").substr(0, 7), "0.03330");  // a float32 0.0333
  for (int g = 0; g < CQBAppProps::kGroupCount; ++g) {
    IQBPropertySet* group = props.GetGroupSet(static_cast<CQBAppProps::Group>(g));
    ASSERT_NE(group, nullptr);
    // GetGroupSet hands out a reference that the caller has to release. A group name without a key
    // reads as the marker "{set}".
    group->Release();
    EXPECT_EQ(Text(props, CQBAppProps::GroupName(static_cast<CQBAppProps::Group>(g))), "{set}");
  }
  EXPECT_TRUE(fs::is_directory(m_home / "docs/My Exports"));
  EXPECT_TRUE(fs::is_directory(m_home / "docs/My Output/My Trimmed Clips"));
  EXPECT_TRUE(fs::is_directory(m_home / "docs/My Output/My Custom Titles"));
  EXPECT_FALSE(fs::exists(m_home / "docs/My Projects"));  // not created here
  EXPECT_EQ(props.GetVersion(), u"0.00.0000.0");
}

// The inner block is the first run: its object is gone before the second one loads, so what is
// read afterwards can only come from the file.
TEST_F(AppPropsTest, AChangeInOneRunIsThereInTheNextAndStoredValuesWin) {
  {
    CQBAppProps props;
    props.Load(path.c_str());
    ASSERT_EQ(props.SetText("Application.AppScreenWidth", "1280"), S_OK);
    ASSERT_EQ(props.SetText("Timeline.SnapDistance", "0.25"), S_OK);
    ASSERT_EQ(props.SetText("Application.ExportPath", "/elsewhere/exports"), S_OK);
    ASSERT_EQ(props.SetText("KeyerWizard.NewerKey", "42"), S_OK);
    props.SetShellViewType(3, 7);
    props.SetCGLabel(2, u"Name");
    ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  }
  // The first Load made this folder. Removing it shows that the next Load creates it again instead
  // of just finding it.
  fs::remove_all(m_home / "docs/My Exports");
  CQBAppProps props;
  EXPECT_EQ(props.Load(path.c_str()), S_OK);
  EXPECT_EQ(Text(props, "Application.AppScreenWidth"), "1280");
  EXPECT_EQ(Text(props, "Timeline.SnapDistance"), "0.25");
  EXPECT_EQ(Text(props, "Application.ExportPath"), "/elsewhere/exports");
  // Written as NewerKey and read in capitals: key names match without regard to case.
  EXPECT_EQ(Text(props, "KeyerWizard.NEWERKEY"), "42");
  EXPECT_EQ(props.GetShellViewType(3), 7);
  EXPECT_EQ(props.GetCGLabel(2), u"Name");
  // The default folder is made again although the stored path points away.
  EXPECT_TRUE(fs::is_directory(m_home / "docs/My Exports"));

  // A key taken out of the file comes back with its default.
  IQBPropertySet* app = props.GetApplicationSet();
  // The stored 1280 would win over the default, so the property itself has to go. After the save
  // the file holds no AppScreenWidth and the next Load fills in 1024.
  ASSERT_EQ(app->RemoveProp(AtomFromName("AppScreenWidth"), 0, QBPS_DEFAULT_INDEX, true), S_OK);
  app->Release();
  ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  CQBAppProps again;
  again.Load(path.c_str());
  EXPECT_EQ(Text(again, "Application.AppScreenWidth"), "1024");
}

// The mode changes the default only. It is still on during the second Load, yet the stored 1 is
// kept over the mode's 0.
TEST_F(AppPropsTest, QuickSetupModeDefaultsShowKeyToZeroButAStoredValueWins) {
  CQBAppProps::SetQuickSetupMode(true);
  {
    CQBAppProps props;
    props.Load(path.c_str());
    EXPECT_EQ(Text(props, "ShowWizard.ShowKey"), "0");
    props.SetText("ShowWizard.ShowKey", "1");
    props.SaveToFile(path.c_str());
  }
  CQBAppProps props;
  props.Load(path.c_str());
  EXPECT_EQ(Text(props, "ShowWizard.ShowKey"), "1");
}

TEST_F(AppPropsTest, ADamagedFileIsKeptAsideAndTheDefaultsAreUsed) {
  ASSERT_EQ(RegisterSplashFactory(), S_OK);
  IQBPMSplash* splash = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBPMSplash, IID_IQBPMSplash, reinterpret_cast<void**>(&splash)), S_OK);
  // The splash gets m_home as its folder before Load runs, because the message about the damaged
  // file is looked for in StatusLog.txt there.
  splash->Init(nullptr, 0, U16(m_home).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  const std::string garbage = "QBPROPST        garbage that is not a property set";
  std::ofstream(m_home / "data/AppSettings3.qbp") << garbage;
  CQBAppProps props;
  EXPECT_TRUE(FAILED(props.Load(path.c_str())));
  // The damaged file is moved, not copied: its bytes are found unchanged under the .bad name and
  // the old name is free for the next save.
  EXPECT_EQ(ReadFile(m_home / "data/AppSettings3.qbp.bad"), garbage);
  EXPECT_FALSE(fs::exists(m_home / "data/AppSettings3.qbp"));
  EXPECT_EQ(Text(props, "Application.ContentType"), "1");
  splash->Wait();
  EXPECT_NE(ReadFile(m_home / "StatusLog.txt").find("AppEnvironment:: The settings file was damaged"),
            std::string::npos);
  splash->Release();
  ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  CQBAppProps next;
  EXPECT_EQ(next.Load(path.c_str()), S_OK);
}

// Follows a secret through the set, the file and a second object, then tries the ways in which
// reading it can fail or be cut short.
TEST_F(AppPropsTest, ProtectedPasswordRoundTripsAndLeavesNoTraceInTheFile) {
  const std::u16string password = u"correct horse \u00e9 battery";
  {
    CQBAppProps props;
    props.Load(path.c_str());
    IQBPropertySet* vlogger = nullptr;
    props.GetVloggerSet(&vlogger);
    ASSERT_NE(vlogger, nullptr);
    ProtectedStringProperty secret(vlogger, "Password");
    ASSERT_TRUE(secret.Set(password));
    vlogger->Release();
    std::string shown;
    ASSERT_EQ(props.GetText("Vlogger.Password", &shown), S_OK);
    // The general text access must not give the password away either; it succeeds but shows no
    // part of the clear text.
    EXPECT_EQ(shown.find("horse"), std::string::npos);
    ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  }
  const std::string file = ReadFile(m_home / "data/AppSettings3.qbp");
  // The password could leak as UTF-16 as well as plain bytes, so both forms are searched for: five
  // letters of two bytes each make the 10.
  std::string utf16(reinterpret_cast<const char*>(u"horse"), 10);
  EXPECT_EQ(file.find("horse"), std::string::npos);
  EXPECT_EQ(file.find(utf16), std::string::npos);

  CQBAppProps props;
  props.Load(path.c_str());
  IQBPropertySet* vlogger = nullptr;
  props.GetVloggerSet(&vlogger);
  ProtectedStringProperty secret(vlogger, "Password");
  std::u16string back;
  ASSERT_TRUE(secret.Get(back));
  EXPECT_EQ(back, password);
  // Room for five characters and the terminator: the longer password is cut to "corre" and the
  // call still returns true.
  WCHAR small[6];
  EXPECT_TRUE(secret.Get(small, 6));
  EXPECT_EQ(std::u16string(small), u"corre");

  // Another user's key cannot open it: false, text unchanged.
  setenv("XDG_CONFIG_HOME", (m_home / "other").c_str(), 1);
  std::u16string unchanged = u"unchanged";
  EXPECT_FALSE(secret.Get(unchanged));
  EXPECT_EQ(unchanged, u"unchanged");
  // Unlike the string overload, which leaves its argument alone on failure, the buffer overload
  // empties the buffer: the "x" is gone.
  WCHAR buffer[256] = u"x";
  EXPECT_FALSE(secret.Get(buffer));
  EXPECT_EQ(buffer[0], 0);
  // Sealing and opening below both run without the override, so they use the same key.
  unsetenv("XDG_CONFIG_HOME");

  // An odd sealed byte count drops the trailing byte.
  BYTE odd[] = {'a', 0, 'b'};
  // 'a', 0 is one little-endian UTF-16 unit and 'b' only half of a second one, so "a" is what
  // comes back.
  DATA_BLOB in{3, odd}, out{};
  ASSERT_TRUE(CryptProtectData(&in, u"Password", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  ASSERT_EQ(vlogger->SetProp(QBATOM_DATA, 0, AtomFromName("Odd"), out.pbData, out.cbData), S_OK);
  // Freed before the value is read below, which works only because the set holds its own copy of
  // the sealed bytes.
  CryptMemFree(out.pbData);
  ProtectedStringProperty oddSecret(vlogger, "Odd");
  ASSERT_TRUE(oddSecret.Get(back));
  EXPECT_EQ(back, u"a");
  // A plain string under the key is not a secret.
  const char16_t plain[] = u"plain";
  // The size is in bytes and includes the terminator: six units of two bytes, 12.
  vlogger->SetProp(QBATOM_WCSTRING, 0, AtomFromName("Plain"), plain, sizeof plain);
  ProtectedStringProperty plainSecret(vlogger, "Plain");
  EXPECT_FALSE(plainSecret.Get(back));
  vlogger->Release();
}

// Loaded settings alone are not enough for the wrapper: it returns null until a main view pointer
// is set. Any non-null address will do here, so a local int plays the view.
TEST_F(AppPropsTest, WrapperSeesTheSettingsOnlyOnceTheMainViewExists) {
  env->LoadAppSettings();
  ASSERT_NE(env->settings, nullptr);
  EXPECT_EQ(CQBAppPropsWrapper().GetAppProps(), nullptr);
  int view = 0;
  SetMainViewPointer(&view);
  EXPECT_EQ(CQBAppPropsWrapper().GetAppProps(), env->settings);
  // Takes back the pointer to the local before it goes out of scope. GetAppVideoType still works
  // after this, as it does not depend on the view.
  SetMainViewPointer(nullptr);
  EXPECT_EQ(env->GetAppVideoType(), 0);
  env->settings->SetText("Application.AppVideoType", "1");
  EXPECT_EQ(env->GetAppVideoType(), 1);
}

TEST_F(AppPropsTest, TextKeysAndValuesAreChecked) {
  CQBAppProps props;
  // A null path loads no file and leaves the defaults, enough to check which keys and values are
  // accepted.
  props.Load(nullptr);
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {{"Application.ContentType", "2", true},  {"Nope.Key", "1", false},
               {"Application.", "1", false},            {"Application.Bad Name", "1", false},
               {"ShellViewType[9]", "3", true},         {"ShellViewType[x]", "3", false},
               {"Application", "1", false},             {"Timeline.SnapDistance", "abc", false}};
  // An index must be a number, so [9] passes and [x] does not. A group needs a non-empty key
  // without spaces, and a numeric setting refuses "abc".
  for (const Case& c : cases) EXPECT_EQ(SUCCEEDED(props.SetText(c.key, c.value)), c.ok) << c.key;
  EXPECT_EQ(Text(props, "Application.ContentType"), "2");
}

// The sizes do not scale evenly: 144 DPI gives 1600, not 1024 * 144 / 96 = 1536, and 110, which
// lies between two steps, gets the size for 96.
TEST(MinimumFrameSizeTest, FollowsTheDpi) {
  struct Case {
    int32_t dpi, w, h;
  } cases[] = {{72, 800, 600}, {96, 1024, 768}, {120, 1280, 960}, {144, 1600, 1200}, {110, 1024, 768}};
  for (const Case& c : cases) {
    int32_t w = 0, h = 0;
    MinimumFrameSize(c.dpi, &w, &h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
}

}  // namespace
