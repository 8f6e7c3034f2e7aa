// CQBLiveStreamingFlvDlg: the RTMP streamer's settings dialog (template
// 10200): server address, stream name, account and whether the password is
// remembered, with the FLV encoding pane in the place of control 10202. OK
// writes StreamingProfilePath, ZelmarURL, StreamName and UserName, the
// password protected with RememberPass 1 (or removed with RememberPass 0),
// hands the account to the streamer for the run, saves the pane and
// applies the profile; Cancel writes nothing.
//
// Lifecycle: construct (settings set held with a reference, the streamer
// not: it outlives the dialog) -> DoModal.
#pragma once

#include <string>

#include "studio/publishing/FlvEncodeSettingsDlg.h"

struct IQBLiveStreaming;
struct IQBPropertySet;

class CQBLiveStreamingFlvDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 10200;
  CQBLiveStreamingFlvDlg(IQBPropertySet* settings, IQBLiveStreaming* streamer);
  ~CQBLiveStreamingFlvDlg() override;

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void Apply();
  IQBPropertySet* settings_;
  IQBLiveStreaming* streamer_;
  CFlvEncodeSettingsDlg pane_;
  std::u16string profilePath_, url_, stream_, user_, password_;
};

// The profile path of a live streamer's dialog: "StreamingProfilePath%S"
// when present and not empty, else the Bin folder + "/Profiles/" + string 10010.
std::u16string PubLiveProfilePath(IQBPropertySet* settings);
