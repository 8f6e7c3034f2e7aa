// CQBLiveStreamingWMDlg: the Windows Media streamer's settings dialog
// (template 10020): push publishing to a server (server, publishing point,
// template, automatic removal, account with a remembered password) and
// pull serving on a local port (8080 unless set). The settings count as
// changed from the start, so OK writes every shown value back; Apply (10035,
// hidden) and OK write EnablePushStreaming, EnablePullStreaming, ServerName,
// PublishingPoint, PubPointTemplate (empty while the placeholder shows),
// PubPointAutoRemove, UserName, the password protected with RememberPass 1
// (or removed with 0), and PortNumber, and hand the account to the
// streamer. The Windows Media Encoder's profile editor (10022) is not there:
// the button does nothing visible. Cancel writes nothing.
//
// Lifecycle: construct (settings held with a reference, the streamer not;
// it may be null) -> DoModal.
#pragma once

#include <string>

#include "studio/publishing/PubModalDlg.h"

struct IQBLiveStreaming;
struct IQBPropertySet;

class CQBLiveStreamingWMDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 10020;
  CQBLiveStreamingWMDlg(IQBPropertySet* settings, IQBLiveStreaming* streamer);
  ~CQBLiveStreamingWMDlg() override;

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void MoveTextsIn();
  bool ReadBack();
  void UpdateEnabling();
  void ApplySteps();
  IQBPropertySet* settings_;
  IQBLiveStreaming* streamer_;
  std::u16string profilePath_, placeholder_;
  std::u16string server_, point_, template_, user_, password_;
  int32_t port_ = 8080;
  bool push_ = false, pull_ = false, settingsChanged_ = false, profileChanged_ = false, filling_ = false;
};

// What a Windows Media streamer's EditProfile runs: the dialog over the active window; S_OK after OK.
HRESULT PubEditWindowsMediaStreaming(IQBPropertySet* settings, IQBLiveStreaming* streamer);
