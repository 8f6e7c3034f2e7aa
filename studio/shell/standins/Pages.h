// The eleven pages of the main view's tab frames until their own Parts are
// built: each shows its dialog and does what the main view and the frames
// call on it. The file page opens and creates shows through the controller.
#pragma once

#include <memory>
#include <string>

#include "studio/engine/AudioBuffer.h"
#include "studio/engine/AudioDevice.h"
#include "studio/engine/AudioSource.h"
#include "studio/shell/controls/AudioLevelMeter.h"
#include "studio/properties/Notification.h"
#include "studio/shell/PageFactory.h"
#include "studio/shell/standins/PageDialog.h"

struct IQBPropertySet;

namespace shell {

enum PageDialogId : int32_t {
  kIddFilePage = 12034, kIddShowPage = 12011, kIddNilPage = 12079, kIddTitlePage = 12077, kIddAudioPage = 12080,
  kIddEffectPage = 12073, kIddPropEditorPage = 12112, kIddVideoPage = 12075, kIddSyncPage = 12630,
  kIddVScreenPage = 12070, kIddSetupAudPage = 12085, kIddSetupVidPage = 12086
};

constexpr int kIdcFileName = 12187;
constexpr int kIdcNeutral = 12186;

// The file page when no authoring layer supplies one.
class CTabDlgFile : public FilePageBase {
 public:
  CTabDlgFile() : FilePageBase(kIddFilePage) {}
  // Opens the show file through the controller; its result.
  HRESULT OpenShow(const std::u16string& path) override;
  // A new show (with the wizard when asked); the controller's result.
  HRESULT RefreshFromShow(int32_t withWizard) override;
  void SetFileName(const std::u16string& name, int32_t flag) override;
  void UpdateThumbnail() override {}
  HRESULT ConfirmShowName() override { return 0; }
  void SetContentTypeButtons(int32_t type) override { contentType_ = type; }
  bool SetNeutralFocus() override;
  const std::u16string& FileName() const override { return fileName_; }

 private:
  std::u16string fileName_;
  int32_t contentType_ = 1;
};

// An action page when no authoring layer supplies one: it keeps the action
// handed to it and its mode.
class StandInActionPage : public ActionPageBase {
 public:
  explicit StandInActionPage(int32_t dialogId) : ActionPageBase(dialogId) {}
  void SetAction(IUnknown* action, int32_t kind) override { page_.SetAction(action, kind); }
  void SetMode(int32_t mode) override { page_.SetMode(mode); }
  int32_t IsModeSet() override { return page_.IsModeSet() ? 1 : 0; }

 private:
  ActionPage page_{0};
};

template <int32_t IDD>
class StandInPage : public StandInActionPage {
 public:
  StandInPage() : StandInActionPage(IDD) {}
};

// The show page when no authoring layer supplies one: it keeps the speed.
class CTabDlgShow : public ShowPageBase {
 public:
  CTabDlgShow() : ShowPageBase(kIddShowPage) {}
  void SetShow(IQBPropertySet*) override {}
  void SetModeCaption(int32_t) override {}
  void SetClockTime(double) override {}
  void EnableCameraButtons(int32_t) override {}
  void StartSwitcher() override {}
  void StopSwitcher() override {}
  bool SwitcherRunning() const override { return false; }
  void EnableSpeedBar(bool) override {}
  int32_t ScrollSpeed() const override { return speed_; }
  void SetScrollSpeed(int32_t speed) override { speed_ = speed < 1 ? 1 : speed > 20 ? 20 : speed; }
  HWND ClockWindow() const override { return nullptr; }

 private:
  int32_t speed_ = 10;
};

// The audio setup page until the authoring layer supplies it: the page with
// nothing to monitor.
class CTabDlgSetupAud : public AudioSetupPageBase {
 public:
  CTabDlgSetupAud() : AudioSetupPageBase(kIddSetupAudPage) {}
  void StartMonitoring() override {}
  void StopMonitoring() override {}
  void EnableControls(int32_t) override {}
  void UpdateInputSelection() override {}
};

// The video setup page until the authoring layer supplies it.
class CTabDlgSetupVid : public VideoSetupPageBase {
 public:
  CTabDlgSetupVid() : VideoSetupPageBase(kIddSetupVidPage) {}
  // Button 12444 asks the main view for the audio setup page.
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void UpdateFromSettings() override {}
};

// The virtual-set page takes a reference of its own on the object.
class CTabDlgVScreen : public PageDialog, public VScreenPageCalls {
 public:
  CTabDlgVScreen() : PageDialog(kIddVScreenPage) {}
  ~CTabDlgVScreen() override;
  void SetObject(IUnknown* object) override;
  void SetShowSet(IQBPropertySet* set) override;
  void UpdateFromSettings() override {}
  bool SetNeutralFocus() override;

 private:
  IUnknown* object_ = nullptr;
};

}  // namespace shell
