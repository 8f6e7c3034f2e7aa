/*
 * Formats numbers, dates and text comparisons through ICU in its default locale. A number or date
 * opens a formatter, writes into a fixed stack buffer and closes it again, and a failure at either
 * step comes back as an empty string. Comparison instead keeps its collator open per thread,
 * because sorting calls it many times.
 */
#include "platform/win32/LocaleFormat.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <cstring>
#include <string>
#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

namespace {

constexpr int kTextCapacity = 128;

std::u16string DateText(UDateFormatStyle timeStyle, UDateFormatStyle dateStyle, UDate when) {
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format = udat_open(timeStyle, dateStyle, nullptr, nullptr, 0, nullptr, 0, &status);
  if (U_FAILURE(status)) return {};
  UChar text[kTextCapacity];
  const int32_t n = udat_format(format, when, text, kTextCapacity, nullptr, &status);
  udat_close(format);
  // ICU reports a text of exactly kTextCapacity units as a mere warning, so the length test has to
  // reject what U_FAILURE lets through.
  if (U_FAILURE(status) || n <= 0 || n >= kTextCapacity) return {};
  return std::u16string(text, static_cast<size_t>(n));
}

}  // namespace

std::u16string FormatUserNumber(double value, int fractionDigits) {
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* format = unum_open(UNUM_DECIMAL, nullptr, 0, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return {};
  // Minimum and maximum are both set, so 1234.5 with two digits keeps its last zero: 1,234.50 in
  // en_US.
  unum_setAttribute(format, UNUM_MIN_FRACTION_DIGITS, fractionDigits);
  unum_setAttribute(format, UNUM_MAX_FRACTION_DIGITS, fractionDigits);
  unum_setAttribute(format, UNUM_GROUPING_USED, 1);
  UChar text[kTextCapacity];
  const int32_t n = unum_formatDouble(format, value, text, kTextCapacity, nullptr, &status);
  unum_close(format);
  if (U_FAILURE(status) || n <= 0 || n >= kTextCapacity) return {};
  return std::u16string(text, static_cast<size_t>(n));
}

std::u16string FormatUserShortDateTime(const FILETIME& time) {
  // FILETIME counts 100 ns from 1601; ICU dates are milliseconds from 1970.
  constexpr int64_t kEpochDifference = 116444736000000000LL;
  // The subtraction is signed, so times before 1970 become negative. One second after 1970 leaves
  // 10000000 units, and divided by 10000 that is 1000 ms.
  const UDate when = static_cast<double>(static_cast<int64_t>(FileTimeToU64(time)) - kEpochDifference) / 10000.0;
  const std::u16string date = DateText(UDAT_NONE, UDAT_SHORT, when);
  const std::u16string clock = DateText(UDAT_SHORT, UDAT_NONE, when);
  if (date.empty() || clock.empty()) return {};
  return date + u" " + clock;
}

namespace {

// One collator per thread for the locale it was opened for (opening one per
// comparison costs more than sorting a folder).
struct ThreadCollator {
  std::string locale;
  UCollator* collator = nullptr;
  ~ThreadCollator() {
    if (collator) ucol_close(collator);
  }
  // The old collator is closed and cleared before the new one is opened, so a failed open leaves
  // null and the next call tries again.
  UCollator* For(const char* wanted) {
    if (collator && locale == wanted) return collator;
    if (collator) ucol_close(collator);
    collator = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UCollator* made = ucol_open(wanted, &status);
    if (U_FAILURE(status)) return nullptr;
    // Secondary strength compares letters and accents but not case.
    ucol_setStrength(made, UCOL_SECONDARY);
    collator = made;
    locale = wanted;
    return collator;
  }
};

}  // namespace

int CompareUserTextNoCase(const std::u16string& a, const std::u16string& b) {
  // The POSIX locale's tailoring orders by code point; it takes the root order.
  const char* locale = uloc_getDefault();
  if (std::strcmp(locale, "en_US_POSIX") == 0) locale = "";
  thread_local ThreadCollator cached;
  UCollator* collator = cached.For(locale);
  if (!collator) return a.compare(b);
  const UCollationResult r = ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                          static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}
