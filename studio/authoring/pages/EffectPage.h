// The effect action page (page 5): length and pause of the effect, easing,
// wipe inversion, colour and softness, pause on complete, the effect's
// source and set id, a preview, and for effects with a title page its
// editor and the companion designer. It shares its frame with the property
// editor page (button 12406 switches to it) and tells that page of every
// value it writes, so the preview follows.
//
// Lifecycle: as every action page (TabDlgActions.h). Between SetAction calls
// it holds the action set, its "Effect" set and one listener on that set.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/authoring/propedit/PropEditorPage.h"
#include "studio/properties/Notification.h"

class CQBAction;

namespace authoring {

class CTabDlgActionsVfx : public CTabDlgActions<12073>, public shell::EffectPages, public QBPropertyNotification {
 public:
  static constexpr double kFramesPerSecond = 60.0;

  CTabDlgActionsVfx();
  ~CTabDlgActionsVfx() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  bool SetNeutralFocus() override;
  void SetAction(IUnknown* action, int32_t kind) override;
  int32_t HandleReturnKey() override;

  shell::PageDialog* EditorPage() override { return &editor_; }
  HRESULT LookupEffectName(const std::u16string& key, std::u16string* text) override;

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  void RefreshControls();
  void OnLengthCommitted();
  void OnPauseCommitted();
  void OnSlider(int id);
  void OnWipeColor();
  CTabDlgPropEditor& Editor() { return editor_; }
  IQBPropertySet* EffectSet() const { return effect_; }
  bool HasPausePoint() const { return hasPausePoint_; }

  // Softness and its slider position; the colour as the colour dialog holds it.
  static int SoftnessPosition(float softness);
  static float SoftnessFromPosition(int position);
  static uint32_t SwapRedBlue(uint32_t color) {
    return (color & 0xFF00FF00u) | ((color & 0xFFu) << 16) | ((color >> 16) & 0xFFu);
  }
  // A decimal number that is the whole text and finite; false otherwise.
  static bool ParseSeconds(const std::u16string& text, double* out);

 private:
  void Release();
  int32_t Int(const char* name, int32_t fallback) const;
  float Float(const char* name, float fallback) const;
  void SetInt(const char* name, int32_t v);
  void SetFloat(const char* name, float v);
  void ShowLength();
  void ShowPause();
  void RefreshPath();
  void NotifyEditor();
  void OnEditTitle();
  void OnPreview();
  void OnOpenDesigner();

  IQBPropertySet* action_ = nullptr;
  IQBPropertySet* effect_ = nullptr;
  int32_t kind_ = 0;
  bool hasPausePoint_ = false;
  bool editing_ = false;
  std::u16string titlePath_;
  std::u16string description_;
  std::u16string typeTexts_[4];
  COLORREF customColors_[16] = {};
  HBITMAP thumbnail_ = nullptr;
  CTabDlgPropEditor editor_{2};
};

}  // namespace authoring
