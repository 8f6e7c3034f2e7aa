// The show page (page 1, tab 1): the presenter's panel during a performance.
// Pause/resume, advance, next action, end the last content or the overlay;
// the teleprompter's speed (the show's "ScrollSpeed", 1..20) on a bar with
// its number; the show clock over 12218; the live-streaming mode, enable box,
// start/stop button and status; the three camera columns whose cut and
// transition buttons insert camera switches while the switcher runs.
//
// Lifecycle: made by the page factory, created with its frame. Property
// changes arrive on the changing thread: there the page only records and
// posts to itself; the controls change on the UI thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "studio/properties/Notification.h"
#include "studio/shell/PageFactory.h"

namespace Gdiplus {
class Bitmap;
}
class CQBClock;
class CQBTooltip;
class TavishBitmapButton;
struct IQBIconCache;
struct IQBLiveStreaming;

namespace authoring {

class CTabDlgShow : public shell::ShowPageBase, public QBPropertyNotification {
 public:
  // Refreshes the live-streaming controls (posted when "LiveStatus" changes).
  static constexpr UINT kMsgLiveRefresh = WM_USER + 104;
  // Takes the show's "ScrollSpeed" (posted when it changed on another thread).
  static constexpr UINT kMsgSpeedChanged = WM_USER + 105;
  // The clock follows "HideClockFrames" and "AppVideoType" (posted likewise).
  static constexpr UINT kMsgClockSettings = WM_USER + 106;
  // The first buttons of the cut and transition rows.
  static constexpr int kCutRow = 13853, kTransitionRow = 13856;
  // Rebuilds the transition buttons' images (posted when "DefaultEffect" changed on another thread).
  static constexpr UINT kMsgDefaultEffect = WM_USER + 107;

  CTabDlgShow();
  ~CTabDlgShow() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  void SetShow(IQBPropertySet* set) override;
  void SetModeCaption(int32_t running) override;
  void SetClockTime(double seconds) override;
  void EnableCameraButtons(int32_t showMode) override;
  void StartSwitcher() override;
  void StopSwitcher() override;
  bool SwitcherRunning() const override { return switcher_; }
  void EnableSpeedBar(bool on) override;
  int32_t ScrollSpeed() const override { return speed_; }
  void SetScrollSpeed(int32_t speed) override;
  HWND ClockWindow() const override;

  // The bar's new position for a WM_HSCROLL code at position p (tracked:
  // the thumb's position), or 0 when the code changes nothing.
  static int32_t ScrollTarget(int code, int32_t p, int32_t tracked);
  // The start/stop caption's string for a mode and streamer status.
  static UINT StartStopCaption(int32_t mode, int32_t status);

  // Pixels in rows of `bytesPerPixel` bytes (B, G, R[, A]), no padding.
  struct Pixels {
    int32_t width = 0, height = 0, bytesPerPixel = 3;
    std::vector<uint8_t> bytes;
  };
  // The three colour bytes of each pixel := 0.3 x the first + 0.59 x the
  // second + 0.11 x the third, at most 255 (24- and 32-bit pixels only).
  static void MakeGrey(Pixels* image);
  // Each colour byte + amount, clamped to 0..255 (24- and 32-bit pixels only).
  static void Brighten(Pixels* image, int32_t amount);
  // A camera button's strip of four cells from a w x h picture, 4w + 8 by
  // h + 2 on opaque black: normal at (0, 0), pressed at (w + 4, 2), the
  // brightened picture at (2w + 4, 0), the brightened grey at (3(w + 2), 0).
  static Pixels CameraButtonStrip(const Pixels& picture);
  // The camera buttons' strips rebuilt from the effect's thumbnail (first:
  // the cut row 13853 or the transition row 13856); false leaves them as they were.
  bool SetCameraButtonImages(int first, const std::u16string& effect);
  // The same from a thumbnail at hand (halved into the strip).
  bool ApplyCameraButtonImages(int first, const Gdiplus::Bitmap& thumbnail);

 private:
  void TakeScrollSpeed();
  void TakeClockSettings();
  void OnCommand(int id);
  void SwitchToCamera(int32_t camera, int32_t mode);
  bool CameraAvailable(int32_t camera) const;
  // Whether the controller has a ready streamer; else streaming is switched off, with a message.
  bool CheckLiveStreamer();
  void RefreshLiveControls();
  void RefreshStartStopCaption();
  void OnLiveEnable();
  void OnLiveStartStop();
  void OnLiveMode();
  void UpdateInputsMuted();
  void PostToPage(UINT msg);

  void TakeDefaultEffect();
  void LayOutCameraColumns();
  void ShowPlaceholders();
  void CreateTooltip();

  std::unique_ptr<CQBClock> clock_;
  IQBIconCache* iconCache_ = nullptr;
  std::array<std::unique_ptr<TavishBitmapButton>, 6> cameraButtons_;
  std::unique_ptr<TavishBitmapButton> liveLight_;
  std::array<HBITMAP, 3> placeholders_{};
  std::unique_ptr<CQBTooltip> tooltip_;
  IQBPropertySet* show_ = nullptr;      // one reference while listened to
  IQBPropertySet* application_ = nullptr;
  IQBPropertySet* controller_ = nullptr;
  std::thread::id uiThread_;
  int32_t speed_ = 10;
  std::atomic<int32_t> liveStatus_{0};
  bool switcher_ = false;
  bool showMode_ = false;
  int32_t cameraMask_ = 0;
  bool paused200msPending_ = false;
};

}  // namespace authoring
