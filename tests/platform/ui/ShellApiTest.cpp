// The shell functions of the window layer: command-line splitting, starting
// documents with an argument vector, device notifications, termination
// signals and the screen-metrics text.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/ui/DeviceNotification.h"
#include "platform/ui/ScreenMetrics.h"
#include "platform/ui/ShellApi.h"
#include "platform/ui/TerminationSignals.h"
#include "tests/platform/ui/UiFixture.h"

namespace {

// Covers the shell-side functions of the window layer. Command lines and screen metrics are
// checked against tables of texts, while opening documents goes through a replaced program starter
// that records what would be run. The device and signal tests create a Recorder window, cause the
// event, dispatch the thread's messages and then look at what the window received. Starter, signal
// handling and metrics are shared by the process, so each test puts back what it changed.
TEST(ShellApi, CommandLineToArgvWQuoting) {
  // Backslashes are special only before a quote. Two of them give one backslash and the quote then
  // opens a quoted part, so a\\"b c" becomes a\b c; a single one makes the quote literal. Inside
  // quotes a doubled quote stands for one, and "" alone is an empty argument.
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  } cases[] = {
      {u"plovora", {u"plovora"}},
      {u"plovora a.tsh", {u"plovora", u"a.tsh"}},
      {u"\"C:\\Program Files\\p.exe\" \"My Show.tsh\"", {u"C:\\Program Files\\p.exe", u"My Show.tsh"}},
      {u"C:\\dir\\p.exe C:\\dir\\a.tsh", {u"C:\\dir\\p.exe", u"C:\\dir\\a.tsh"}},
      {u"p a\\\\\"b c\" d", {u"p", u"a\\b c", u"d"}},
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
      {u"p   \t x  ", {u"p", u"x"}},
      {u"p \"\"", {u"p", u""}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
  };
  for (const Case& c : cases) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(c.line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // Fatal, because the loop below uses the count to index the expected arguments.
    ASSERT_EQ(count, static_cast<int>(c.args.size()));
    for (int i = 0; i < count; ++i) EXPECT_EQ(std::u16string(argv[i]), c.args[static_cast<size_t>(i)]);
    EXPECT_EQ(argv[count], nullptr);
    // The array and its strings are one block, so a single LocalFree releases them.
    LocalFree(argv);
  }
  EXPECT_EQ(CommandLineToArgvW(u"x", nullptr), nullptr);
}

TEST(ShellApi, OpenRunsXdgOpenWithAnArgumentVector) {
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> folders;
  // Nothing is started: the starter records the arguments and the folder and reports success. It
  // refers to local vectors, so it must be removed before they go out of scope.
  plvui::SetProgramStarterForTesting([&](const std::vector<std::string>& argv, const std::string& dir) {
    started.push_back(argv);
    folders.push_back(dir);
    return true;
  });
  // ShellExecuteW reports success as a value greater than 32.
  const auto ok = [](HINSTANCE h) { return reinterpret_cast<uintptr_t>(h) > 32; };
  EXPECT_TRUE(ok(ShellExecuteW(nullptr, u"open", u"/b/Vorsel.exe", nullptr, u"/b", SW_SHOWNORMAL)));
  // For explorer.exe, matched in any letter case, the parameter is what gets opened. It arrives as
  // one argument with its spaces and semicolon intact, because no shell splits it.
  EXPECT_TRUE(ok(ShellExecuteW(nullptr, u"open", u"EXPLORER.EXE", u"https://example.org/a b;rm -rf x", nullptr, 1)));
  // A verb other than "open" and an explorer.exe with nothing to open both fail before the starter
  // is called, so just two starts are recorded.
  EXPECT_FALSE(ok(ShellExecuteW(nullptr, u"print", u"/b/x.txt", nullptr, nullptr, 1)));
  EXPECT_FALSE(ok(ShellExecuteW(nullptr, u"open", u"explorer.exe", nullptr, nullptr, 1)));
  plvui::SetProgramStarterForTesting(nullptr);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "/b/Vorsel.exe"}));
  EXPECT_EQ(folders[0], "/b");
  EXPECT_EQ(started[1], (std::vector<std::string>{"xdg-open", "https://example.org/a b;rm -rf x"}));
}

