// The library's progress window on a virtual clock with scripted answers:
// its texts, times, cancel questions, keep-open end, the main window it
// disables, and a quit message that arrives while it pumps.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "flvlib/core/api/FLVCore.h"
#include "flvlib/ui/ProgressDialog.h"
#include "platform/resources/Resources.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/Clock.h"
#include "platform/win32/WideChar.h"

namespace {

using FLVCore::CProgressDialog;

// Reads at most 511 characters. The zeroed buffer gives an empty string when nothing is copied,
// and the UTF-8 result compares directly with the plain literals in the tests.
std::string Text(HWND dialog, int id) {
  WCHAR text[512] = {};
  GetDlgItemTextW(dialog, id, text, 512);
  return Utf16ToUtf8(text);
}

class ProgressDialogTest : public ::testing::Test {
 protected:
  // Runs once for the suite. The UI layer starts first, then the resource pack is loaded, and its
  // module handle is checked before the library is initialised with it.
  static void SetUpTestSuite() {
    ASSERT_TRUE(InitUiApplication());
    host_ = LoadResourcePackFile((std::filesystem::path(PLV_BINARY_DIR) / "bin/FlvHost.pack").string().c_str());
    ASSERT_NE(host_, nullptr);
    FLVCore::Initialize(host_);
  }
  // Each test gets a fresh main window. No test hands it to the dialog: it is only shown and made
  // active here, and the tests then expect the dialog to disable and enable it.
  void SetUp() override {
    main_ = CreateWindowExW(0, WC_STATICW, u"host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                            nullptr);
    ShowWindow(main_, SW_SHOW);
    SetActiveWindow(main_);
  }
  void TearDown() override { DestroyWindow(main_); }

  // The map holds only void pointers, so the texts travel as addresses and the numbers are cast
  // into the pointer value itself. The two arrays are static so that their addresses stay valid
  // after the return.
  static std::map<std::string, void*> Data(uintptr_t codec, uintptr_t video, uintptr_t audio, uintptr_t mono) {
    static const char16_t source[] = u"/media/in.avi", dest[] = u"/media/out.flv";
    return {{"sourcepath", const_cast<char16_t*>(source)},
            {"destpath", const_cast<char16_t*>(dest)},
            {"videocodec", reinterpret_cast<void*>(codec)},
            {"videobitrate", reinterpret_cast<void*>(video)},
            {"audiobitrate", reinterpret_cast<void*>(audio)},
            {"mono", reinterpret_cast<void*>(mono)}};
  }
  // SendMessageW returns only after the button's click has been handled, including a question it
  // raises. A test that expects a question must therefore script the answer before it calls this.
  static void Click(CProgressDialog& d, int id) { SendMessageW(GetDlgItem(d.m_hWnd, id), BM_CLICK, 0, 0); }

  VirtualClock clock_{kClockTicksPerSecond * 100};
  // Declared after clock_ so that it is destroyed first; the clock in use never outlives its
  // object.
  ScopedClock scoped_{&clock_};
  plvui::ScriptedDialogService dialogs_;
  HWND main_ = nullptr;
  static HMODULE host_;
};
HMODULE ProgressDialogTest::host_ = nullptr;

TEST_F(ProgressDialogTest, ShowsWhatIsEncodedAndTheTimes) {
  // Bit rates are cut to whole kilobits, not rounded: 40999 shows as 40. Codec 1 is named On2 VP6,
  // while both 0 and 2 come out as Sorenson Spark.
  const struct {
    uintptr_t codec, video, audio, mono;
    const char *videoName, *videoRate, *audioRate;
  } cases[] = {{1, 400000, 96000, 0, "On2 VP6", "400 kbit/s", "96 kbit/s stereo"},
               {0, 40999, 16000, 1, "Sorenson Spark", "40 kbit/s", "16 kbit/s mono"},
               {2, 0, 0, 0, "Sorenson Spark", "0 kbit/s", "0 kbit/s stereo"}};
  for (const auto& c : cases) {
    CProgressDialog d(0, nullptr);
    d.SetData(Data(c.codec, c.video, c.audio, c.mono));
    d.Starting();
    ASSERT_TRUE(d.IsWindow());
    EXPECT_TRUE(d.IsWindowVisible());
    EXPECT_EQ(Text(d.m_hWnd, 11090), "/media/in.avi");
    EXPECT_EQ(Text(d.m_hWnd, 11091), "/media/out.flv");
    EXPECT_EQ(Text(d.m_hWnd, 11092), c.videoName);
    EXPECT_EQ(Text(d.m_hWnd, 11093), c.videoRate);
    EXPECT_EQ(Text(d.m_hWnd, 11094), "MP3");
    EXPECT_EQ(Text(d.m_hWnd, 11095), c.audioRate);
    // Not a batch: no cancel-all button.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(d.m_hWnd, 3)));
    EXPECT_FALSE(IsWindowEnabled(main_));

    // In the first second the total and remaining times are estimated.
    clock_.AdvanceMs(999);
    // 999 ms is still zero whole seconds. The fraction of 0.25 alone would allow an estimate, so
    // this shows that the elapsed time holds it back.
    EXPECT_EQ(d.UpdateProgress(0.25, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(Text(d.m_hWnd, 11096), "00:00:00");
    EXPECT_EQ(Text(d.m_hWnd, 11097), "Estimating...");
    EXPECT_EQ(Text(d.m_hWnd, 11098), "Estimating...");
    // A fraction of 0 gives no estimate either.
    clock_.AdvanceMs(4001);
    d.UpdateProgress(0.0, 0, nullptr, nullptr);
    EXPECT_EQ(Text(d.m_hWnd, 11096), "00:00:05");
    EXPECT_EQ(Text(d.m_hWnd, 11097), "Estimating...");
    // Half-way after 10 s: 20 s in all, 10 s to go.
    clock_.AdvanceMs(5000);
    // The clock has moved 999 + 4001 + 5000 ms = 10 s. The total is 10 / 0.5 = 20 s, the remainder
    // 20 - 10 = 10 s, and the bar stands at 50 of 100.
    d.UpdateProgress(0.5, 0, nullptr, nullptr);
    EXPECT_EQ(Text(d.m_hWnd, 11096), "00:00:10");
    EXPECT_EQ(Text(d.m_hWnd, 11097), "00:00:20");
    EXPECT_EQ(Text(d.m_hWnd, 11098), "00:00:10");
    EXPECT_EQ(SendDlgItemMessageW(d.m_hWnd, 11099, PBM_GETPOS, 0, 0), 50);
    // A tiny fraction: the estimate grows past 99 hours without wrapping.
    d.UpdateProgress(1e-6, 0, nullptr, nullptr);
    // 10 s / 0.000001 = 10,000,000 s, which is 2777 hours (9,997,200 s) and 2800 s more, or 46:40.
    EXPECT_EQ(Text(d.m_hWnd, 11097), "2777:46:40");
    d.Done();
    EXPECT_FALSE(d.IsWindowVisible());
    EXPECT_TRUE(IsWindowEnabled(main_));
  }
  EXPECT_TRUE(dialogs_.Asked().empty());
}

TEST_F(ProgressDialogTest, CancelAsksWhileRunningAndNoKeepsEncoding) {
  // The 1 marks a batch, which makes button 3 visible; with 0 the first test finds it hidden.
  CProgressDialog d(1, nullptr);
  d.SetData(Data(0, 150000, 32000, 1));
  d.Starting();
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(d.m_hWnd, 3)));
  dialogs_.AnswerMessageBox(IDNO);
  Click(d, IDCANCEL);
  EXPECT_EQ(d.UpdateProgress(0.1, 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(d.IsWindowVisible());
  dialogs_.AnswerMessageBox(IDNO);
  Click(d, 3);
  EXPECT_FALSE(d.BatchCancelled());
  dialogs_.AnswerMessageBox(IDYES);
  // Pressed while the encoding pumps: the click waits in the queue.
  PostMessageW(GetDlgItem(d.m_hWnd, 3), BM_CLICK, 0, 0);
  // The call pumps the waiting click, takes the scripted Yes and reports the cancel in the same
  // return value, so the encoder does not need another report to learn of it.
  EXPECT_EQ(d.UpdateProgress(0.2, 0, nullptr, nullptr), uint32_t(-128));
  EXPECT_TRUE(d.Cancelled());
  EXPECT_TRUE(d.BatchCancelled());
  const auto asked = dialogs_.Asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(Utf16ToUtf8(asked[0].text), "Stop encoding this file?");
  EXPECT_EQ(Utf16ToUtf8(asked[0].caption), "Stop Encoding");
  // The low four bits select the set of buttons; icon and default-button flags lie above them and
  // are masked off.
  EXPECT_EQ(asked[0].type & 0xF, MB_YESNO);
  EXPECT_EQ(asked[0].owner, nullptr);
  EXPECT_EQ(Utf16ToUtf8(asked[1].caption), "Stop All Encoding");
  EXPECT_EQ(Utf16ToUtf8(asked[2].caption), "Stop All Encoding");
  EXPECT_TRUE(dialogs_.Unexpected().empty());
}

TEST_F(ProgressDialogTest, CancelYesEndsTheEncodingAtTheNextReport) {
  CProgressDialog d(0, nullptr);
  d.Starting();
  dialogs_.AnswerMessageBox(IDYES);
  Click(d, IDCANCEL);
  // Yes sets the flag at once, but the encoding hears of it only through the return value of its
  // next report. Until then the disabled button keeps the question from being asked twice.
  EXPECT_TRUE(d.Cancelled());
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d.m_hWnd, IDCANCEL)));
  EXPECT_EQ(d.UpdateProgress(0.3, 0, nullptr, nullptr), uint32_t(-128));
  d.Done();
  EXPECT_TRUE(IsWindowEnabled(main_));
}

TEST_F(ProgressDialogTest, KeptOpenTheCancelButtonClosesWithoutAsking) {
  CProgressDialog d(0, nullptr);
  d.Starting();
  // Control 11100 switches the keep-open choice. With it on, Done leaves the window up and turns
  // the cancel button into a plain close button.
  Click(d, 11100);
  EXPECT_TRUE(d.StayAround());
  d.Done();
  EXPECT_TRUE(d.IsWindowVisible());
  EXPECT_EQ(Text(d.m_hWnd, IDCANCEL), "Close");
  Click(d, IDCANCEL);
  EXPECT_FALSE(d.IsWindowVisible());
  EXPECT_TRUE(dialogs_.Asked().empty());
}

TEST_F(ProgressDialogTest, DestructionEnablesTheMainWindow) {
  {
    CProgressDialog d(0, nullptr);
    d.Starting();
    Click(d, 11100);
    d.Done();
    // A window kept open still holds the main window disabled after Done. Here nobody closes it,
    // so the destructor has to enable the main window.
    EXPECT_FALSE(IsWindowEnabled(main_));
  }
  EXPECT_TRUE(IsWindowEnabled(main_));
}

TEST_F(ProgressDialogTest, AQuitMessageCancelsAndIsPostedAgain) {
  CProgressDialog d(0, nullptr);
  d.Starting();
  // An ordinary message goes in ahead of the quit, so the pump has to go on past it to meet
  // WM_QUIT.
  PostMessageW(main_, WM_NULL, 0, 0);
  PostQuitMessage(7);
  EXPECT_EQ(d.UpdateProgress(0.5, 0, nullptr, nullptr), uint32_t(-128));
  MSG msg{};
  bool quit = false;
  // UpdateProgress took WM_QUIT out of the queue while pumping, so finding it here means it was
  // posted again, with its exit code of 7 intact.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
    if (msg.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(msg.wParam, 7u);
    }
  EXPECT_TRUE(quit) << "the host's loop never sees the quit message";
  d.Done();
}

}  // namespace

