// The shell's services below their windows: launcher names and results, the
// hand-over message and socket, the crash codes and report, the crash file,
// the HTML pane's resource rule and document, help pages, text cuts and the
// tip index.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/HGlobalStream.h"
#include "platform/ui/HtmlHelp.h"
#include "platform/ui/HtmlPane.h"
#include "platform/ui/UiApplication.h"
#include "platform/ui/User.h"
#include "studio/control/ControlIds.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/CrashHandler.h"
#include "studio/shell/CrashReport.h"
#include "studio/shell/HtmlMessageBox.h"
#include "studio/shell/InstanceChannel.h"
#include "studio/shell/Launcher.h"
#include "studio/shell/StaticHooks.h"
#include "studio/shell/TipOfTheDay.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Checks the services beneath the shell's windows by calling them directly, with temporary folders
// standing in for the user's where files are involved. The launcher tests follow a command line
// from a later instance to the first one, through a lock, a socket and a file, all named after the
// program. The crash tests go from signal to code, from facts to report text, and from a plan and
// report to a crash file and back. The remaining tests cover the HTML pane, help pages, text cuts
// and tip steps.
TEST(LauncherNames, BaseAndLockNamesStopAtTheFirstDot) {
  struct Case {
    const char16_t* program;
    const char16_t* base;
    const char16_t* lock;
  };
  const Case cases[] = {
      {u"Plovora.exe", u"Plovora", u"Plovora_MUTEX"},
      {u"plovora", u"plovora", u"plovora_MUTEX"},
      {u"my.app.exe", u"my", u"my_MUTEX"},
      // A path is cut to its file name, so a dot in a folder does not cut the name.
      {u"/opt/plovora.d/bin/plovora", u"plovora", u"plovora_MUTEX"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::LauncherBaseName(c.program), c.base);
    EXPECT_EQ(shell::LauncherLockName(c.program), c.lock);
  }
  // Only the tail is compared, because the folder in front depends on the environment. The
  // argument is a base name, already without its extension.
  EXPECT_NE(shell::HandOverFilePath(u"Plovora").find("/Tamrin/Launcher/Plovora/sharedParms.txt"), std::string::npos);
}

TEST(HandOverMessage, TextEndsAtItsZeroByteWithinTheLimit) {
  std::string text;
  const uint8_t whole[] = {'a', ' ', 'b', 0, 'x'};
  ASSERT_TRUE(shell::HandOverTextFromBytes(whole, sizeof whole, &text));
  EXPECT_EQ(text, "a b");
  const uint8_t open[] = {'a', 'b'};
  EXPECT_FALSE(shell::HandOverTextFromBytes(open, sizeof open, &text));
  // The zero byte must come within the 4096 bytes of a message.
  std::string big(shell::kHandOverMessageMax, 'x');
  big.push_back('\0');
  EXPECT_FALSE(shell::HandOverTextFromBytes(reinterpret_cast<const uint8_t*>(big.data()), big.size(), &text));
  // Index 4095 is the last place for the zero byte and leaves 4095 characters of text. Above, the
  // zero stood at index 4096, one past the limit, and the message was refused.
  big[shell::kHandOverMessageMax - 1] = '\0';
  EXPECT_TRUE(shell::HandOverTextFromBytes(reinterpret_cast<const uint8_t*>(big.data()), big.size(), &text));
  EXPECT_EQ(text.size(), shell::kHandOverMessageMax - 1);
}

