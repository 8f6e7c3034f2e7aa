/*
 * Converts times in seconds to timecode text and edited timecode back to seconds. SplitTimecode
 * does the arithmetic for both boxes: the static box prints its fields, while the edit box packs
 * them into eight digits and hands those to the mask text model. That model keeps its text as long
 * as its mask, and after an edit compares the window text with its own, takes over at most one
 * character and reports where the caret goes. GetTime reads the digits back from the model, so
 * typed changes count.
 */
#include "studio/shell/controls/Timecode.h"

#include <cmath>
#include <cstdio>

float TimecodeFrameRateForType(int videoType) {
  switch (videoType) {
    case 0: return 29.97f;
    case 1: return 25.0f;
    case 2: return 24.0f;
    case 3: return 100.0f;
    default: return 30.0f;
  }
}

TimecodeFields SplitTimecode(double s, float frameRate) {
  TimecodeFields f;
  // floor and the integer cast disagree below zero; such times show zeros.
  if (!(s > 0) || !std::isfinite(s)) return f;
  // Caps the time before the casts to int; the cap itself gives 555555 hours, 33 minutes and 20
  // seconds.
  if (s > 2e9) s = 2e9;
  const double hours = std::floor(s / 3600);
  const double rest = s - hours * 3600;
  const double minutes = std::floor(rest / 60);
  f.hours = static_cast<int>(hours);
  f.minutes = static_cast<int>(minutes);
  f.seconds = static_cast<int>(std::floor(rest - minutes * 60));
  // An unusable rate becomes 0, which makes the frame count 0.
  const double rate = std::isfinite(frameRate) && frameRate > 0 ? frameRate : 0;
  // The cast truncates, so 0.0003 is added to keep a product just under a whole frame from losing
  // it: 6.9999 counts as 7. At 25 frames, 3661.5 s gives 1:01:01 and 12.5003, thus frame 12.
  f.frames = static_cast<int>((s - static_cast<int64_t>(s)) * rate + 0.0003);
  return f;
}

int CQBTimecodeBox::Format(WCHAR* buffer, int size, double seconds) const {
  if (!buffer || size <= 0) return 0;
  const TimecodeFields f = SplitTimecode(seconds, m_frameRate);
  char text[80];
  int n = m_showFrames ? std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d.%2.2d", f.hours, f.minutes, f.seconds,
                                       f.frames)
                       : std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", f.hours, f.minutes, f.seconds);
  if (n < 0) n = 0;
  // size includes the terminator: with size 6, "01:02:03.04" is cut to "01:02" and 5 is returned.
  if (n >= size) n = size - 1;
  for (int i = 0; i < n; ++i) buffer[i] = static_cast<WCHAR>(text[i]);
  buffer[n] = 0;
  return n;
}

std::u16string CQBTimecodeBox::Format(double seconds) const {
  WCHAR buffer[80];
  const int n = Format(buffer, 80, seconds);
  return std::u16string(buffer, static_cast<size_t>(n));
}

void CQBTimecodeBox::SetTime(double seconds) {
  if (seconds == m_lastTime) return;
  m_lastTime = seconds;
  Format(m_text, 80, seconds);
  if (m_window) SetWindowTextW(m_window, m_text);
}

void MaskText::SetMask(const std::u16string& mask, char16_t placeholder) {
  m_mask = mask;
  m_placeholder = placeholder;
  SetInputText(u"");
}

// Fills the input positions from left to right without checking the characters against the mask.
// Missing ones become placeholders and surplus ones are ignored: mask "##:##" with "12" and
// placeholder '0' gives "12:00".
void MaskText::SetInputText(const std::u16string& chars) {
  m_text.assign(m_mask.size(), u' ');
  size_t next = 0;
  for (size_t i = 0; i < m_mask.size(); ++i) {
    if (IsLiteral(i)) m_text[i] = m_mask[i];
    else m_text[i] = next < chars.size() ? chars[next++] : m_placeholder;
  }
}

// Unfilled positions come back as placeholders, so the length is always the mask's number of input
// positions.
std::u16string MaskText::GetInputText() const {
  std::u16string out;
  for (size_t i = 0; i < m_text.size(); ++i)
    if (!IsLiteral(i)) out += m_text[i];
  return out;
}

int MaskText::NextInput(int pos) const {
  if (pos < 0) pos = 0;
  while (static_cast<size_t>(pos) < m_text.size() && IsLiteral(static_cast<size_t>(pos))) ++pos;
  return pos < static_cast<int>(m_text.size()) ? pos : static_cast<int>(m_text.size());
}

