// CCustomProfileDlg: the custom Windows Media profile dialog (template
// 14004): total bit rate, audio format (the Windows Media Audio 2 formats
// the runtime offers, below the total less 8 kbit/s), frame size, frame
// rate (1 to 100) and video quality, on the profile the profile manager
// loads from the custom .prx. OK reconfigures the streams (the video's bit
// rate is what the total leaves beside the audio) and has the profile
// manager write the file; OK without a change ends with -1 and writes
// nothing, as does a profile that could not be loaded (IDCANCEL).
//
// Lifecycle: construct -> SetContext (live settings held with a reference,
// the profile manager not) -> DoModal.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/WMProfile.h"
#include "studio/publishing/PubModalDlg.h"

class CProfileManager;
struct IQBPropertySet;

class CCustomProfileDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 14004;
  // One audio format: rate in kbit/s, sample rate in kHz, channels, its wave format.
  struct AudioInfo {
    uint32_t kbps = 0;
    int32_t khz = 0;
    uint16_t channels = 0;
    WAVEFORMATEX wave{};
  };
  CCustomProfileDlg() : CPubModalDlg(kTemplate) {}
  ~CCustomProfileDlg() override;
  void SetContext(IQBPropertySet* live, CProfileManager* profiles);

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  HRESULT ReadProfile();
  void EnumerateAudioFormats();
  void FillAudioList();
  // The two edit boxes through the integer exchange; false (beep, focus) on a bad one.
  bool ReadEdits();
  void ApplyProfile();
  IQBPropertySet* live_ = nullptr;
  CProfileManager* profiles_ = nullptr;
  std::shared_ptr<WMProfile> profile_;
  std::vector<AudioInfo> formats_;
  std::vector<int> shown_;  // the list's entries: indices into formats_
  bool loaded_ = false;
  uint32_t audioBitrate_ = 0;
  int32_t audioRate_ = 0, audioChannels_ = 0;
  int32_t total_ = 0, fps_ = 0, quality_ = 0, preselected_ = -1;
  int32_t initialFps_ = 0, initialTotal_ = 0, initialQuality_ = 0, initialAudio_ = -1, initialSize_ = -1;
};
