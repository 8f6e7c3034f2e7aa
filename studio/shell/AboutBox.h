// CAboutDlg (dialog 12001): the About picture with two lines of text, and a
// read-only rich-text pane (12315) describing the machine from the
// system-configuration set, with the facts that miss the requirements in
// colour 2 and bold; 13771 copies "Version: ..." and the diagnostics text to
// the clipboard. The pane's text is the RTF document "Misc/AboutRtf" with its
// placeholders replaced; facts are escaped so that none changes the
// formatting.
//
// Lifecycle: construct over the system-configuration set (a reference is
// held; null gives empty facts), DoModal, destroy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/User.h"
#include "studio/properties/PropertySet.h"

namespace sysconfig {
class SystemInfoDiagnostics;
}

namespace shell {

constexpr int kAboutDialogId = 12001;
constexpr int kAboutPane = 12315;
constexpr int kAboutCopy = 13771;
// The pane's background on a machine that cannot run the program
// (COLORREF 0x00BBGGRR: light red).
constexpr uint32_t kNotCapableBackground = 0xDFDFFF;

// A fact as RTF text: '\', '{' and '}' escaped, characters outside ASCII
// (and control characters) written as \uN? so that a fact cannot change the
// document's formatting.
std::u16string EscapeRtfText(const std::u16string& text);
// "Misc/AboutRtf" with every placeholder replaced.
std::u16string FillAboutRtf(const std::u16string& rtf, const sysconfig::SystemInfoDiagnostics& view,
                            const std::u16string& version, const std::u16string& has32, const std::u16string& no32);
// The RTF subset of the About document (\rtf1, \fonttbl, \colortbl, \cfN, \b,
// \b0, \i, \i0, \fsN, \par, \tab, \'hh, \uN) as HTML for the rich-text pane;
// unknown control words and destinations are skipped, and the text is read
// within its bounds. `background` (a COLORREF, or -1 for none) colours the page.
std::string RtfToHtml(const std::u16string& rtf, int64_t background);
// "Version: %s\r\n" followed by the diagnostics text.
std::u16string AboutCopyText(const std::u16string& version, const sysconfig::SystemInfoDiagnostics& view);

class CAboutDlg {
 public:
  explicit CAboutDlg(IQBPropertySet* sysConfig);
  ~CAboutDlg();
  CAboutDlg(const CAboutDlg&) = delete;
  CAboutDlg& operator=(const CAboutDlg&) = delete;

  INT_PTR DoModal(HWND parent);

  // State, for probes: the pane's RTF after replacement, its background
  // (COLORREF) and the text the copy put on the clipboard.
  const std::u16string& Rtf() const { return rtf_; }
  uint32_t Background() const { return background_; }

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void OnPaint();
  void Copy();

  IQBPropertySet* set_ = nullptr;
  std::unique_ptr<sysconfig::SystemInfoDiagnostics> view_;
  HWND dialog_ = nullptr;
  std::u16string rtf_;
  uint32_t background_ = 0xFFFFFF;
  std::u16string line1_, line2_;
};

}  // namespace shell
