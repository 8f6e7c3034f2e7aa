// The file page (page 0): the show as a file. Its name is edited in place
// (the show and its media folder take a typed name in their own folder),
// new, open, save and save-as, the show picture, the content type and the
// safe-area zoom, reloading the show settings and deleting recorded takes,
// and the DV capture dialog, which it hosts over itself.
//
// Lifecycle: constructed with its frame; the window lives as long as the
// main view. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "studio/shell/PageFactory.h"
#include "studio/shell/controls/Tooltip.h"

namespace authoring {

class CDVCaptureDlg;

class CTabDlgFile : public shell::FilePageBase {
 public:
  CTabDlgFile();
  ~CTabDlgFile() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // 1 when the controller had nothing more to do; 0 while the view is modal.
  HRESULT OpenShow(const std::u16string& path) override;
  HRESULT RefreshFromShow(int32_t variant) override;
  void SetFileName(const std::u16string& name, int32_t show) override;
  void UpdateThumbnail() override;
  HRESULT ConfirmShowName() override;
  void SetContentTypeButtons(int32_t flag) override;
  const std::u16string& FileName() const override { return name_; }
  bool SetNeutralFocus() override;
  int32_t HandleReturnKey() override { return editing_ && SetNeutralFocus() ? 1 : 0; }

  void OnSave();
  void OnSaveAs(bool shift);
  void OnOpen();
  void CommitName();
  // 12491: the current camera's and microphone's capture filters into the
  // DV capture dialog over the page, the view modal until it closes.
  void OpenDvCapture();
  void OnDvCaptureClosed();

 private:
  void ShowName(const std::u16string& name);
  void SetPicture(HBITMAP bitmap);
  // The view's modal state (the capture dialog over the page).
  bool ViewModal();
  std::u16string StartFolder() const;

  std::u16string name_;
  std::u16string remembered_;
  bool editing_ = false;
  bool changed_ = false;
  HBITMAP defaultThumbnail_ = nullptr;
  HBITMAP showThumbnail_ = nullptr;
  HMENU popup_ = nullptr;
  std::unique_ptr<CQBTooltip> tooltip_;
  std::unique_ptr<CDVCaptureDlg> capture_;
};

}  // namespace authoring
