// The FLV encoding settings pane (CFlvEncodeSettingsDlg, template 19812):
// video bit rate, frame size (with a menu of presets), frame rate,
// key-frame interval, quality, data-rate window and the audio format, over
// the typed FLV properties of a settings set (videoBitrate, videoFramerate,
// videoWidth, videoHeight, videoKeyframes, videoQuality,
// videoDatarateWindow, audioBitrate, audioSamplesPerSec, audioChannels).
// The pane has no OK of its own: its host calls SaveSettings(IDOK), which
// writes the controls into the set; anything else writes nothing. Two
// hosts: CCustomFlvDlg (template 14715, the custom FLV profile) and the
// RTMP streaming settings dialog.
//
// Lifecycle: construct -> BindSettings (a reference is held) -> the host
// creates the pane (CreatePane) -> SaveSettings -> destroyed with the host.
#pragma once

#include <cstdint>

#include "studio/publishing/PubModalDlg.h"

struct IQBPropertySet;

class CFlvEncodeSettingsDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 19812;
  struct AudioRow {
    int32_t kbps, hz, channels;
  };
  static constexpr int kAudioRows = 23;
  static const AudioRow kAudio[kAudioRows];
  static constexpr int32_t kWindows[5] = {500, 1000, 5000, 20000, 30000};
  struct Preset {
    int32_t width, height;
  };
  static constexpr Preset kPresets[4] = {{160, 120}, {240, 180}, {320, 240}, {640, 480}};

  CFlvEncodeSettingsDlg() : CPubModalDlg(kTemplate) {}
  ~CFlvEncodeSettingsDlg() override;
  void BindSettings(IQBPropertySet* settings);
  // IDOK writes the controls into the bound set; any other id does nothing.
  void SaveSettings(int commandId);
  // The checks a host runs before SaveSettings(IDOK): the frame rate 1 to
  // 100, width and height of at least 16 and a video bit rate above 0. The
  // failing edit box's id, or 0.
  int CheckValues() const;

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;

 private:
  void ChooseFrameSize();
  IQBPropertySet* settings_ = nullptr;
};

// CCustomFlvDlg: the custom FLV profile dialog, the pane over the profile's set.
class CCustomFlvDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 14715;
  explicit CCustomFlvDlg(IQBPropertySet* settings) : CPubModalDlg(kTemplate) { pane_.BindSettings(settings); }

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;

 private:
  CFlvEncodeSettingsDlg pane_;
};

// Places a pane made in `host` over the rectangle of the host's `placeholder` control.
void PubPlacePane(HWND host, HWND pane, int placeholder);