namespace {

// A host window whose handler starts the same encoder again when the
// progress window pumps its message.
struct Reentry {
  FLVCore::Encoder* encoder = nullptr;
  uint32_t nested = 0;
  int calls = 0;
};
// Global because the window procedure has no other way to reach the test's encoder. The test fills
// it in before encoding starts, and it does not own the encoder.
Reentry gReentry;

// Runs on the encoding thread, inside the outer Encode call, when the progress window dispatches
// the message. The nested result is stored for the test to check after the outer call returns.
LRESULT ReentryProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 7) {
    ++gReentry.calls;
    gReentry.nested = gReentry.encoder->Encode();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

class PostingDialog : public CProgressDialog {
 public:
  PostingDialog(HWND host) : CProgressDialog(0, nullptr), host_(host) {}
  uint32_t UpdateProgress(double f, double e, HBITMAP p, void* r) override {
    // Posts once, at the second report, when encoding is surely under way; the base call that
    // follows can pump the message. The count runs on through the second Encode, so nothing is
    // posted then.
    if (++updates_ == 2) PostMessageW(host_, WM_USER + 7, 0, 0);
    return CProgressDialog::UpdateProgress(f, e, p, r);
  }

 private:
  HWND host_;
  int updates_ = 0;
};

TEST_F(ProgressDialogTest, AnEncodeStartedFromAPumpedMessageIsRefused) {
  ScopedClock real(nullptr);  // the source's streaming threads run on real time
  const std::string clip = (std::filesystem::temp_directory_path() / "flv-reentry.avi").string();
  const std::string out = (std::filesystem::temp_directory_path() / "flv-reentry.flv").string();
  const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v rawvideo "
                           "-pix_fmt bgr24 " + clip;
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make the clip";
  WNDCLASSW wc{};
  wc.lpfnWndProc = &ReentryProc;
  wc.lpszClassName = u"FlvReentryHost";
  RegisterClassW(&wc);
  HWND host = CreateWindowExW(0, u"FlvReentryHost", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  FLVCore::Source* source = nullptr;
  ASSERT_EQ(FLVCore::Source::Factory(&source, clip.c_str()), 0u);
  FLVCore::Destination* destination = nullptr;
  ASSERT_EQ(FLVCore::Destination::Factory(&destination, out.c_str()), 0u);
  {
    // The inner scope ends the encoder, then the dialog it points to, before the source and
    // destination are deleted below.
    PostingDialog dialog(host);
    FLVCore::Encoder encoder(&dialog, 0);
    encoder.SetSource(source);
    encoder.SetDestination(destination);
    gReentry = Reentry{&encoder, 0, 0};
    EXPECT_EQ(encoder.Encode(), 0u);
    // Proves that the message really was handled during the encoding; without it a refusal could
    // not be told from a nested call that never ran.
    EXPECT_EQ(gReentry.calls, 1);
    EXPECT_EQ(gReentry.nested, FLVCore::kErrWrongState);
    // Once the first one has ended the encoder runs again.
    EXPECT_EQ(encoder.Encode(), 0u);
  }
  delete destination;
  delete source;
  DestroyWindow(host);
  std::filesystem::remove(clip);
  std::filesystem::remove(out);
}

}  // namespace
