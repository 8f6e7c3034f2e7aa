/*
 * Keeps a trackball or a margin control and a set of number boxes on the same property value, in
 * four editors. The control holds the value: ShowValue loads the property's bytes into it and
 * fills the boxes, ReadValue copies its state out as bytes. A committed box goes through CommitBox
 * into the control; the control's change reports rewrite the boxes and call ApplyIfReady. Each
 * OnInitDialog sets ready_ once its controls have been made.
 */
#include "studio/authoring/propedit/GeometryEditors.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/ui/WindowLib.h"

namespace authoring {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDegrees = 180.0 / kPi;

// Offsets count from the corner of the parent's window rectangle, not of its client area; the two
// agree for a dialog without caption or border. A parent at (100, 50) and a control at (110, 70)
// give left 10, top 20.
RECT RectInParent(HWND parent, HWND control) {
  RECT r{}, p{};
  GetWindowRect(control, &r);
  GetWindowRect(parent, &p);
  OffsetRect(&r, -p.left, -p.top);
  return r;
}

void SetBox(HWND box, double v) { SetWindowTextW(box, FormatFixed(v).c_str()); }

// The box's number as it is shown again ("%5.2f").
double CommitBox(HWND box) {
  const double v = ReadTypedBox(box);
  const std::u16string shown = FormatFixed(v);
  SetWindowTextW(box, shown.c_str());
  // Parsing the shown text instead of returning v keeps the value equal to what the box displays:
  // 1/3 is shown as 0.33 and 0.33 is what the editor takes.
  return ParseTypedNumber(shown);
}

}  // namespace

void TrackballEditor::CreateTrackball(int placeholder) {
  HWND place = Item(placeholder);
  if (!place) return;
  ShowWindow(place, SW_HIDE);
  trackball_.Create(Window(), RectInParent(Window(), place), placeholder);
  trackball_.SetListener(this);
}

void TrackballEditor::ShowOnTrackball(double x, double y, double z, double s, const QBQuaternion& q, bool mirrorX,
                                      bool mirrorY) {
  // The flag covers only reports that arrive while SetValues runs; OnChanged of the rotation and
  // matrix editors tests it before calling ApplyIfReady.
  showing_ = true;
  trackball_.SetValues(x, y, z, s, q, mirrorX, mirrorY);
  showing_ = false;
}

// ---- position

PropEditPosition::PropEditPosition() : TrackballEditor(kIddPropPosition) {
  trackball_.SetOperation(false, false, 0, CQuaternion::kMoveX);
  trackball_.SetOperation(false, false, 1, CQuaternion::kMoveY);
  trackball_.SetOperation(true, false, 1, CQuaternion::kMoveZ);
}

void PropEditPosition::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  CreateTrackball(12583);
  CreateTooltip({12584, 12580, 12581, 12582, 12583});
  ready_ = true;
}

void PropEditPosition::Setup(const QBPropertyDefinition& definition) { SetCaption(12584, definition); }

void PropEditPosition::ShowBoxes() {
  double x, y, z;
  trackball_.GetPosition(&x, &y, &z);
  SetBox(Item(12580), x);
  SetBox(Item(12581), y);
  SetBox(Item(12582), z);
}

void PropEditPosition::ShowValue(const uint8_t* value) {
  float v[3];
  std::memcpy(v, value, sizeof v);
  trackball_.SetPosition(v[0], v[1], v[2]);
  SetBox(Item(12580), v[0]);
  SetBox(Item(12581), v[1]);
  SetBox(Item(12582), v[2]);
}

void PropEditPosition::ReadValue(uint8_t* value) {
  double x, y, z;
  trackball_.GetPosition(&x, &y, &z);
  const float v[3] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
  std::memcpy(value, v, sizeof v);
  // The trackball works in doubles and the property in floats, so the stored floats are loaded
  // back and the control and boxes show exactly what was written.
  ShowValue(value);
}

void PropEditPosition::OnEditCommitted(int id, HWND edit) {
  const double v = CommitBox(edit);
  double p[3];
  trackball_.GetPosition(&p[0], &p[1], &p[2]);
  // The ids run on in x, y, z order, so 12581 gives index 1; IsValueBox admits just these three.
  p[id - 12580] = v;
  trackball_.SetPosition(p[0], p[1], p[2]);
}

