/*
 * Scans the script for a needle in either direction and turns a hit into the prompter's selection.
 * SetSearch stores the request; FindNext picks a start beside the current selection and hands it
 * to Find, which runs FindInScript, selects the hit and scrolls the caret into view. Going down,
 * SSE2 compares discard starts that cannot match, and the survivors take the same exact test as
 * the one-by-one scan. Since FindNext starts from the anchor and caret, moving either one moves
 * the search.
 */
#include "studio/prompter/ScriptSearch.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/prompter/D3DTeleprompter.h"

namespace Quelbrook {
namespace {

// The lower-case unit of every code unit, made once.
const char16_t* LowerTable() {
  // Filled on the first search that ignores case. With 65536 entries any char16_t is a valid
  // index, so lookups need no bounds check.
  static const std::unique_ptr<char16_t[]> table = [] {
    auto t = std::make_unique<char16_t[]>(0x10000);
    for (uint32_t c = 0; c < 0x10000; ++c) t[c] = ToWLower(static_cast<char16_t>(c));
    return t;
  }();
  return table.get();
}

bool IsWordOrSpace(char16_t c) { return c == 32 || IsScriptWordChar(c); }

// Lanes that may hold a unit whose lower case is `lower`: the unit itself,
// or with case ignored any unit equal to it once bit 5 is set, and every
// unit outside ASCII (a few of those lower-case into ASCII).
__m128i MayBe(__m128i v, char16_t lower, bool matchCase) {
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(lower));
  if (matchCase) return _mm_cmpeq_epi16(v, wanted);
  const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
  const __m128i outside = _mm_xor_si128(ascii, _mm_set1_epi16(-1));
  // Relies on ToWLower keeping ASCII units inside ASCII; the lanes below 0x80 can then be ruled
  // out.
  if (lower >= 0x80) return outside;
  // Bit 5 joins 'A' (0x41) with 'a' (0x61), but also '@' (0x40) with '`' (0x60); matchesAt drops
  // such false hits.
  const __m128i folded = _mm_cmpeq_epi16(_mm_or_si128(v, _mm_set1_epi16(0x20)), _mm_set1_epi16(static_cast<short>(lower | 0x20)));
  return _mm_or_si128(folded, outside);
}

}  // namespace

bool IsScriptWordChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c > 128;
}

int32_t FindWordStart(std::u16string_view t, int32_t p) {
  const int32_t end = static_cast<int32_t>(t.size());
  if (end == 0) return 0;
  // An index at or past the end counts as the last character, so the lookups below stay inside the
  // text.
  p = std::clamp(p, 0, end - 1);
  if (!IsWordOrSpace(t[static_cast<size_t>(p)])) return p;
  while (p > 0 && t[static_cast<size_t>(p)] == 32) --p;
  while (p > 0 && IsScriptWordChar(t[static_cast<size_t>(p) - 1])) --p;
  return p;
}

int32_t FindWordEnd(std::u16string_view t, int32_t p) {
  const int32_t end = static_cast<int32_t>(t.size());
  if (end == 0) return 0;
  p = std::clamp(p, 0, end - 1);
  if (!IsWordOrSpace(t[static_cast<size_t>(p)])) return p;
  while (p + 1 < end && t[static_cast<size_t>(p)] == 32) ++p;
  while (p + 1 < end && IsScriptWordChar(t[static_cast<size_t>(p) + 1])) ++p;
  return p;
}

