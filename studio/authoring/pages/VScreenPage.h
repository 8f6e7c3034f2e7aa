// The virtual-set page (page 8, tab 3): whether the current camera is keyed,
// which video input is used, the show's background picture or video behind
// the presenter, freezing a background video, the keyer and background
// colour-correction defaults as one undo step, calibration, and the
// background's colour-correction editor.
//
// Lifecycle: constructed with its frame; the dialog lives until the main
// view goes. Between SetObject calls it holds the show set (one reference of
// its own, listened to) and the Performance group (listened to). The
// colour-correction editor lives from button 12149 until it posts 1025, the
// keyer editors until they post 1026 or 1027; the setup wizard runs modally.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/properties/Notification.h"
#include "studio/shell/PageFactory.h"

namespace authoring {

class CEditorPropChromaKey;
class CEditorPropChromaKey2;
class CEditorPropColorCorr;

// A file the background may be: file types 1 to 7, 12, 19, 20, 23 and 41.
bool IsBackgroundFileType(int32_t type);

class CTabDlgVScreen : public CTabDlgActions<12070>, public shell::VScreenPageCalls, public QBPropertyNotification {
 public:
  CTabDlgVScreen();
  ~CTabDlgVScreen() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void SetAction(IUnknown* action, int32_t) override { SetObject(action); }

  // The show set (a reference of its own); null lets go of it.
  void SetObject(IUnknown* show) override;
  void SetShowSet(IQBPropertySet* show) override { SetObject(show); }
  void UpdateFromSettings() override;
  bool SetNeutralFocus() override;
  int32_t HandleReturnKey() override { return SetNeutralFocus() ? 1 : 0; }

  // Takes a file as the show's background: false (after the message) for a
  // file that cannot be one.
  bool TakeBackground(const std::u16string& path);
  void UpdateKeyControls(int32_t masterKey);
  // UpdateKeyControls with the current input's "MstrKeyEnable".
  void RefreshKeyControls();
  void RefreshBackground();
  bool CameraPresent() const { return cameraPresent_; }
  CEditorPropColorCorr* ColorEditor() const { return color_.get(); }
  CEditorPropChromaKey* KeyerEditor() const { return keyer_.get(); }
  CEditorPropChromaKey2* KeyerEditor2() const { return keyer2_.get(); }
  // Button 12422 for a keyer version: the modal second-generation editor
  // (any version but 0) or the modeless first-generation one.
  void OpenKeyerEditor(int32_t version);
  // Button 13919: the setup wizard for keyer version 1, else message 12719.
  void RunKeyerWizard() { OnWizard(); }

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }

 private:
  void ListenToPerformance();
  void StopListeningToPerformance();
  void OnMasterKey();
  void OnKeyingAlways();
  void OnFreeze();
  void OnCalibrate();
  void OnInputSelected();
  void OnDefaults();
  void OnBackgroundColor();
  void OnKeyer();
  void OnWizard();
  void OnHelp();
  void OnBrowse();
  void OnBackgroundEdited();
  void ShowKeyingAlways();
  // Picture 12333: the thumbnail of the current input's background content.
  void ShowBackgroundThumbnail(bool keyed);

  IQBPropertySet* show_ = nullptr;
  IQBPropertySet* performance_ = nullptr;
  QBAtom backgroundAtom_ = 0;
  bool cameraPresent_ = false;
  bool editing_ = false;
  std::u16string shownBackground_;
  HBITMAP thumbnail_ = nullptr;
  std::unique_ptr<CEditorPropColorCorr> color_;
  std::unique_ptr<CEditorPropChromaKey> keyer_;
  std::unique_ptr<CEditorPropChromaKey2> keyer2_;
};

}  // namespace authoring