void PropEditPosition::OnChanged(CQuaternion*) {
  ShowBoxes();
  ApplyIfReady();
}

// ---- rotation

PropEditQuaternion::PropEditQuaternion() : TrackballEditor(kIddPropQuaternion) {
  trackball_.SetOperation(false, false, 0, CQuaternion::kTurnY);
  trackball_.SetOperation(false, false, 1, CQuaternion::kTurnX);
  trackball_.SetOperation(true, false, 1, CQuaternion::kTurnZ);
}

void PropEditQuaternion::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  CreateTrackball(12597);
  CreateTooltip({12598, 12594, 12595, 12596, 12597});
  ready_ = true;
}

void PropEditQuaternion::Setup(const QBPropertyDefinition& definition) { SetCaption(12598, definition); }

void PropEditQuaternion::ShowRotation(const QBQuaternion& q) {
  // The boxes are rewritten only when they no longer give the rotation.
  QBQuaternion boxes;
  // The boxes hold negated degrees. FromEulerAngles takes psi, theta, phi, which are boxes 12594,
  // 12596, 12595: the last two ids are swapped against the call's order, here and in
  // OnEditCommitted.
  boxes.FromEulerAngles(-ReadTypedBox(Item(12594)) / kDegrees, -ReadTypedBox(Item(12596)) / kDegrees,
                        -ReadTypedBox(Item(12595)) / kDegrees);
  // Several sets of angles give one rotation. A typed 270 still matches the rotation built from it
  // and stays; rewriting could replace it with an equivalent such as -90 under the user's hands.
  if (QuatEqual(boxes, q)) return;
  double psi = 0, theta = 0, phi = 0;
  q.ToEulerAngles(&psi, &theta, &phi);
  SetBox(Item(12594), -psi * kDegrees);
  SetBox(Item(12595), -phi * kDegrees);
  SetBox(Item(12596), -theta * kDegrees);
}

void PropEditQuaternion::ShowValue(const uint8_t* value) {
  QBQuaternion q;
  std::memcpy(&q, value, sizeof q);
  ShowOnTrackball(0, 0, 0, 1, q, false, false);
  ShowRotation(q);
}

void PropEditQuaternion::ReadValue(uint8_t* value) {
  const QBQuaternion q = trackball_.Rotation();
  std::memcpy(value, &q, sizeof q);
  ShowRotation(q);
}

void PropEditQuaternion::OnEditCommitted(int, HWND) {
  // A rotation needs all three angles, so every box is committed, whichever one lost the focus.
  const double z = CommitBox(Item(12594)), x = CommitBox(Item(12595)), y = CommitBox(Item(12596));
  QBQuaternion q;
  q.FromEulerAngles(-z / kDegrees, -y / kDegrees, -x / kDegrees);
  trackball_.SetValues(0, 0, 0, 1, q, false, false);
}

void PropEditQuaternion::OnChanged(CQuaternion*) {
  ShowRotation(trackball_.Rotation());
  if (!showing_) ApplyIfReady();
}

// ---- matrix

MatrixParts DecomposeMatrix(const QBMatrix& m) {
  MatrixParts p{};
  const double a = std::atan2(m(0, 1), m(0, 0));
  // The length of the first row's turn: the scale at every angle, 90 degrees included.
  p.s = std::hypot(static_cast<double>(m(0, 0)), static_cast<double>(m(0, 1)));
  p.q = QuatFromAxisAngle(a, 0, 0, 1);
  p.mirrorY = m(0, 0) != m(1, 1);
  // Picture coordinates turn and scale about the centre (0.5, 0.5), so x and y are how far the
  // matrix moves that centre. Scaling by 2 about the centre gives m(3, 0) = -0.5; with a = 0 this
  // yields -0.5 - 0.5 + 0.5 * 2 = 0, no shift.
  p.x = m(3, 0) - 0.5 + 0.5 * p.s * (std::cos(a) - std::sin(a));
  p.y = m(3, 1) - 0.5 + 0.5 * p.s * (std::sin(a) + std::cos(a));
  p.z = m(3, 2);
  return p;
}

