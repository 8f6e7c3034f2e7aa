// The trackball control: a wire grid drawn through a transform (position,
// scale, rotation, mirrors) that the mouse changes. An operation table maps
// each mouse axis, by the Shift and Ctrl state, to what the drag changes;
// Alt makes it ten times finer. In inverse mode the control holds the
// inverse of the edited picture transform (the matrix editor). A context
// menu (12117) resets, scales, turns and mirrors.
//
// Lifecycle: constructed by its editor, its window created in the
// placeholder's place by Create; the listener (not owned) hears drag begin,
// drag end and every change. A drag lasts from button down to button up.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ui/User.h"
#include "studio/engine/Matrix.h"

namespace authoring {

QBQuaternion QuatFromAxisAngle(double angle, double ax, double ay, double az);
// q * r as the trackball composes rotations.
QBQuaternion QuatMultiply(const QBQuaternion& q, const QBQuaternion& r);
QBQuaternion QuatConjugate(const QBQuaternion& q);
bool QuatEqual(const QBQuaternion& a, const QBQuaternion& b);

class CQuaternion;

class CQuaternionListener {
 public:
  virtual void OnDragBegin(CQuaternion* control) = 0;
  virtual void OnDragEnd(CQuaternion* control) = 0;
  virtual void OnChanged(CQuaternion* control) = 0;

 protected:
  ~CQuaternionListener() = default;
};

class CQuaternion {
 public:
  enum Op : int32_t { kNone, kMoveX, kMoveY, kMoveZ, kScale, kTurnY, kTurnX, kTurnZ };
  struct Segment {
    POINT a, b;
  };

  CQuaternion();
  ~CQuaternion();
  CQuaternion(const CQuaternion&) = delete;
  CQuaternion& operator=(const CQuaternion&) = delete;

  HWND Create(HWND parent, const RECT& rect, int id);
  HWND Window() const { return hwnd_; }

  void SetListener(CQuaternionListener* listener) { listener_ = listener; }
  // Entry 2 * (2 * ctrl + shift) + axis (0 horizontal, 1 vertical).
  void SetOperation(bool shift, bool ctrl, int axis, int32_t op) { ops_[static_cast<size_t>(2 * (2 * ctrl + shift) + axis)] = op; }
  int32_t Operation(int index) const { return ops_[static_cast<size_t>(index)]; }
  void SetInverse(bool inverse) { inverse_ = inverse; }
  bool Inverse() const { return inverse_; }

  void SetValues(double x, double y, double z, double s, const QBQuaternion& q, bool mirrorX, bool mirrorY);
  void GetValues(double* x, double* y, double* z, double* s, QBQuaternion* q) const;
  void GetPosition(double* x, double* y, double* z) const;
  void SetPosition(double x, double y, double z);
  double GetScale() const;
  void SetScale(double v);
  void SetRotation(const QBQuaternion& r);
  void MultiplyRotation(const QBQuaternion& r);
  void ToggleMirrorX();
  void ToggleMirrorY();
  void ResetAll();
  QBMatrix GetMatrix() const;
  bool MirrorX() const { return mirrorX_; }
  bool MirrorY() const { return mirrorY_; }
  const QBQuaternion& Rotation() const { return q_; }
  // What the held values are (inverted in inverse mode).
  double HeldX() const { return x_; }
  double HeldZ() const { return z_; }
  double HeldScale() const { return s_; }

  // The mouse, in client coordinates of a client of the size.
  void SetClientSize(int width, int height) { width_ = width, height_ = height; }
  void BeginDrag(int px, int py, bool shift, bool ctrl, bool alt);
  void DragTo(int px, int py, bool shift, bool ctrl, bool alt);
  void EndDrag();
  // The menu's items enabled for the table, and a chosen command run.
  std::vector<UINT> EnabledMenuItems() const;
  void RunMenuCommand(UINT id);

  // The wire grid's segments and the red reference in client pixels.
  std::vector<Segment> GridSegments() const;
  void Paint(HDC dc) const;

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Store(double x, double y, double z, double s, const QBQuaternion& q);
  void StartDrag(int px, int py);
  void Changed();
  void Repaint() const;
  void OpenMenu(int px, int py);

  HWND hwnd_ = nullptr;
  std::array<int32_t, 8> ops_{};
  bool inverse_ = false;
  bool enabled_ = true;
  double s_ = 1, x_ = 0, y_ = 0, z_ = 0;
  bool mirrorX_ = false, mirrorY_ = false;
  CQuaternionListener* listener_ = nullptr;
  double x0_ = 0, y0_ = 0, z0_ = 0, s0_ = 1;
  double angleY_ = 0, angleX_ = 0, angleZ_ = 0;
  QBQuaternion q0_{};
  QBQuaternion q_{};
  POINT anchor_{};
  bool mirroringAllowed_ = true;
  bool ctrl_ = false, shift_ = false, alt_ = false, menuOpen_ = false, dragging_ = false;
  int width_ = 0, height_ = 0;
};

}  // namespace authoring
