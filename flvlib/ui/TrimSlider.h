// The seek and trim bar under the preview. TrimSliderControl holds the
// listener list and the per-kind notification guards; MediaSeekSlider is
// the owner-drawn button that scrubs the current time, drags the in, out and
// cue markers and moves them with the arrow keys (steps grow while a key is
// held: 1 ms, 10 ms from 3 s, 100 ms from 10 s on the clock seam). Times are
// milliseconds; all ones means "no cue point". A duration of 0 puts every
// marker at the start of the track and maps every position to time 0.
//
// Lifecycle: the pane subclasses its control as the slider, registers its
// listeners and sets the duration; destroying the slider detaches every
// listener, destroying a listener removes it from its slider.
#pragma once

#include <cstdint>
#include <vector>

#include "flvlib/ui/Afx.h"

namespace FLVCore {

class TrimSliderControl;

class TrimSliderControlListener {
 public:
  virtual ~TrimSliderControlListener();
  virtual void TimeChanged(bool) {}
  virtual void InPointChanged(bool) {}
  virtual void OutPointChanged(bool) {}
  virtual void CuePointTimeChanged(bool) {}

  TrimSliderControl* owner = nullptr;
};

class TrimSliderControl {
 public:
  static constexpr uint64_t kNone = ~uint64_t(0);
  virtual ~TrimSliderControl();
  virtual uint64_t GetTime() { return kNone; }
  virtual void SetTime(uint64_t time) = 0;
  virtual uint64_t GetInPoint() { return kNone; }
  virtual void SetInPoint(uint64_t time) = 0;
  virtual uint64_t GetOutPoint() { return kNone; }
  virtual void SetOutPoint(uint64_t time) = 0;
  virtual uint64_t GetCuePointTime() { return kNone; }
  virtual void SetCuePointTime(uint64_t time) = 0;
  virtual void SetDuration(uint64_t time) { duration = time; }
  virtual void AddListener(TrimSliderControlListener* listener);
  virtual void RemoveListener(TrimSliderControlListener* listener);
  virtual void NotifyTimeChanged(bool final);
  virtual void NotifyCuePointTimeChanged(bool final);
  virtual void NotifyInPointChanged(bool final);
  virtual void NotifyOutPointChanged(bool final);

  uint64_t Duration() const { return duration; }

 protected:
  uint64_t duration = 0;

 private:
  void Notify(bool& guard, void (TrimSliderControlListener::*op)(bool), bool final);
  bool timeGuard = false, inGuard = false, outGuard = false, cueGuard = false;
  std::vector<TrimSliderControlListener*> listeners;
};

class MediaSeekSlider : public CButton, public virtual TrimSliderControl {
 public:
  enum Mode { kModeTime = 1, kModeCue = 2, kModeIn = 3, kModeOut = 4 };
  MediaSeekSlider() = default;
  ~MediaSeekSlider() override;

  uint64_t GetTime() override { return time_; }
  void SetTime(uint64_t time) override;
  uint64_t GetInPoint() override { return in_; }
  void SetInPoint(uint64_t time) override;
  uint64_t GetOutPoint() override { return out_; }
  void SetOutPoint(uint64_t time) override;
  uint64_t GetCuePointTime() override { return cue_; }
  void SetCuePointTime(uint64_t time) override;
  void SetDuration(uint64_t time) override;

  bool KeyDown(unsigned vk);
  bool KeyUp(unsigned vk);
  int DragMode() const { return mode_; }
  void DrawItem(const DRAWITEMSTRUCT* item);

  // Track geometry of a client rectangle: the x of a time on the drawn track
  // (hit = false) or the hit-test track (hit = true), and the time of an x.
  static int Position(const RECT& client, uint64_t time, uint64_t duration, bool hit);
  static uint64_t TimeAt(const RECT& client, int x, int dragOffset, uint64_t duration);

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void FullRedraw();
  void Drag(int x);
  void OnButtonDown(int x, int y);
  void OnButtonUp(int x, int y);
  int Pos(uint64_t t, bool hit) const;
  RECT Client() const;

  uint64_t time_ = 0, cue_ = kNone, in_ = 0, out_ = 0;
  int dragOffset_ = 0;
  bool fullRedraw_ = false;
  int mode_ = kModeTime;
  uint64_t paintedTime_ = kNone, paintedCue_ = kNone, paintedIn_ = kNone, paintedOut_ = kNone;
  POINT down_{};
  bool moved_ = false;
  bool captured_ = false;
  uint32_t holdStart_ = 0;
};

}  // namespace FLVCore