// Points the runtime and data folders at a new temporary folder for each test, so that locks,
// sockets and hand-over files do not meet those of a running program or of another test. The
// classes are registered before a test creates a launcher.
class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = plvtest::MakeTempFolder("launcher");
    ASSERT_FALSE(dir_.empty());
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Returns a reference that the caller releases, or null on failure. EXPECT is used because
  // ASSERT needs a function returning void; callers can check the pointer themselves.
  static IQBAppLauncher* MakeLauncher() {
    IQBAppLauncher* launcher = nullptr;
    EXPECT_EQ(QBCreateInstance(CLSID_CQBAppLauncher, IID_IQBAppLauncher, reinterpret_cast<void**>(&launcher)), S_OK);
    return launcher;
  }
  // Builds the parameters for Start; the caller releases the set. The values follow the format's
  // names in order, so program goes to APPEXENAME and the two zeros to AUTORESTART and
  // BETALOGGING.
  static IQBPropertySet* Parameters(const std::u16string& program) {
    IQBPropertySet* set = nullptr;
    CreateRegisteredPropertySet(&set);
    psetf(set, "APPEXENAME%S VERSION%S WINDOWMSG%S WNDCLASSNAME%S AUTORESTART%i BETALOGGING%i", program,
          std::u16string(u"3"), std::u16string(u"msg"), std::u16string(u"class"), 0, 0);
    return set;
  }
  fs::path dir_;
};

// Both creations give the same object, but each adds a reference, so both pointers are released.
TEST_F(LauncherRun, OneInstanceSharedAndCommandLineLimit) {
  IQBAppLauncher* a = MakeLauncher();
  IQBAppLauncher* b = MakeLauncher();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a, b);
  // 4095 characters and the terminating zero fill the 4096 bytes of a hand-over message exactly;
  // one more character is refused.
  const std::u16string longest(4095, u'x'), tooLong(4096, u'x');
  EXPECT_EQ(a->SetCommandLine(longest.c_str()), S_OK);
  EXPECT_EQ(a->SetCommandLine(tooLong.c_str()), E_FAIL);
  EXPECT_EQ(a->Start(nullptr), kLauncherNoParameters);
  b->Release();
  a->Release();
}

TEST_F(LauncherRun, LockHeldWithoutAListenerStillMeansAnotherInstance) {
  // Someone holds the lock and never accepts: no hand-over, still the other instance's code.
  shell::InstanceChannel holder;
  ASSERT_EQ(holder.Open("held"), shell::InstanceChannel::Outcome::kFirst);
  IQBAppLauncher* launcher = MakeLauncher();
  // The name is cut at its dot to "held", the lock that holder already has.
  IQBPropertySet* set = Parameters(u"held.exe");
  launcher->SetCommandLine(u"plovora show.tsh");
  EXPECT_EQ(launcher->Start(set), kLauncherOtherInstance);
  set->Release();
  launcher->Release();
  std::ifstream in(shell::HandOverFilePath(u"held"), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file is written even though nobody took the message, and it ends with the zero byte that
  // the message reader requires.
  EXPECT_EQ(bytes, std::string("plovora show.tsh") + '\0');
}

TEST_F(LauncherRun, FirstInstanceReceivesWholeMessagesOnly) {
  shell::InstanceChannel first;
  ASSERT_EQ(first.Open("recv"), shell::InstanceChannel::Outcome::kFirst);
  std::mutex m;
  std::vector<std::string> got;
  ASSERT_TRUE(first.Listen([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(m);
    got.push_back(text);
  }));
  shell::InstanceChannel second;
  EXPECT_EQ(second.Open("recv"), shell::InstanceChannel::Outcome::kOther);
  EXPECT_TRUE(shell::InstanceChannel::Send("recv", "plovora a.tsh"));
  EXPECT_TRUE(shell::InstanceChannel::Send("recv", std::string(5000, 'y')));
  // Messages arrive asynchronously, so this waits up to 200 * 10 ms = 2 seconds. The inner block
  // gives the lock back before sleeping; otherwise the callback could not add its text.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(m);
      if (got.size() == 2) break;
    }
    usleep(10000);
  }
  // The callback refers to m and got, which are destroyed before first. Closing here ends the
  // listening before got is read without the lock and before both go away.
  first.Close();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "plovora a.tsh");
  // A line that does not fit arrives empty, never cut.
  EXPECT_EQ(got[1], "");
  EXPECT_FALSE(fs::exists(dir_ / "Tamrin" / "recv.sock"));
}

