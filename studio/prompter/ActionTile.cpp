/*
 * Keeps one tile in step with its action's content set and turns pointer positions into trims,
 * drags and drawing. Bind takes the content set and listens to it; ReadContent loads the stored
 * times, and RefreshTrimValues derives the pixels and seconds from them. A trim runs Begin, Track,
 * End: tracking changes preview values only, and the end writes the property through undo, leaving
 * inPoint_ and outPoint_ to the next ReadContent. Lift, GetScreenY and Drop share the offsets
 * saved at the lift. HitTest and Draw use the same rectangle methods.
 */
#include "studio/prompter/ActionTile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "studio/control/Controller.h"
#include "studio/core/Undo.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/properties/Atom.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/Timecode.h"
#include "studio/show/Action.h"

namespace Quelbrook {
namespace {

constexpr UINT kTrimUndoString = 15020;
constexpr int64_t kMaxTime = int64_t{1} << 50;  // about 3.5 years of 100 ns

// Only these content types set kHasLength in Bind; without that flag HitTest never reports the
// trim handle or the bar.
bool IsLengthKind(int32_t type) { return type == 1 || type == 2 || type == 3 || type == 23; }

// A 64-bit time of the content set; anything unreadable or out of range
// counts as the default.
int64_t ReadTime(IQBPropertySet* set, const char* name) {
  int64_t v = 0;
  int32_t type = 0;
  uint32_t length = sizeof(v);
  // The length is compared after the call too, so a property of another size, such as a 4-byte
  // integer, reads as 0 instead of a half-filled value.
  if (set->GetProp(&type, 0, AtomFromName(name), &v, &length) != 0 || length != sizeof(v)) return 0;
  return std::clamp<int64_t>(v, 0, kMaxTime);
}

int32_t ReadInt(IQBPropertySet* set, const char* name) {
  int32_t v = 0, type = 0;
  uint32_t length = sizeof(v);
  if (set->GetProp(&type, 0, AtomFromName(name), &v, &length) != 0 || length != sizeof(v)) return 0;
  return v;
}

double ReadRate(IQBPropertySet* set) {
  double v = 0;
  int32_t type = 0;
  uint32_t length = sizeof(v);
  // Zero, negative and non-finite rates fall back to 30000/1001, so framerate_ stays a positive,
  // finite number.
  if (set->GetProp(&type, 0, AtomFromName("Framerate"), &v, &length) != 0 || length != sizeof(v) ||
      !std::isfinite(v) || v <= 0)
    return 30000.0 / 1001.0;
  return v;
}

// Scales by nearest sample, without filtering: from a picture 480 rows high, target row 1 takes
// source row 1 * 480 / 48 = 10. A fourth byte per pixel is dropped. A null bitmap leaves the
// vector empty, which makes Draw skip the thumbnail, while an unusable one leaves a black block.
void CopyThumbnail(const ImageBuffer* bitmap, std::vector<uint8_t>* out) {
  out->clear();
  if (!bitmap) return;
  out->assign(Action::kThumbBytes, 0);
  const uint32_t bpp = bitmap->bytesPerPixel;
  if (!bitmap->RowsFit() || (bpp != 3 && bpp != 4) || bitmap->stride[0] < static_cast<int32_t>(bitmap->width * bpp))
    return;  // grey-free black block: never read a picture whose rows do not fit
  for (int32_t y = 0; y < Action::kThumbHeight; ++y) {
    const uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * bitmap->height / Action::kThumbHeight);
    const uint8_t* src = bitmap->PictureRow(sy);
    // Bottom-up: memory row 0 is the picture's last row.
    uint8_t* dst = out->data() + static_cast<size_t>(Action::kThumbHeight - 1 - y) * Action::kThumbWidth * 3;
    for (int32_t x = 0; x < Action::kThumbWidth; ++x) {
      const uint32_t sx = static_cast<uint32_t>(static_cast<uint64_t>(x) * bitmap->width / Action::kThumbWidth);
      std::memcpy(dst + x * 3, src + static_cast<size_t>(sx) * bpp, 3);
    }
  }
}

}  // namespace

Action::Action(CQBAction* action) : action_(action) {}

Action::~Action() { Unbind(); }

// The count starts at 0, so a Release without an earlier AddRef deletes the tile too. Touch no
// member after calling it.
void Action::Release() {
  if (--refs_ <= 0) delete this;
}

void Action::Unbind() {
  if (!content_) return;
  // The listener goes first, while the reference from GetContent still keeps the set alive;
  // afterwards the set holds no pointer to a tile that may be going away.
  content_->RemoveNotification(this, 0, 2);
  content_->Release();
  content_ = nullptr;
}