int32_t FindInScript(std::u16string_view text, int32_t start, std::u16string_view needle, bool down, bool matchCase,
                     bool wholeWord) {
  const int64_t n = static_cast<int64_t>(needle.size()), size = static_cast<int64_t>(text.size());
  if (n == 0 || n > size) return -1;
  const int64_t last = size - n;
  int64_t p = std::clamp<int64_t>(start, 0, last);
  const char16_t* t = text.data();
  const char16_t* lower = matchCase ? nullptr : LowerTable();
  std::u16string key(needle);
  if (lower)
    for (char16_t& c : key) c = lower[c];
  const char16_t first = key[0];
  // Reads n units from `at` without a check, so callers must keep `at` within 0 and last.
  const auto matchesAt = [&](int64_t at) {
    if (lower) {
      if (lower[t[at]] != first) return false;
      for (int64_t i = 1; i < n; ++i)
        if (lower[t[at + i]] != key[static_cast<size_t>(i)]) return false;
    } else {
      if (t[at] != first || std::char_traits<char16_t>::compare(t + at + 1, key.data() + 1, static_cast<size_t>(n - 1)))
        return false;
    }
    if (!wholeWord) return true;
    // FindWordEnd returns the last character of the word, hence the + 1. For "cat" at 4 in "the
    // cats" it gives 7, and 8 is not 4 + 3, so the hit is refused.
    return FindWordStart(text, static_cast<int32_t>(at)) == at &&
           FindWordEnd(text, static_cast<int32_t>(at)) + 1 == at + n;
  };
  if (down) {
    // Eight starts at a time: lanes whose first two units may match are
    // compared in full.
    const char16_t second = n > 1 ? key[1] : 0;
    const auto block = [&](int64_t at) {
      __m128i lanes = MayBe(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at)), first, matchCase);
      if (n > 1)
        lanes = _mm_and_si128(lanes, MayBe(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at + 1)), second, matchCase));
      return static_cast<uint32_t>(_mm_movemask_epi8(lanes));
    };
    // Sixteen starts a step while they and the unit after them lie in the text.
    for (; p + 16 <= last + 1 && p + 17 <= size; p += 16) {
      // Each lane gives two equal bits: a candidate at p + 3 sets bits 6 and 7, so the bit index
      // is halved and both bits are cleared after a miss. Taking the lowest bit first keeps the
      // earliest match.
      const uint32_t bits = block(p) | (block(p + 8) << 16);
      for (uint32_t b = bits; b;) {
        const int lane = __builtin_ctz(b) / 2;
        if (matchesAt(p + lane)) return static_cast<int32_t>(p + lane);
        b &= ~(3u << (lane * 2));
      }
    }
    for (; p <= last; ++p)
      if (matchesAt(p)) return static_cast<int32_t>(p);
  } else {
    for (; p >= 0; --p)
      if (matchesAt(p)) return static_cast<int32_t>(p);
  }
  return -1;
}

bool CD3DTeleprompter::Find(int32_t startIndex, std::u16string_view text, bool down, bool matchCase, bool wholeWord) {
  const int32_t at = FindInScript(Text(), startIndex, text, down, matchCase, wholeWord);
  if (at < 0) return false;
  SetSelectionByIndex(at, at + static_cast<int32_t>(text.size()));
  ScrollCharIntoView(caret_);
  SendRefresh();
  return true;
}

bool CD3DTeleprompter::FindNext() {
  if (searchText_.empty()) return false;
  const bool down = (searchFlags_ & 1) != 0;
  const int32_t from = std::min(anchor_, caret_), to = std::max(anchor_, caret_);
  // Starting outside the selection keeps the current hit from being found again: with 10 to 13
  // selected, down starts at 13 and up at 9.
  const int32_t start = down ? to : from - 1;
  if (!down && start < 0) return false;
  if (!Find(start, searchText_, down, (searchFlags_ & 4) != 0, (searchFlags_ & 2) != 0)) return false;
  // Mode 2 passes the replacement to InsertText once Find has selected the hit; a failed search
  // has already returned.
  if (searchMode_ == 2) {
    InsertText(replaceText_.data(), static_cast<int32_t>(replaceText_.size()), true);
  }
  return true;
}

void CD3DTeleprompter::SetSearch(std::u16string_view text, std::u16string_view replacement, uint32_t flags,
                                 int32_t mode) {
  // 256 units each, the last one the terminator.
  searchText_.assign(text.substr(0, 255));
  replaceText_.assign(replacement.substr(0, 255));
  // FindNext reads bit 0 as down, bit 1 as whole word and bit 2 as match case, so 5 is a
  // case-sensitive search downwards.
  searchFlags_ = flags & 7;
  searchMode_ = mode;
}

}  // namespace Quelbrook
