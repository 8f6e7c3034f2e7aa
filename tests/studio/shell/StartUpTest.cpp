// The start-up sequence run in-process as plovora runs it (offscreen, the
// simulated sound card and capture devices): the order of its steps, what
// the image defaults and the thumbnail cache hold between them, and the
// view's capture device manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/present/D3dWindowSink.h"
#include "platform/sysinfo/SysInfo.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ModalDialogHook.h"
#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/control/ControlIds.h"
#include "studio/engine/EngineFactory.h"
#include "studio/imaging/ImageIO.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/MainFrame.h"
#include "studio/shell/MainView.h"
#include "studio/shell/StartUp.h"
#include "studio/shell/StaticHooks.h"
#include "studio/shell/standins/ThumbnailCache.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using shell::StartupStep;

// The same 1280 x 1024 at 96 dpi that the test gives SetScreenMetricsForTesting, so the two
// sources of screen size agree. It is handed over as a plain function pointer and so cannot
// capture anything.
plv::sysinfo::DisplayFacts Screen() {
  plv::sysinfo::DisplayFacts facts;
  facts.width = 1280;
  facts.height = 1024;
  facts.dpi = 96;
  return facts;
}

// Walks the manager by index and leaves out entries whose GetEntry fails. A null manager gives an
// empty list, so the caller's size check fails rather than the process crashing.
std::vector<CLSID> Offered(IQBImageIOManager* manager) {
  std::vector<CLSID> out;
  for (uint32_t i = 0; manager && i < manager->GetCount(); ++i) {
    CLSID clsid{};
    if (SUCCEEDED(manager->GetEntry(i, nullptr, &clsid))) out.push_back(clsid);
  }
  return out;
}

bool Has(const std::vector<CLSID>& list, REFCLSID clsid) {
  for (const CLSID& c : list)
    if (IsEqualGUID(c, clsid)) return true;
  return false;
}

// The settings file is UTF-16, where an ASCII character is one byte plus a zero byte. Dropping the
// zeros lets a narrow find() work on it. Other characters and a byte order mark leave stray bytes
// behind, so the result is only good for searching ASCII text.
std::string Ascii(const std::string& utf16File) {
  std::string ascii;
  for (char c : plvtest::ReadWholeFile(utf16File))
    if (c != '\0') ascii += c;
  return ascii;
}