void Action::ReadContent() {
  collapseTray_ = contentType_ = 0;
  length_ = inPoint_ = outPoint_ = 0;
  framerate_ = 30000.0 / 1001.0;
  if (!content_) return;
  collapseTray_ = ReadInt(content_, "CollapseTray");
  contentType_ = ReadInt(content_, "ContentType");
  length_ = ReadTime(content_, "Length");
  // Trims keep 0 <= in <= out <= length.
  inPoint_ = std::min(ReadTime(content_, "InPoint"), length_);
  outPoint_ = ReadTime(content_, "OutPoint");
  // Zero means no out point is set and must stay zero, so that EffectiveOut follows the length.
  // Any other value is clamped: with in 30 and length 100, a stored 20 becomes 30 and 120 becomes
  // 100.
  if (outPoint_) outPoint_ = std::clamp(outPoint_, inPoint_, length_);
  framerate_ = ReadRate(content_);
  // The nearer of the two rates wins, with the border near 27.5: 24 counts as PAL, 30 does not.
  pal_ = std::fabs(framerate_ - 25) < std::fabs(framerate_ - 30000.0 / 1001.0);
}

void Action::Bind(CQBAction* action) {
  duration_ = 0;
  // Must run before action_ and content_ are replaced, or the old set would keep this tile as a
  // listener and its reference would be lost.
  Unbind();
  action_ = action;
  if (action_ && action_->GetContent(&content_) == 0 && content_) {
    content_->AddNotification(this, 0, 0, 2);
  } else {
    content_ = nullptr;
  }
  ReadContent();
  RefreshTrimValues();
  const auto set = [this](uint32_t bit, bool on) { on ? AddFlags(bit) : ClearFlags(bit); };
  set(kHasLength, IsLengthKind(contentType_));
  set(kCollapsed, collapseTray_ != 0);
  set(kHasSync, action_ && action_->HasSyncMedia(false));
  set(kHasSound, action_ && action_->HasSoundEffect());
  set(kOverlay, action_ && action_->IsHidden());
}

HRESULT Action::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // Notifications from a set other than the bound one are ignored.
  if (!content_ || set != content_) return 0;
  if (atom == AtomFromName("ContentType") || atom == AtomFromName("Length") || atom == AtomFromName("InPoint") ||
      atom == AtomFromName("OutPoint")) {
    ReadContent();
    RefreshTrimValues();
    if (CD3DTeleprompter* p = CD3DTeleprompter::Current()) p->SendRefresh();
  } else if (atom == AtomFromName("Framerate")) {
    framerate_ = ReadRate(content_);
    pal_ = std::fabs(framerate_ - 25) < std::fabs(framerate_ - 30000.0 / 1001.0);
  }
  return 0;
}

void Action::SetContentThumbnail(const ImageBuffer* bitmap) { CopyThumbnail(bitmap, &contentThumb_); }
void Action::SetEffectThumbnail(const ImageBuffer* bitmap) { CopyThumbnail(bitmap, &effectThumb_); }

TileRect Action::Scaled(TileRect r, bool thumbnail) const {
  if (thumbnail && Has(kCollapsed)) {
    const float fx = 215.0f / 195.0f, fy = 16.0f / 70.0f;
    r = {r.left * fx, r.top * fy, r.right * fx, r.bottom * fy};
  }
  if (Has(kLifted)) {
    // kLiftMargin makes this factor equal the horizontal one: (70 + 3.59) / 70 and 205 / 195 are
    // both about 1.051, so a lifted tile grows evenly.
    const float fx = 205.0f / 195.0f, fy = (70 + 2 * kLiftMargin) / 70;
    r = {r.left * fx, r.top * fy, r.right * fx, r.bottom * fy};
  }
  return r;
}

TileRect Action::GetEffectRect(float grow) const {
  TileRect r = Scaled({31, 10, 95, 58}, true);
  return {r.left - grow, r.top - grow, r.right + grow, r.bottom + grow};
}
TileRect Action::GetContentRect(float grow) const {
  TileRect r = Scaled({110, 10, 174, 58}, true);
  return {r.left - grow, r.top - grow, r.right + grow, r.bottom + grow};
}
TileRect Action::GetSoundRect() const { return Scaled({95, 16, 110, 34}, false); }
TileRect Action::GetSyncRect() const { return Scaled({95, 36, 110, 54}, false); }
TileRect Action::GetInBarRect() const { return {110, 45 - inPx_, 174, 45 + lenPx_}; }

