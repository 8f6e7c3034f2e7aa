/*
 * Turns mouse drags and menu commands into a position, scale, rotation and two mirrors, and draws
 * a wire grid through them. Proc receives the window messages: a button press takes a snapshot of
 * the held state, and each move is worked out afresh from that snapshot and handed to Store, which
 * limits, repaints and tells the listener. In inverse mode the held values are the inverse of what
 * callers pass, so the setters and getters convert on the way in and out. GetMatrix builds the
 * result for callers, while GridSegments builds its own matrix for the picture.
 */
#include "studio/authoring/propedit/Trackball.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <numbers>

#include "platform/gdi/Gdi.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/WindowLib.h"
#include "studio/authoring/propedit/ControlWindow.h"

namespace authoring {
namespace {

constexpr const char16_t* kClassName = u"QBTrackball";
constexpr double kPi = std::numbers::pi;
constexpr COLORREF kGrid = 0x00FF00, kReference = 0x0000FF;

void Multiply(QBMatrix& m, const float (&values)[16]) { m.Set(values, false); }
void Scale(QBMatrix& m, float sx, float sy, float sz) {
  const float v[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, 0, 0, 0, 1};
  Multiply(m, v);
}
// The offsets sit in the fourth row, the layout for points taken as row vectors.
void Translate(QBMatrix& m, float x, float y, float z) {
  const float v[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
  Multiply(m, v);
}
void Rotate(QBMatrix& m, const QBQuaternion& q) {
  QBMatrix r;
  r.SetRotationQuaternion(q, true);
  m.Multiply(r);
}

}  // namespace

// The axis must have length 1 for the result to be a unit quaternion. A quarter turn about z gives
// z = w = 0.7071, and a half turn gives z = 1 and w = 0.
QBQuaternion QuatFromAxisAngle(double angle, double ax, double ay, double az) {
  const double s = std::sin(angle / 2);
  QBQuaternion q;
  q.w = static_cast<float>(std::cos(angle / 2));
  q.x = static_cast<float>(s * ax);
  q.y = static_cast<float>(s * ay);
  q.z = static_cast<float>(s * az);
  return q;
}

// The cross terms have the opposite sign to the usual Hamilton product, so this equals Hamilton's
// b * a: the unit x times the unit y gives minus z here. Swapping the operands at a call changes
// the rotation.
QBQuaternion QuatMultiply(const QBQuaternion& a, const QBQuaternion& b) {
  QBQuaternion r;
  r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
  r.x = a.x * b.w + a.w * b.x + a.z * b.y - a.y * b.z;
  r.y = a.y * b.w - a.z * b.x + a.w * b.y + a.x * b.z;
  r.z = a.z * b.w + a.y * b.x - a.x * b.y + a.w * b.z;
  return r;
}

// This is the inverse rotation for unit quaternions only, as no division by the length is done.
QBQuaternion QuatConjugate(const QBQuaternion& q) { return QBQuaternion{-q.x, -q.y, -q.z, q.w}; }

// The comparison is by bytes, so 0.0 and -0.0 differ, and so do q and -q although they turn alike.
// For Store a needless difference costs just one more repaint.
bool QuatEqual(const QBQuaternion& a, const QBQuaternion& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

CQuaternion::CQuaternion() = default;

CQuaternion::~CQuaternion() { DestroyControlWindow(hwnd_); }

HWND CQuaternion::Create(HWND parent, const RECT& rect, int id) {
  hwnd_ = CreateControlWindow(kClassName, parent, rect, id, this, &CQuaternion::Proc);
  if (hwnd_) {
    width_ = rect.right - rect.left;
    height_ = rect.bottom - rect.top;
  }
  return hwnd_;
}

void CQuaternion::Changed() {
  if (listener_) listener_->OnChanged(this);
}

void CQuaternion::Repaint() const {
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

// Drags and SetValues end here with values already in held form. The listener is told even when
// nothing changed, while the repaint is saved in that case.
void CQuaternion::Store(double x, double y, double z, double s, const QBQuaternion& q) {
  if (!(x == x_ && y == y_ && z == z_ && s == s_ && QuatEqual(q, q_))) {
    x_ = x;
    y_ = y;
    const double low = inverse_ ? -10.0 : -4.0;
    // A NaN would pass through std::max and std::clamp unchanged, so it is replaced first. A depth
    // of -7 is kept in inverse mode but becomes -4 otherwise.
    z_ = std::isnan(z) ? 0.0 : std::max(z, low);
    s_ = std::isnan(s) ? 1.0 : std::clamp(s, 0.05, 10.0);
    q_ = q;
    Repaint();
  }
  Changed();
}

void CQuaternion::SetValues(double x, double y, double z, double s, const QBQuaternion& q, bool mirrorX, bool mirrorY) {
  // The mirrors are set before Store because its listener call may read them.
  mirrorX_ = mirrorX;
  mirrorY_ = mirrorY;
  // A picture scale of 4 is held as 0.25, and an x of 2 as -2. Scale 0 has no inverse and takes
  // 10, the upper limit in Store.
  if (inverse_) Store(-x, -y, -z, s == 0 ? 10.0 : 1.0 / s, QuatConjugate(q));
  else Store(x, y, z, s, q);
}

// Undoes the conversion of SetValues. A null pointer skips that value, which GetPosition uses to
// leave out scale and rotation.
void CQuaternion::GetValues(double* x, double* y, double* z, double* s, QBQuaternion* q) const {
  const double sign = inverse_ ? -1.0 : 1.0;
  if (x) *x = sign * x_;
  if (y) *y = sign * y_;
  if (z) *z = sign * z_;
  if (s) *s = inverse_ ? 1.0 / s_ : s_;
  if (q) *q = inverse_ ? QuatConjugate(q_) : q_;
}

void CQuaternion::GetPosition(double* x, double* y, double* z) const { GetValues(x, y, z, nullptr, nullptr); }

void CQuaternion::SetPosition(double x, double y, double z) {
  if (inverse_) {
    x_ = -x, y_ = -y, z_ = -z;
  } else {
    x_ = x, y_ = y, z_ = std::max(z, -4.0);
  }
  Repaint();
}

double CQuaternion::GetScale() const { return inverse_ ? 1.0 / s_ : s_; }

void CQuaternion::SetScale(double v) {
  s_ = inverse_ ? 1.0 / v : v;
  Repaint();
  Changed();
}

void CQuaternion::SetRotation(const QBQuaternion& r) {
  q_ = inverse_ ? QuatConjugate(r) : r;
  Repaint();
  Changed();
}

// The new turn goes on the right of the held rotation, whereas DragTo puts its turn on the left of
// q0_. It is applied to the held value in both modes, without the conjugation that SetRotation
// does.
void CQuaternion::MultiplyRotation(const QBQuaternion& r) {
  q_ = QuatMultiply(q_, r);
  Repaint();
  Changed();
}

void CQuaternion::ToggleMirrorX() {
  mirrorX_ = !mirrorX_;
  // UpdateWindow paints at once, so the mirrored grid is on screen before the listener runs.
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE), UpdateWindow(hwnd_);
  Changed();
}

void CQuaternion::ToggleMirrorY() {
  mirrorY_ = !mirrorY_;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE), UpdateWindow(hwnd_);
  Changed();
}

void CQuaternion::ResetAll() { SetValues(0, 0, 0, 1, QBQuaternion{}, false, false); }

// In normal mode the order is rotate, scale, mirror, translate. Inverse mode undoes the held
// transform in reverse order, moving the offset back first, then the rotation, then the scale.
QBMatrix CQuaternion::GetMatrix() const {
  QBMatrix m;
  m.SetDiagonal(1);
  if (!inverse_) {
    Rotate(m, q_);
    Scale(m, static_cast<float>(s_), static_cast<float>(s_), static_cast<float>(s_));
    if (mirrorX_) Scale(m, -1, 1, 1);
    if (mirrorY_) Scale(m, 1, -1, 1);
    Translate(m, static_cast<float>(x_), static_cast<float>(y_), static_cast<float>(z_));
    return m;
  }
  if (mirrorX_) Scale(m, -1, 1, 1);
  if (mirrorY_) Scale(m, 1, -1, 1);
  const float mx = mirrorX_ ? -1.0f : 1.0f, my = mirrorY_ ? -1.0f : 1.0f;
  // The picture spans 0 to 1, so its centre is moved to the origin here and back by 0.5 at the
  // end. The sign follows the mirror: with mirrorX_, 0.25 becomes -0.25, then 0.25 after this
  // shift, and ends at 0.75.
  Translate(m, -0.5f * mx, -0.5f * my, 0);
  Translate(m, static_cast<float>(-x_), static_cast<float>(-y_), static_cast<float>(-z_));
  Rotate(m, QuatConjugate(q_));
  const float inv = static_cast<float>(1.0 / s_);
  Scale(m, inv, inv, inv);
  Translate(m, 0.5f, 0.5f, 0);
  return m;
}

// Makes the current state the new starting point. The angles must return to 0 because the turn
// made so far is already part of q0_ and would otherwise count twice.
void CQuaternion::StartDrag(int px, int py) {
  x0_ = x_, y0_ = y_, z0_ = z_, s0_ = s_;
  q0_ = q_;
  angleY_ = angleX_ = angleZ_ = 0;
  anchor_ = POINT{px, py};
}

void CQuaternion::BeginDrag(int px, int py, bool shift, bool ctrl, bool alt) {
  if (!enabled_) return;
  // The modifiers are recorded first, so the first DragTo sees no change unless a key really
  // moved.
  alt_ = alt;
  shift_ = shift;
  ctrl_ = ctrl;
  dragging_ = true;
  StartDrag(px, py);
  if (listener_) listener_->OnDragBegin(this);
}

// Results come from the distance to the anchor and the snapshot, not from the previous move, so
// rounding and limits don't add up over a long drag.
void CQuaternion::DragTo(int px, int py, bool shift, bool ctrl, bool alt) {
  if (!enabled_ || !dragging_ || menuOpen_) return;
  // Another Shift or Ctrl state selects other operations, so the drag starts again from the
  // present state and pixel. Otherwise the distance already covered would be applied to the new
  // operation.
  if (shift != shift_ || ctrl != ctrl_) {
    shift_ = shift, ctrl_ = ctrl;
    StartDrag(px, py);
  }
  // Starting again avoids a jump: without it, 100 pixels dragged at full speed would shrink to the
  // effect of 10 as soon as Alt went down.
  if (alt != alt_) {
    StartDrag(px, py);
    alt_ = alt;
  }
  const double k = alt_ ? 0.1 : 1.0;
  // Client y grows downwards, so the vertical distance is reversed to make up positive.
  const double d[2] = {static_cast<double>(px - anchor_.x), static_cast<double>(anchor_.y - py)};
  // With twice the size as the extent, a drag across the full width turns by 90 degrees, or adds
  // half the starting scale.
  const double e[2] = {2.0 * width_, 2.0 * height_};
  double x = x_, y = y_, z = z_, s = s_;
  for (int axis = 0; axis < 2; ++axis) {
    // The size is 0 until the window or SetClientSize gives one, and 1 avoids dividing by it.
    const double extent = e[axis] > 0 ? e[axis] : 1.0;
    // Ctrl alone with the vertical axis reads entry 2 * (2 * 1 + 0) + 1 = 5.
    switch (ops_[static_cast<size_t>(2 * (2 * ctrl_ + shift_) + axis)]) {
      case kMoveX: {
        // A hundred pixels move one unit at depth 0 and two at depth 1, as a farther grid looks
        // smaller. The sign matches GridSegments, which draws -x_ for a mirrored picture in
        // inverse mode.
        const double sx = inverse_ && mirrorX_ ? -1.0 : 1.0;
        x = x0_ + k * d[axis] / 100.0 * (std::max(z, 0.0) + 1.0) / sx;
        break;
      }
      case kMoveY: {
        // GridSegments flips y in inverse mode, so the sign turns around here to keep the grid
        // moving with the mouse; a vertical mirror flips it once more.
        const double sy = !inverse_ ? 1.0 : (mirrorY_ ? 1.0 : -1.0);
        y = y0_ + k * d[axis] / 100.0 * (std::max(z, 0.0) + 1.0) / sy;
        break;
      }
      case kMoveZ: z = z0_ + k * d[axis] / 100.0; break;
      case kScale: s = std::clamp((d[axis] / extent + 1.0) * s0_, 0.05, 10.0); break;
      case kTurnY: angleY_ = k * d[axis] * kPi / extent; break;
      case kTurnX: angleX_ = k * d[axis] * kPi / extent; break;
      case kTurnZ: angleZ_ = k * d[axis] * kPi / extent; break;
      default: break;
    }
  }
  QBQuaternion r = QuatMultiply(QuatFromAxisAngle(angleY_, 0, 1, 0), QuatFromAxisAngle(angleX_, 1, 0, 0));
  r = QuatMultiply(QuatMultiply(r, QuatFromAxisAngle(angleZ_, 0, 0, 1)), q0_);
  Store(x, y, z, s, r);
}

void CQuaternion::EndDrag() {
  // A button release without a drag must not reach the listener, so each OnDragEnd has its drag.
  if (!dragging_) return;
  dragging_ = false;
  if (listener_) listener_->OnDragEnd(this);
}

// Collects the commands that suit the operations in the table, under whatever modifiers they
// stand. A table with just kMoveX and kMoveY gives 12745 once; kTurnZ also brings the fixed turns
// and, if allowed, the mirrors.
std::vector<UINT> CQuaternion::EnabledMenuItems() const {
  std::vector<UINT> items;
  auto add = [&](UINT id) {
    if (std::find(items.begin(), items.end(), id) == items.end()) items.push_back(id);
  };
  for (int32_t op : ops_) {
    if (op >= kMoveX && op <= kMoveZ) add(12745);
    if (op == kScale) add(12744), add(12747), add(12748);
    if (op == kTurnY || op == kTurnX) add(12746);
    if (op == kTurnZ) {
      add(12746), add(12749), add(12752), add(12743);
      if (mirroringAllowed_) add(12750), add(12751);
    }
  }
  std::sort(items.begin(), items.end());
  return items;
}

void CQuaternion::RunMenuCommand(UINT id) {
  switch (id) {
    case 12742: ResetAll(); break;
    case 12743: MultiplyRotation(QuatFromAxisAngle(kPi, 0, 0, 1)); break;
    case 12744: SetScale(1); break;
    case 12745: SetPosition(0, 0, 0); break;
    case 12746: SetRotation(QBQuaternion{}); break;
    case 12747: SetScale(2 * GetScale()); break;
    case 12748: SetScale(0.5 * GetScale()); break;
    case 12749: MultiplyRotation(QuatFromAxisAngle(kPi / 2, 0, 0, 1)); break;
    case 12750:
      // The permission is tested again because this method can be called without the menu.
      if (mirroringAllowed_) ToggleMirrorY();
      break;
    case 12751:
      if (mirroringAllowed_) ToggleMirrorX();
      break;
    case 12752: MultiplyRotation(QuatFromAxisAngle(-kPi / 2, 0, 0, 1)); break;
    default: return;
  }
  Repaint();
}

void CQuaternion::OpenMenu(int px, int py) {
  if (!enabled_ || dragging_) return;
  HMENU menu = LoadMenuW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(12117));
  HMENU popup = menu ? GetSubMenu(menu, 0) : nullptr;
  if (!popup) {
    if (menu) DestroyMenu(menu);
    return;
  }
  // Everything from 12743 up is grayed and then enabled by the table. Item 12742, the full reset,
  // stays as the resource has it.
  for (UINT id = 12743; id <= 12752; ++id) EnableMenuItem(popup, id, MF_BYCOMMAND | MF_GRAYED);
  for (UINT id : EnabledMenuItems()) EnableMenuItem(popup, id, MF_BYCOMMAND | MF_ENABLED);
  POINT at{px, py};
  ClientToScreen(hwnd_, &at);
  // TrackPopupMenu runs its own message loop, so DragTo can be reached before it returns; this
  // flag makes it do nothing.
  menuOpen_ = true;
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr));
  menuOpen_ = false;
  // The popup belongs to the loaded menu and is destroyed with it.
  DestroyMenu(menu);
  // A grayed item is never chosen.
  const std::vector<UINT> enabled = EnabledMenuItems();
  // A dismissed menu returns 0, which matches nothing here. The reset needs its own test as
  // EnabledMenuItems never lists it.
  if (chosen == 12742 || std::find(enabled.begin(), enabled.end(), chosen) != enabled.end()) RunMenuCommand(chosen);
}

