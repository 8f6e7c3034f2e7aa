// CCustomRMDlg: the custom RealMedia profile dialog (template 14018):
// constant or variable bit rate (by average and maximum, or by quality),
// the maximum frame rate, frame size, video mode and the video and audio
// codecs. The codecs offered are those the RealMedia runtime lists, and the
// custom profile "QBRealCustom.rpjf" of the user's profile folder is a
// RealMedia job file (ReadRealCustomProfile / WriteRealCustomProfile: its
// first output and audiences; the rest of the job is kept). OK raises a target bit
// rate that leaves no room above the audio codec (beep, the dialog stays),
// refuses frame rates outside 1 to 100 and otherwise writes the profile.
//
// Lifecycle: construct -> SetContext (live settings held with a reference,
// the profile manager not) -> DoModal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "studio/publishing/PubModalDlg.h"

class CProfileManager;
namespace rp {
struct AudioFlavor;
}
struct IQBPropertySet;

// The values of the custom RealMedia profile.
struct RealCustomProfile {
  int32_t width = 320, height = 240, videoMode = 0, audioMode = 0;
  int32_t encodingMode = 0;  // 0 constant, 1 variable by average and maximum, 2 variable by quality
  uint32_t averageBitRate = 0, maxBitRate = 0;  // bits per second
  int32_t quality = 0;
  double maxFrameRate = 30.0, startupLatency = 4.0, keyFrameInterval = 10.0;
  std::u16string videoCodec, audioCodec;  // the runtime's codec names, under 260 characters
  uint32_t audioFlavor = 0;
};
// E_FAIL for a file that cannot be read or is no job file, E_INVALIDARG for a
// job without an audience, values out of range or a codec name of 260
// characters or more (refused, never cut). Writing over a job that cannot be
// read starts from a job of one file destination and one audience.
HRESULT ReadRealCustomProfile(const std::u16string& path, RealCustomProfile* profile);
HRESULT WriteRealCustomProfile(const std::u16string& path, const RealCustomProfile& profile);

class CCustomRMDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 14018;
  CCustomRMDlg() : CPubModalDlg(kTemplate) {}
  ~CCustomRMDlg() override;
  void SetContext(IQBPropertySet* live, CProfileManager* profiles);

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void EnableModeControls();
  void ShowValues();
  bool ReadFrameRate();
  bool ReadIntegers();
  void ApplyRealProfile();
  std::u16string Path() const;
  IQBPropertySet* live_ = nullptr;
  CProfileManager* profiles_ = nullptr;
  RealCustomProfile profile_;
  std::vector<const rp::AudioFlavor*> audio_;  // the audio list's entries
  bool loaded_ = false;
  int32_t mode_ = 0, lastVariable_ = 1;
  int32_t constant_ = 0, average_ = 0, maximum_ = 0, quality_ = 0;
  uint32_t target_ = 0;
  double fps_ = 30.0;
};