TileRect Action::GetOutHandleRect() const {
  const CD3DTeleprompter* p = CD3DTeleprompter::Current();
  const float w = p ? static_cast<float>(p->SkinSize(u"TPTRIMTHUMB").cx) : 0;
  const float h = p ? static_cast<float>(p->SkinSize(u"TPTRIMTHUMB").cy) : 0;
  // The handle's lower edge marks the out point, measured from the in point at y 45: with in at 20
  // and out at 120 pixels it lies at 145. Without a teleprompter the size is 0 and the handle
  // can't be hit.
  const float bottom = (outPx_ - inPx_) + 45;
  return {110, bottom - h, 110 + w, bottom};
}

int32_t Action::HitTest(float x, float y) const {
  // Moves the point into the coordinates of the enlarged tile, whose origin lies 5 left and
  // kLiftMargin above.
  if (Has(kSelected)) x += 5, y += kLiftMargin;
  if (GetEffectRect(0).Contains(x, y)) return 1;
  if (GetContentRect(0).Contains(x, y)) return 3;
  if (Has(kHasSound) && GetSoundRect().Contains(x, y)) return 2;
  if (Has(kHasSync) && GetSyncRect().Contains(x, y)) return 4;
  if (!Has(kHasLength)) return 0;
  // The handle is tested before the bar because both start at x 110 and can overlap; the other
  // order would hide the handle.
  const TileRect h = GetOutHandleRect();
  const bool inFirst = x >= h.left && x < h.left + 84 && y >= h.top + 4 && y < h.bottom - 4;
  const bool inRest = x >= h.left + 84 && x < h.right && y >= h.top && y < h.bottom;
  if (inFirst || inRest) {
    // The last 16 pixels are split by height. For a handle from 100 to 120, mid is 108: above it
    // is 8, the four pixels from 108 are 7, and from 112 on it is 9.
    if (x >= h.right - 16) {
      const float mid = h.top + (h.bottom - h.top) / 2 - 2;
      if (y < mid) return 8;
      if (y < mid + 4) return 7;
      return 9;
    }
    return 6;
  }
  if (GetInBarRect().Contains(x, y)) return 5;
  return 0;
}

int32_t Action::UpdateDuration() {
  if (!content_) return 0;
  // Other content types keep the earlier value, which is 0 after Bind.
  if (IsLengthKind(contentType_)) duration_ = EffectiveOut() - inPoint_;
  return static_cast<int32_t>(duration_);
}

void Action::RefreshTrimValues() {
  const int64_t out = EffectiveOut();
  // 1 means the out point is at the full length, 2 that it meets the in point. The length is
  // tested first, so an empty content gives 1.
  clamp_ = out == length_ ? 1 : out == inPoint_ ? 2 : 0;
  previewPx_ = 0;
  inPx_ = CD3DTeleprompter::TicksToPixels(inPoint_);
  outPx_ = CD3DTeleprompter::TicksToPixels(out);
  lenPx_ = CD3DTeleprompter::TicksToPixels(length_);
  inSec_ = static_cast<float>(static_cast<double>(inPoint_) / 1e7);
  outSec_ = static_cast<float>(static_cast<double>(out) / 1e7);
  spanSec_ = static_cast<float>(static_cast<double>(out - inPoint_) / 1e7);
}

void Action::Preview(int64_t time) {
  CD3DTeleprompter* p = CD3DTeleprompter::Current();
  IQBTavCtrl* c = p ? p->Controller() : nullptr;
  if (c) c->SetPreviewPosition(action_, time);
}

void Action::WriteTrim(const char* name, int64_t value) {
  if (!content_) return;
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(kTrimUndoString);
  undo->Add(new UndoRedoSetProp(content_, QBATOM_INT64, 0, AtomFromName(name), &value, sizeof(value)));
  undo->End();
}

namespace {
void PreviewStillUnlessCurrent(CQBAction* action) {
  CD3DTeleprompter* p = CD3DTeleprompter::Current();
  IQBTavCtrl* c = p ? p->Controller() : nullptr;
  if (!c) return;
  CQBAction* current = nullptr;
  c->GetCurrentAction(&current);
  if (current != action) c->PreviewActionStill(action);
}
}  // namespace

void Action::BeginTrim(float y, uint32_t trim) {
  pressY_ = y;
  // No tracked time is negative, so -1 makes the first move preview even if the time hasn't
  // changed.
  lastPreview_ = -1;
  CD3DTeleprompter* p = CD3DTeleprompter::Current();
  if (!Has(kContentPressed) && p) {
    p->ReleaseZones(false, nullptr);
    p->ResetActionStates(false, nullptr);
    p->OnContentZoneDown(action_);
  }
  // Set after the resets above, so the tile ends up pressed, selected and trimming whatever those
  // calls cleared.
  AddFlags(trim | kContentPressed | kSelected);
  PreviewStillUnlessCurrent(action_);
}

