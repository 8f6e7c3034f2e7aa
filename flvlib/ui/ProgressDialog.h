// CProgressDialog: the library's ready-made progress window, a modeless
// dialog (template 10007 of the host module) that an encoder takes as its
// Progress. It shows the codecs, bitrates, source and destination, a bar and
// the elapsed, total and remaining times; it keeps the host's other windows
// live by pumping messages from UpdateProgress, asks before cancelling the
// file (Cancel) or the batch (button 3), and can stay open after the end.
//
// Lifecycle: constructed (no window) -> SetData -> Starting (window shown,
// the main window disabled) -> UpdateProgress* -> Done (hidden and the main
// window enabled, or kept open with Cancel as a close button) -> deleted by
// the host. Everything runs on the host's user-interface thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "flvlib/core/api/FLVCore.h"
#include "flvlib/ui/Afx.h"

namespace FLVCore {

class FLVCORE_API CProgressDialog : public CDialog, public Progress {
 public:
  static constexpr UINT IDD = 10007;
  enum : int {
    kSourceText = 11090,
    kDestinationText = 11091,
    kVideoCodecText = 11092,
    kVideoBitrateText = 11093,
    kAudioCodecText = 11094,
    kAudioBitrateText = 11095,
    kElapsedText = 11096,
    kTotalText = 11097,
    kRemainingText = 11098,
    kProgressBar = 11099,
    kKeepOpenCheck = 11100,
    kCancelBatchButton = 3,
  };

  CProgressDialog(int batch, CWnd* parent);
  ~CProgressDialog() override;

  void SetData(std::map<std::string, void*> data) override;
  void Starting() override;
  uint32_t UpdateProgress(double fraction, double elapsedSeconds, HBITMAP preview, void* reserved) override;
  void Done() override;

  BOOL StayAround() const { return stayAround; }
  void SetParentWindow(CWnd*) {}
  bool Cancelled() const { return cancelled != 0; }
  bool BatchCancelled() const { return cancelBatch != 0; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnCancel() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnDestroy() override;
  void OnBnClickedCancelBatch();
  void OnBnClickedKeepopencheck();
  void EnableMainWindow(bool enable);

 private:
  void PutTexts();

  int cancelled = 0;
  int running = 0;
  int cancelBatch = 0;
  int stayAround = 0;
  int batch;
  HWND disabledWindow = nullptr;
  uint32_t startTime = 0;
  bool exchanged = false;
  CProgressCtrl progressBar;
  CStatic texts[9];
  CButton cancelButton;
  CButton cancelBatchButton;
  std::u16string videoCodec, audioCodec, videoBitrate, audioBitrate, sourcePath, destinationPath;
};

// HH:MM:SS of a count of milliseconds (hours take more digits past 99).
std::u16string FormatProgressTime(uint64_t ms);

}  // namespace FLVCore
