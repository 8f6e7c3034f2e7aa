// The editors of positions (vector3, hint 1), rotations (quaternion, hint
// 1), picture transforms (4 x 4 matrix, hint 1) and edge margins (vector4,
// hint 2): number boxes beside a trackball or a bounds control. A trackball
// drag is one undo transaction; a bounds drag writes at every step.
#pragma once

#include "platform/ui/MessageLoop.h"
#include "studio/authoring/propedit/BoundsControl.h"
#include "studio/authoring/propedit/Trackball.h"
#include "studio/authoring/propedit/TypedEditors.h"

namespace authoring {

// The three trackball editors share the control and its listener.
class TrackballEditor : public WndPropEditBase, public CQuaternionListener {
 public:
  using WndPropEditBase::WndPropEditBase;
  CQuaternion& Trackball() { return trackball_; }
  void OnDragBegin(CQuaternion*) override { BeginEdit(); }
  void OnDragEnd(CQuaternion*) override { EndEdit(); }

 protected:
  // Hides the placeholder and puts the trackball in its place.
  void CreateTrackball(int placeholder);
  // Gives the trackball a value to show: its change reports update the boxes, write nothing.
  void ShowOnTrackball(double x, double y, double z, double s, const QBQuaternion& q, bool mirrorX, bool mirrorY);
  CQuaternion trackball_;
  bool showing_ = false;
};

class PropEditPosition : public TrackballEditor {
 public:
  PropEditPosition();
  bool Accepts(int32_t type, int32_t hint) const override { return type == 35 && hint == 1; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;
  void OnChanged(CQuaternion*) override;

 protected:
  void OnInitDialog() override;
  bool IsValueBox(int id) const override { return id >= 12580 && id <= 12582; }
  void OnEditCommitted(int id, HWND edit) override;

 private:
  void ShowBoxes();
};

class PropEditQuaternion : public TrackballEditor {
 public:
  PropEditQuaternion();
  bool Accepts(int32_t type, int32_t hint) const override { return type == 37 && hint == 1; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;
  void OnChanged(CQuaternion*) override;

 protected:
  void OnInitDialog() override;
  bool IsValueBox(int id) const override { return id >= 12594 && id <= 12596; }
  void OnEditCommitted(int id, HWND edit) override;

 private:
  void ShowRotation(const QBQuaternion& q);
};

// The matrix of a picture transform as translation, turn about Z, scale
// and a mirror.
struct MatrixParts {
  double x, y, z, s;
  QBQuaternion q;
  bool mirrorY;
};
MatrixParts DecomposeMatrix(const QBMatrix& m);

class PropEditMatrix44 : public TrackballEditor {
 public:
  PropEditMatrix44();
  bool Accepts(int32_t type, int32_t hint) const override { return type == 39 && hint == 1; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;
  void OnChanged(CQuaternion*) override;

 protected:
  void OnInitDialog() override;
  bool IsValueBox(int id) const override { return id == 12567 || id == 12568 || id == 12569 || id == 12188; }
  void OnEditCommitted(int id, HWND edit) override;

 private:
  void ShowParts(const MatrixParts& parts);
};

class PropEditBounds : public WndPropEditBase, public CBoundsListener, public CMessageFilter {
 public:
  PropEditBounds() : WndPropEditBase(kIddPropBounds) {}
  ~PropEditBounds() override;
  bool Accepts(int32_t type, int32_t hint) const override { return type == 36 && hint == 2; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;
  void SetLockAspect(bool lock) { bounds_.SetLockAspect(lock); }
  void OnBoundsChanged(CBounds*) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  CBounds& Bounds() { return bounds_; }

 protected:
  void OnInitDialog() override;
  void OnDestroy() override;
  bool IsValueBox(int id) const override { return id >= 5451 && id <= 5454; }
  void OnEditCommitted(int id, HWND edit) override;

 private:
  void ShowBoxes();
  CBounds bounds_;
  bool filterAdded_ = false;
};

}  // namespace authoring
