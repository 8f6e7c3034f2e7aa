// CQBClock: the show page's large time display (minutes, seconds, frames)
// drawn from the pack's digit strip "Images/ClockNums" (twelve cells stacked:
// digits 0-9, the minutes/seconds separator, the seconds/frames separator)
// into a 32-bit ARGB off-screen image the size of the window's client area,
// which it copies to the window when the background is erased. It subclasses
// the window it is made over; the layout is fixed at construction.
#pragma once

#include <memory>

#include "platform/gdi/GdiPlus.h"
#include "platform/ui/WindowLib.h"

class CQBClock : public CWindowImpl<CQBClock> {
 public:
  // Loads the strip from the language pack; `strip` (taken over) instead when given.
  explicit CQBClock(HWND window, Gdiplus::Bitmap* strip = nullptr);
  ~CQBClock();

  void SetFrameRateType(int videoType);
  void SetTime(double seconds);
  void ResetTime();
  void SetCompact(bool compact);
  void SetMode(int mode) { m_mode = mode; }

  // The cells drawn by the last digit update (0 when it drew nothing).
  int LastCellsDrawn() const { return m_cellsDrawn; }
  int Minutes() const { return m_minutes; }
  int Seconds() const { return m_seconds; }
  int Frames() const { return m_frames; }
  const Gdiplus::Bitmap* Image() const { return m_image.get(); }
  // The slot x of a digit position 0-7 (minutes tens ... frames ones).
  int SlotX(int slot) const { return m_slotX[slot]; }
  int CellHeight() const { return m_cellHeight; }

  BEGIN_MSG_MAP(CQBClock)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

 private:
  LRESULT OnEraseBkgnd(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  // Shows the picture (the same as the erased background).
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
  void Update(int minutes, int seconds, int frames, bool force);
  void Redraw();
  void DrawCell(int slot, int cell);
  void Blank(int slot);

  std::unique_ptr<Gdiplus::Bitmap> m_strip;
  std::unique_ptr<Gdiplus::Bitmap> m_image;
  int m_cellWidth = 0, m_cellHeight = 0;
  int m_slotX[8] = {};
  int m_top = 0;
  POINT m_normalPos{}, m_compactPos{};
  int m_normalWidth = 0, m_compactWidth = 0, m_height = 0;
  int m_minutes = -1, m_seconds = 0, m_frames = 0;
  float m_frameRate = 29.97f;
  int m_videoType = 0;
  bool m_compact = false;
  int m_mode = 0;
  int m_cellsDrawn = 0;
  // What this clock last drew (each clock keeps its own).
  struct Cache {
    int minTens = -1, minOnes = -1, secTens = -1, secOnes = -1;
    bool compact = false;
    bool first = true;
  } m_cache;
};
