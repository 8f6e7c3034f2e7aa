// The progress window of a publication: a status line, the percentage of
// "Progress%i" (read every 200 ms while its timer runs), an optional red
// extra line and the launch check box. Cancel asks whether to stop and, on
// Yes, sets "AbortGraph%B" in the abort set; at the end Cancel turns into
// OK and WaitForOk waits for it ("LaunchPlayer%i" takes the check box).
// The window is dialog template 14012 of the language library (none when
// the library lacks it: the window's state is kept all the same); what it
// shows also goes to the publish host (PublishHost.h).
//
// Lifecycle: made hidden by the publisher -> SetSettings, SetAbortSet,
// Create -> Show when a step starts -> timer ticks on the publisher's
// thread (through Tick from its waits) -> WaitForOk -> Destroy.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/UserTypes.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

struct IQBPropertySet;

class CProgressDlg {
 public:
  static constexpr int64_t kTimerPeriodMs = 200;

  explicit CProgressDlg(bool launchBox);
  ~CProgressDlg();
  CProgressDlg(const CProgressDlg&) = delete;
  CProgressDlg& operator=(const CProgressDlg&) = delete;

  void SetSettings(IQBPropertySet* settings, HWND owner);
  void SetAbortSet(IQBPropertySet* abortSet);
  // The window's initialisation (hidden until Show).
  void Create(HWND owner);
  void Destroy();
  void Show();
  bool Visible() const { return visible_; }
  HWND Window() const { return hwnd_; }
  // The dialog procedure's work (user-interface thread).
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // `messageId`'s text as a format with the product name; extra-line mode 1
  // shows the warning line, 2 the tape line (14287), 0 hides it.
  void SetStatus(UINT messageId, int32_t extraMode);
  void SetLaunchText(const std::u16string& text);
  void SetPrefix(bool on, const std::u16string& text);
  void StartTimer();
  void StopTimer();
  // Runs the timer's work when its period passed (the waits call it).
  void Tick();
  // The timer's work: reads "Progress%i" and shows it when it changed.
  void OnTimer();
  void FinishRender(bool rendering, bool complete);
  void WaitForOk(bool complete);
  // The buttons.
  void OnCancel();
  void OnOk();
  void SetLaunchChecked(bool checked) { launchChecked_ = checked; }

  bool Closed() const { return closed_; }
  bool Rendering() const { return rendering_; }
  UINT StatusId() const { return statusId_; }
  const std::u16string& StatusText() const { return statusText_; }
  const std::u16string& PercentText() const { return percentText_; }
  const std::u16string& ExtraText() const { return extraText_; }
  int32_t ExtraMode() const { return extraMode_; }
  int32_t Position() const { return position_; }
  bool LaunchBoxShown() const { return launchBox_; }
  bool LaunchChecked() const { return launchChecked_; }
  const std::u16string& LaunchText() const { return launchText_; }
  const std::u16string& OkText() const { return okText_; }
  bool OkShown() const { return okShown_; }
  const std::u16string& CancelText() const { return cancelText_; }

 private:
  void ShowControl(int id, bool shown);
  void SetControlText(int id, const std::u16string& text);

  HWND hwnd_ = nullptr;
  std::u16string extraTemplate_;
  IQBPropertySet* settings_ = nullptr;
  IQBPropertySet* abortSet_ = nullptr;
  HWND owner_ = nullptr;
  bool launchBox_ = false;
  bool launchChecked_ = false;
  bool visible_ = false;
  bool created_ = false;
  bool prefixOn_ = false;
  bool rendering_ = false;
  bool closed_ = false;
  bool mayClose_ = false;
  bool timerOn_ = false;
  bool okShown_ = false;
  bool percentShown_ = false;
  int32_t publishType_ = 1;
  int32_t last_ = 0;
  int32_t position_ = 0;
  int32_t extraMode_ = 0;
  int64_t nextTick_ = 0;
  UINT statusId_ = 0;
  std::u16string prefix_, suffix_, statusText_, percentText_, extraText_, launchText_, okText_, cancelText_;
};
