/*
 * Drives CQBAppProps the way successive program runs would: load a settings file or fall back to
 * defaults, change values by text key, save, and load again in a new object. The fixture starts an
 * AppEnvironment on folders inside the temporary home, and path names the one settings file there.
 * Some tests go round the loader, reading the saved bytes directly, passing them to xmllint or
 * running plvtool as separate processes. That way the file format and the merging done by a save
 * are checked from outside as well.
 */
#include "studio/app/AppProps.h"

#include <gtest/gtest.h>

#include "platform/protect/Protect.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/core/ClassRegistry.h"
#include "studio/app/Splash.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/app/AppServicesFixture.h"

namespace fs = std::filesystem;

namespace {

using plvtest::ReadFile;
using plvtest::U16;

class AppPropsTest : public plvtest::AppServicesTest {
 protected:
  // The base SetUp comes first because m_home is empty until it has run. Init gets explicit
  // folders, so default paths can be compared with m_home instead of with wherever the test
  // program lies.
  void SetUp() override {
    AppServicesTest::SetUp();
    RegisterAllStatics();
    env = AppEnvironment::Get();
    env->Init(new AppFolders(u"/opt/plovora", u"/opt/plovora/Bin", U16(m_home / "docs").c_str(),
                             U16(m_home / "data").c_str()));
    path = U16(m_home / "data/AppSettings3.xml");
  }
  // Quick setup mode is static and shared by all CQBAppProps objects, so it is switched off here
  // or it would change the defaults in later tests. The environment goes before the base class
  // removes its folders.
  void TearDown() override {
    CQBAppProps::SetQuickSetupMode(false);
    AppEnvironment::Destroy();
    AppServicesTest::TearDown();
  }
  // Turns a failed lookup into "(absent)", so that one table can tell a missing key from a key
  // holding an empty string.
  static std::string Text(const CQBAppProps& props, const char* key) {
    std::string out;
    HRESULT hr = props.GetText(key, &out);
    return SUCCEEDED(hr) ? out : "(absent)";
  }
  // Points at the singleton, which TearDown ends through Destroy; tests must not delete it.
  AppEnvironment* env = nullptr;
  std::u16string path;
};

TEST_F(AppPropsTest, FirstStartWritesEveryDefault) {
  CQBAppProps props;
  // Load reports failure when there is no file, but still leaves the object filled with defaults.
  // Callers can therefore go on using it after a failed result.
  EXPECT_TRUE(FAILED(props.Load(path.c_str())));  // no file yet
  const std::string docs = (m_home / "docs").string();
  // An empty value means the key exists with empty text. The last row shows that a group can be
  // present while one of its keys has no default.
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
  // The text goes on with the rounding digits of a float, so only the first seven characters are
  // compared.
  EXPECT_EQ(Text(props, "Timeline.DefaultStillLength").substr(0, 7), "0.03330");  // a float32 0.0333
  for (int g = 0; g < CQBAppProps::kGroupCount; ++g) {
    // GetGroupSet hands out a reference that the caller must release. Asked for as text, a whole
    // group reads as "{set}".
    IQBPropertySet* group = props.GetGroupSet(static_cast<CQBAppProps::Group>(g));
    ASSERT_NE(group, nullptr);
    group->Release();
    EXPECT_EQ(Text(props, CQBAppProps::GroupName(static_cast<CQBAppProps::Group>(g))), "{set}");
  }
  // These folders come into being through Load alone, since the test creates nothing below docs.
  EXPECT_TRUE(fs::is_directory(m_home / "docs/My Exports"));
  EXPECT_TRUE(fs::is_directory(m_home / "docs/My Output/My Trimmed Clips"));
  EXPECT_TRUE(fs::is_directory(m_home / "docs/My Output/My Custom Titles"));
  EXPECT_FALSE(fs::exists(m_home / "docs/My Projects"));  // not created here
  EXPECT_EQ(props.GetVersion(), u"0.00.0000.0");
}

TEST_F(AppPropsTest, AChangeInOneRunIsThereInTheNextAndStoredValuesWin) {
  {
    // This inner scope plays the first run; the object is gone before the next one loads, so
    // values can only travel through the file.
    CQBAppProps props;
    props.Load(path.c_str());
    ASSERT_EQ(props.SetText("Application.AppScreenWidth", "1280"), S_OK);
    ASSERT_EQ(props.SetText("Timeline.SnapDistance", "0.25"), S_OK);
    ASSERT_EQ(props.SetText("Application.ExportPath", "/elsewhere/exports"), S_OK);
    // This key has no default. It must survive the save and the load anyway, and it is read back
    // in upper case to show that names ignore case.
    ASSERT_EQ(props.SetText("KeyerWizard.NewerKey", "42"), S_OK);
    props.SetShellViewType(3, 7);
    props.SetCGLabel(2, u"Name");
    ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  }
  // Removes what the first Load created, so that finding the folder later proves the second Load
  // made it.
  fs::remove_all(m_home / "docs/My Exports");
  CQBAppProps props;
  EXPECT_EQ(props.Load(path.c_str()), S_OK);
  EXPECT_EQ(Text(props, "Application.AppScreenWidth"), "1280");
  EXPECT_EQ(Text(props, "Timeline.SnapDistance"), "0.25");
  EXPECT_EQ(Text(props, "Application.ExportPath"), "/elsewhere/exports");
  EXPECT_EQ(Text(props, "KeyerWizard.NEWERKEY"), "42");
  EXPECT_EQ(props.GetShellViewType(3), 7);
  EXPECT_EQ(props.GetCGLabel(2), u"Name");
  // The default folder is made again although the stored path points away.
  EXPECT_TRUE(fs::is_directory(m_home / "docs/My Exports"));

  // A key taken out of the file comes back with its default.
  IQBPropertySet* app = props.GetApplicationSet();
  // A save writes this object's changes over the file, so a removal has to count as a change too.
  // If it did not, the stored 1280 would stay and the third object would read that instead of the
  // default 1024.
  ASSERT_EQ(app->RemoveProp(AtomFromName("AppScreenWidth"), 0, QBPS_DEFAULT_INDEX, true), S_OK);
  app->Release();
  ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  CQBAppProps again;
  again.Load(path.c_str());
  EXPECT_EQ(Text(again, "Application.AppScreenWidth"), "1024");
}

TEST_F(AppPropsTest, QuickSetupModeDefaultsShowKeyToZeroButAStoredValueWins) {
  // The mode is set before the objects load because it alters the default that Load fills in:
  // ShowKey starts as 0 instead of 1.
  CQBAppProps::SetQuickSetupMode(true);
  {
    CQBAppProps props;
    props.Load(path.c_str());
    EXPECT_EQ(Text(props, "ShowWizard.ShowKey"), "0");
    // Storing 1 makes the source visible in the next load, which still runs in quick setup mode: 0
    // would be the mode's default, 1 can only come from the file.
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
  // The splash gets m_home as its folder, and StatusLog.txt is read from there below. It is set up
  // before Load so that the message about the damage has somewhere to go.
  splash->Init(nullptr, 0, U16(m_home).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
  const std::string garbage = "QBPROPST        garbage that is not a property set";
  std::ofstream(m_home / "data/AppSettings3.xml") << garbage;
  CQBAppProps props;
  // Load fails, moves the damaged file to the same name with .bad added, contents intact, and
  // fills in the defaults.
  EXPECT_TRUE(FAILED(props.Load(path.c_str())));
  EXPECT_EQ(ReadFile(m_home / "data/AppSettings3.xml.bad"), garbage);
  EXPECT_FALSE(fs::exists(m_home / "data/AppSettings3.xml"));
  EXPECT_EQ(Text(props, "Application.ContentType"), "1");
  splash->Wait();
  EXPECT_NE(ReadFile(m_home / "StatusLog.txt").find("AppEnvironment:: The settings file was damaged"),
            std::string::npos);
  splash->Release();
  // The damaged file has left its old name, so this save starts a new one there, which the next
  // object loads without error.
  ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  CQBAppProps next;
  EXPECT_EQ(next.Load(path.c_str()), S_OK);
}

TEST_F(AppPropsTest, ProtectedPasswordRoundTripsAndLeavesNoTraceInTheFile) {
  // The accented letter takes the text beyond ASCII, so a round trip that narrowed characters
  // would be noticed.
  const std::u16string password = u"correct horse \u00e9 battery";
  {
    CQBAppProps props;
    props.Load(path.c_str());
    IQBPropertySet* vlogger = nullptr;
    // The set comes back as a reference to release; ProtectedStringProperty seals and opens a
    // value stored under a key of that set.
    props.GetVloggerSet(&vlogger);
    ASSERT_NE(vlogger, nullptr);
    ProtectedStringProperty secret(vlogger, "Password");
    ASSERT_TRUE(secret.Set(password));
    vlogger->Release();
    // The ordinary text view of the key succeeds but must not show the password.
    std::string shown;
    ASSERT_EQ(props.GetText("Vlogger.Password", &shown), S_OK);
    EXPECT_EQ(shown.find("horse"), std::string::npos);
    ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  }
  const std::string file = ReadFile(m_home / "data/AppSettings3.xml");
  // Settings are saved as UTF-16, where a search for plain 8-bit text would miss a leak. These ten
  // bytes are the five letters of the word at two bytes each.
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
  // Six units hold five characters and the null, so the password is cut to "corre" and the call
  // still returns true.
  WCHAR small[6];
  EXPECT_TRUE(secret.Get(small, 6));
  EXPECT_EQ(std::u16string(small), u"corre");

  // Another user's key cannot open it: false, text unchanged.
  setenv("XDG_CONFIG_HOME", (m_home / "other").c_str(), 1);
  // The two forms of Get fail differently: the string form leaves its argument as it was, while
  // the buffer form empties it, so buffer[0] changes from 'x' to 0.
  std::u16string unchanged = u"unchanged";
  EXPECT_FALSE(secret.Get(unchanged));
  EXPECT_EQ(unchanged, u"unchanged");
  WCHAR buffer[256] = u"x";
  EXPECT_FALSE(secret.Get(buffer));
  EXPECT_EQ(buffer[0], 0);
  unsetenv("XDG_CONFIG_HOME");

  // An odd sealed byte count drops the trailing byte.
  BYTE odd[] = {'a', 0, 'b'};
  // Three bytes are sealed directly, bypassing Set: 'a' and 0 make one UTF-16 unit, and 'b' is
  // only half of the next.
  DATA_BLOB in{3, odd}, out{};
  ASSERT_TRUE(CryptProtectData(&in, u"Password", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
  ASSERT_EQ(vlogger->SetProp(QBATOM_DATA, 0, AtomFromName("Odd"), out.pbData, out.cbData), S_OK);
  // The buffer was allocated by CryptProtectData and is the caller's to free. Freeing it before
  // the value is read back relies on SetProp having kept its own copy.
  CryptMemFree(out.pbData);
  ProtectedStringProperty oddSecret(vlogger, "Odd");
  ASSERT_TRUE(oddSecret.Get(back));
  EXPECT_EQ(back, u"a");
  // A plain string under the key is not a secret.
  const char16_t plain[] = u"plain";
  // The type is what differs: this value is stored as QBATOM_WCSTRING, whereas the sealed one
  // above went in as QBATOM_DATA. Get refuses it rather than returning the readable text.
  vlogger->SetProp(QBATOM_WCSTRING, 0, AtomFromName("Plain"), plain, sizeof plain);
  ProtectedStringProperty plainSecret(vlogger, "Plain");
  EXPECT_FALSE(plainSecret.Get(back));
  vlogger->Release();
}

TEST_F(AppPropsTest, WrapperSeesTheSettingsOnlyOnceTheMainViewExists) {
  env->LoadAppSettings();
  ASSERT_NE(env->settings, nullptr);
  EXPECT_EQ(CQBAppPropsWrapper().GetAppProps(), nullptr);
  // Only the address matters to this test, so an int does as the view. The pointer is global and
  // is cleared again before the local goes out of scope.
  int view = 0;
  SetMainViewPointer(&view);
  EXPECT_EQ(CQBAppPropsWrapper().GetAppProps(), env->settings);
  SetMainViewPointer(nullptr);
  // GetAppVideoType works with the main view pointer cleared, so unlike the wrapper it does not
  // wait for the view: it reads 0 first and then the 1 set through the settings.
  EXPECT_EQ(env->GetAppVideoType(), 0);
  env->settings->SetText("Application.AppVideoType", "1");
  EXPECT_EQ(env->GetAppVideoType(), 1);
}

TEST_F(AppPropsTest, TextKeysAndValuesAreChecked) {
  CQBAppProps props;
  // There is no file to read here, yet the groups exist afterwards, as the accepted first row
  // needs one.
  props.Load(nullptr);
  // Rejected are an unknown group, an empty name, a name with a space, an index that is no number,
  // a group without a key, and text for a float value. Index 9 is accepted although the defaults
  // stop at 8.
  struct Case {
    const char* key;
    const char* value;
    bool ok;
  } cases[] = {{"Application.ContentType", "2", true},  {"Nope.Key", "1", false},
               {"Application.", "1", false},            {"Application.Bad Name", "1", false},
               {"ShellViewType[9]", "3", true},         {"ShellViewType[x]", "3", false},
               {"Application", "1", false},             {"Timeline.SnapDistance", "abc", false}};
  for (const Case& c : cases) EXPECT_EQ(SUCCEEDED(props.SetText(c.key, c.value)), c.ok) << c.key;
  // The rejected rows that follow the first one have left its value alone.
  EXPECT_EQ(Text(props, "Application.ContentType"), "2");
}

TEST(MinimumFrameSizeTest, FollowsTheDpi) {
  // The first four rows grow with the DPI, from 800 by 600 at 72 to 1600 by 1200 at 144. The last
  // is not scaled: 110 gives the size for 96, where proportional scaling would give a width of
  // about 1173.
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

namespace {

// The file's text, read as UTF-16LE after its byte-order mark (without the
// project's own reader).
std::string FileText(const fs::path& path) {
  const std::string bytes = plvtest::ReadFile(path);
  // Anything that does not start with the bytes FF FE yields an empty string, which makes the
  // caller's check of the XML declaration fail.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return {};
  }
  std::u16string text;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    // The low byte comes first, so 3C 00 becomes '<'. Without the casts to unsigned char, a byte
    // of 0x80 or more could be negative and spoil the upper bits. The loop condition leaves out an
    // odd last byte.
    text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  }
  return Utf16ToUtf8(text);
}

TEST_F(AppPropsTest, TheSettingsFilePassesXmllintAndHoldsEveryDefault) {
  CQBAppProps props;
  props.Load(path.c_str());
  ASSERT_EQ(props.SaveToFile(path.c_str()), S_OK);
  const fs::path file = m_home / "data/AppSettings3.xml";
  // With --noout xmllint prints no document, and its exit code is 0 only if the file parses. The
  // single quotes keep the path as one shell word.
  EXPECT_EQ(std::system(("xmllint --noout '" + file.string() + "'").c_str()), 0);
  const std::string xml = FileText(file);
  // Searching backwards from position 0 can match only at the very start, so nothing may come
  // before the declaration.
  ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", 0), 0u);
  const std::string docs = (m_home / "docs").string();
  // The file holds names in upper case and wraps each value in a tag for its type. The row for
  // DEFAULTSTILLLENGTH has no closing tag because more rounding digits follow 0.0333.
  struct Default {
    const char* name;
    std::string value;
  } defaults[] = {
      {"CONTENTTYPE", "<INT32>1</INT32>"},
      {"DEFAULTEFFECT", "<WCSTRING>\\Effects\\Dissolve.tfx</WCSTRING>"},
      {"ENABLETOOLTIPS", "<INT32>1</INT32>"},
      {"ENABLEFILEINFO", "<INT32>1</INT32>"},
      {"ENABLESCRUBBING", "<INT32>1</INT32>"},
      {"FULLSCREENTP", "<INT32>0</INT32>"},
      {"INITIALWIZARD", "<INT32>1</INT32>"},
      {"SHOWTIPOFTHEDAY", "<INT32>1</INT32>"},
      {"INITIALNEWSHOW", "<INT32>0</INT32>"},
      {"INITIALLASTPROJECT", "<INT32>0</INT32>"},
      {"JUMPTOTOP", "<INT32>0</INT32>"},
      {"JUMPTOLASTPOSITION", "<INT32>1</INT32>"},
      {"MANUALSTOPPREVIEW", "<INT32>0</INT32>"},
      {"SHOWCOUNTDOWN", "<INT32>1</INT32>"},
      {"SHOWCOACH", "<INT32>1</INT32>"},
      {"SHOWADVACTIONWND", "<INT32>0</INT32>"},
      {"SHOWPROJECTTYPE", "<INT32>0</INT32>"},
      {"SHOWRECLIGHT", "<INT32>1</INT32>"},
      {"SHOWSAFEAREA", "<INT32>0</INT32>"},
      {"SHOWAUDIOCLIPLIGHT", "<INT32>1</INT32>"},
      {"SHOWNTRAININGVID", "<INT32>0</INT32>"},
      {"VANITYFLAG", "<INT32>0</INT32>"},
      {"TOOLTIPTIMEOUT", "<INT32>10000</INT32>"},
      {"EXPORTFLAGS", "<INT32>14</INT32>"},
      {"APPSCREENSTYLE", "<UINT32>0</UINT32>"},
      {"APPSCREENPOSTOP", "<INT32>-1</INT32>"},
      {"APPSCREENPOSLEFT", "<INT32>-1</INT32>"},
      {"APPSCREENWIDTH", "<INT32>1024</INT32>"},
      {"APPSCREENHEIGHT", "<INT32>768</INT32>"},
      {"APPVIDEOTYPE", "<INT32>0</INT32>"},
      {"MYFAVORITES", "<WCSTRING>" + (m_home / "data").string() + "/Favorites/</WCSTRING>"},
      {"PROJECTPATH", "<WCSTRING>" + docs + "/My Projects</WCSTRING>"},
      {"EXPORTPATH", "<WCSTRING>" + docs + "/My Exports</WCSTRING>"},
      {"REFERENCEFILEPATH", "<WCSTRING>" + docs + "/My Output/My Trimmed Clips</WCSTRING>"},
      {"MYCUSTOMTITLESPATH", "<WCSTRING>" + docs + "/My Output/My Custom Titles</WCSTRING>"},
      {"HIDECLOCKFRAMES", "<INT32>1</INT32>"},
      {"SHOWKEY", "<INT32>1</INT32>"},
      {"SHOWTEMPLATE", "<WCSTRING></WCSTRING>"},
      {"LOWERTHIRD", "<WCSTRING></WCSTRING>"},
      {"OPENSLATE", "<WCSTRING></WCSTRING>"},
      {"CLOSESLATE", "<WCSTRING></WCSTRING>"},
      {"TRANSITION", "<WCSTRING></WCSTRING>"},
      {"BKGDVIDEO", "<WCSTRING></WCSTRING>"},
      {"BKGDAUDIO", "<WCSTRING></WCSTRING>"},
      {"INTROAUDIO", "<WCSTRING></WCSTRING>"},
      {"SNAP", "<INT32>1</INT32>"},
      {"RIPPLE", "<INT32>0</INT32>"},
      {"REVERSECOLORS", "<INT32>0</INT32>"},
      {"SNAPDISTANCE", "<FLOAT32>0.5</FLOAT32>"},
      {"ACTIONSEPARATION", "<FLOAT32>4</FLOAT32>"},
      {"DEFAULTSTILLLENGTH", "<FLOAT32>0.0333"},
      {"VERSION", "<WCSTRING>0.00.0000.0</WCSTRING>"},
  };
  for (const Default& d : defaults) {
    // The whole document is searched, so a row proves that the name and value stand together but
    // not in which group.
    EXPECT_NE(xml.find(std::string("<PROPERTY NAME=\"") + d.name + "\"><ENTRY>" + d.value), std::string::npos)
        << d.name;
  }
  for (const char* group : {"APPLICATION", "CONTROLLER", "DEVICES", "PERFORMANCE", "BRZSHOW", "SHOW", "SHOWWIZARD",
                            "VLOGGER", "TIMELINE", "KEYERWIZARD"}) {
    EXPECT_NE(xml.find(std::string("<PROPERTYSET NAME=\"") + group + "\">"), std::string::npos) << group;
  }
  // Items 0 to 8 are the nine ShellViewType entries, each with a default of 0.
  for (int i = 0; i < 9; ++i) {
    EXPECT_NE(xml.find("<ENTRY ITEM=\"" + std::to_string(i) + "\"><INT32>0</INT32></ENTRY>"), std::string::npos);
  }
  for (const char* wizard : {"CGLABEL", "CGTEXT"}) {
    EXPECT_NE(xml.find(std::string("<PROPERTY NAME=\"") + wizard + "\">"), std::string::npos);
  }
}

TEST_F(AppPropsTest, PlvtoolInitsAFreshHomeAndChangesSettings) {
  const fs::path tool = fs::path(PLV_BINARY_DIR) / "bin/plvtool";
  // The tool is a separate build target, so a tree without it skips the test instead of failing.
  if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
  const fs::path home = m_home / "fresh";
  // The XDG variables are removed for the child process so that its folders follow from HOME
  // alone. The fresh folder does not exist yet and has to be made by the tool.
  const std::string env = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + home.string() + "' '" + tool.string() + "'";
  ASSERT_EQ(std::system((env + " env --init > /dev/null").c_str()), 0);
  const fs::path data = home / ".local/share/Tamrin/Tamrin Plovora 3";
  EXPECT_TRUE(fs::exists(data / "AppSettings3.xml"));
  EXPECT_TRUE(fs::exists(data / "StatusLog.txt"));
  EXPECT_TRUE(fs::is_directory(data / "Profiles/Publishing"));
  EXPECT_TRUE(fs::is_directory(home / "Documents/Tamrin Plovora 3/My Projects/Demos"));
  ASSERT_EQ(std::system((env + " settings set Application.ContentType 3").c_str()), 0);
  // Setting and getting are two processes, so the 3 can reach the second one only through the
  // settings file.
  ASSERT_EQ(std::system((env + " settings get Application.ContentType > '" + (m_home / "out.txt").string() + "'").c_str()), 0);
  EXPECT_EQ(plvtest::ReadFile(m_home / "out.txt"), "3\n");
  // An unknown group must show in the exit code, which is what scripts can test.
  EXPECT_NE(std::system((env + " settings get Nope.Key 2> /dev/null").c_str()), 0);
  EXPECT_EQ(std::system(("xmllint --noout '" + (data / "AppSettings3.xml").string() + "'").c_str()), 0);
}

// Two runs read the same file, each changes its own keys and saves: the
// later save keeps the earlier one's changes, on a first start (no file,
// both make every group) and on a file both read.
TEST_F(AppPropsTest, ASaveWritesOnlyItsOwnChangesOverTheFile) {
  // Round 0 starts without a file; round 1 starts from the file that round 0 left. The round
  // number in the key names makes the added keys new each time.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    CQBAppProps first, second;
    first.Load(path.c_str());
    // Both objects load before either saves. In round 0 the second still holds 0.5 for
    // SnapDistance, so a save of its whole contents would undo the 0.75 that the first has just
    // written.
    second.Load(path.c_str());
    const std::string n = std::to_string(round);
    ASSERT_EQ(first.SetText(("Application.First" + n).c_str(), "1"), S_OK);
    ASSERT_EQ(first.SetText("Timeline.SnapDistance", "0.75"), S_OK);
    ASSERT_EQ(second.SetText(("Application.Second" + n).c_str(), "2"), S_OK);
    ASSERT_EQ(second.SetText("ShellViewType[4]", "6"), S_OK);
    ASSERT_EQ(first.SaveToFile(path.c_str()), S_OK);
    ASSERT_EQ(second.SaveToFile(path.c_str()), S_OK);
    CQBAppProps after;
    EXPECT_EQ(after.Load(path.c_str()), S_OK);
    EXPECT_EQ(Text(after, ("Application.First" + n).c_str()), "1");
    EXPECT_EQ(Text(after, ("Application.Second" + n).c_str()), "2");
    EXPECT_EQ(Text(after, "Timeline.SnapDistance"), "0.75");
    EXPECT_EQ(Text(after, "ShellViewType[4]"), "6");
    EXPECT_EQ(Text(after, "Application.TooltipTimeout"), "10000");
  }
}

// Two processes saving the same user's settings at once: every write of
// either is in the file afterwards.
TEST_F(AppPropsTest, TwoWritersAtOnceLoseNothing) {
  const fs::path tool = fs::path(PLV_BINARY_DIR) / "bin/plvtool";
  if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
  // This home does not exist yet, so the two loops also compete to create the folders and the
  // first file.
  const fs::path home = m_home / "shared";
  const int kWrites = 50;
  const std::string run = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + home.string() + "' '" + tool.string() + "'";
  const fs::path script = m_home / "writers.sh";
  // Each of the 50 steps per writer starts a new process that loads, changes one key and saves.
  // The background loop runs in a subshell with its own i. Waiting for it by process id returns
  // its exit status, so the script fails if either writer does.
  std::ofstream(script) << "loop() { i=1; while [ $i -le " << kWrites << " ]; do " << run
                        << " settings set Application.$1$i $i || exit 1; i=$((i + 1)); done; }\n"
                        << "loop WriterA & a=$!\nloop WriterB || exit 1\nwait $a\n";
  const std::string both = "sh '" + script.string() + "'";
  ASSERT_EQ(std::system(both.c_str()), 0);
  CQBAppProps props;
  ASSERT_EQ(props.Load(U16(home / ".local/share/Tamrin/Tamrin Plovora 3/AppSettings3.xml").c_str()), S_OK);
  int missing = 0;
  for (const char* who : {"WriterA", "WriterB"}) {
    for (int i = 1; i <= kWrites; ++i) {
      const std::string key = std::string("Application.") + who + std::to_string(i);
      // Every key holds its own number, WriterA7 the text 7 for instance, so a lost write and a
      // wrong value both count as missing.
      if (Text(props, key.c_str()) != std::to_string(i)) ++missing;
    }
  }
  EXPECT_EQ(missing, 0);
  // The defaults are all there too.
  EXPECT_EQ(Text(props, "Application.TooltipTimeout"), "10000");
}

}  // namespace
