// CFullParametersPane: the parameters pane (template 10004), a child dialog
// holding the preset combo, the preview, the seek and trim slider and,
// behind the advanced button, the tab control with the option pages. Every
// page edits the pane's working copy; only a successful save assigns it to
// the caller's record. CFullParametersDialog (template 10005) hosts one pane
// above its OK and Cancel buttons, which it keeps 20 pixels below the pane.
//
// Lifecycle: constructed on a record (the working copy is taken at once) ->
// window made -> first loading exchange (pages made, preview started,
// presets matched) -> changes -> saving exchange (refused: message 13023) ->
// destroyed (slider, then tab control with its pages, then the copy).
#pragma once

#include "flvlib/core/api/FLVCore.h"
#include "flvlib/ui/Afx.h"
#include "flvlib/ui/PagingTabCtrl.h"
#include "flvlib/ui/TrimSlider.h"
#include "flvlib/ui/VideoPreviewStatic.h"

namespace FLVCore {

class CEncodingOptionsPane;
class COptionsPane;

class FLVCORE_API CFullParametersPane : public CDialog, public TrimSliderControlListener {
 public:
  static constexpr UINT IDD = 10004;
  enum : int {
    kPresetCombo = 11010, kDescription = 11011, kAdvanced = 11012, kPreview = 11013, kSlider = 11014,
    kTabs = 11015, kTime = 11219, kNoteEdit = 11225, kNoteLabel = 11226,
  };
  CFullParametersPane(EncodingSettings* settings, Encoder& encoder, CWnd* parent);
  ~CFullParametersPane() override;

  virtual void SettingsChanged();
  void ToggleParentSize(bool expanded);
  void ForceUpdatePreview();
  bool KeyDown(unsigned vk) { return slider.KeyDown(vk); }
  bool KeyUp(unsigned vk) { return slider.KeyUp(vk); }

  void TimeChanged(bool final) override;
  void InPointChanged(bool final) override { TimeChanged(final); }
  void OutPointChanged(bool final) override { TimeChanged(final); }
  void CuePointTimeChanged(bool final) override { TimeChanged(final); }

  const EncodingSettings& WorkingCopy() const { return working; }
  MediaSeekSlider& Slider() { return slider; }
  CPagingTabCtrl& Tabs() { return tabs; }
  CVideoPreviewStatic& Preview() { return preview; }
  bool AdvancedOpen() const { return tabs.m_hWnd && ::IsWindowVisible(tabs.m_hWnd); }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnCbnSelchangeEncodingProfileCombo();
  void OnBnClickedAdvancedSettingsButton();

 private:
  void Load(CDataExchange* dx);
  void Save(CDataExchange* dx);

  EncodingSettings working;
  EncodingSettings* caller;
  CEncodingOptionsPane* options = nullptr;
  COptionsPane* cuePoints = nullptr;
  COptionsPane* cropTrim = nullptr;
  TrimSliderControlListener* cueListener = nullptr;
  TrimSliderControlListener* cropListener = nullptr;
  bool inSettingsChanged = false;
  Encoder& encoder;
  CComboBox presets;
  CStatic description, time;
  CButton advanced;
  CEdit note;
  CStatic noteLabel;
  CPagingTabCtrl tabs;
  CVideoPreviewStatic preview;
  MediaSeekSlider slider;
  int collapsedHeight = 0, expandedHeight = 0;
};

class FLVCORE_API CFullParametersDialog : public CDialog {
 public:
  static constexpr UINT IDD = 10005;
  enum { kPlaceholder = 11110 };
  CFullParametersDialog(EncodingSettings* settings, Encoder& encoder, CWnd* parent);
  ~CFullParametersDialog() override;

  void ResizeDialogVertically();
  BOOL PreTranslateMessage(MSG* msg) override;
  CFullParametersPane* Pane() { return pane; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;

 private:
  EncodingSettings* settings;
  CFullParametersPane* pane = nullptr;
  CStatic placeholder;
  CButton ok, cancel;
  Encoder& encoder;
};

}  // namespace FLVCore
