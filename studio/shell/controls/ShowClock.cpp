/*
 * Shows a time as cells cut from one vertical picture strip and assembled in an off-screen bitmap,
 * which erasing and painting merely copy to the window. SetTime splits seconds into minutes,
 * seconds and frames; Update drops an unchanged time unless forced, and Redraw compares the digits
 * with m_cache to draw only those that differ. The constructor has to measure the strip and place
 * the slots before its first forced Update.
 */
#include "studio/shell/controls/ShowClock.h"

#include <cmath>

#include "platform/resources/Resources.h"

namespace {

// Slot centres in cell widths from the middle of the window. With a 200-pixel window and 20-pixel
// cells the first slot starts at -54 + 100 - 10 = 36. Paired digits sit a full cell apart but
// separators only 0.6, so their cells overlap the neighbours.
constexpr double kSlotOffsets[8] = {-2.7, -1.7, -1.1, -0.5, 0.5, 1.1, 1.7, 2.7};
enum Slot { kMinTens, kMinOnes, kSep1, kSecTens, kSecOnes, kSep2, kFrameTens, kFrameOnes };
const Gdiplus::Color kBlack(255, 0, 0, 0);

// Returns null when the resource is missing or cannot be read. The resource memory stays with its
// module and needs no freeing.
Gdiplus::Bitmap* LoadStrip() {
  HMODULE pack = GetResourcePackModule();
  HRSRC found = FindResourceW(pack, u"ClockNums", u"Images");
  if (!found) return nullptr;
  HGLOBAL data = LoadResource(pack, found);
  const void* bytes = data ? LockResource(data) : nullptr;
  return bytes ? Gdiplus::Bitmap::FromEncodedData(bytes, SizeofResource(pack, found)) : nullptr;
}

int Digit(int v) { return v < 0 ? 0 : v % 10; }

}  // namespace

