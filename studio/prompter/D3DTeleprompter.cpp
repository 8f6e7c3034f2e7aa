/*
 * Keeps the script text in one zero-terminated buffer and ties it to selection, font, scroll
 * position and show time. A text change sets the new end, rewraps the lines from the first changed
 * character and then asks for a redraw; a font or layout change rewraps from 0. Heights come from
 * the wrapped lines, the tiles and the show length, and feed the scroll bar. The virtual hooks
 * used here do little or nothing in this base, so the class also works without a window,
 * controller or device.
 */
#include "studio/prompter/D3DTeleprompter.h"

#include <algorithm>
#include <cmath>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "studio/app/TeleprompterSpeed.h"
#include "studio/control/Controller.h"
#include "studio/properties/Atom.h"

namespace Quelbrook {
namespace {

// Set by the constructor. The destructor clears it only if it still points to that object, so a
// newer teleprompter stays registered.
CD3DTeleprompter* g_current = nullptr;

std::u16string LoadText(UINT id, const char16_t* fallback) {
  LPCWSTR text = nullptr;
  const int n = LoadStringW(GetResourcePackModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (n > 0 && text) return std::u16string(text, static_cast<size_t>(n));
  return fallback;
}

constexpr UINT kScriptFaceString = 11028;

}  // namespace

CD3DTeleprompter* CD3DTeleprompter::Current() { return g_current; }

CD3DTeleprompter::CD3DTeleprompter() : block_(kInitialCapacity, u'\0') {
  g_current = this;
  face_ = LoadText(kScriptFaceString, u"Arial");
  if (face_.size() > 100) face_.resize(100);
  HDC screen = CreateCompatibleDC(nullptr);
  const int dpiX = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) DeleteDC(screen);
  labelFont_ = std::make_unique<TeleprompterGlyphFont>(u"Arial", dpiX == 96 ? 9 : 8, 0);
  // Built without a device, the label font is ready before any window exists. font_ is not made
  // here, so LineHeight() is 0 until SetScriptFont succeeds.
  labelFont_->Build(nullptr, D3DFMT_UNKNOWN);
  StoreTeleprompterSpeed(10);
}

CD3DTeleprompter::~CD3DTeleprompter() {
  // The settings listener refers back to this object, so it is detached before anything it could
  // reach is torn down.
  DetachAppSettings();
  RemoveAllActions(false);
  ReleaseDevice();
  font_.reset();
  labelFont_.reset();
  if (d3d_) d3d_->Release();
  if (g_current == this) g_current = nullptr;
}

void CD3DTeleprompter::UpdateScrollBar(float, float) {}

void CD3DTeleprompter::TellScriptHeight(float height) {
  if (controller_) controller_->SetScriptEnd(height);
}

int64_t CD3DTeleprompter::ShowLength() {
  IQBPropertySet* show = controller_ ? controller_->GetShowSet() : nullptr;
  if (!show) return 0;
  int64_t length = 0;
  int32_t type = 0;
  uint32_t size = sizeof(length);
  if (show->GetProp(&type, 0, AtomFromName("Length"), &length, &size) != 0 || size != sizeof(length)) length = 0;
  show->Release();
  // A negative length counts as 0, and the ceiling of 2^50 ticks of 100 ns is about 1303 days.
  return std::clamp<int64_t>(length, 0, int64_t{1} << 50);
}
// The base form moves the window's scroll-bar thumb only.
void CD3DTeleprompter::SetScrollBarPos(float position, bool) {
  // Converting a float beyond the int range is undefined, so larger positions, and NaN, use
  // 2000000000.
  if (window_) SetScrollPos(window_, SB_VERT, position < 2e9f ? static_cast<int>(position) : 2000000000, TRUE);
}

void CD3DTeleprompter::SetLayout(float left, float top, float textAreaWidth, float viewHeight) {
  left_ = left;
  top_ = top;
  viewHeight_ = viewHeight;
  textAreaWidth_ = textAreaWidth;
  if (!fullScreen_) RefreshFullScreenRect();
  UpdateTitleLines();
  RefreshScrollRange();
  RewrapFrom(0);
  SendRefresh();
}

HRESULT CD3DTeleprompter::SetScriptFont(const std::u16string& face, int32_t height, uint32_t flags) {
  // Requiring font_ means that a face that failed to build is tried again when it is set once
  // more.
  if (font_ && face == face_ && height == height_ && flags == flags_) return 0;
  face_ = face.substr(0, 100);
  height_ = height;
  flags_ = flags;
  font_ = std::make_unique<TeleprompterGlyphFont>(face_, height_, flags_);
  IDirect3DDevice9* glyphDevice = format_ == D3DFMT_UNKNOWN ? nullptr : device_;
  if (font_->Build(glyphDevice, format_) != 0) {
    // No font: nothing wraps or draws until another face is set.
    font_.reset();
  } else if (glyphDevice) {
    font_->RestoreDeviceObjects();
  }
  RewrapFrom(0);
  RefreshScrollRange();
  SendRefresh();
  return 0;
}

void CD3DTeleprompter::SetTextEnd(int32_t newEnd) {
  wrapCurrent_ = false;
  newEnd = std::max(0, newEnd);
  // The comparison is strict because the terminator needs a slot of its own: with capacity 640, an
  // end of 639 fits and 640 grows the buffer to 768. Growing may move the buffer, so pointers from
  // Begin() go stale.
  if (newEnd < static_cast<int32_t>(block_.size())) {
    end_ = newEnd;
    block_[static_cast<size_t>(end_)] = 0;
    return;
  }
  const size_t capacity = (static_cast<size_t>(newEnd) / 128 + 1) * 128;
  block_.resize(capacity, u'\0');
  end_ = newEnd;
  block_[static_cast<size_t>(end_)] = 0;
}

void CD3DTeleprompter::ClearScript() {
  recording_ = true;
  anchor_ = caret_ = 0;
  SetTextEnd(0);
  RewrapFrom(0);
  RemoveAllActions(false);
  SendRefresh();
  loading_ = false;
  SetScrollPosition(0, true);
}

void CD3DTeleprompter::InsertText(std::u16string_view text, bool redraw) {
  const int32_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  const int32_t tail = end_ - to;
  const int32_t added = static_cast<int32_t>(std::min<size_t>(text.size(), 0x3FFFFFFF - static_cast<size_t>(end_)));
  const int32_t newEnd = from + added + tail;
  // A shorter text gets its end after the move, since SetTextEnd writes a terminator there.
  // Deleting 0..2 of "abcdef" would otherwise overwrite the "e" at index 4 before it moved.
  if (newEnd >= end_) SetTextEnd(newEnd);
  char16_t* b = block_.data();
  std::copy(b + to, b + to + tail, b + from + added);
  std::copy(text.begin(), text.begin() + added, b + from);
  SetTextEnd(newEnd);
  anchor_ = caret_ = from + added;
  RewrapFrom(from);
  if (redraw) SendRefresh();
}

void CD3DTeleprompter::SetSelectionByIndex(int32_t anchor, int32_t caret) {
  anchor = std::clamp(anchor, 0, end_);
  caret = std::clamp(caret, 0, end_);
  if (anchor == anchor_ && caret == caret_) return;
  const bool swapped = anchor == caret_ && caret == anchor_;
  anchor_ = anchor;
  caret_ = caret;
  // Swapping anchor and caret leaves the highlighted range as it was, so no redraw is asked for
  // here; the caret is still shown and scrolled into view.
  if (!swapped) SendRefresh();
  SetCaretPhase(true);
  ScrollCharIntoView(caret_);
}

void CD3DTeleprompter::SetCaretPhase(bool on) {
  caretPhase_ = on;
  if (!focused_ || readOnly_) return;
  float x = 0, y = 0;
  PointFromChar(caret_, &x, &y);
  const float lh = static_cast<float>(LineHeight());
  // A blink far outside the view costs no redraw. With line height 22, top 59 and view height 300,
  // y must lie between -22 and 381.
  if (y > -lh && y < viewHeight_ + top_ + lh) SendRefresh();
}

void CD3DTeleprompter::OnFocusGained() {
  focused_ = true;
  if (caretPhase_ && !readOnly_) SendRefresh();
}

void CD3DTeleprompter::OnFocusLost() {
  if (caretPhase_ && !readOnly_) SendRefresh();
  focused_ = false;
}

double CD3DTeleprompter::MillisecondsPerPixel() {
  // A stored speed outside 1..20 would give a delay of 0 or below.
  const double delay = TeleprompterSpeedToDelay();
  return std::clamp(delay, 15.0, 44.0);
}

float CD3DTeleprompter::TicksToPixels(int64_t ticks) {
  // One millisecond is 10000 ticks. At 20 ms per pixel, one second (10,000,000 ticks) is 50
  // pixels.
  return static_cast<float>(static_cast<double>(ticks) / (MillisecondsPerPixel() * 10000.0));
}

int64_t CD3DTeleprompter::PixelsToTicks(float pixels) {
  const double t = static_cast<double>(pixels) * MillisecondsPerPixel() * 10000.0;
  if (!std::isfinite(t)) return 0;
  // The limits lie just inside the int64_t range, which keeps the conversion defined.
  return static_cast<int64_t>(std::clamp(t, -9.2e18, 9.2e18));
}

float CD3DTeleprompter::GetScriptHeight() const {
  // The extra view height lets the last line scroll up to the top: 10 lines of 22 in a view of 300
  // give 520.
  return static_cast<float>(LineHeight()) * static_cast<float>(lines_.size()) + viewHeight_;
}

float CD3DTeleprompter::GetTotalHeight() {
  const float show = TicksToPixels(std::max<int64_t>(0, ShowLength()));
  return std::max({show, GetScriptHeight(), GetTilesBottom()}) + 70.0f;
}

void CD3DTeleprompter::SetScrollPosition(float position, bool notify) {
  if (!(position > 0)) position = 0;  // negative and NaN
  if (position == scroll_) return;
  scroll_ = position;
  SendRefresh();
  SetScrollBarPos(position, notify);
  UpdateScrollBar(std::max(GetTotalHeight(), position), viewHeight_);
}

void CD3DTeleprompter::RefreshScrollRange() {
  UpdateScrollBar(GetTotalHeight(), viewHeight_);
  SetScrollPosition(scroll_, true);
}

void CD3DTeleprompter::ScrollCharIntoView(int32_t p) {
  float x = 0, y = 0;
  PointFromChar(p, &x, &y);
  const float lh = static_cast<float>(LineHeight());
  // A position above window y 10 is scrolled to y 0, and one too low to the last full line. With
  // view 300 and line height 22, y 290 scrolls down by 12.
  if (y < 10) SetScrollPosition(scroll_ + y, true);
  else if (y >= viewHeight_ - lh) SetScrollPosition(scroll_ + y - (viewHeight_ - lh), true);
}

}  // namespace Quelbrook