void Action::BeginInTrim(float y) { BeginTrim(y, kInTrim); }
void Action::BeginOutTrim(float y) { BeginTrim(y, kOutTrim); }

void Action::TrackInTrim(float y) {
  // Dragging up moves the in point later: pressed at 200 and now at 190, it gains 10 pixels of
  // time. inPoint_ stays unchanged during the drag, so each move counts from the press and no
  // rounding adds up.
  const int64_t t = inPoint_ + CD3DTeleprompter::PixelsToTicks(pressY_ - y);
  const int64_t next = std::max<int64_t>(0, std::min(t, EffectiveOut()));
  if (next == lastPreview_) return;
  previewPx_ = CD3DTeleprompter::TicksToPixels(inPoint_ - next);
  inSec_ = static_cast<float>(static_cast<double>(next) / 1e7);
  Preview(next);
  lastPreview_ = next;
}

void Action::EndInTrim(float y) {
  ClearFlags(kInTrim);
  if (!content_) return;
  const int64_t t = inPoint_ + CD3DTeleprompter::PixelsToTicks(pressY_ - y);
  const int64_t next = std::clamp<int64_t>(t, 0, std::min(length_, EffectiveOut()));
  // A release at the starting time writes nothing and so leaves no undo entry.
  if (next == inPoint_) return;
  WriteTrim("InPoint", next);
  PreviewStillUnlessCurrent(action_);
  Preview(next);
}

HRESULT Action::TrackOutTrim(float y) {
  const int64_t old = EffectiveOut();
  int64_t next = old + CD3DTeleprompter::PixelsToTicks(y - pressY_);
  clamp_ = 0;
  // The length limit is applied before the in point, and clamp_ records the one hit: with length
  // 100, an old out of 90 moved by 20 becomes 100 with clamp_ 1.
  if (next >= length_) next = length_, clamp_ = 1;
  if (next < inPoint_) next = inPoint_, clamp_ = 2;
  if (next < 0) next = 0, clamp_ = 2;
  // 2 tells the caller that the time is the same as at the last preview, so nothing was sent.
  if (next == lastPreview_) return 2;
  lastPreview_ = next;
  previewPx_ = CD3DTeleprompter::TicksToPixels(next - old);
  outSec_ = static_cast<float>(static_cast<double>(next) / 1e7);
  CD3DTeleprompter* p = CD3DTeleprompter::Current();
  IQBTavCtrl* c = p ? p->Controller() : nullptr;
  return c ? c->SetPreviewPosition(action_, next) : 0;
}

void Action::EndOutTrim(float y) {
  ClearFlags(kOutTrim);
  if (!content_) return;
  CD3DTeleprompter* p = CD3DTeleprompter::Current();
  const float scroll = p ? p->ScrollPosition() : 0;
  // Uses the position in the tile, not the distance from pressY_. With anchor 300, scroll 200 and
  // y 185, the out point is 185 - 35 + 200 - 300 = 50 pixels after the in point.
  const int64_t next = std::min(inPoint_ + CD3DTeleprompter::PixelsToTicks(y - 35 + scroll - anchor_), length_);
  if (next < inPoint_) return;
  WriteTrim("OutPoint", next);
  PreviewStillUnlessCurrent(action_);
  Preview(next);
  previewPx_ = 0;
}

void Action::NudgeOutPoint(int32_t frames) {
  if (!content_) return;
  // A frame is a fixed 333333 ticks, about 1/30 second, whatever framerate_ holds. Steps past the
  // end stop at the length; one that would fall before the in point is dropped.
  const int64_t next = std::min(outPoint_ + static_cast<int64_t>(frames) * 333333, length_);
  if (next < inPoint_) return;
  PreviewStillUnlessCurrent(action_);
  WriteTrim("OutPoint", next);
  Preview(next);
}

void Action::Lift(float pointerX, float pointerY, float minAnchor, float maxAnchor, float scroll) {
  AddFlags(kLifted);
  dragX_ = x_ - pointerX;
  // Stores where the card was gripped, so it doesn't jump to the pointer.
  dragY_ = anchor_ - pointerY;
  minAnchor_ = minAnchor;
  maxAnchor_ = maxAnchor;
  liftScroll_ = scroll;
}