TEST(ShellApi, DeviceArrivalReachesRegisteredWindowsOfTheClass) {
  uitest::Recorder recorder;
  HWND w = recorder.Create();
  ASSERT_NE(w, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = KSCATEGORY_CAPTURE;
  HDEVNOTIFY handle = RegisterDeviceNotificationW(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(handle, nullptr);
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The result is the number of windows notified: 0 for a class nobody registered, 1 for the
  // registered one.
  EXPECT_EQ(plvui::AnnounceDeviceChange(other, DBT_DEVICEARRIVAL), 0);
  EXPECT_EQ(plvui::AnnounceDeviceChange(KSCATEGORY_CAPTURE, DBT_DEVICEARRIVAL), 1);
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  const auto seen = recorder.Messages(WM_DEVICECHANGE);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].wParam, DBT_DEVICEARRIVAL);
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(seen[0].lParam);
  EXPECT_TRUE(record->dbcc_classguid == KSCATEGORY_CAPTURE);
  EXPECT_TRUE(UnregisterDeviceNotification(handle));
  // A handle is good for one removal, and a second attempt reports failure.
  EXPECT_FALSE(UnregisterDeviceNotification(handle));
  EXPECT_EQ(plvui::AnnounceDeviceChange(KSCATEGORY_CAPTURE, DBT_DEVICEARRIVAL), 0);
  // Registration accepts device interface filters and refuses this other type.
  filter.dbcc_devicetype = 2;
  EXPECT_EQ(RegisterDeviceNotificationW(w, &filter, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  DestroyWindow(w);
}

TEST(ShellApi, TerminationSignalPostsClose) {
  uitest::Recorder recorder;
  HWND w = recorder.Create();
  ASSERT_TRUE(plvui::CloseOnTerminationSignals(w));
  // While one registration is in force another is refused, even for the same window.
  EXPECT_FALSE(plvui::CloseOnTerminationSignals(w));
  recorder.hook = [](HWND, UINT msg, WPARAM, LPARAM, LRESULT* result) {
    if (msg != WM_CLOSE) return false;
    *result = 0;  // kept open: only the message is looked at
    return true;
  };
  raise(SIGTERM);
  // The close message arrives through the queue some time after the signal, so the test polls. The
  // ten-second limit turns a lost message into a failure instead of a hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder.Count(WM_CLOSE) == 0 && std::chrono::steady_clock::now() < limit) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Ends the link between signals and this window before the window is destroyed.
  plvui::StopClosingOnTerminationSignals();
  EXPECT_EQ(recorder.Count(WM_CLOSE), 1u);
  DestroyWindow(w);
}

TEST(ScreenMetrics, TextFormsAndTheSeam) {
  // The dpi part is optional and defaults to 96, but an @ must be followed by a number. The whole
  // text has to match, so trailing characters and inner spaces are refused, as is a width of
  // 99999.
  const struct {
    const char* text;
    bool ok;
    int w, h, dpi;
  } cases[] = {{"1280x1024", true, 1280, 1024, 96}, {"1280x1024@144", true, 1280, 1024, 144},
               {"800x600@72", true, 800, 600, 72},   {"1280x", false, 0, 0, 0},
               {"x1024", false, 0, 0, 0},            {"1280x1024@", false, 0, 0, 0},
               {"99999x10", false, 0, 0, 0},         {"12 80x1024", false, 0, 0, 0},
               {"1280x1024@96x", false, 0, 0, 0}};
  for (const auto& c : cases) {
    plvui::ScreenMetrics m;
    EXPECT_EQ(plvui::ParseScreenMetrics(c.text, &m), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(m.width, c.w) << c.text;
    EXPECT_EQ(m.height, c.h) << c.text;
    EXPECT_EQ(m.dpi, c.dpi) << c.text;
  }
  SetScreenMetricsForTesting(1600, 1200, 120);
  const plvui::ScreenMetrics m = plvui::GetScreenMetrics();
  // The override is withdrawn before the checks, which work on the copy in m.
  SetScreenMetricsForTesting(0, 0, 0);
  EXPECT_EQ(m.width, 1600);
  EXPECT_EQ(m.height, 1200);
  EXPECT_EQ(m.dpi, 120);
}

}  // namespace
