// CLiveOutSetupDlg (dialog 12031): the live streaming setup. It switches
// streaming on, picks when it runs, opens, edits and saves the streamer's
// profile, shows the profile's page and the connection state, and connects
// or disconnects, on the controller's live streamer and the Application set.
// Every step writes at once; Cancel takes nothing back.
//
// Lifecycle: construct with the controller, DoModal, destroy. While the
// dialog window lives a LiveStatus listener (any thread) posts 32778 to it;
// the listener is removed before the window goes.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/User.h"
#include "studio/properties/Notification.h"
#include "studio/properties/PropertySet.h"
#include "studio/shell/controls/Tooltip.h"

class CQBTavCtrl;
struct IQBLiveStreaming;

namespace authoring {

constexpr int kLiveOutputDialogId = 12031;
constexpr UINT kLiveStatusMessage = 0x8000 + 10;  // WM_APP + 10

class CLiveOutSetupDlg {
 public:
  explicit CLiveOutSetupDlg(CQBTavCtrl* controller);
  ~CLiveOutSetupDlg();
  CLiveOutSetupDlg(const CLiveOutSetupDlg&) = delete;
  CLiveOutSetupDlg& operator=(const CLiveOutSetupDlg&) = delete;

  INT_PTR DoModal(HWND parent);

  // The settings path of a chosen profile file: its extension replaced by
  // ".qbp", or ".qbp" appended when it has none.
  static std::u16string SettingsPathOf(const std::u16string& chosen);

 private:
  class StatusListener : public QBPropertyNotification {
   public:
    HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
    HWND window = nullptr;
  };

  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void OnDestroy();
  void OnCommand(int id);
  void Refresh(bool reloadPage);
  void LoadProfilePage();
  void ShowScriptEventBox();
  void TakeStreamer(IQBLiveStreaming* streamer);
  int32_t LiveStatus() const;
  bool Connected() const;
  void ConnectOrDisconnect();
  void Apply();
  void OpenProfile();
  // True when saved; false when the user cancelled.
  bool SaveProfile();
  void EditProfile();
  void Help();
  std::u16string ProfilePath() const;

  CQBTavCtrl* controller_;
  IQBLiveStreaming* streamer_ = nullptr;
  IQBPropertySet* set_ = nullptr;
  HWND dialog_ = nullptr;
  std::unique_ptr<CQBTooltip> tooltip_;
  StatusListener listener_;
  bool listening_ = false;
  bool statusChanged_ = false;
  bool needsRestart_ = false;
  bool scriptEventChanged_ = false;
  bool editorOpen_ = false;
  bool noProfile_ = false;
};

}  // namespace authoring