// One run per process: the sequence runs once.
TEST(StartUp, StepsRunInOrderAroundTheImageDefaultsThumbnailCacheAndDevices) {
  const std::string tool = PLV_BINARY_DIR "/bin/plvtool";
  if (!fs::exists(tool)) GTEST_SKIP() << "plvtool is not built";
  plvtest::TempFolder dir("startup");
  const fs::path root = dir.path();
  const fs::path data = root / "data", documents = root / "documents";
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  // The instance lock of this run only.
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  ::setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 1);
  // The program's own pack (its image defaults) beside the program.
  ::setenv("PLOVORA_PACK_PATH", PLV_BINARY_DIR "/bin", 1);
  ::setenv("PLOVORA_CARD", "sim", 1);
  ::unsetenv("DISPLAY");
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  {
    // The braces close the stream, which flushes the file before PLV_VIRTUAL_DEVICES points the
    // run at it.
    std::ofstream devices(root / "devices.txt");
    devices << "camera \"Cam A\" rate=30\nmic \"Desk Mic\" tone=1000\n";
  }
  ::setenv("PLV_VIRTUAL_DEVICES", (root / "devices.txt").c_str(), 1);
  // A saved show closes without a question.
  const std::string show = (root / "saved.tsh").string();
  ASSERT_EQ(plvtest::RunProgram({tool, "studio", "make-show", show}), 0);

  SetScreenMetricsForTesting(1280, 1024, 96);
  plv::sysinfo::SetDisplayFactsProvider(&Screen);
  // Declared outside the run so that the questions it collected can still be read after RunStudio
  // has returned.
  plvui::ScriptedDialogService dialogs;
  InstallWindowPresentSink();
  InstallStaticRegistrationHooks();
  RegisterAllStatics();

  shell::StudioOptions options;
  options.args = {Utf8ToUtf16(show)};
  // The program and executable folders point into the build tree, while documents and user data go
  // to the temporary folder. The log, settings and database checked below therefore belong to this
  // run alone.
  options.folders = [&] {
    return new AppFolders(PLV_BINARY_DIR u"", PLV_BINARY_DIR u"/bin", Utf8ToUtf16(documents.string()).c_str(),
                          Utf8ToUtf16(data.string()).c_str());
  };
  std::vector<StartupStep> steps;
  // Called from inside RunStudio, so each check sees the state as it is at that step. Every step
  // is recorded first, including those the switch has no check for.
  options.onStep = [&](StartupStep step) {
    steps.push_back(step);
    const shell::ThumbnailCacheStart& cache = shell::GetThumbnailCacheStart();
    IQBImageIOManager* imageIO = shell::GetStartupState().imageIO;
    switch (step) {
      case StartupStep::kImageDefaults: {
        // The shipped list: ten modules, the TIFF module registered but not offered.
        const std::vector<CLSID> offered = Offered(imageIO);
        EXPECT_EQ(offered.size(), 10u);
        EXPECT_TRUE(Has(offered, CLSID_QBImageIO_JPEG));
        EXPECT_FALSE(Has(offered, CLSID_QBImageIO_TIFF));
        // The image manager already exists here while the cache does not hold it yet; the next
        // step hands it over.
        EXPECT_EQ(cache.imageIO, nullptr);
        break;
      }
      case StartupStep::kThumbnailCache:
        EXPECT_NE(imageIO, nullptr);
        // The cache must hold the very manager made by the image defaults step, so pointers are
        // compared. The folders were given without a final slash and are kept with one.
        EXPECT_EQ(cache.imageIO, imageIO);
        EXPECT_EQ(cache.background, GetSysColor(COLOR_WINDOW));
        EXPECT_EQ(cache.programFolder, PLV_BINARY_DIR u"/");
        EXPECT_EQ(cache.executableFolder, PLV_BINARY_DIR u"/bin/");
        EXPECT_EQ(cache.userDataFolder, Utf8ToUtf16(data.string()) + u"/");
        // An ASSERT here leaves only this callback, not the test. It guards the indexes 4 and 9
        // used below, which would read past the end of shorter lists.
        ASSERT_EQ(cache.images.size(), 8u);
        ASSERT_EQ(cache.bitmaps.size(), 10u);
        EXPECT_EQ(cache.images[4].kind, 15);
        EXPECT_EQ(std::u16string(cache.images[4].image), u"IMAGES/BINS_ICON_PROJECTFILE");
        EXPECT_EQ(cache.bitmaps[9].kind, 21);
        EXPECT_EQ(cache.bitmaps[9].bitmap, 12990u);
        EXPECT_TRUE(cache.databaseOpen);
        EXPECT_TRUE(fs::exists(data / "qbdb.db"));
        break;
      case StartupStep::kThumbnailCacheStopped:
        // The cache lets go of the manager while the start-up state still holds it. The later
        // kImageDefaultsReleased step clears that one, so the end runs in the reverse order of the
        // start.
        EXPECT_EQ(cache.imageIO, nullptr);
        EXPECT_TRUE(cache.images.empty() && cache.bitmaps.empty());
        EXPECT_FALSE(cache.databaseOpen);
        EXPECT_NE(imageIO, nullptr);
        break;
      case StartupStep::kImageDefaultsReleased:
        EXPECT_EQ(imageIO, nullptr);
        break;
      default:
        break;
    }
  };
  // Without this flag a run that never showed its frame would skip all the checks in onShown
  // unnoticed.
  bool shown = false;
  options.onShown = [&](shell::CMainFrame& frame) {
    shown = true;
    shell::CTavishView* view = frame.View();
    ASSERT_NE(view, nullptr);
    QBDShowDevMgr* devices = view->DeviceManager();
    ASSERT_NE(devices, nullptr);
    // Entry 0 is the "(None)" choice, so a single camera makes two entries and index 1 is Cam A.
    // The ASSERT protects the two indexed reads that follow.
    ASSERT_EQ(devices->VideoDevices().size(), 2u);
    EXPECT_EQ(devices->VideoDevices()[0].name, u"(None)");
    EXPECT_EQ(devices->VideoDevices()[1].name, u"Cam A");
    EXPECT_EQ(devices->GetCurrentVideoIndex(), 1);
    EXPECT_EQ(devices->AudioDevices()[devices->GetCurrentAudioIndex()].name, u"Desk Mic (Audio input)");
    EXPECT_FALSE(view->IsDVCameraSelected());
    // The controller holds the machine check's set, gathered with <Bin>/config.txt.
    IQBPropertySet* sysConfig = shell::GetControllerCalls().Controller()->GetSysConfigSet();
    ASSERT_NE(sysConfig, nullptr);
    // Both sides must be one and the same object, not equal copies. The pointer got from the
    // controller is released below; the one in the start-up state is only compared.
    EXPECT_EQ(sysConfig, shell::GetStartupState().sysConfig);
    int32_t ram = 0;
    // pgetf returns 0 on success. The ending of the path names the type of the output, and an
    // index such as the 0 further down fills the [*] in its path.
    EXPECT_EQ(pgetf(sysConfig, "Requirements.SystemRAMMB%i", &ram), 0);
    EXPECT_EQ(ram, 256);
    std::u16string mic;
    EXPECT_EQ(pgetf(sysConfig, "DX.SoundCaptureDevices[*].Description%S", 0, &mic), 0);
    sysConfig->Release();
    // Fifty frame ticks queued while the thread was busy run one tick.
    const int64_t ticks = view->FrameTicks(), coalesced = view->CoalescedTicks();
    for (int i = 0; i < 50; ++i) view->PostMessage(kMsgFrameTick);
    MSG msg{};
    // The filter has the same message at both ends, so nothing but a frame tick is taken.
    // Dispatching that one must use up the whole queue: 1 tick run and 50 - 1 = 49 folded into it.
    // The second check allows more than 49, since ticks that were already waiting may be folded in
    // too.
    ASSERT_TRUE(PeekMessageW(&msg, view->m_hWnd, kMsgFrameTick, kMsgFrameTick, PM_REMOVE));
    DispatchMessageW(&msg);
    EXPECT_EQ(view->FrameTicks() - ticks, 1);
    EXPECT_GE(view->CoalescedTicks() - coalesced, 49);
    // Posted rather than sent, so the frame closes after this callback has returned; the close is
    // what lets RunStudio end.
    frame.PostMessage(WM_CLOSE);
  };
  // The tip of the day at start is cancelled as a user would.
  plvui::SetModalDialogHook([](HWND, int) -> std::optional<int> { return IDCANCEL; });
  // Blocks until the frame has closed. The callbacks above run within this call and use the test's
  // locals by reference, so those must stay alive until it returns.
  const int code = shell::RunStudio(options);
  // The dialog hook and the display provider are process-wide, so both are taken back once the run
  // is over.
  plvui::SetModalDialogHook(nullptr);
  ReleaseEngineSharedInstances();
  plv::sysinfo::SetDisplayFactsProvider(nullptr);
  ::unsetenv("PLV_VIRTUAL_DEVICES");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(shown);
  // The show was loaded from a saved file and not changed, so closing it must not have raised a
  // question.
  EXPECT_TRUE(dialogs.Asked().empty());
  const std::vector<StartupStep> expected = {
      StartupStep::kStatusWindow,          StartupStep::kSettings,
      StartupStep::kUserFolders,           StartupStep::kImageDefaults,
      StartupStep::kThumbnailCache,        StartupStep::kContentFolders,
      StartupStep::kFrameShown,            StartupStep::kContentFoldersCleared,
      StartupStep::kEnvironmentDestroyed,  StartupStep::kEndLogLine,
      StartupStep::kThumbnailCacheStopped, StartupStep::kLauncherReleased,
      StartupStep::kImageDefaultsReleased,
  };
  // The whole list is compared, so a missing, repeated or swapped step fails as well.
  EXPECT_EQ(steps, expected);
  // The device manager ran between the controller and the file browser, and
  // its choice was saved.
  const std::string log = plvtest::ReadWholeFile((data / "StatusLog.txt").string());
  const size_t controller = log.find("Main view:: The controller is running.");
  const size_t camera = log.find("Connecting to device: Cam A...");
  const size_t browser = log.find("Main view:: Creating the file browser...");
  // find() gives npos, the largest size_t, for a line that is not there. Without this check a
  // missing camera line would still pass the first comparison below.
  ASSERT_NE(camera, std::string::npos) << log;
  EXPECT_LT(controller, camera);
  EXPECT_LT(camera, browser);
  const std::string settings = (data / "AppSettings3.xml").string();
  // With --noout xmllint prints no document and its exit code tells whether the file is
  // well-formed XML.
  EXPECT_EQ(plvtest::RunProgram({"xmllint", "--noout", settings}), 0);
  const std::string text = Ascii(settings);
  EXPECT_NE(text.find("<WCSTRING>Cam A</WCSTRING>"), std::string::npos);
  EXPECT_NE(text.find("plv-virtual#camera#1#{860BB310-5D01-11D0-BD3B-00A0C911CE86}"), std::string::npos);
}

}  // namespace
