/*
 * Converts between typed text and floats, and filters the keystrokes bound for a dialog's number
 * boxes. InitBoxes must run first: until then the handles are null and PreTranslateMessage lets
 * everything pass. After that a queued message is matched to its box by window handle, and Enter
 * becomes a callback carrying the box id. The same id serves to read the box through BoxNumber or
 * rewrite it through BoxText.
 */
#include "studio/authoring/propedit/NumberBoxes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace authoring {

float BoxNumber(const std::u16string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  // Only the characters a number may hold are looked at, narrowed to ASCII.
  std::string narrow;
  for (; i < text.size() && narrow.size() < 400; ++i) {
    const char16_t c = text[i];
    if (c > 0x7F) break;
    narrow.push_back(static_cast<char>(c));
  }
  const char* begin = narrow.c_str();
  const char* end = begin + narrow.size();
  bool negative = false;
  // The sign is taken here because from_chars knows "-" but not "+". A second sign is refused
  // below, otherwise "+-5" would read as -5.
  if (begin != end && (*begin == '+' || *begin == '-')) {
    negative = *begin == '-';
    ++begin;
  }
  if (begin == end || *begin == '+' || *begin == '-') return 0.0f;
  double value = 0;
  // Parsing stops at the first character that does not fit, so "12abc" gives 12 and "1.5e2x" gives
  // 150.
  const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
  if (stop == begin) return 0.0f;
  // Out of range: from_chars leaves the value, _wtof gives HUGE_VAL or 0; neither is a usable entry.
  if (error == std::errc::result_out_of_range) return 0.0f;
  // from_chars also accepts "inf" and "nan". A value such as 1e39 fits a double but not a float,
  // and converting it would be undefined.
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return 0.0f;
  return static_cast<float>(negative ? -value : value);
}

std::u16string BoxText(float value, bool asInteger) {
  char text[64] = {};
  if (!std::isfinite(value)) value = 0;
  if (asInteger) {
    const double t = std::trunc(static_cast<double>(value));
    // Clamped before the cast, which is undefined for values outside the integer's range. The
    // fraction is dropped toward zero: -7.9 shows as "-7".
    const long long n = t > 2147483647.0 ? 2147483647LL : t < -2147483648.0 ? -2147483648LL : static_cast<long long>(t);
    std::snprintf(text, sizeof text, "%lld", n);
  } else {
    std::snprintf(text, sizeof text, "%2.2f", static_cast<double>(value));
  }
  std::u16string out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

void EditboxenFilter::InitBoxes(HWND dialog) {
  for (int i = 0; i < count_; ++i) {
    boxes_[static_cast<size_t>(i)] = GetDlgItem(dialog, kFirstNumberBox + i);
    if (boxes_[static_cast<size_t>(i)]) ShowWindow(boxes_[static_cast<size_t>(i)], SW_SHOW);
  }
}

int EditboxenFilter::IndexOf(HWND box) const {
  // Boxes the dialog lacks are stored as null, so a null handle would otherwise match the first
  // missing one.
  if (!box) return -1;
  for (int i = 0; i < count_; ++i)
    if (boxes_[static_cast<size_t>(i)] == box) return i;
  return -1;
}

HWND EditboxenFilter::BoxWindow(int boxId) const {
  const int i = boxId - kFirstNumberBox;
  return i >= 0 && i < count_ ? boxes_[static_cast<size_t>(i)] : nullptr;
}

float EditboxenFilter::ValueOf(int boxId) const {
  const int i = boxId - kFirstNumberBox;
  if (i < 0 || i >= count_ || !boxes_[static_cast<size_t>(i)]) return 0.0f;
  WCHAR text[261] = {};
  GetWindowTextW(boxes_[static_cast<size_t>(i)], text, 261);
  return BoxNumber(text);
}

void EditboxenFilter::Write(int boxId, float value, bool asInteger) const {
  const int i = boxId - kFirstNumberBox;
  if (i < 0 || i >= count_ || !boxes_[static_cast<size_t>(i)]) return;
  SetWindowTextW(boxes_[static_cast<size_t>(i)], BoxText(value, asInteger).c_str());
}

BOOL EditboxenFilter::PreTranslateMessage(MSG* msg) {
  if (!msg) return FALSE;
  const int i = IndexOf(msg->hwnd);
  if (i < 0) return FALSE;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    bool handled = false;
    // The key is consumed whatever the callback puts in `handled`, and also when there is no
    // callback.
    if (callback_) callback_->OnEditNotify(kBoxEnterCode, kFirstNumberBox + i, msg->hwnd, &handled);
    return TRUE;
  }
  if (msg->message == WM_CHAR) {
    const WPARAM c = msg->wParam;
    // Only WM_CHAR is filtered, so arrows and Delete, which arrive as key-downs, still work.
    if ((c >= '0' && c <= '9') || c == VK_BACK || c == '-' || c == '.') return FALSE;
    // The Enter key's own character: its key-down was taken above.
    if (c == '\r') return TRUE;
    MessageBeep(MB_ICONINFORMATION);
    return TRUE;
  }
  return FALSE;
}

}  // namespace authoring
