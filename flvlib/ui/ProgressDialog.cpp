/*
 * Turns an encoder's progress calls into texts and a bar, and the user's clicks into a return
 * code. SetData stores strings, and PutTexts copies them to the controls from SetData or from the
 * first data exchange, so the data may come before or after the window. UpdateProgress pumps
 * waiting messages before it reads the cancelled flag, so a click handled in that pump is reported
 * by the same call. Starting sets the clock that the times are counted from. The disabled main
 * window is remembered in one handle, which Done, OnDestroy and the destructor can each release.
 */
#include "flvlib/ui/ProgressDialog.h"

#include <cstdio>

#include "flvlib/core/ResourceScope.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Printf.h"

namespace FLVCore {
namespace {

constexpr uint32_t kCodecVp6 = 10074, kCodecSpark = 10075, kCodecMp3 = 10076, kBitrateFormat = 10077,
                   kMono = 10078, kStereo = 10079, kTimeNone = 10070, kTimeEstimating = 10069, kClose = 10071,
                   kCancelQuestion = 10067, kCancelCaption = 10068, kBatchQuestion = 10072, kBatchCaption = 10073;

// The number is held in the pointer's own bits and is not dereferenced. A missing key gives 0,
// which SetData shows as the Spark codec, a zero bitrate or stereo.
uintptr_t Number(const std::map<std::string, void*>& data, const char* key) {
  const auto it = data.find(key);
  return it == data.end() ? 0 : reinterpret_cast<uintptr_t>(it->second);
}

// Here the pointer is the address of zero-terminated UTF-16 text. It is copied, so the buffer need
// not outlive the call.
std::u16string Text(const std::map<std::string, void*>& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || !it->second) return {};
  return static_cast<const char16_t*>(it->second);
}

std::u16string Kilobits(uintptr_t bitsPerSecond) {
  const std::u16string format = HostString(kBitrateFormat);
  if (format.empty()) return {};
  WCHAR text[256];
  // Integer division drops the remainder: 128500 bits per second shows as 128.
  FormatW(text, 256, format.c_str(), int32_t(bitsPerSecond / 1000));
  return text;
}

}  // namespace

std::u16string FormatProgressTime(uint64_t ms) {
  char text[48];
  // Each field takes what the larger unit leaves: 3725000 ms is 1 hour, then 125000 / 60000 = 2
  // minutes, then 5000 / 1000 = 5 seconds, giving 01:02:05. The largest 64-bit count has 13 hour
  // digits, which fit the buffer.
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(ms / 3600000),
                static_cast<unsigned long long>(ms % 3600000 / 60000),
                static_cast<unsigned long long>(ms % 60000 / 1000));
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(char16_t(*p));
  return out;
}

CProgressDialog::CProgressDialog(int batchMode, CWnd* parent) : CDialog(IDD, parent), batch(batchMode) {}

CProgressDialog::~CProgressDialog() {
  // Enabled before the dialog goes, since Windows would not hand activation to a disabled window.
  if (disabledWindow) ::EnableWindow(disabledWindow, TRUE);
  disabledWindow = nullptr;
  if (m_hWnd && ::IsWindow(m_hWnd)) CWnd::DestroyWindow();
}

void CProgressDialog::SetData(std::map<std::string, void*> data) {
  videoCodec = HostString(Number(data, "videocodec") == 1 ? kCodecVp6 : kCodecSpark);
  audioCodec = HostString(kCodecMp3);
  videoBitrate = Kilobits(Number(data, "videobitrate"));
  audioBitrate = Kilobits(Number(data, "audiobitrate")) + HostString(Number(data, "mono") ? kMono : kStereo);
  sourcePath = Text(data, "sourcepath");
  destinationPath = Text(data, "destpath");
  if (IsWindow()) PutTexts();
}

void CProgressDialog::PutTexts() {
  texts[0].SetWindowText(sourcePath);
  texts[1].SetWindowText(destinationPath);
  texts[2].SetWindowText(videoCodec);
  texts[3].SetWindowText(videoBitrate);
  texts[4].SetWindowText(audioCodec);
  texts[5].SetWindowText(audioBitrate);
}

void CProgressDialog::DoDataExchange(CDataExchange* dx) {
  DDX_Control(dx, kProgressBar, progressBar);
  // Binds by offset from kSourceText, so the nine text ids must stay consecutive and in the order
  // that PutTexts and UpdateProgress index them.
  for (int i = 0; i < 9; ++i) DDX_Control(dx, kSourceText + i, texts[i]);
  DDX_Control(dx, IDCANCEL, cancelButton);
  DDX_Control(dx, kCancelBatchButton, cancelBatchButton);
  // Later exchanges skip the one-time setup of range, batch button and texts.
  if (!dx->m_bSaveAndValidate && !exchanged) {
    exchanged = true;
    progressBar.SetRange(0, 100);
    if (!batch) cancelBatchButton.ShowWindow(SW_HIDE);
    PutTexts();
  }
}

