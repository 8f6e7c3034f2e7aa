// The bounds control: four edge margins of a picture drawn as a green
// rectangle inside a red reference frame; the mouse drags an edge, a corner
// or the whole rectangle (Alt ten times finer), with the aspect locked or
// free. Margins are measured inwards from their side of the extent.
//
// Lifecycle: constructed by its editor, its window created by Create; the
// listener (not owned) hears every SetBounds. A drag lasts from button down
// to button up. Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ui/User.h"

namespace authoring {

class CBounds;

class CBoundsListener {
 public:
  virtual void OnBoundsChanged(CBounds* control) = 0;

 protected:
  ~CBoundsListener() = default;
};

class CBounds {
 public:
  static constexpr int32_t kInside = 0x8000;
  struct Margins {
    float left = 0, top = 0, right = 0, bottom = 0;
  };
  struct Edges {
    double x0, y0, x1, y1;
  };

  CBounds() = default;
  ~CBounds();
  CBounds(const CBounds&) = delete;
  CBounds& operator=(const CBounds&) = delete;

  HWND Create(HWND parent, const RECT& rect, int id);
  HWND Window() const { return hwnd_; }
  void SetListener(CBoundsListener* listener) { listener_ = listener; }

  void SetBounds(float left, float top, float right, float bottom);
  Margins GetBounds() const { return margins_; }
  void SetExtent(float x0, float y0, float width, float height);
  void SetLockAspect(bool lock) { lock_ = lock; }
  bool LockAspect() const { return lock_; }

  void SetClientSize(int width, int height) { width_ = width, height_ = height; }
  // The rectangle's edges in a client of a x b pixels.
  Edges Layout(int a, int b) const;
  int32_t HitTest(int px, int py) const;
  // The cursor id (IDC_*) a mouse move without capture chooses.
  int CursorAt(int px, int py);
  int Cursor() const { return cursor_; }
  void BeginDrag(int px, int py, bool alt);
  void DragTo(int px, int py, bool alt);
  void EndDrag();
  void Paint(HDC dc) const;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void StartDrag(int px, int py);
  float Width() const { return width0_ > 0 ? width0_ : 1.0f; }
  float Height() const { return height0_ > 0 ? height0_ : 1.0f; }

  HWND hwnd_ = nullptr;
  CBoundsListener* listener_ = nullptr;
  Margins start_;
  float x0_ = 0, y0_ = 0, width0_ = 1, height0_ = 1;
  Margins margins_;
  int32_t hit_ = 0;
  int cursor_ = 32512;  // IDC_ARROW
  bool lock_ = true;
  float frameAspect_ = 4.0f / 3.0f, pictureAspect_ = 4.0f / 3.0f;
  POINT anchor_{};
  bool alt_ = false, enabled_ = true, dragging_ = false;
  int width_ = 0, height_ = 0;
};

}  // namespace authoring
