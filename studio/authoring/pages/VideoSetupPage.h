// The video setup page (page 10, under tab 4 beside the audio setup page):
// the capture device of the current video input, which of the device's video
// inputs is captured, the camera's preferred frame rate and capture size,
// which of the three input slots is current, the output on a second monitor,
// the camera driver's settings, the advanced video setup and the colour
// correction of the current input.
//
// Lifecycle: made by the page factory, created with its frame; the main view
// calls UpdateFromSettings when the devices change. The colour-correction
// editor it opens posts 1025 when its window is gone and is deleted then.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "studio/shell/PageFactory.h"

class CQBTooltip;
struct IQBPropertySet;

namespace authoring {

class CEditorPropColorCorr;

class CTabDlgSetupVid : public shell::VideoSetupPageBase {
 public:
  struct SizeChoice {
    const char16_t* text;
    int32_t width, height;
  };
  struct RateChoice {
    const char16_t* text;
    int32_t rate;
  };
  static const std::array<RateChoice, 9> kFrameRates;
  static const std::array<SizeChoice, 5> kCaptureSizes;
  static const std::array<SizeChoice, 5> kMonitorSizes;

  CTabDlgSetupVid();
  ~CTabDlgSetupVid() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void UpdateFromSettings() override;

  // The frame-rate entry a camera's actual rate selects (29 selects
  // "29.97"; otherwise the last of the first eight equal to it), or
  // `previous` when none does.
  static int32_t FrameRateIndex(int32_t rate, int32_t previous);
  // The capture-size entry for an actual size: a DV camera shows 720 x 576
  // for 576 or 288 lines and 720 x 480 otherwise; another camera the first
  // of the first four with its width, else `previous`.
  static int32_t CaptureSizeIndex(bool dv, int32_t width, int32_t height, int32_t previous);
  // The second-monitor size with the record's width, else `previous`.
  static int32_t MonitorSizeIndex(int32_t width, int32_t previous);
  // The entries of a "videoInput" list the type combo shows: (list index,
  // type code) of every code 0..6, in list order.
  static std::vector<std::pair<int32_t, int32_t>> ListedInputTypes(const std::vector<int32_t>& codes);

  CEditorPropColorCorr* ColorEditor() const { return color_.get(); }
  // The input content the page uses instead of the controller's current one
  // (null: the controller's); borrowed, for the fuzz target.
  void SetInputForTesting(IQBPropertySet* input) { inputForTesting_ = input; }

 private:
  // The current video input's content set (borrowed from the controller), or null.
  IQBPropertySet* Input() const;
  void RefreshCameraName();
  void RefreshInputTypes();
  void RefreshFrameRate();
  void RefreshCaptureSize();
  void RefreshSecondMonitor();
  void OnCommand(int id, int notification);
  void OnSecondMonitor();
  void OnMonitorSize();
  void OnDisplay();
  void OnColorCorrection();
  void OnAdvanced();

  IQBPropertySet* inputForTesting_ = nullptr;
  IQBPropertySet* devices_ = nullptr;     // counted
  IQBPropertySet* controller_ = nullptr;  // counted
  std::unique_ptr<CEditorPropColorCorr> color_;
  std::unique_ptr<CQBTooltip> tooltip_;
  bool secondMonitorPossible_ = false;
  bool cameraPresent_ = false;
  bool inputsListed_ = false;
  int32_t monitorSize_ = 0;  // the size matched last
};

}  // namespace authoring