TEST(CrashCodes, SignalsMapToTheExceptionCodes) {
  struct Case {
    int signo, code;
    // Separates two faults with the same signal and code: the first two rows differ only in this
    // flag, and true gives 0xC00000FD in place of 0xC0000005.
    bool guard;
    uint32_t expected;
  };
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, false, 0xC0000005u}, {SIGSEGV, SEGV_MAPERR, true, 0xC00000FDu},
      {SIGBUS, BUS_ADRALN, false, 0x80000002u},   {SIGBUS, BUS_ADRERR, false, 0xC0000006u},
      {SIGILL, ILL_PRVOPC, false, 0xC0000096u},   {SIGILL, ILL_ILLOPN, false, 0xC000001Du},
      {SIGFPE, FPE_INTDIV, false, 0xC0000094u},   {SIGFPE, FPE_INTOVF, false, 0xC0000095u},
      {SIGFPE, FPE_FLTDIV, false, 0xC000008Eu},   {SIGFPE, FPE_FLTOVF, false, 0xC0000091u},
      {SIGFPE, FPE_FLTUND, false, 0xC0000093u},   {SIGFPE, FPE_FLTRES, false, 0xC000008Fu},
      {SIGFPE, FPE_FLTINV, false, 0xC0000090u},   {SIGFPE, FPE_FLTSUB, false, 0xC000008Cu},
      {SIGTRAP, TRAP_BRKPT, false, 0x80000003u},  {SIGABRT, 0, false, 0x40000015u},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::CrashCodeFor(c.signo, c.code, c.guard), c.expected) << c.signo;
}

TEST(CrashReport, ReportLinesAndCrashFileRoundTrip) {
  shell::CrashFacts facts;
  facts.module = "plovora";
  facts.code = 0xC0000005u;
  facts.address = 0x1234;
  std::memcpy(facts.vendor, "GenuineIntel", 12);
  facts.regs[shell::kRax] = 0xDEADBEEFCAFEF00DULL;
  facts.regs[shell::kRip] = 0x1234;
  char text[4096];
  const size_t n = shell::FormatCrashReport(facts, text, sizeof text);
  const std::string report(text, n);
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(report.rfind("The following program has performed an illegal operation:\n\nModule: plovora\n", 0), 0u);
  EXPECT_NE(report.find("Exception: 0xC0000005, Address: 0x0000000000001234, Flags 0x00000000\n"), std::string::npos);
  EXPECT_NE(report.find("Processor: GenuineIntel\n"), std::string::npos);
  EXPECT_NE(report.find("RAX: 0xDEADBEEFCAFEF00D, "), std::string::npos);
  EXPECT_NE(report.find("RIP: 0x0000000000001234\n"), std::string::npos);
  // A small buffer is cut and still terminated.
  char small[16];
  // The result counts the characters written, 16 - 1 = 15, and not the length the whole report
  // would need.
  EXPECT_EQ(shell::FormatCrashReport(facts, small, sizeof small), 15u);
  EXPECT_EQ(small[15], '\0');

  shell::CrashPlan plan;
  plan.base = "plovora";
  plan.autoRestart = true;
  plan.startFolder = "/home/u/shows";
  plan.logFolder = "/home/u/.local/share/x";
  // The crash file separates fields by tabs and entries by line breaks, so a tab, line break or
  // backslash inside an argument has to be escaped on writing and restored on parsing.
  plan.restartArgv = {"plovora", "a b.tsh", "line\nbreak\\tab\t"};
  shell::CrashFile parsed;
  ASSERT_TRUE(shell::ParseCrashFile(shell::CrashFileHeader(plan) + report, &parsed));
  EXPECT_EQ(parsed.base, "plovora");
  EXPECT_TRUE(parsed.autoRestart);
  EXPECT_EQ(parsed.startFolder, plan.startFolder);
  EXPECT_EQ(parsed.logFolder, plan.logFolder);
  EXPECT_EQ(parsed.restartArgv, plan.restartArgv);
  EXPECT_EQ(parsed.report, report);
  EXPECT_FALSE(shell::ParseCrashFile("not a crash file\n", &parsed));
  // The first line is right, but the text ends before a report section, so it is refused too.
  EXPECT_FALSE(shell::ParseCrashFile("PLOVORA-CRASH 1\nbase\tx\n", &parsed));
}