void CProgressDialog::Starting() {
  ResourceScope scope;
  EnableMainWindow(false);
  if (!IsWindow()) Create(IDD, m_pParentWnd);
  ShowWindow(SW_SHOW);
  startTime = timeGetTime();
  running = 1;
}

uint32_t CProgressDialog::UpdateProgress(double fraction, double, HBITMAP, void*) {
  ResourceScope scope;
  bool quit = false;
  int quitCode = 0;
  MSG peeked{};
  // Peeking without removal keeps AfxPumpMessage from being called on an empty queue, where it
  // would block the encoder.
  while (::PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE)) {
    if (peeked.message == WM_QUIT) quitCode = static_cast<int>(peeked.wParam);
    if (!AfxPumpMessage()) {
      quit = true;
      break;
    }
  }
  if (quit) {
    // The host's loop still has to see the quit message the pump took.
    ::PostQuitMessage(quitCode);
    return uint32_t(-128);
  }
  // Tested after the pump, because a handler run there may have destroyed the window.
  if (IsWindow()) {
    progressBar.SetPos(int(fraction * 100));
    std::u16string elapsed, total, remaining;
    if (startTime == 0) {
      elapsed = total = remaining = HostString(kTimeNone);
    } else {
      // Unsigned subtraction stays right when the 32-bit millisecond clock wraps between the two
      // readings.
      const uint32_t e = timeGetTime() - startTime;
      // No estimate in the first second or at fraction 0, which would divide by zero. After that,
      // 5000 ms at 0.25 gives a total of 20000 ms and 15000 ms remaining.
      if (e >= 1000 && fraction != 0) {
        const double t = double(e) / fraction;
        // Converting a double beyond the 64-bit range is undefined, so a tiny fraction is capped
        // first.
        const uint64_t totalMs = t >= 1.8e19 ? uint64_t(1.8e19) : uint64_t(t);
        total = FormatProgressTime(totalMs);
        remaining = FormatProgressTime(totalMs >= e ? totalMs - e : 0);
      } else {
        total = remaining = HostString(kTimeEstimating);
      }
      elapsed = FormatProgressTime(e);
    }
    texts[6].SetWindowText(elapsed);
    texts[7].SetWindowText(total);
    texts[8].SetWindowText(remaining);
  }
  return cancelled ? uint32_t(-128) : 0;
}

void CProgressDialog::Done() {
  ResourceScope scope;
  if (stayAround || !IsWindow()) {
    if (IsWindow()) cancelButton.SetWindowText(HostString(kClose));
    // With running cleared, the button closes the kept window without asking.
    running = 0;
  } else {
    ShowWindow(SW_HIDE);
    EnableMainWindow(true);
  }
}

void CProgressDialog::OnCancel() {
  ResourceScope scope;
  if (running && ::MessageBoxW(nullptr, HostString(kCancelQuestion).c_str(), HostString(kCancelCaption).c_str(),
                               MB_YESNO) != IDYES)
    return;
  cancelled = 1;
  cancelButton.EnableWindow(FALSE);
  EndDialog(IDCANCEL);
}

void CProgressDialog::OnBnClickedCancelBatch() {
  ResourceScope scope;
  if (running && ::MessageBoxW(nullptr, HostString(kBatchQuestion).c_str(), HostString(kBatchCaption).c_str(),
                               MB_YESNO) != IDYES)
    return;
  // Sets both flags: cancelled stops the current file through UpdateProgress, and cancelBatch is
  // what BatchCancelled reports.
  cancelled = 1;
  cancelBatch = 1;
  EndDialog(IDCANCEL);
}

void CProgressDialog::OnBnClickedKeepopencheck() { stayAround = !stayAround; }

BOOL CProgressDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case kKeepOpenCheck: OnBnClickedKeepopencheck(); return TRUE;
    case kCancelBatchButton: OnBnClickedCancelBatch(); return TRUE;
    default: return FALSE;
  }
}

void CProgressDialog::EnableMainWindow(bool enable) {
  if (enable) {
    if (disabledWindow) ::EnableWindow(disabledWindow, TRUE);
    disabledWindow = nullptr;
    return;
  }
  HWND main = AfxGetMainWnd();
  // When the dialog is itself the main window it must stay enabled, or nobody could press its
  // buttons.
  if (main && main != m_hWnd) {
    disabledWindow = main;
    ::EnableWindow(main, FALSE);
  }
}

// Covers a window kept open after Done, which leaves the main window disabled until this one is
// destroyed.
void CProgressDialog::OnDestroy() {
  if (disabledWindow) ::EnableWindow(disabledWindow, TRUE);
  disabledWindow = nullptr;
}

}  // namespace FLVCore