float Action::GetScreenY(float pointerY, float scroll) const {
  if (!Has(kLifted)) return anchor_ - scroll;
  // Scrolling during the drag moves the card along the script. Lifted at anchor 300, pointer 120
  // and scroll 200, dragY_ is 180; pointer 150 and scroll 240 give anchor 370, drawn at 130. The
  // floor applies to the anchor, before the scroll is subtracted.
  return std::max(minAnchor_, pointerY + dragY_ + scroll - liftScroll_) - scroll;
}

float Action::Drop(float pointerY, float scroll) {
  // The same formula as in GetScreenY, so the tile lands where it was last shown. The result is
  // only returned; anchor_ keeps its old value until the caller sets it.
  const float anchor = std::max(minAnchor_, pointerY + dragY_ + scroll - liftScroll_);
  ClearFlags(kLifted | kSelected);
  return anchor;
}

void Action::Draw(CD3DTeleprompter& p, float x, float y) {
  const bool lifted = Has(kLifted), collapsed = Has(kCollapsed);
  float c = lifted ? 5.0f : 0.0f;
  const float dy = lifted ? kLiftMargin : 0.0f;
  if (collapsed) c += 10;
  const float s = collapsed ? 23.0f : 0.0f;
  static const char16_t* const kTrays[] = {u"Trayoff", u"Trayon", u"Trayseloff", u"Trayselon"};
  const float height = GetHeight();
  // The two lowest flags, hover (1) and selected (2), index the tray names directly, so kTrays
  // must keep this order.
  p.DrawSkin(kTrays[flags_ & 3], x - c, y - dy + s, 195 + 2 * c, height + 2 * dy, lifted ? 0xC0FFFFFFu : 0);
  const auto zone = [&](TileRect r) {
    // A collapsed tray is drawn 23 lower and 10 wider on each side, so its zones shift by the same
    // amounts.
    if (collapsed) r.top += s, r.bottom += s, r.left -= 10, r.right -= 10;
    return TileRect{x + r.left - (lifted ? 5.0f : 0.0f), y + r.top - dy, x + r.right - (lifted ? 5.0f : 0.0f),
                    y + r.bottom - dy};
  };
  const auto glow = [&](TileRect r, uint32_t pressed, uint32_t hover) {
    if (!(flags_ & (pressed | hover))) return;
    // Pressed wins over hover: the glow is faded only when the zone is hovered and not pressed.
    const bool faded = !(flags_ & pressed);
    p.DrawSkin(u"TPIconGlow", r.left - 5, r.top - 5, r.right - r.left + 10, r.bottom - r.top + 10,
               faded ? 0x3F000000u : 0);
  };
  const TileRect effect = zone(GetEffectRect(0)), content = zone(GetContentRect(0));
  if (!effectThumb_.empty()) p.DrawThumbnail(this, false, effect, collapsed);
  glow(effect, kEffectPressed, kEffectHover);
  if (!contentThumb_.empty()) p.DrawThumbnail(this, true, content, collapsed);
  if (Has(kOverlay) && !collapsed) {
    const SIZE t = p.SkinSize(u"TPTitle");
    p.DrawSkin(u"TPTitle", content.right - static_cast<float>(t.cx), content.top - static_cast<float>(t.cy),
               static_cast<float>(t.cx), static_cast<float>(t.cy), 0);
  }
  glow(content, kContentPressed, kContentHover);
  if (!collapsed) {
    if (Has(kHasSound)) {
      const TileRect r = zone(GetSoundRect());
      p.DrawSkin(u"TPSpeakerOn", r.left, r.top, r.right - r.left, r.bottom - r.top, lifted ? 0xC0FFFFFFu : 0);
      glow(r, kSoundPressed, kSoundHover);
    }
    if (Has(kHasSync)) {
      const TileRect r = zone(GetSyncRect());
      p.DrawSkin(u"TPURLOn", r.left, r.top, r.right - r.left, r.bottom - r.top, lifted ? 0xC0FFFFFFu : 0);
      glow(r, kSyncPressed, kSyncHover);
    }
  }
  // Hidden during a trim or while a trim handle is hovered, as kTrimStates covers both.
  if ((flags_ & (kHover | kLifted)) && !(flags_ & kTrimStates)) {
    const double seconds = (p.ScrollPosition() + y - 21) * CD3DTeleprompter::MillisecondsPerPixel() / 1000.0;
    const std::u16string text = FormatTimecode(static_cast<float>(seconds), p.IsPal() ? 1 : 0);
    p.DrawSkin(u"TPTcBox", x - 75, y + 22, 72, 24, 0);
    p.DrawLabel(x - 67, y + 27, text, 0xFF000000u);
  }
}

}  // namespace Quelbrook