PropEditMatrix44::PropEditMatrix44() : TrackballEditor(kIddPropMatrix) {
  trackball_.SetInverse(true);
  trackball_.SetOperation(false, false, 0, CQuaternion::kMoveX);
  trackball_.SetOperation(false, false, 1, CQuaternion::kMoveY);
  trackball_.SetOperation(true, false, 1, CQuaternion::kScale);
  trackball_.SetOperation(false, true, 1, CQuaternion::kTurnZ);
}

void PropEditMatrix44::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  CreateTrackball(12570);
  CreateTooltip({12566, 12567, 12568, 12569, 12188, 12570});
  ready_ = true;
}

void PropEditMatrix44::Setup(const QBPropertyDefinition& definition) { SetCaption(12566, definition); }

void PropEditMatrix44::ShowParts(const MatrixParts& p) {
  double psi = 0;
  p.q.ToEulerAngles(&psi, nullptr, nullptr);
  // The boxes show the inverse of the parts: x = 0.25 appears as -0.25 and s = 0.5 as 2.00. A
  // scale of 0 has no reciprocal and is shown as 0.
  SetBox(Item(12567), -p.x);
  SetBox(Item(12568), -p.y);
  SetBox(Item(12569), -psi * kDegrees);
  SetBox(Item(12188), p.s != 0 ? 1.0 / p.s : 0.0);
}

void PropEditMatrix44::ShowValue(const uint8_t* value) {
  QBMatrix m;
  std::memcpy(m.m, value, sizeof m.m);
  const MatrixParts p = DecomposeMatrix(m);
  ShowOnTrackball(p.x, p.y, p.z, p.s, p.q, false, p.mirrorY);
  ShowParts(p);
}

void PropEditMatrix44::ReadValue(uint8_t* value) {
  const QBMatrix m = trackball_.GetMatrix();
  std::memcpy(value, m.m, sizeof m.m);
  ShowValue(value);
}

void PropEditMatrix44::OnEditCommitted(int id, HWND edit) {
  const double v = CommitBox(edit);
  double x, y, z, s;
  QBQuaternion q;
  trackball_.GetValues(&x, &y, &z, &s, &q);
  // A typed 4 becomes s = 0.25; a typed 0 has no reciprocal and leaves the scale as it was.
  if (id == 12188) s = v != 0 ? 1.0 / v : s;
  if (id == 12567) x = -v;
  if (id == 12568) y = -v;
  // Turning by v about -Z is turning by -v about Z, which ShowParts negates again, so a typed 30
  // is shown as 30.
  if (id == 12569) q = QuatFromAxisAngle(v / kDegrees, 0, 0, -1);
  trackball_.SetValues(x, y, 0, s, q, trackball_.MirrorX(), trackball_.MirrorY());
}

void PropEditMatrix44::OnChanged(CQuaternion*) {
  QBMatrix m = trackball_.GetMatrix();
  m(3, 3) = m(2, 2);
  m(2, 2) = 1;
  ShowParts(DecomposeMatrix(m));
  if (!showing_) ApplyIfReady();
}

// ---- bounds

PropEditBounds::~PropEditBounds() {
  // The message loop holds a plain pointer to this object. OnDestroy clears the flag, so this acts
  // only when the editor goes first; a virtual call from the base destructor would no longer reach
  // this class's OnDestroy.
  if (filterAdded_)
    if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
}

