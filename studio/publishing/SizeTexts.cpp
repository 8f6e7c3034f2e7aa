/*
 * Turns numbers into display texts with unit words from the language library, and cleans file
 * names for the web. The functions share no state; each works on the strings passed in, and the
 * formatters replace what those held before.
 */
#include "studio/publishing/SizeTexts.h"

#include <cstdio>

#include "platform/win32/WideChar.h"
#include "studio/authoring/dialogs/ByteSize.h"
#include "studio/publishing/PublishHost.h"

namespace {

std::u16string Number(int64_t v) { return Utf8ToUtf16(std::to_string(v)); }

// "%d %s" for the first piece, ", %d %s" for later ones.
void AppendPiece(std::u16string* text, int64_t value, UINT unitId) {
  if (!text->empty()) *text += u", ";
  *text += Number(value) + u" " + PubString(unitId);
}

}  // namespace

// The namespace in front is needed: without it the call would find this function again and never
// end.
void FormatByteSize(int64_t count, std::u16string* shortText, std::u16string* exactText) {
  authoring::FormatByteSize(count, shortText, exactText);
}

// The unit is chosen by powers of 1024 but the value is divided by powers of 1000, so 1048576
// shows as 1.05 while 1000000 still shows as 1000 in the unit below. That lower unit is rounded to
// a whole number first.
void FormatBitRate(int64_t rate, std::u16string* text) {
  text->clear();
  if (rate <= 0) {
    *text = PubString(14318);
    return;
  }
  double value = 0;
  UINT unit = 0;
  if (rate >= 1073741824) {
    value = static_cast<double>(rate) / 1e9, unit = 14368;
  } else if (rate >= 1048576) {
    value = static_cast<double>(rate) / 1e6, unit = 14310;
  } else if (rate >= 1024) {
    value = static_cast<double>(static_cast<int64_t>(static_cast<double>(rate) / 1000.0 + 0.5)), unit = 14215;
  } else {
    return;
  }
  // Hundredths, rounded; zero decimals are dropped from the right.
  const int64_t hundredths = static_cast<int64_t>(value * 100.0 + 0.5);
  std::u16string number = Number(hundredths / 100);
  const int tenth = static_cast<int>(hundredths / 10 % 10), hundredth = static_cast<int>(hundredths % 10);
  // A zero tenth is kept when a hundredth follows: 105 hundredths give "1.05", 150 give "1.5" and
  // 200 give "2".
  if (hundredth != 0) number += u"." + Number(tenth) + Number(hundredth);
  else if (tenth != 0) number += u"." + Number(tenth);
  *text = number + u" " + PubString(unit);
}

// 3725 seconds give one hour and two minutes, the 5 seconds being dropped. 45 seconds are shown
// even when withSeconds is false, and 0 gives zero seconds, so the text is never empty.
void FormatDuration(int64_t seconds, std::u16string* text, bool withSeconds) {
  text->clear();
  const int64_t minutes = seconds / 60, rest = seconds % 60;
  if (minutes >= 60) {
    const int64_t hours = minutes / 60;
    AppendPiece(text, hours, hours == 1 ? 14229 : 14230);
    withSeconds = false;
  }
  const int64_t leftMinutes = minutes % 60;
  if (leftMinutes != 0) AppendPiece(text, leftMinutes, leftMinutes == 1 ? 14231 : 14232);
  if ((rest != 0 && withSeconds) || text->empty()) AppendPiece(text, rest, rest == 1 ? 14233 : 14234);
}

// Replaces one character by one, so the length stays: "a b/c d#1" becomes "a b/c_d_1".
void MakeSafeFileName(std::u16string* path) {
  const size_t slash = path->find_last_of(u"/\\");
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  for (size_t i = start; i < path->size(); ++i)
    if ((*path)[i] == u' ' || (*path)[i] == u'#') (*path)[i] = u'_';
}
