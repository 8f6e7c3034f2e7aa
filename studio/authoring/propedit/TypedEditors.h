// The editors of scalar values: plain text (any type, hint 0), integer and
// float sliders (hint 1), a file name (wide string, hint 1), check boxes (a
// boolean, or the mask bits of an integer with hint 2) and the choice
// between a minimum and a maximum (hint 3). Each is a dialog of its own
// (WndPropEditBase) that a host page creates once.
#pragma once

#include <array>
#include <string>

#include "platform/ui/MessageLoop.h"
#include "studio/authoring/propedit/EditorWindow.h"

namespace authoring {

// Each editor class below passes one of these numbers to its base constructor, so a number has to
// stay paired with the dialog whose control ids that class uses.
enum EditorDialog : int32_t {
  kIddPropText = 12111, kIddPropSlider = 12113, kIddPropFileName = 12114, kIddPropMatrix = 12115,
  kIddPropPosition = 12118, kIddPropBool = 12119, kIddPropMinOrMax = 12120, kIddPropQuaternion = 12121,
  kIddPropBounds = 15085
};

// Text through the type's text form. Applies its box on focus loss as one
// undo step.
class PropEditText : public WndPropEditBase {
 public:
  PropEditText() : WndPropEditBase(kIddPropText) {}
  // Across the editors in this header the accepted type and hint pairs do not overlap, so at most
  // one of them takes a given pair. An integer type such as 12 gets text with hint 0, the slider
  // with hint 1, check boxes with hint 2 and the minimum or maximum choice with hint 3.
  bool Accepts(int32_t, int32_t hint) const override { return hint == 0; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;

 protected:
  void OnInitDialog() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

// The slider's drag, arrow keys and wheel steps as undo transactions.
class SliderEditor : public WndPropEditBase {
 public:
  // The integer and float sliders both come through here, so they share one dialog and its control
  // ids.
  SliderEditor() : WndPropEditBase(kIddPropSlider) { ready_ = true; }

 protected:
  void OnInitDialog() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  bool IsValueBox(int id) const override { return id == 12563; }
  void OnScroll(WORD code);
  // Pure because only the subclass knows the range and number type behind a slider position; the
  // shared code needs just the text.
  virtual std::u16string PositionText(int position) const = 0;

  bool wheel_ = false;
  bool editOpen_ = false;
};

class PropEditIntSlider : public SliderEditor {
 public:
  bool Accepts(int32_t type, int32_t hint) const override { return type >= 12 && type <= 17 && hint == 1; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;
  int64_t Minimum() const { return min_; }
  int64_t Maximum() const { return max_; }

 protected:
  void OnEditCommitted(int id, HWND edit) override;
  std::u16string PositionText(int position) const override;

 private:
  // 64 bits hold the limits of signed and unsigned 32-bit integers alike without wrapping. The
  // initial range has zero width, so nothing may divide by max_ - min_ before a real range is set.
  int64_t min_ = 0, max_ = 0;
};

// As a message filter it is called by the message loop through a pointer, so it must be taken off
// the loop before it is destroyed.
class PropEditFloatSlider : public SliderEditor, public CMessageFilter {
 public:
  ~PropEditFloatSlider() override;
  bool Accepts(int32_t type, int32_t hint) const override { return (type == 20 || type == 21) && hint == 1; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  float Minimum() const { return min_; }
  float Maximum() const { return max_; }
  static int Position(float value, float minimum, float maximum);

 protected:
  void OnInitDialog() override;
  void OnDestroy() override;
  void OnEditCommitted(int id, HWND edit) override;
  std::u16string PositionText(int position) const override;

 private:
  // Read and Write carry the value as a float in both directions, so digits beyond float precision
  // do not survive an edit.
  float Read(const uint8_t* value) const;
  void Write(uint8_t* value, float v) const;
  float min_ = 0, max_ = 1;
  bool filterAdded_ = false;
};

class PropEditFileName : public WndPropEditBase {
 public:
  PropEditFileName() : WndPropEditBase(kIddPropFileName) {}
  bool Accepts(int32_t type, int32_t hint) const override { return type == 43 && hint == 1; }
  bool ChangeNeedsRestart() const override { return true; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;
  void DropFile(const std::u16string& path) override;
  void Browse();
  // The reference follows path_, so a caller that needs the old path across an edit has to copy
  // it.
  const std::u16string& CurrentPath() const { return path_; }

 protected:
  void OnInitDialog() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  bool IsValueBox(int id) const override { return id == 12565; }

 private:
  void StorePath(uint8_t* value) const;
  std::u16string path_;
};

class PropEditBool : public WndPropEditBase {
 public:
  // The ids are unevenly spaced (steps of 3, 3, 2, 2, 2), so a box's index has to be looked up
  // here and cannot be computed from its id.
  static constexpr std::array<int, 6> kBoxes = {12242, 12245, 12248, 12250, 12252, 12254};
  PropEditBool() : WndPropEditBase(kIddPropBool) {}
  bool Accepts(int32_t type, int32_t hint) const override {
    return (type == 22 && hint == 1) || (type >= 12 && type <= 17 && hint == 2);
  }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;

 protected:
  void OnInitDialog() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

 private:
  // Has one slot for each entry of kBoxes, which limits an editor to six bits; boxes_ must not go
  // above 6 or indexing would run past both arrays.
  std::array<int, 6> bits_{};
  int boxes_ = 0;
};

class PropEditMinOrMax : public WndPropEditBase {
 public:
  PropEditMinOrMax() : WndPropEditBase(kIddPropMinOrMax) {}
  bool Accepts(int32_t, int32_t hint) const override { return hint == 3; }
  void Setup(const QBPropertyDefinition& definition) override;
  void ShowValue(const uint8_t* value) override;
  void ReadValue(uint8_t* value) override;

 protected:
  void OnInitDialog() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

}  // namespace authoring