void PropEditBounds::OnInitDialog() {
  WndPropEditBase::OnInitDialog();
  if (HWND place = Item(5455)) {
    RECT r = RectInParent(Window(), place);
    // The frame becomes 82 x 68 without moving, so r's corner still holds; the 78 x 64 control
    // leaves a rim of 2 on each side.
    SetWindowPos(place, nullptr, 0, 0, 82, 68, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    bounds_.Create(Window(), RECT{r.left + 2, r.top + 2, r.left + 80, r.top + 66}, 5457);
  }
  bounds_.SetListener(this);
  ready_ = true;
  if (CMessageLoop* loop = AppModule().GetMessageLoop()) filterAdded_ = loop->AddMessageFilter(this) != FALSE;
}

void PropEditBounds::OnDestroy() {
  if (filterAdded_)
    if (CMessageLoop* loop = AppModule().GetMessageLoop()) loop->RemoveMessageFilter(this);
  filterAdded_ = false;
  WndPropEditBase::OnDestroy();
}

void PropEditBounds::Setup(const QBPropertyDefinition& definition) {
  SetCaption(5456, definition);
  float extent[4];
  std::memcpy(extent, definition.maximum, sizeof extent);
  bounds_.SetExtent(extent[0], extent[1], extent[2], extent[3]);
}

void PropEditBounds::ShowBoxes() {
  const CBounds::Margins m = bounds_.GetBounds();
  SetBox(Item(5451), m.top);
  SetBox(Item(5452), m.left);
  SetBox(Item(5453), m.bottom);
  SetBox(Item(5454), m.right);
}

void PropEditBounds::ShowValue(const uint8_t* value) {
  float v[4];
  std::memcpy(v, value, sizeof v);
  CBoundsListener* listener = this;
  // Showing a value writes nothing back.
  bounds_.SetListener(nullptr);
  bounds_.SetBounds(v[0], v[1], v[2], v[3]);
  bounds_.SetListener(listener);
  // With the listener detached no report reaches OnBoundsChanged, so the boxes are filled by hand.
  ShowBoxes();
}

void PropEditBounds::ReadValue(uint8_t* value) {
  const CBounds::Margins m = bounds_.GetBounds();
  const float v[4] = {m.left, m.top, m.right, m.bottom};
  std::memcpy(value, v, sizeof v);
  ShowValue(value);
}

void PropEditBounds::OnEditCommitted(int id, HWND edit) {
  const float v = static_cast<float>(CommitBox(edit));
  CBounds::Margins m = bounds_.GetBounds();
  // Box ids run top, left, bottom, right while the value's floats run left, top, right, bottom, so
  // each id is matched by name, not by index.
  if (id == 5451) m.top = v;
  if (id == 5452) m.left = v;
  if (id == 5453) m.bottom = v;
  if (id == 5454) m.right = v;
  bounds_.SetBounds(m.left, m.top, m.right, m.bottom);
}

void PropEditBounds::OnBoundsChanged(CBounds*) {
  ShowBoxes();
  ApplyIfReady();
}

BOOL PropEditBounds::PreTranslateMessage(MSG* msg) {
  if (msg->message != WM_KEYDOWN || !Window() || !msg->hwnd || GetParent(msg->hwnd) != Window()) return FALSE;
  static constexpr int kOrder[] = {5451, 5452, 5453, 5454};  // top, left, bottom, right
  const int id = GetDlgCtrlID(msg->hwnd);
  int at = -1;
  for (int i = 0; i < 4; ++i)
    if (kOrder[i] == id) at = i;
  auto focus = [&](int i) {
    // Adding 4 before the remainder wraps both ways: Shift+Tab from the top box gives -1, hence 3
    // (right); Enter in the right box gives 4, hence 0 (top).
    HWND box = Item(kOrder[(i + 4) % 4]);
    SetFocus(box);
    SendMessageW(box, EM_SETSEL, 0, -1);
  };
  switch (msg->wParam) {
    case VK_RETURN:
      SetFocus(Window());
      if (at >= 0) focus(at + 1);
      return TRUE;
    case VK_TAB:
      if (at < 0) return FALSE;
      focus((GetKeyState(VK_SHIFT) & 0x8000) ? at - 1 : at + 1);
      return TRUE;
    case VK_ESCAPE:
      // The typed text is dropped: the boxes show the value again.
      if (property_) ShowValue(current_);
      // The focus may leave only after the boxes are restored: its loss commits whatever the box
      // holds, which would otherwise be the typed text.
      SetFocus(GetParent(Window()));
      return TRUE;
    case VK_SPACE: MessageBeep(0); return TRUE;
    default: return FALSE;
  }
}

}  // namespace authoring
