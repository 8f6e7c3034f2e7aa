// CCropAdjustPane: the crop and trim page (template 10003). Four numeric
// edits and four popup sliders set the pixels cut from each edge of the
// source picture (at least one pixel stays in each axis; a save needs 32
// while video is encoded); a label shows the picture size left, and three
// fields show the trim chosen on the seek slider. Every crop change goes to
// the working copy at once and redraws the preview's crop frame.
#pragma once

#include "flvlib/ui/NumbersEdit.h"
#include "flvlib/ui/OptionsPane.h"
#include "flvlib/ui/PopupSlider.h"
#include "flvlib/ui/TrimSlider.h"

namespace FLVCore {

class CCropAdjustPane : public COptionsPane, public TrimSliderControlListener, public IPopupSliderOwner {
 public:
  static constexpr UINT IDD = 10003;
  enum { kTitle = 10052, kNoSourceSize = 10082 };
  enum : int {
    kInEdit = 11216, kOutEdit = 11217, kTopEdit = 11076, kLeftEdit = 11077, kBottomEdit = 11078, kRightEdit = 11079,
    kTopSlider = 11219, kLeftSlider = 11218, kBottomSlider = 11220, kRightSlider = 11221, kSizeLabel = 11222,
    kLength = 11226,
  };
  CCropAdjustPane(EncodingSettings* settings, Encoder& encoder, CWnd* parent, CFullParametersPane* owner)
      : COptionsPane(settings, encoder, IDD, kTitle, parent, owner) {}

  void LoadSettings() override {}
  void InPointChanged(bool final) override;
  void OutPointChanged(bool final) override;

  void GetRange(int id, int* min, int* max, int* value) override;
  void ValueChanging(int id, int* value) override { Apply(id, value, true); }
  void ValueChanged(int id, int* value) override { Apply(id, value, true); }
  void PopupClosed(int id, int* value) override { Apply(id, value, true); }

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  // Turns a slider value into the crop of that edge, clamped against the
  // opposite crop; stores it (and writes the edit when asked) and hands the
  // clamped slider value back.
  uint32_t Apply(int sliderId, int* value, bool rewrite);
  void OnEditChanged(int editId);
  void ShowSize();
  void ShowTrim(uint64_t in, uint64_t out);
  uint32_t Width() const;
  uint32_t Height() const;

  CNumbersEdit top, left, bottom, right;
  CEdit inEdit, outEdit;
  CStatic size, length;
  CPopupSliderButton topSlider, leftSlider, bottomSlider, rightSlider;
};

}  // namespace FLVCore
