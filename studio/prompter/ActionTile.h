// Action: the tile of one show action in the teleprompter's tile column, a
// 195 x 70 card with the effect and content thumbnails, the sound-effect and
// sync-media icons, and trim handles for contents with a length. Its anchor
// is the action's script position ("ActOffset"). It follows its content set
// (a listener while bound) for the trim values and the frame rate.
// Lifecycle: made by the tile column with a count of 0, held by the list, the
// undo items and the thumbnail slots; the last Release deletes it. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/d3d9/D3d9.h"
#include "studio/properties/Notification.h"
#include "studio/properties/PropertySet.h"

class CQBAction;
struct ImageBuffer;

namespace Quelbrook {

class CD3DTeleprompter;

struct TileRect {
  float left, top, right, bottom;
  bool Contains(float x, float y) const { return left <= x && x < right && top <= y && y < bottom; }
};

class Action : public QBPropertyNotification {
 public:
  enum Flag : uint32_t {
    kHover = 0x1, kSelected = 0x2, kLifted = 0x4, kHasSound = 0x8, kHasSync = 0x10,
    kEffectPressed = 0x20, kContentPressed = 0x40, kSoundPressed = 0x80, kSyncPressed = 0x100,
    kEffectHover = 0x200, kContentHover = 0x400, kSoundHover = 0x800, kSyncHover = 0x1000,
    kOverlay = 0x2000, kCollapsed = 0x4000, kHasLength = 0x10000, kStartMarker = 0x20000, kEndMarker = 0x40000,
    kOutHover = 0x80000, kOutTrim = 0x100000, kInHover = 0x200000, kInTrim = 0x400000,
    kPressedZones = 0x1E0, kHoverBits = 0x1E01, kTrimStates = 0x780000,
  };
  static constexpr float kWidth = 195, kHeight = 70;
  static constexpr float kLiftMargin = 1.7948718f;
  static constexpr int32_t kThumbWidth = 64, kThumbHeight = 48;
  static constexpr size_t kThumbBytes = 64 * 48 * 3;

  explicit Action(CQBAction* action);

  void AddRef() { ++refs_; }
  void Release();

  // Follows the action: its content set, trim values and flags.
  void Bind(CQBAction* action);
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  CQBAction* ShowAction() const { return action_; }
  uint32_t Flags() const { return flags_; }
  void SetFlags(uint32_t f) { flags_ = f; }
  void AddFlags(uint32_t f) { flags_ |= f; }
  void ClearFlags(uint32_t f) { flags_ &= ~f; }
  bool Has(uint32_t f) const { return (flags_ & f) != 0; }

  float X() const { return x_; }
  float Anchor() const { return anchor_; }
  void SetPosition(float x, float anchor) { x_ = x, anchor_ = anchor; }
  void SetAnchor(float anchor) { anchor_ = anchor; }
  float GetHeight() const { return Has(kCollapsed) ? 16.0f : 70.0f; }
  bool IsPal() const { return pal_; }

  // Copies a bitmap as 64 x 48, 24-bit, bottom-up rows; null leaves none.
  void SetContentThumbnail(const ImageBuffer* bitmap);
  void SetEffectThumbnail(const ImageBuffer* bitmap);
  const std::vector<uint8_t>& ContentThumbnail() const { return contentThumb_; }
  const std::vector<uint8_t>& EffectThumbnail() const { return effectThumb_; }

  TileRect GetEffectRect(float grow) const;
  TileRect GetContentRect(float grow) const;
  TileRect GetSoundRect() const;
  TileRect GetSyncRect() const;
  TileRect GetInBarRect() const;
  TileRect GetOutHandleRect() const;
  // 0 body or nothing, 1 effect, 2 sound, 3 content, 4 sync, 5 in-point bar,
  // 6/7 out-point handle, 8/9 nudge one frame earlier/later.
  int32_t HitTest(float x, float y) const;
  void Draw(CD3DTeleprompter& prompter, float x, float y);

  int32_t UpdateDuration();
  int64_t Duration() const { return duration_; }
  void RefreshTrimValues();
  // Trim values in pixels and seconds, as drawn.
  float InPixels() const { return inPx_; }
  float OutPixels() const { return outPx_; }
  float LengthPixels() const { return lenPx_; }
  float PreviewOffset() const { return previewPx_; }
  float InSeconds() const { return inSec_; }
  float OutSeconds() const { return outSec_; }
  int32_t ClampIndicator() const { return clamp_; }
  int64_t InPoint() const { return inPoint_; }
  int64_t OutPoint() const { return outPoint_; }
  int64_t Length() const { return length_; }
  int32_t ContentType() const { return contentType_; }

  void BeginInTrim(float y);
  void TrackInTrim(float y);
  void EndInTrim(float y);
  void BeginOutTrim(float y);
  HRESULT TrackOutTrim(float y);
  void EndOutTrim(float y);
  void NudgeOutPoint(int32_t frames);

  // Dragging: lift with the pointer, the window top while lifted, drop.
  void Lift(float pointerX, float pointerY, float minAnchor, float maxAnchor, float scroll);
  float GetScreenY(float pointerY, float scroll) const;
  float Drop(float pointerY, float scroll);
  float MinAnchor() const { return minAnchor_; }

  Action* next = nullptr;
  Action* prev = nullptr;

 private:
  ~Action() override;
  void Unbind();
  void ReadContent();
  void WriteTrim(const char* name, int64_t value);
  int64_t EffectiveOut() const { return outPoint_ ? outPoint_ : length_; }
  TileRect Scaled(TileRect r, bool thumbnail) const;
  void Preview(int64_t time);
  void BeginTrim(float y, uint32_t trim);

  int32_t refs_ = 0;
  uint32_t flags_ = 0;
  float x_ = 0, anchor_ = 0;
  float dragX_ = 0, dragY_ = 0, minAnchor_ = 0, maxAnchor_ = 0, liftScroll_ = 0;
  CQBAction* action_ = nullptr;
  IQBPropertySet* content_ = nullptr;
  int32_t collapseTray_ = 0, contentType_ = 0;
  int64_t length_ = 0, inPoint_ = 0, outPoint_ = 0;
  double framerate_ = 30000.0 / 1001.0;
  std::vector<uint8_t> contentThumb_, effectThumb_;
  int64_t duration_ = 0;
  float inPx_ = 0, outPx_ = 0, lenPx_ = 0, previewPx_ = 0;
  float inSec_ = 0, outSec_ = 0, spanSec_ = 0, firstSpan_ = -1;
  float pressY_ = 0;
  int64_t lastPreview_ = -1;
  int32_t clamp_ = 0;
  bool pal_ = false;
};

}  // namespace Quelbrook