namespace {
bool Accepts(char16_t maskChar, char16_t c) {
  if (maskChar == u'#') return c >= u'0' && c <= u'9';
  if (maskChar == u'?') return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  return false;
}
}  // namespace

MaskText::Result MaskText::OnDelete(int caret) {
  Result r;
  const int size = static_cast<int>(m_text.size());
  // At or past the end there is nothing to clear, so only the caret is corrected.
  if (caret < 0 || caret >= size) {
    r.caret = caret < 0 ? 0 : size;
    return r;
  }
  m_text[static_cast<size_t>(caret)] = IsLiteral(static_cast<size_t>(caret)) ? m_mask[static_cast<size_t>(caret)]
                                                                            : m_placeholder;
  r.changed = true;
  // Deleting at 1 in "12:34" with placeholder '0' gives "10:34" and puts the caret at 3, past the
  // colon.
  r.caret = NextInput(caret + 1);
  return r;
}

MaskText::Result MaskText::OnChange(const std::u16string& windowText, int p, Key key) {
  Result r;
  r.caret = p;
  // The window text is read up to 260 characters.
  if (windowText.substr(0, 260) == m_text) return r;
  const int size = static_cast<int>(m_text.size());
  if (p < 0) p = 0;
  r.changed = true;
  // The position at the caret is cleared, then the caret steps left over literals. In "12:34" with
  // the caret at 3, the '3' is cleared and the caret ends at 2, just after the '2'.
  if (key == Key::Back) {
    if (p < size) {
      const size_t at = static_cast<size_t>(p);
      m_text[at] = IsLiteral(at) ? m_mask[at] : m_placeholder;
    }
    if (p > size) p = size;
    while (p > 0 && IsLiteral(static_cast<size_t>(p - 1))) --p;
    r.caret = p;
    return r;
  }
  if (key == Key::Delete) return OnDelete(p);
  // The typed character is looked up just before the caret, so p must be at least 1 and lie within
  // both texts.
  if (p == 0 || static_cast<size_t>(p) > windowText.size() || p > size) {
    r.caret = p > size ? size : p;
    return r;
  }
  const size_t at = static_cast<size_t>(p - 1);
  const char16_t typed = windowText[at];
  if (IsLiteral(at)) {
    m_text[at] = m_mask[at];
  } else if (Accepts(m_mask[at], typed)) {
    m_text[at] = typed;
  } else {
    // The stored text stays as it was, and the caret returns to the refused position for another
    // try.
    r.beep = true;
    r.caret = p - 1;
    return r;
  }
  // In "##:##:##.##" a digit typed at 1 arrives with p = 2 and the caret goes to 3; one typed at
  // 10 gives 11, the text's length, and so hands the focus on.
  r.caret = NextInput(p);
  if (r.caret >= size) r.focusToParent = true;
  return r;
}

CQBEditTimcodeBox::CQBEditTimcodeBox() {
  m_mask.SetMask(u"##:##:##.##", u'0');
  m_mask.SetInputText(u"00000000");
}

void CQBEditTimcodeBox::SetTime(double seconds) {
  m_lastTime = seconds;
  TimecodeFields f = SplitTimecode(seconds, m_frameRate);
  // Eight digits hold at most 99 hours and two-digit frames.
  if (f.hours > 99) f.hours = 99;
  // A third digit in any field would shift the digits after it into the wrong positions.
  if (f.frames > 99) f.frames = 99;
  char digits[48];
  std::snprintf(digits, sizeof digits, "%2.2d%2.2d%2.2d%2.2d", f.hours, f.minutes, f.seconds, f.frames);
  std::u16string input;
  for (const char* c = digits; *c; ++c) input += static_cast<char16_t>(*c);
  SetInputText(input);
}

// Characters other than digits count as 0, and minutes or seconds above 59 are taken as they
// stand. At 25 frames "01020312" gives 3600 + 120 + 3 + 12/25 = 3723.48.
double CQBEditTimcodeBox::GetTime() {
  const std::u16string d = m_mask.GetInputText();
  auto pair = [&](size_t i) {
    int v = 0;
    for (size_t k = i; k < i + 2 && k < d.size(); ++k)
      v = v * 10 + (d[k] >= u'0' && d[k] <= u'9' ? d[k] - u'0' : 0);
    return v;
  };
  const double rate = m_frameRate > 0 ? m_frameRate : 30.0;
  m_lastTime = pair(0) * 3600.0 + pair(2) * 60.0 + pair(4) + pair(6) / rate;
  return m_lastTime;
}