// Five horizontal and five vertical lines in the plane z = 0 go through the held transform and
// then to client pixels.
std::vector<CQuaternion::Segment> CQuaternion::GridSegments() const {
  struct P {
    float x, y;
  };
  std::vector<std::pair<P, P>> model;
  const float extent = inverse_ ? 0.5f : 0.66f;
  for (float v : {-0.5f, -0.25f, 0.0f, 0.25f, 0.5f}) model.push_back({{-extent, v}, {extent, v}});
  const std::array<float, 5> us = inverse_ ? std::array<float, 5>{-0.5f, -0.25f, 0.0f, 0.25f, 0.5f}
                                           : std::array<float, 5>{-0.66f, -0.33f, 0.0f, 0.33f, 0.66f};
  for (float u : us) model.push_back({{u, -0.5f}, {u, 0.5f}});

  QBMatrix m;
  m.SetDiagonal(1);
  Rotate(m, q_);
  if (!inverse_) {
    if (mirrorX_) Scale(m, -1, 1, 1);
    if (mirrorY_) Scale(m, 1, -1, 1);
    Scale(m, static_cast<float>(s_), static_cast<float>(s_), static_cast<float>(s_));
    // With a 45 degree field of view, a depth of 1.207 makes the half height of 0.5 just fill the
    // view: 0.5 / (0.4142 * 1.207) is about 1.
    Translate(m, static_cast<float>(x_), static_cast<float>(y_), static_cast<float>(z_ + 1.207));
    m.SetPerspectiveFov(static_cast<float>(kPi / 4), 4.0f / 3.0f, 0.1f, 100.0f, false);
  } else {
    Scale(m, static_cast<float>(s_), static_cast<float>(s_), static_cast<float>(s_));
    Translate(m, static_cast<float>(mirrorX_ ? -x_ : x_), static_cast<float>(mirrorY_ ? -y_ : y_),
              static_cast<float>(z_));
    // There is no perspective here. The two scales stretch -0.5..0.5 to -1..1 and turn y over.
    Scale(m, 1, -2, 1);
    Scale(m, 2, 1, 1);
  }
  const double cx = width_ / 2.0, cy = (height_ - 1) / 2.0;
  std::vector<Segment> out;
  for (const auto& [a, b] : model) {
    const float in[8] = {a.x, a.y, 0, 1, b.x, b.y, 0, 1};
    float p[8];
    m.TransformPoints(p, in, 2);
    // An end at or behind the eye has no picture.
    if (!(p[3] > 1e-6f) || !(p[7] > 1e-6f)) continue;
    auto at = [&](const float* q) {
      // The factor 0.8 leaves a margin: in a client 200 wide, -1 and 1 land on pixels 20 and 180.
      const double X = cx + cx * q[0] / q[3] * 0.8, Y = cy - cy * q[1] / q[3] * 0.8;
      return POINT{static_cast<LONG>(std::lround(std::clamp(X, -1e6, 1e6))),
                   static_cast<LONG>(std::lround(std::clamp(Y, -1e6, 1e6)))};
    };
    out.push_back({at(p), at(p + 4)});
  }
  return out;
}

