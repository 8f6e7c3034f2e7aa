// The colour-correction editor (dialog 12028): luma, hue, saturation,
// contrast and the per-channel scales and offsets of a video content's
// "BCCS" block, each with a slider and a number box. Every change goes into
// the content's set at once as an undo step (a slider drag is one step);
// Cancel puts back the block as it was when the set was bound.
//
// Lifecycle: made by the page that opens it, bound with SetObject, shown as a
// modeless window until OK or Cancel destroys it; then message 1025 is posted
// to the window that opened it, which deletes the object. Main thread only.
#pragma once

#include <cstdint>

#include "studio/authoring/propedit/BoundBlock.h"
#include "studio/authoring/propedit/NumberBoxes.h"
#include "studio/properties/Notification.h"
#include "studio/shell/standins/PageDialog.h"
#include "studio/show/ContentSettings.h"

namespace authoring {

constexpr int32_t kIddColorCorrection = 12028;
// Posted (wParam 0, lParam 0) to the opener once the editor's window is gone.
constexpr UINT kMsgColorCorrectionClosed = WM_USER + 1;

// One row of the editor: a block field with its slider and box.
struct ColorCorrectionField {
  enum Mapping { kScaled, kHue, kContrast };
  int slider;
  int box;
  int sliderMin, sliderMax;
  Mapping mapping;
  float low, high;
};
// In block order (luma, hue, saturation, contrast, red, green, blue scale,
// red, green, blue offset).
extern const ColorCorrectionField kColorCorrectionFields[10];

// Slider position of a field's value and back.
int ColorSliderPosition(const ColorCorrectionField& field, float value);
float ColorSliderValue(const ColorCorrectionField& field, int position);
// A typed value within the field's box limits (non-finite values count as 0).
float ClampColorBoxValue(const ColorCorrectionField& field, float value);

class CEditorPropColorCorr : public shell::PageDialog, public EditboxenCallback, public QBPropertyNotification {
 public:
  CEditorPropColorCorr();
  ~CEditorPropColorCorr() override;

  // Makes the modeless window over `parent` (its owner, told when it closes).
  HWND CreateEditor(HWND parent);
  // Binds the content set (a reference of its own) and takes the snapshot.
  void SetObject(IQBPropertySet* set);
  // Reloads the block from the set and shows it.
  void Refresh();

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnEditNotify(int code, int boxId, HWND box, bool* handled) override;
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }
  HRESULT OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }

  const BCCS& Block() const { return block_.live.Get(); }
  IQBPropertySet* Bound() const { return block_.Set(); }
  bool DragOpen() const { return block_.DragOpen(); }

 private:
  void OnSlider(HWND slider, WORD code);
  void Close(bool cancel);
  void RemoveFilter();

  HWND owner_ = nullptr;
  BoundBlock<CCSProps> block_;
  Editboxen<10> boxes_;
  HWND sliders_[10] = {};
  bool filterAdded_ = false;
  QBAtom atom_;
};

}  // namespace authoring
