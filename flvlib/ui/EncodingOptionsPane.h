// CEncodingOptionsPane: the first option page (template 10002): video and
// audio on and off, codec, alpha, frame rate, key frames, bitrate, output
// size with aspect lock and percentages, audio bitrate. Every change of a
// control that takes part in presets tells the owning pane.
#pragma once

#include "flvlib/ui/NumbersEdit.h"
#include "flvlib/ui/OptionsPane.h"

namespace FLVCore {

class CEncodingOptionsPane : public COptionsPane {
 public:
  static constexpr UINT IDD = 10002;
  enum { kTitle = 10050 };
  enum : int {
    kLockAspect = 11041, kEncodeAudio = 11032, kAudioCodec = 11033, kAudioRate = 11034, kFrameRate = 11024,
    kKeyPlacement = 11029, kKeyInterval = 11030, kAlpha = 11023, kEncodeVideo = 11021, kCodec = 11022,
    kBitrate = 11026, kHeight = 11039, kUnit = 11038, kQuality = 11025, kWidth = 11037, kResize = 11043,
  };
  CEncodingOptionsPane(EncodingSettings* settings, Encoder& encoder, CWnd* parent, CFullParametersPane* owner)
      : COptionsPane(settings, encoder, IDD, kTitle, parent, owner) {}

  void LoadSettings() override;
  virtual void StoreSettings();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  void OnEncodeVideo();
  void OnEncodeAudio();
  void OnCodec();
  void OnQuality();
  void OnKeyPlacement();
  void OnResize();
  void OnLockAspect();
  void OnUnit();
  void OnSizeEdited(bool height);
  void Changed();
  void Enable(int id, bool on) { ::EnableWindow(GetDlgItem(id), on); }
  bool Checked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED; }
  int Selection(int id) const { return int(::SendDlgItemMessageW(m_hWnd, id, CB_GETCURSEL, 0, 0)); }
  void Select(int id, int index) { ::SendDlgItemMessageW(m_hWnd, id, CB_SETCURSEL, WPARAM(index), 0); }
  uint32_t CroppedWidth() const;
  uint32_t CroppedHeight() const;
  double Aspect() const;

  bool rewriting = false;
  CButton lockAspect, encodeAudio, alpha, encodeVideo, resize;
  CComboBox audioCodec, audioRate, frameRate, keyPlacement, codec, unit, quality;
  CNumbersEdit keyInterval, bitrate, height, width;
  bool offered = false;
  bool loading = false;
  bool firstLoad = true;
};

}  // namespace FLVCore