CQBClock::CQBClock(HWND window, Gdiplus::Bitmap* strip) : m_strip(strip ? strip : LoadStrip()) {
  SubclassWindow(window);
  RECT client{};
  ::GetClientRect(window, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  if (m_strip && m_strip->GetLastStatus() == Gdiplus::Ok) {
    m_cellWidth = m_strip->GetWidth();
    // The strip stacks twelve cells: the digits 0 to 9, then the separators as cells 10 and 11.
    m_cellHeight = m_strip->GetHeight() / 12;
  }
  const double centre = width / 2;
  m_top = (height - m_cellHeight) / 2;
  for (int i = 0; i < 8; ++i)
    m_slotX[i] = static_cast<int>(kSlotOffsets[i] * m_cellWidth + centre - m_cellWidth / 2);
  RECT frame{};
  ::GetWindowRect(window, &frame);
  POINT topLeft{frame.left, frame.top};
  // A child window is moved in its parent's coordinates, so the screen position is converted
  // before SetCompact uses it.
  if (HWND parent = ::GetParent(window)) ::ScreenToClient(parent, &topLeft);
  m_normalPos = topLeft;
  m_compactPos = {topLeft.x + 33, topLeft.y};
  m_normalWidth = width;
  // A 200-pixel clock becomes 132 pixels wide and starts 33 further right.
  m_compactWidth = width - 68;
  m_height = height;
  if (width > 0 && height > 0) m_image = std::make_unique<Gdiplus::Bitmap>(width, height);
  // Forced, because the values passed are the members themselves and would count as unchanged.
  Update(m_minutes, m_seconds, m_frames, true);
}

CQBClock::~CQBClock() {
  if (m_hWnd && ::IsWindow(m_hWnd)) UnsubclassWindow();
}

void CQBClock::SetFrameRateType(int videoType) {
  m_videoType = videoType;
  switch (videoType) {
    case 0: m_frameRate = 29.97f; break;
    case 1: m_frameRate = 25.0f; break;
    case 2: m_frameRate = 24.0f; break;
    default: m_frameRate = 30.0f; break;
  }
}

// At 25 frames a second, 75.5 shows as 01:15 and frame 12, as 12.5 is cut. The negated test below
// turns NaN into 0 as well as negative times.
void CQBClock::SetTime(double seconds) {
  // The strip has cells for 00:00.00 to 99:59 only.
  if (!(seconds > 0)) seconds = 0;
  // Beyond the range the clock holds 99:59 while the fraction still drives the frames: 6012.5
  // becomes 5999.5.
  if (seconds >= 6000) seconds = 5999 + (seconds - std::floor(seconds));
  const int whole = static_cast<int>(seconds);
  int frames = static_cast<int>((seconds - whole) * m_frameRate);
  if (frames > 99) frames = 99;
  Update(whole / 60, whole % 60, frames, false);
}

void CQBClock::ResetTime() {
  if (m_mode == 1) Update(m_minutes, m_seconds, m_frames, false);
  else Update(0, 0, 0, false);
}

void CQBClock::SetCompact(bool compact) {
  if (compact != m_compact) {
    m_compact = compact;
    const POINT& pos = compact ? m_compactPos : m_normalPos;
    ::SetWindowPos(m_hWnd, nullptr, pos.x, pos.y, compact ? m_compactWidth : m_normalWidth, m_height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  Update(m_minutes, m_seconds, m_frames, true);
}

void CQBClock::Update(int minutes, int seconds, int frames, bool force) {
  m_cellsDrawn = 0;
  if (!force && minutes == m_minutes && seconds == m_seconds && frames == m_frames) return;
  m_minutes = minutes;
  m_seconds = seconds;
  m_frames = frames;
  // The bitmap is finished before the window is invalidated, so the paint copies the new time.
  Redraw();
  if (m_hWnd) {
    ::InvalidateRect(m_hWnd, nullptr, TRUE);
    ::UpdateWindow(m_hWnd);
  }
}

void CQBClock::DrawCell(int slot, int cell) {
  if (!m_image || m_cellHeight <= 0 || cell < 0 || cell > 11) return;
  Gdiplus::Graphics g(m_image.get());
  g.DrawImage(m_strip.get(), {m_slotX[slot], m_top, m_cellWidth, m_cellHeight}, 0, cell * m_cellHeight, m_cellWidth,
              m_cellHeight);
  ++m_cellsDrawn;
}

void CQBClock::Blank(int slot) {
  if (!m_image) return;
  Gdiplus::Graphics(m_image.get()).FillRectangle(kBlack, {m_slotX[slot], m_top, m_cellWidth, m_cellHeight});
  ++m_cellsDrawn;
}

void CQBClock::Redraw() {
  if (!m_image) return;
  const bool first = m_cache.first;
  const bool compactChanged = m_compact != m_cache.compact;
  if (first) {
    Gdiplus::Graphics(m_image.get()).Clear(kBlack);
    // This separator never changes, so it is drawn only once.
    DrawCell(kSep1, 10);
  }
  if (first || compactChanged) {
    if (m_compact) Blank(kSep2);
    else DrawCell(kSep2, 11);
  }
  // The first drawing's minutes of -1 show as 0.
  const int minutes = m_minutes < 0 ? 0 : m_minutes;
  const int cells[4] = {minutes / 10 % 10, Digit(minutes), m_seconds / 10 % 10, Digit(m_seconds)};
  int* cached[4] = {&m_cache.minTens, &m_cache.minOnes, &m_cache.secTens, &m_cache.secOnes};
  const int slots[4] = {kMinTens, kMinOnes, kSecTens, kSecOnes};
  for (int i = 0; i < 4; ++i) {
    // The last seconds digit overlaps the second separator's cell, so drawing or blanking that
    // separator damages it and it has to be drawn again.
    const bool redraw = first || cells[i] != *cached[i] || (i == 3 && compactChanged);
    if (!redraw) continue;
    DrawCell(slots[i], cells[i]);
    *cached[i] = cells[i];
  }
  if (!m_compact) {
    // The frame digits are not cached: they are drawn on each pass outside compact mode, which
    // also repairs their overlap with the separator.
    DrawCell(kFrameTens, m_frames / 10 % 10);
    DrawCell(kFrameOnes, Digit(m_frames));
  }
  m_cache.compact = m_compact;
  m_cache.first = false;
}

// Copying the finished picture instead of filling a background avoids a flash before the paint; 1
// reports the erasing as done.
LRESULT CQBClock::OnEraseBkgnd(UINT, WPARAM wParam, LPARAM, BOOL&) {
  if (m_image) Gdiplus::DrawBitmapToDC(reinterpret_cast<HDC>(wParam), m_image.get(), 0, 0);
  return 1;
}

LRESULT CQBClock::OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
  PAINTSTRUCT ps;
  ::BeginPaint(m_hWnd, &ps);
  if (m_image) Gdiplus::DrawBitmapToDC(ps.hdc, m_image.get(), 0, 0);
  ::EndPaint(m_hWnd, &ps);
  return 0;
}

LRESULT CQBClock::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  m_strip.reset();
  // Redraw and the paint handlers test m_image, so calls after this point draw nothing.
  m_image.reset();
  handled = FALSE;
  return 0;
}
