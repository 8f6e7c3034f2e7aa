// CCustomCodecsDlg: the custom AVI profile dialog (template 14007): the
// video compressor (or uncompressed video, or DV), frame size, frame rate,
// quality and data rate, the audio compressor and its format, on the custom
// AVI profile's set that the profile manager hands out. The compressors
// offered are the installed ones, limited to those "CodecList.xml" of the
// Bin folder names unless "show all" is ticked (an empty, missing or
// useless list shows all and locks the box). OK writes the profile's keys
// and has the profile manager write the file.
//
// Lifecycle: construct -> SetContext (live settings held with a reference,
// the profile manager not) -> DoModal (0 when the profile cannot be opened).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/ComPtr.h"
#include "platform/dshow/DShowInterfaces.h"
#include "studio/publishing/PubModalDlg.h"

class CProfileManager;
struct IQBPropertySet;

class CCustomCodecsDlg final : public CPubModalDlg {
 public:
  static constexpr int kTemplate = 14007;
  // Moniker display names and shown names of 260 characters or more are refused.
  static constexpr size_t kNameChars = 260;
  struct CodecInfo {
    std::u16string shown, moniker;
  };
  struct AudioInfo {
    int32_t kbps = 0, khz = 0;
    uint16_t channels = 0, bits = 0;
    WAVEFORMATEX wave{};
  };
  CCustomCodecsDlg() : CPubModalDlg(kTemplate) {}
  ~CCustomCodecsDlg() override;
  void SetContext(IQBPropertySet* live, CProfileManager* profiles);
  // The installed compressors of a category that can be listed (tests, tools).
  static std::vector<CodecInfo> EnumerateCodecs(REFGUID category);
  // The moniker names of "CodecList.xml" (VideoCodecs, AudioCodecs); false when it cannot be read.
  static bool LoadCodecList(const std::u16string& path, std::vector<std::u16string>* video,
                            std::vector<std::u16string>* audio);

 protected:
  INT_PTR OnInit() override;
  bool OnCommand(int id, int code) override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) override;

 private:
  void FillCodecs(bool video);
  void FallBackToAll();
  void FillAudioFormats();
  void SelectAudioCodecByMoniker();
  void UpdateFrameSize();
  void UpdateDataRateBox();
  void UncompressedControls();
  void UncompressedClicked();
  void VideoCodecChanged();
  void ConfigureCodec();
  void ApplyAndClose();
  const CodecInfo* Chosen(bool video) const;

  IQBPropertySet* live_ = nullptr;
  IQBPropertySet* profile_ = nullptr;
  CProfileManager* profiles_ = nullptr;
  std::vector<CodecInfo> video_, audio_;
  std::vector<AudioInfo> formats_;
  bool listLoaded_ = false, listOk_ = false, locked_ = false;
  std::vector<std::u16string> listVideo_, listAudio_;
  dshow::ComPtr<IBaseFilter> filter_;
  dshow::ComPtr<IDVEnc> dvEnc_;
  std::vector<uint8_t> dialogState_;
  bool uncompressed_ = false, dv_ = false, quality_ = true, dataRate_ = true, defaultRate_ = true, showAll_ = false;
  int32_t dvFormat_ = 0, dvType_ = 2;
  int32_t width_ = 320, height_ = 240, fps_ = 30, kbytes_ = 0;
  double vidQuality_ = -1.0;
  int32_t channels_ = 1, audioRate_ = 0, samples_ = 0, bits_ = 16;
  std::u16string videoMoniker_, audioMoniker_;
  int32_t sizeBeforeDv_ = -1;
};
