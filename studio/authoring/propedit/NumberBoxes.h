// A run of N number boxes (ids 12196 ... 12196 + N - 1) of an editor
// dialog: a keyboard filter that lets digits, backspace, "-" and "." through,
// beeps at any other character and turns Enter into notification code -4 for
// the dialog's callback; typed numbers are read the way _wtof reads them.
//
// Lifecycle: Init once the dialog exists; the dialog adds the filter to its
// thread's message loop in its initialisation and removes it when it is
// destroyed. The callback is not owned. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/User.h"

namespace authoring {

// The return key in a box, passed to OnEditNotify as its code.
constexpr int kBoxEnterCode = -4;
constexpr int kFirstNumberBox = 12196;

class EditboxenCallback {
 public:
  virtual void OnEditNotify(int code, int boxId, HWND box, bool* handled) = 0;

 protected:
  ~EditboxenCallback() = default;
};

// The leading number of a text as _wtof reads it (whitespace, sign, digits,
// fraction, exponent); 0 when there is none. "nan" and "inf" and values
// beyond a float's range count as 0.
float BoxNumber(const std::u16string& text);
// "%d" of the truncated value, or "%2.2f".
std::u16string BoxText(float value, bool asInteger);

class EditboxenFilter : public CMessageFilter {
 public:
  BOOL PreTranslateMessage(MSG* msg) override;
  void SetCallback(EditboxenCallback* callback) { callback_ = callback; }

 protected:
  static constexpr int kMaxBoxes = 16;
  explicit EditboxenFilter(int count) : count_(count) {}
  ~EditboxenFilter() = default;
  void InitBoxes(HWND dialog);
  int IndexOf(HWND box) const;
  float ValueOf(int boxId) const;
  void Write(int boxId, float value, bool asInteger) const;
  HWND BoxWindow(int boxId) const;

 private:
  std::array<HWND, kMaxBoxes> boxes_{};
  int count_;
  EditboxenCallback* callback_ = nullptr;
};

template <int N>
class Editboxen : public EditboxenFilter {
 public:
  static_assert(N > 0 && N <= kMaxBoxes);
  Editboxen() : EditboxenFilter(N) {}
  Editboxen(const Editboxen&) = delete;
  Editboxen& operator=(const Editboxen&) = delete;
  // Looks up the N boxes of the dialog and shows them.
  void Init(HWND dialog) { InitBoxes(dialog); }
  // The box text (at most 260 characters) as a number.
  float GetValue(int boxId) const { return ValueOf(boxId); }
  void SetValue(int boxId, float value, bool asInteger) const { Write(boxId, value, asInteger); }
  HWND Box(int boxId) const { return BoxWindow(boxId); }
};

}  // namespace authoring