TEST(CrashReport, OnlyFilesOfTheRuntimeFolderAreReported) {
  plvtest::TempFolder dir("crashfile");
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  const fs::path outside = dir.path() / "elsewhere.txt";
  // A complete crash file that asks for a restart with a touch command: if it were accepted, the
  // file "ran" would appear. It lies directly in XDG_RUNTIME_DIR, so being below that folder is
  // not enough. The temporary stream closes at the end of the statement, before the file is used.
  std::ofstream(outside) << "PLOVORA-CRASH 1\nbase\tx\narg\ttouch\narg\t" << (dir.path() / "ran").string()
                         << "\nrestart\t1\nreport\nR\n";
  EXPECT_EQ(shell::RunCrashReport(outside.string()), 1);
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

// A reference is exactly a type and a name with one slash between them. A "res:" prefix is
// dropped, and numbers such as #15077 stay text.
TEST(HtmlPaneResources, OnlyPackAddressesResolve) {
  struct Case {
    const char* reference;
    bool ok;
    const char16_t* type;
    const char16_t* name;
  };
  const Case cases[] = {
      {"Images/COACH1", true, u"Images", u"COACH1"},
      {"res:Misc/DXERRHTML", true, u"Misc", u"DXERRHTML"},
      {"#2/#15077", true, u"#2", u"#15077"},
      {"http://example.com/a.png", false, nullptr, nullptr},
      {"file:///etc/passwd", false, nullptr, nullptr},
      {"/etc/passwd", false, nullptr, nullptr},
      {"../Images/X", false, nullptr, nullptr},
      {"Images/../X", false, nullptr, nullptr},
      {"Images/a/b", false, nullptr, nullptr},
      {"Images/", false, nullptr, nullptr},
      {"Images/a?b", false, nullptr, nullptr},
      {"plain", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::u16string type, name;
    EXPECT_EQ(plvui::ResolveHtmlPaneResource(c.reference, &type, &name), c.ok) << c.reference;
    // Rows that must not resolve hold null pointers, which cannot be compared with a string.
    if (c.ok) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(name, c.name);
    }
  }
  EXPECT_TRUE(plvui::IsExternalLink("https://www.example.com/x"));
  EXPECT_TRUE(plvui::IsExternalLink("HTTP://example.com"));
  EXPECT_FALSE(plvui::IsExternalLink("file:///etc/passwd"));
  EXPECT_FALSE(plvui::IsExternalLink("javascript:alert(1)"));
  EXPECT_FALSE(plvui::IsExternalLink("Images/X"));
}

TEST(HtmlPaneDocument, LoadsFromAStreamAndNavigatesToBlankOnly) {
  ASSERT_TRUE(InitUiApplication());
  ASSERT_TRUE(RegisterHtmlPaneClass());
  HWND pane = CreateWindowExW(0, WC_HTMLPANEW, u"", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(HtmlPaneNavigate(pane, u"https://example.com/"), E_INVALIDARG);
  IPersistStreamInit* document = nullptr;
  ASSERT_EQ(HtmlPaneGetDocument(pane, &document), S_OK);
  // The UTF-8 mark at the front is removed on loading; the rest stays as it is.
  const std::string page = "\xEF\xBB\xBF<p>caf\xC3\xA9</p>";
  IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(page.data()), static_cast<UINT>(page.size()));
  EXPECT_EQ(document->InitNew(), S_OK);
  EXPECT_EQ(document->Load(stream), S_OK);
  stream->Release();
  EXPECT_EQ(HtmlPaneSource(pane), "<p>caf\xC3\xA9</p>");
  // UTF-16 after its mark.
  const unsigned char wide[] = {0xFF, 0xFE, '<', 0, 'b', 0, '>', 0};
  stream = SHCreateMemStream(wide, sizeof wide);
  // A second Load replaces the page without another InitNew. The UTF-16 text comes back as UTF-8.
  EXPECT_EQ(document->Load(stream), S_OK);
  stream->Release();
  EXPECT_EQ(HtmlPaneSource(pane), "<b>");
  EXPECT_EQ(HtmlPaneNavigate(pane, u"about:blank"), S_OK);
  EXPECT_EQ(HtmlPaneSource(pane), "");
  DestroyWindow(pane);
  // The document outlives its window and then fails.
  EXPECT_EQ(document->InitNew(), E_FAIL);
  document->Release();
}

TEST(HelpPages, TopicPagesOpenOnlyInsideTheHelpFolder) {
  plvtest::TempFolder dir("help");
  fs::create_directories(dir.path() / "Help" / "sub");
  // secret.htm exists beside the Help folder, so an empty result for it comes from the folder rule
  // and not from a missing file.
  for (const char* page : {"Help/index.htm", "Help/live_streaming_start.htm", "Help/sub/a.htm", "secret.htm"})
    std::ofstream(dir.path() / page) << "<p>x</p>";
  // The .chm file is never created: its path only gives the folder in which the pages are looked
  // up, with index.htm when no page is named.
  const std::string file = (dir.path() / "Help" / "Plovora3Helpen_US.chm").string();
  auto page = [&](const std::string& address) { return plvui::HelpPagePath(std::u16string(address.begin(), address.end())); };
  EXPECT_EQ(page(file + "::/live_streaming_start.htm"), (dir.path() / "Help" / "live_streaming_start.htm").string());
  EXPECT_EQ(page(file + "::/live_streaming_start.htm#part"), (dir.path() / "Help" / "live_streaming_start.htm").string());
  EXPECT_EQ(page(file), (dir.path() / "Help" / "index.htm").string());
  EXPECT_EQ(page(file + "::/sub/a.htm"), (dir.path() / "Help" / "sub" / "a.htm").string());
  EXPECT_EQ(page(file + "::/missing.htm"), "");
  EXPECT_EQ(page(file + "::/../secret.htm"), "");
  EXPECT_EQ(page(file + "::/sub/../../secret.htm"), "");
}

TEST(TextCuts, CutsKeepSurrogatePairsWhole) {
  // This character takes two char16_t units, here at 30 and 31. A limit of 31 would split them, so
  // the cut falls back to 30; a limit of 32 keeps both.
  const std::u16string pair = u"\U0001F600";
  std::u16string text(30, u'a');
  text += pair;
  EXPECT_EQ(shell::CutAtCharacter(text, 31), std::u16string(30, u'a'));
  EXPECT_EQ(shell::CutAtCharacter(text, 32), text);
  EXPECT_EQ(shell::CutAtCharacter(u"short", 31), u"short");
}

// The arguments are the current index, the number of tips and the step: 0 - 1 wraps to 2 and 2 + 1
// to 0. With no tips the index is returned unchanged, as there is no range to wrap in.
TEST(TipIndex, StepsWrapAndNoTipsStayPut) {
  EXPECT_EQ(shell::CQBTipOfTheDay::Step(0, 3, -1), 2);
  EXPECT_EQ(shell::CQBTipOfTheDay::Step(2, 3, 1), 0);
  EXPECT_EQ(shell::CQBTipOfTheDay::Step(1, 3, 1), 2);
  EXPECT_EQ(shell::CQBTipOfTheDay::Step(-1, 0, 1), -1);
  EXPECT_EQ(shell::CQBTipOfTheDay::Step(-1, 0, -1), -1);
}

}  // namespace
