// Times as timecode text: the static timecode box (hours, minutes, seconds
// and frames), the mask edit's text model (digits and letters at the mask's
// input positions, literals kept), the mask edit window over it and the
// timecode edit. The boxes set their window's text when given one.
#pragma once

#include <string>

#include "platform/win32/Types.h"
#include "platform/ui/User.h"
#include "platform/ui/WindowLib.h"

// Frames per second of a video type for the timecode boxes: 0 29.97, 1 25,
// 2 24, 3 100, any other 30.
float TimecodeFrameRateForType(int videoType);

struct TimecodeFields {
  int hours = 0, minutes = 0, seconds = 0, frames = 0;
};
// Hours, minutes, seconds and frames of a time; negative (and NaN) times give zeros.
TimecodeFields SplitTimecode(double seconds, float frameRate);

class CQBTimecodeBox {
 public:
  explicit CQBTimecodeBox(HWND window = nullptr) : m_window(window) {}
  void SetFrameRateType(int videoType) { m_videoType = videoType, m_frameRate = TimecodeFrameRateForType(videoType); }
  void SetFrameRate(float rate) { m_frameRate = rate; }
  void ShowFrames(bool show) { m_showFrames = show; }
  // Formats and shows the time when it differs from the last one.
  void SetTime(double seconds);
  // "HH:MM:SS.FF" (or "HH:MM:SS" without frames) into buffer; the length written.
  int Format(WCHAR* buffer, int size, double seconds) const;
  std::u16string Format(double seconds) const;
  const WCHAR* Text() const { return m_text; }

 private:
  HWND m_window;
  double m_lastTime = -1e300;
  WCHAR m_text[80] = {};
  float m_frameRate = 30.0f;
  int m_videoType = 0;
  bool m_showFrames = true;
};

// The text of a mask edit: '#' takes a digit, '?' a letter, any other mask
// character is a literal shown as it stands. The edit control overwrites in
// place: after each change of the window text the model puts it back in form.
class MaskText {
 public:
  enum class Key { None, Delete, Back };
  struct Result {
    bool changed = false;       // the stored text differs from the window text given
    int caret = 0;              // where the caret goes
    bool beep = false;          // a refused character
    bool focusToParent = false; // the last input position was filled
  };

  void SetMask(const std::u16string& mask, char16_t placeholder);
  void SetInputText(const std::u16string& chars);
  std::u16string GetInputText() const;
  const std::u16string& Text() const { return m_text; }
  const std::u16string& Mask() const { return m_mask; }
  bool IsLiteral(size_t pos) const { return pos >= m_mask.size() || (m_mask[pos] != u'#' && m_mask[pos] != u'?'); }
  // The first input position at or after pos (the text's length when none).
  int NextInput(int pos) const;
  // A change of the window text with the caret at `caret`; `key` is the
  // deletion key that caused it, if any.
  Result OnChange(const std::u16string& windowText, int caret, Key key);
  // The Delete key, which the edit control is not given: clears the input
  // position at the caret and moves to the next one.
  Result OnDelete(int caret);

 private:
  std::u16string m_mask;
  std::u16string m_text;
  char16_t m_placeholder = u'_';
};

// The mask edit: subclasses an edit control that works in overwrite mode
// through its text model. Delete and Backspace are not given to the edit
// (Backspace still reaches it as a character); the change notification,
// reflected to the control (OCM_COMMAND with EN_CHANGE), puts the text back
// in mask form, beeps at a refused character and moves the focus to the
// parent once the last input position is filled. A 6 x 12 block caret of its
// own stands at the caret. Without a window it is the model alone.
class CQBMaskEdit : public CWindowImpl<CQBMaskEdit> {
 public:
  CQBMaskEdit() = default;
  ~CQBMaskEdit() override;
  CQBMaskEdit(const CQBMaskEdit&) = delete;
  CQBMaskEdit& operator=(const CQBMaskEdit&) = delete;

  BOOL SubclassWindow(HWND hwnd);
  void SetMask(const std::u16string& mask, char16_t placeholder = u'_');
  void SetInputText(const std::u16string& chars);
  std::u16string GetInputText() const { return m_mask.GetInputText(); }
  MaskText& Text() { return m_mask; }
  bool OwnCaretShown() const { return m_ownCaret; }

  BEGIN_MSG_MAP(CQBMaskEdit)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(OCM_BASE + WM_COMMAND, OnReflectedCommand)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_KILLFOCUS, OnKillFocus)
  END_MSG_MAP()

 protected:
  MaskText m_mask;

 private:
  LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnReflectedCommand(UINT, WPARAM wParam, LPARAM, BOOL& handled);
  LRESULT OnLButtonDown(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnMouseMove(UINT, WPARAM, LPARAM, BOOL& handled);
  LRESULT OnLButtonUp(UINT msg, WPARAM wParam, LPARAM lParam, BOOL& handled);
  LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& handled);
  void ShowText();
  int Caret() const;
  void PlaceCaret(int pos);
  void ShowOwnCaret(int pos);

  bool m_backPressed = false;
  bool m_buttonDown = false, m_dragged = false;
  bool m_ownCaret = false;
};

// The timecode edit: mask "##:##:##.##", placeholder '0'.
class CQBEditTimcodeBox : public CQBMaskEdit {
 public:
  CQBEditTimcodeBox();
  void SetFrameRateType(int videoType) { m_videoType = videoType, m_frameRate = TimecodeFrameRateForType(videoType); }
  void SetFrameRate(float rate) { m_frameRate = rate; }
  void SetTime(double seconds);
  // HH x 3600 + MM x 60 + SS + FF / frame rate of the eight input digits.
  double GetTime();

 private:
  float m_frameRate = 30.0f;
  int m_videoType = 0;
  double m_lastTime = 0;
};
