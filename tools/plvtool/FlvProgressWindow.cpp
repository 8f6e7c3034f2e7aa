/*
 * Plays the user of the FLV library's progress dialog from a script and prints what that user
 * would see. StartProgressWindow brings up the UI layer, then builds a Run, which installs the
 * scripted answers, creates a plain main window and hands it to the dialog. The encoding drives
 * the dialog through Progress(), and Finish() comes last, as it closes a dialog left open. Output
 * is flushed as each report ends, so it keeps pace with the steps.
 */
#include "tools/plvtool/FlvProgressWindow.h"

#include <cstdio>

#include "flvlib/core/ResourceScope.h"
#include "flvlib/ui/ProgressDialog.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/UiApplication.h"
#include "platform/win32/WideChar.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

std::string Quoted(const std::u16string& text) { return "\"" + Utf16ToUtf8(text) + "\""; }

std::u16string ControlText(HWND dialog, int id) {
  // The zeroed buffer makes a failed read an empty string; text beyond 511 characters is cut to
  // leave room for the terminator.
  WCHAR text[512] = {};
  ::GetDlgItemTextW(dialog, id, text, 512);
  return text;
}

class ToolProgressDialog final : public FLVCore::CProgressDialog {
 public:
  ToolProgressDialog(const ProgressWindowOptions& options, HWND mainWindow)
      : CProgressDialog(options.batch ? 1 : 0, nullptr), options_(options), main_(mainWindow) {}

  void Starting() override {
    CProgressDialog::Starting();
    // Needs the window the base call made. The click is sent, not posted, so it has been handled
    // before the texts are read.
    if (options_.keepOpen && m_hWnd)
      ::SendMessageW(::GetDlgItem(m_hWnd, kKeepOpenCheck), BM_CLICK, 0, 0);
    std::string line = "texts";
    // Relies on the ids from kSourceText to kAudioBitrateText being consecutive.
    for (int id = kSourceText; id <= kAudioBitrateText; ++id) line += " " + Quoted(ControlText(m_hWnd, id));
    std::printf("%s\n", line.c_str());
    std::printf("main %s\n", ::IsWindowEnabled(main_) ? "enabled" : "disabled");
    std::fflush(stdout);
  }
  uint32_t UpdateProgress(double fraction, double elapsed, HBITMAP preview, void* reserved) override {
    // Counted before the check below, so the first update is number 1 and a pressAt of 0 matches
    // none.
    ++updates_;
    // Pressed as the user would: the click waits in the queue the window pumps.
    if (options_.pressButton && updates_ == options_.pressAt && m_hWnd)
      ::PostMessageW(::GetDlgItem(m_hWnd, options_.pressButton), BM_CLICK, 0, 0);
    const uint32_t answer = CProgressDialog::UpdateProgress(fraction, elapsed, preview, reserved);
    if (m_hWnd)
      std::printf("times %s %s %s\n", Quoted(ControlText(m_hWnd, kElapsedText)).c_str(),
                  Quoted(ControlText(m_hWnd, kTotalText)).c_str(), Quoted(ControlText(m_hWnd, kRemainingText)).c_str());
    std::fflush(stdout);
    return answer;
  }
  void Done() override {
    CProgressDialog::Done();
    std::printf("done %s main %s\n", m_hWnd && ::IsWindowVisible(m_hWnd) ? "shown" : "hidden",
                ::IsWindowEnabled(main_) ? "enabled" : "disabled");
    std::fflush(stdout);
  }

 private:
  ProgressWindowOptions options_;
  HWND main_;
  uint64_t updates_ = 0;
};

class Run final : public ProgressWindowRun {
 public:
  explicit Run(const ProgressWindowOptions& options)
      : dialogs_(options.answers),
        main_(::CreateWindowExW(0, WC_STATICW, u"FLV host", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr,
                                nullptr, nullptr)),
        dialog_(options, main_),
        keepOpen_(options.keepOpen) {
    ::ShowWindow(main_, SW_SHOW);
    ::SetActiveWindow(main_);
  }
  ~Run() override {
    if (main_) ::DestroyWindow(main_);
  }
  FLVCore::Progress* Progress() override { return &dialog_; }
  void Finish() override {
    if (!keepOpen_ || !dialog_.m_hWnd) return;
    std::printf("close %s\n", Quoted(ControlText(dialog_.m_hWnd, IDCANCEL)).c_str());
    ::SendMessageW(::GetDlgItem(dialog_.m_hWnd, IDCANCEL), BM_CLICK, 0, 0);
    std::printf("closed %s\n", ::IsWindowVisible(dialog_.m_hWnd) ? "no" : "yes");
    std::fflush(stdout);
  }

 private:
  // Members are built in this order: the answers are in place before any window exists, and main_
  // is created before dialog_ takes it.
  YesNoDialogs dialogs_;
  HWND main_;
  ToolProgressDialog dialog_;
  bool keepOpen_;
};

}  // namespace

uint32_t HostStringId(const std::u16string& text) {
  if (text.empty()) return 0;
  // Where several ids hold the same string, the lowest one is returned.
  for (uint32_t id = 10050; id <= 10110; ++id)
    if (FLVCore::HostString(id) == text) return id;
  for (uint32_t id = 13001; id <= 13026; ++id)
    if (FLVCore::HostString(id) == text) return id;
  return 0;
}

YesNoDialogs::YesNoDialogs(const std::vector<bool>& answers)
    : answers_(answers), previous_(plvui::SetDialogServiceForTesting(this)) {}

YesNoDialogs::~YesNoDialogs() { plvui::SetDialogServiceForTesting(previous_); }

int YesNoDialogs::MessageBox(HWND, const std::u16string& text, const std::u16string& caption, UINT type) {
  std::printf("message %u %u\n", HostStringId(text), HostStringId(caption));
  std::fflush(stdout);
  // An OK box uses up an answer too: with the script yes, no, an OK box followed by a question
  // answers that question with No.
  const bool yes = next_ < answers_.size() && answers_[next_];
  if (next_ < answers_.size()) ++next_;
  // The low four bits of the type select the buttons; the icon and default button flags lie above
  // them.
  if ((type & 0xF) == MB_OK) return IDOK;
  return yes ? IDYES : IDNO;
}

bool ParsePress(const std::string& text, ProgressWindowOptions* options) {
  const size_t at = text.find('@');
  if (at == std::string::npos) return false;
  const std::string what = text.substr(0, at);
  uint64_t n = 0;
  // "cancel@3" gives "cancel" and 3. Zero is refused because updates are counted from 1, and
  // options stays untouched on every false return.
  if (!ParseUnsigned(text.substr(at + 1), &n) || n == 0) return false;
  if (what == "cancel")
    options->pressButton = IDCANCEL;
  else if (what == "batch")
    options->pressButton = FLVCore::CProgressDialog::kCancelBatchButton;
  else
    return false;
  options->pressAt = n;
  return true;
}

std::unique_ptr<ProgressWindowRun> StartProgressWindow(const ProgressWindowOptions& options, std::string* error) {
  if (!InitUiApplication()) {
    *error = "the window layer could not start Qt";
    return nullptr;
  }
  return std::make_unique<Run>(options);
}

}  // namespace plvtool
