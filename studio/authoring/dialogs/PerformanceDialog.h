// CTavConfigPropsDlg (dialog 12068): the rendering-quality presets. A
// four-position slider picks one of three built-in presets or the custom
// row, and the check boxes and the frame-rate list show (and at the custom
// position edit) the Performance group's settings. OK writes them; Cancel
// writes nothing.
//
// Lifecycle: construct, SetPropertySet with the Performance group (one
// reference held), DoModal, destroy. The custom row and the 25/50 change of
// the video type last for the process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/ui/User.h"
#include "studio/shell/controls/Tooltip.h"
#include "studio/properties/PropertySet.h"

namespace authoring {

constexpr int kPerformanceDialogId = 12068;

// One preset row: the check-box states (keying as the state of 12457, the
// inverse of EnableKeyingAlways) and the rate as an index into the list.
struct PerformancePreset {
  int32_t smoothScroll, mipMap, keyingWhenNeeded, freezeBackgrounds, vsync, rateIndex, halfResImages,
      halfResDV, hiResPreview;
};

class CTavConfigPropsDlg {
 public:
  static constexpr std::array<int32_t, 7> kRates = {10, 15, 20, 25, 30, 50, 60};

  CTavConfigPropsDlg() = default;
  ~CTavConfigPropsDlg();
  CTavConfigPropsDlg(const CTavConfigPropsDlg&) = delete;
  CTavConfigPropsDlg& operator=(const CTavConfigPropsDlg&) = delete;

  void SetPropertySet(IQBPropertySet* performance);
  INT_PTR DoModal(HWND parent);

  // When PerformanceSetngsIndex cannot be read, writes preset 2 and the
  // index and returns the read failure; otherwise S_OK and no change.
  static HRESULT InitDefaultPreset(IQBPropertySet* performance);
  // The process-wide row of a slider position (0-3).
  static PerformancePreset& Row(int32_t position);

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit(HWND dialog);
  void ApplyEnabling();
  void LoadRow(const PerformancePreset& row);
  void CopyControlsToCustom();
  void OnScroll();
  void OnOk();
  bool RateListLocked() const;

  IQBPropertySet* set_ = nullptr;
  HWND dialog_ = nullptr;
  std::unique_ptr<CQBTooltip> tooltip_;
  int32_t position_ = 2;
  int32_t initialRateIndex_ = 0;
};

}  // namespace authoring