// Draws into an off-screen picture and copies it over in one go, which avoids flicker.
void CQuaternion::Paint(HDC target) const {
  const int w = width_, h = std::max(1, height_ - 1);
  if (w <= 0) return;
  ControlPicture picture(target, w, h, 24, 0);
  HDC dc = picture.Dc();
  HPEN grid = CreatePen(PS_SOLID, 1, kGrid), reference = CreatePen(PS_SOLID, 1, kReference);
  HGDIOBJ oldPen = SelectObject(dc, grid);
  for (const Segment& s : GridSegments()) {
    MoveToEx(dc, s.a.x, s.a.y, nullptr);
    LineTo(dc, s.b.x, s.b.y);
  }
  SelectObject(dc, reference);
  // The reference gets only the centre and not the transform, so it stays put while the grid
  // moves.
  DrawReference(dc, w / 2.0, (height_ - 1) / 2.0);
  // GDI can't delete a pen that is still selected, so the old one goes back first.
  SelectObject(dc, oldPen);
  DeleteObject(grid);
  DeleteObject(reference);
  picture.CopyTo(target, width_, height_);
}

LRESULT CQuaternion::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CQuaternion*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // The cast to short keeps the sign: during capture the mouse may be left of or above the client,
  // where 0xFFFB means -5.
  const int px = static_cast<short>(LOWORD(lParam)), py = static_cast<short>(HIWORD(lParam));
  switch (msg) {
    case WM_SIZE:
      self->width_ = LOWORD(lParam);
      self->height_ = HIWORD(lParam);
      return 0;
    // Paint covers the client itself, so erasing would only flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      self->Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      if (!self->enabled_) return 0;
      // Capture keeps moves and the release coming when the mouse leaves the window.
      SetCapture(hwnd);
      self->BeginDrag(px, py, (wParam & MK_SHIFT) != 0, (wParam & MK_CONTROL) != 0,
                      AltDown());
      return 0;
    case WM_MOUSEMOVE:
      if (self->dragging_)
        self->DragTo(px, py, (wParam & MK_SHIFT) != 0, (wParam & MK_CONTROL) != 0,
                     AltDown());
      return 0;
    case WM_LBUTTONUP:
      self->EndDrag();
      ReleaseCapture();
      return 0;
    case WM_RBUTTONDOWN: self->OpenMenu(px, py); return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace authoring
