/*
 * Implements a copy-on-write UTF-16 string whose copies share one counted heap buffer until one of
 * them is changed. Editing methods go through CopyBeforeWrite, AllocBeforeWrite or their own count
 * test, then either write in place or build a new buffer, Release the old one and Attach the new.
 * Empty strings share one static buffer that is not written. A count of -1 marks a buffer locked
 * by LockBuffer: others copy its text instead of sharing it. When memory runs out, most edits
 * leave the old text as it was.
 */
#include "studio/core/String.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/win32/Printf.h"
#include "platform/win32/WideChar.h"


namespace Quelbrook {

// The header sits directly before the characters, and m_chars points at the characters. GetData
// therefore steps back one header, 12 bytes, from m_chars.
struct String::Data {
  int32_t refs;  // >= 1 shared by that many; -1 locked or the static empty buffer
  int32_t length;
  int32_t capacity;

  WCHAR* Chars() { return reinterpret_cast<WCHAR*>(this + 1); }
};

namespace {

// Has the same layout as Data followed by its characters, so GetData also works on an empty string
// and reads length 0 and capacity 0.
struct EmptyBlock {
  int32_t refs;
  int32_t length;
  int32_t capacity;
  WCHAR chars[2];
};
// Padding between the header and the characters would break that step back; the expected size is
// 12 + 4 = 16 bytes.
static_assert(sizeof(EmptyBlock) == 3 * sizeof(int32_t) + 2 * sizeof(WCHAR));

// Constant-initialised: valid before any static constructor runs.
constinit EmptyBlock g_empty = {-1, 0, 0, {0, 0}};

// Largest length a buffer may have; larger requests count as out of memory.
constexpr int32_t kMaxLength = INT32_MAX / 2 - 64;

WCHAR* EmptyChars() { return g_empty.chars; }

// Acquire pairs with the release in the final decrements: a holder that sees the count fall to 1
// also sees what the other holders did before letting go.
int32_t LoadRefs(const int32_t* refs) { return __atomic_load_n(refs, __ATOMIC_ACQUIRE); }

// A length over the limit gives -1, not the limit itself.
int ClampLength(size_t n) { return n > static_cast<size_t>(kMaxLength) ? -1 : static_cast<int>(n); }

}  // namespace

// Internal operations ----------------------------------------------------------

String::Data* String::GetData() const { return reinterpret_cast<Data*>(m_chars) - 1; }

bool String::OnEmptyBuffer() const { return m_chars == EmptyChars(); }

// The new buffer has one owner and its length set to the full capacity, but only the terminator is
// written: the caller must fill the text or set a shorter length. Capacity 5 takes 12 + 6 * 2 = 24
// bytes. Zero gives null, since empty text belongs in the static buffer.
String::Data* String::NewData(int capacity) {
  if (capacity <= 0 || capacity > kMaxLength) return nullptr;
  void* block = std::malloc(sizeof(Data) + (static_cast<size_t>(capacity) + 1) * sizeof(WCHAR));
  if (!block) return nullptr;
  Data* d = static_cast<Data*>(block);
  d->refs = 1;
  d->length = capacity;
  d->capacity = capacity;
  d->Chars()[capacity] = 0;
  return d;
}

// Does not drop the current buffer; callers Release it first. Null selects the static empty
// buffer.
void String::Attach(Data* data) { m_chars = data ? data->Chars() : EmptyChars(); }

void String::Release() {
  if (OnEmptyBuffer()) return;
  Data* d = GetData();
  // A last share goes from 1 to 0 and a locked buffer from -1 to -2, so the one test frees both.
  if (__atomic_sub_fetch(&d->refs, 1, __ATOMIC_ACQ_REL) <= 0) std::free(d);
  m_chars = EmptyChars();
}

// The length is not checked against the capacity; the caller must have made sure that it fits.
void String::SetLength(int length) {
  if (OnEmptyBuffer()) return;  // length is 0 there, and the buffer is never written
  GetData()->length = length;
  m_chars[length] = 0;
}

// After true, the units below the current length may be written. The static empty buffer also
// gives true, which is harmless because it has no such units. The copy is sized to the text, so
// spare capacity is lost.
bool String::CopyBeforeWrite() {
  if (OnEmptyBuffer()) return true;
  Data* d = GetData();
  if (LoadRefs(&d->refs) <= 1) return true;
  Data* fresh = NewData(d->length);
  if (!fresh) return false;
  std::memcpy(fresh->Chars(), m_chars, (static_cast<size_t>(d->length) + 1) * sizeof(WCHAR));
  Release();
  Attach(fresh);
  return true;
}

// Makes room for text that is about to be replaced: when a new buffer is needed, the old text is
// not carried over.
bool String::AllocBeforeWrite(int length) {
  Data* d = GetData();
  if (LoadRefs(&d->refs) <= 1 && d->capacity >= length) return true;
  if (length == 0) {
    Release();
    return true;
  }
  Data* fresh = NewData(length);
  if (!fresh) return false;
  Release();
  Attach(fresh);
  return true;
}

bool String::AssignCopy(int count, const WCHAR* source) {
  Data* d = GetData();
  // Counts of 1 and -1 both pass, so a locked buffer is overwritten in place as long as the text
  // fits. The static empty buffer has capacity 0 and passes for count 0 alone.
  if (LoadRefs(&d->refs) <= 1 && d->capacity >= count) {
    // memmove, because the source may be a part of this same buffer.
    if (count) std::memmove(m_chars, source, static_cast<size_t>(count) * sizeof(WCHAR));
    SetLength(count);
    return true;
  }
  if (count == 0) {
    Release();
    return true;
  }
  // Copy before releasing: the source may lie in the buffer being dropped.
  Data* fresh = NewData(count);
  if (!fresh) return false;
  std::memcpy(fresh->Chars(), source, static_cast<size_t>(count) * sizeof(WCHAR));
  Release();
  Attach(fresh);
  return true;
}

// Both sources are copied before the old buffer is released, so either may lie in it. On failure
// the string keeps its text; the + operators, which start from an empty result, then return an
// empty string.
bool String::ConcatCopy(int count1, const WCHAR* source1, int count2, const WCHAR* source2) {
  int64_t total = static_cast<int64_t>(count1) + count2;
  if (total == 0) {
    Release();
    return true;
  }
  if (total > kMaxLength) return false;
  Data* fresh = NewData(static_cast<int>(total));
  if (!fresh) return false;
  if (count1) std::memcpy(fresh->Chars(), source1, static_cast<size_t>(count1) * sizeof(WCHAR));
  if (count2) std::memcpy(fresh->Chars() + count1, source2, static_cast<size_t>(count2) * sizeof(WCHAR));
  Release();
  Attach(fresh);
  return true;
}

void String::ConcatInPlace(int count, const WCHAR* source) {
  if (count <= 0) return;
  Data* d = GetData();
  int64_t total = static_cast<int64_t>(d->length) + count;
  // With length 5 and capacity 8, three more units fit in place. A fourth needs a new buffer of
  // exactly 9, with no reserve for later appends. When that cannot be had, the append is dropped
  // and the text stays.
  if (LoadRefs(&d->refs) <= 1 && total <= d->capacity) {
    std::memmove(m_chars + d->length, source, static_cast<size_t>(count) * sizeof(WCHAR));
    SetLength(static_cast<int>(total));
    return;
  }
  // Built in a new buffer first, so that the source may be this string itself.
  if (total > kMaxLength) return;
  Data* fresh = NewData(static_cast<int>(total));
  if (!fresh) return;
  std::memcpy(fresh->Chars(), m_chars, static_cast<size_t>(d->length) * sizeof(WCHAR));
  std::memcpy(fresh->Chars() + d->length, source, static_cast<size_t>(count) * sizeof(WCHAR));
  Release();
  Attach(fresh);
}

// Compares addresses as integers, since ordering pointers into unrelated blocks is not defined.
// The range takes in the spare capacity and the terminator.
bool String::Overlaps(const WCHAR* p) const {
  auto a = reinterpret_cast<uintptr_t>(p);
  auto lo = reinterpret_cast<uintptr_t>(m_chars);
  auto hi = reinterpret_cast<uintptr_t>(m_chars + GetData()->capacity + 1);
  return a >= lo && a < hi;
}

// Construction and assignment ---------------------------------------------------

String::String() : m_chars(EmptyChars()) {}

String::String(const String& other) : m_chars(EmptyChars()) { CopyFrom(other); }

// Expects this string to be on the static empty buffer, as in the constructors, because it
// replaces m_chars without releasing anything.
void String::CopyFrom(const String& other) {
  if (other.OnEmptyBuffer()) return;
  Data* d = other.GetData();
  if (LoadRefs(&d->refs) < 0) {
    // Locked: an independent copy of the text up to its first 0 unit.
    AssignCopy(static_cast<int>(WcsNLen(other.m_chars, static_cast<size_t>(d->capacity))), other.m_chars);
    return;
  }
  // Relaxed order is enough for an increment: the other string's own share keeps the buffer alive
  // meanwhile.
  __atomic_add_fetch(&d->refs, 1, __ATOMIC_RELAXED);
  m_chars = other.m_chars;
}

String::String(String&& other) noexcept : m_chars(EmptyChars()) {
  if (other.OnEmptyBuffer() || LoadRefs(&other.GetData()->refs) < 0) {
    CopyFrom(other);  // a locked buffer stays with its owner
    return;
  }
  m_chars = other.m_chars;
  // The source is left as a valid empty string, and the count need not change because the share
  // moves over.
  other.m_chars = EmptyChars();
}

String::String(const WCHAR* text) : m_chars(EmptyChars()) {
  if (text && *text) AssignCopy(ClampLength(WcsLen(text)), text);
}

String::String(const WCHAR* text, int count) : m_chars(EmptyChars()) {
  if (text && count > 0) AssignCopy(count, text);
}

String::String(const char* text) : m_chars(EmptyChars()) { *this = text; }

String::String(const char* text, int bytes) : m_chars(EmptyChars()) {
  if (!text || bytes <= 0) return;
  // Well-formed UTF-8 never needs more UTF-16 units than it has bytes: a 3-byte character becomes
  // 1 unit and a 4-byte one becomes 2. The byte count is therefore enough room, and SetLength then
  // records the real length.
  Data* fresh = NewData(bytes);
  if (!fresh) return;
  Attach(fresh);
  SetLength(static_cast<int>(Utf8ToUtf16(text, static_cast<size_t>(bytes), m_chars)));
}

String::~String() { Release(); }

String& String::operator=(const String& other) {
  // Covers assignment to itself as well as two strings that already share a buffer.
  if (m_chars == other.m_chars) return *this;
  bool thisLocked = !OnEmptyBuffer() && LoadRefs(&GetData()->refs) < 0;
  Data* src = other.GetData();
  // A locked buffer must neither gain sharers nor be swapped for another share, so the text is
  // copied. The static empty buffer also has count -1 and comes this way, which makes assigning an
  // empty string a copy of 0 units.
  if (thisLocked || LoadRefs(&src->refs) < 0) {
    AssignCopy(src->length, other.m_chars);
    return *this;
  }
  __atomic_add_fetch(&src->refs, 1, __ATOMIC_RELAXED);
  Release();
  m_chars = other.m_chars;
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this == &other) return *this;
  bool thisLocked = !OnEmptyBuffer() && LoadRefs(&GetData()->refs) < 0;
  // In these cases the move becomes a copy and the source keeps its text.
  if (thisLocked || other.OnEmptyBuffer() || LoadRefs(&other.GetData()->refs) < 0) {
    return *this = static_cast<const String&>(other);
  }
  Release();
  m_chars = other.m_chars;
  other.m_chars = EmptyChars();
  return *this;
}

String& String::operator=(const WCHAR* text) {
  int n = text ? ClampLength(WcsLen(text)) : 0;
  // Null text empties the string; text over the length limit leaves it unchanged.
  if (n >= 0) AssignCopy(n, text);
  return *this;
}

String& String::operator=(const char* text) {
  int bytes = text ? ClampLength(std::strlen(text)) : 0;
  if (bytes < 0) return *this;
  if (bytes == 0) return *this = static_cast<const WCHAR*>(nullptr);
  // The byte count is an upper bound for the units needed, as in the constructor from bytes.
  if (!AllocBeforeWrite(bytes)) return *this;
  SetLength(static_cast<int>(Utf8ToUtf16(text, static_cast<size_t>(bytes), m_chars)));
  return *this;
}

// Concatenation -------------------------------------------------------------------

String& String::operator+=(const WCHAR* text) {
  if (text) {
    int n = ClampLength(WcsLen(text));
    if (n > 0) ConcatInPlace(n, text);
  }
  return *this;
}

String& String::operator+=(const String& other) {
  // Appending a string to itself works: the length is read before the call, and the text is copied
  // before its buffer is dropped.
  ConcatInPlace(other.GetLength(), other.m_chars);
  return *this;
}

String& String::operator+=(WCHAR ch) {
  ConcatInPlace(1, &ch);
  return *this;
}

String operator+(const String& a, const String& b) {
  String r;
  r.ConcatCopy(a.GetLength(), a.m_chars, b.GetLength(), b.m_chars);
  return r;
}

String operator+(const String& a, const WCHAR* b) {
  String r;
  int n = b ? ClampLength(WcsLen(b)) : 0;
  if (n >= 0) r.ConcatCopy(a.GetLength(), a.m_chars, n, b);
  return r;
}

String operator+(const WCHAR* a, const String& b) {
  String r;
  int n = a ? ClampLength(WcsLen(a)) : 0;
  if (n >= 0) r.ConcatCopy(n, a, b.GetLength(), b.m_chars);
  return r;
}

String operator+(const String& a, WCHAR ch) {
  String r;
  r.ConcatCopy(a.GetLength(), a.m_chars, 1, &ch);
  return r;
}

// Access --------------------------------------------------------------------------

int String::GetLength() const { return GetData()->length; }

int String::GetAllocLength() const { return GetData()->capacity; }

WCHAR String::GetAt(int index) const {
  return index >= 0 && index < GetLength() ? m_chars[index] : WCHAR(0);
}

void String::SetAt(int index, WCHAR ch) {
  // The index test also protects the static empty buffer, whose length 0 lets no index through.
  if (index < 0 || index >= GetLength() || !CopyBeforeWrite()) return;
  m_chars[index] = ch;
}

int String::Compare(const WCHAR* text) const { return WcsCmp(m_chars, text ? text : u""); }

int String::CompareNoCase(const WCHAR* text) const { return WcsICmp(m_chars, text ? text : u""); }

// Gives a buffer of this string's own with room for minLength units and a terminator, keeping the
// text. The recorded length does not follow what the caller writes, so ReleaseBuffer must come
// afterwards. For an empty string and minLength 0 the result can be the static buffer, which must
// not be written.
WCHAR* String::GetBuffer(int minLength) {
  if (minLength < 0) minLength = 0;
  Data* d = GetData();
  if (LoadRefs(&d->refs) > 1 || d->capacity < minLength) {
    int length = d->length;
    Data* fresh = NewData(std::max(minLength, length));
    if (!fresh) return nullptr;
    std::memcpy(fresh->Chars(), m_chars, (static_cast<size_t>(length) + 1) * sizeof(WCHAR));
    fresh->length = length;
    Release();
    Attach(fresh);
  }
  return m_chars;
}

int String::ReleaseBuffer(int newLength) {
  CopyBeforeWrite();
  int capacity = GetData()->capacity;
  // A negative length means measuring up to the first 0 unit. The search is bounded by the
  // capacity, so a missing terminator does not lead past the buffer.
  if (newLength < 0) newLength = static_cast<int>(WcsNLen(m_chars, static_cast<size_t>(capacity)));
  newLength = std::min(newLength, capacity);
  SetLength(newLength);
  return GetLength();
}

WCHAR* String::LockBuffer() {
  WCHAR* p = GetBuffer(0);
  // With the count at -1, later copies and assignments take the text rather than a share, so the
  // returned pointer stays private to this string. The static empty buffer cannot be locked.
  if (p && !OnEmptyBuffer()) __atomic_store_n(&GetData()->refs, -1, __ATOMIC_RELEASE);
  return p;
}

void String::UnlockBuffer() {
  if (OnEmptyBuffer()) return;
  Data* d = GetData();
  // Back to one ordinary owner, after which the buffer can be shared again.
  if (LoadRefs(&d->refs) < 0) __atomic_store_n(&d->refs, 1, __ATOMIC_RELEASE);
}

void String::FreeExtra() {
  Data* d = GetData();
  int length = d->length;
  if (d->capacity == length) return;
  Data* fresh = nullptr;
  // For length 0 no buffer is made, and Attach falls back to the static empty one. A failed
  // allocation keeps the larger buffer.
  if (length) {
    fresh = NewData(length);
    if (!fresh) return;
    std::memcpy(fresh->Chars(), m_chars, static_cast<size_t>(length) * sizeof(WCHAR));
  }
  Release();
  Attach(fresh);
}

void String::Empty() {
  if (GetLength() == 0) return;
  if (LoadRefs(&GetData()->refs) < 0) {
    // A locked buffer is kept and only its length cleared, so that the pointer handed out by
    // LockBuffer remains valid.
    SetLength(0);
    return;
  }
  Release();
}

// Search --------------------------------------------------------------------------

int String::Find(WCHAR ch, int start) const {
  // Searches by the recorded length and so passes over 0 units inside the text, unlike the text
  // search, which stops at the first one.
  int length = GetLength();
  if (start < 0 || start >= length) return -1;
  for (int i = start; i < length; ++i) {
    if (m_chars[i] == ch) return i;
  }
  return -1;
}

int String::Find(const WCHAR* text, int start) const {
  // A start equal to the length is allowed here, so an empty text is found at the very end; the
  // search for a single unit gives -1 there.
  if (start < 0 || start > GetLength()) return -1;
  const WCHAR* hit = WcsStr(m_chars + start, text ? text : u"");
  return hit ? static_cast<int>(hit - m_chars) : -1;
}

int String::ReverseFind(WCHAR ch) const {
  for (int i = GetLength() - 1; i >= 0; --i) {
    if (m_chars[i] == ch) return i;
  }
  return -1;
}

int String::FindOneOf(const WCHAR* set) const {
  if (!set) return -1;
  const WCHAR* hit = WcsPBrk(m_chars, set);
  return hit ? static_cast<int>(hit - m_chars) : -1;
}

// Extraction and editing -----------------------------------------------------------

String String::Left(int count) const {
  int length = GetLength();
  count = std::clamp(count, 0, length);
  // The full text is returned as a copy of the string, which shares the buffer unless it is
  // locked.
  if (count == length) return *this;
  return String(m_chars, count);
}

String String::Right(int count) const {
  int length = GetLength();
  count = std::clamp(count, 0, length);
  if (count == length) return *this;
  // Right(2) of "movie" starts at 5 - 2 = 3 and gives "ie".
  return String(m_chars + length - count, count);
}

String String::Mid(int first, int count) const {
  int length = GetLength();
  if (first < 0) first = 0;
  if (count < 0) count = 0;
  if (first >= length) return String();
  // Limits the count by subtraction, because first + count could overflow for a very large count.
  count = std::min(count, length - first);
  if (first == 0 && count == length) return *this;
  return String(m_chars + first, count);
}

// A negative start counts as 0 and keeps the full length. A start past the end makes the count
// negative, and the two-argument form returns an empty string.
String String::Mid(int first) const { return Mid(first, GetLength() - std::max(first, 0)); }

// Returns the new length, or -1 with the string unchanged. An index outside the text is moved to
// the nearer end.
int String::InsertRun(int index, const WCHAR* source, int count) {
  int length = GetLength();
  index = std::clamp(index, 0, length);
  int64_t total = static_cast<int64_t>(length) + count;
  if (total > kMaxLength) return -1;
  Data* d = GetData();
  // A source inside this buffer rules out working in place, because shifting the tail could move
  // or overwrite it before it is copied.
  if (LoadRefs(&d->refs) <= 1 && total <= d->capacity && !Overlaps(source)) {
    // The tail moves first to open the gap: "XY" at 2 in "abcd" moves "cd" to index 4 and gives
    // "abXYcd".
    std::memmove(m_chars + index + count, m_chars + index, static_cast<size_t>(length - index) * sizeof(WCHAR));
    std::memcpy(m_chars + index, source, static_cast<size_t>(count) * sizeof(WCHAR));
    SetLength(static_cast<int>(total));
    return static_cast<int>(total);
  }
  Data* fresh = NewData(static_cast<int>(total));
  if (!fresh) return -1;
  WCHAR* out = fresh->Chars();
  std::memcpy(out, m_chars, static_cast<size_t>(index) * sizeof(WCHAR));
  std::memcpy(out + index, source, static_cast<size_t>(count) * sizeof(WCHAR));
  std::memcpy(out + index + count, m_chars + index, static_cast<size_t>(length - index) * sizeof(WCHAR));
  Release();
  Attach(fresh);
  return static_cast<int>(total);
}

int String::Insert(int index, WCHAR ch) { return InsertRun(index, &ch, 1); }

int String::Insert(int index, const WCHAR* text) {
  int n = text ? ClampLength(WcsLen(text)) : 0;
  if (n < 0) return -1;
  if (n == 0) return GetLength();
  return InsertRun(index, text, n);
}

// The result is the length before the deletion, also when nothing is removed.
int String::Delete(int index, int count) {
  int length = GetLength();
  if (index < 0) index = 0;
  if (count <= 0 || index >= length) return length;
  count = std::min(count, length - index);
  if (!CopyBeforeWrite()) return length;
  // The extra unit is the terminator: Delete(1, 2) on "abcde" moves the 3 units of "de" and its 0
  // to index 1, giving "ade".
  std::memmove(m_chars + index, m_chars + index + count,
               static_cast<size_t>(length - index - count + 1) * sizeof(WCHAR));
  GetData()->length = length - count;
  return length;
}

// Returns the number of replacements, 0 when there is no match, or -1 on failure. Matches are
// collected first, so the final size is known and needed memory is obtained before the text is
// touched; a failure leaves it intact.
int String::Replace(const WCHAR* oldText, const WCHAR* newText) {
  size_t oldLen = oldText ? WcsLen(oldText) : 0;
  if (oldLen == 0) return 0;
  size_t newLen = newText ? WcsLen(newText) : 0;
  if (!newText) newText = u"";
  try {
    // Texts that lie inside this string are copied first: the buffer moves.
    std::u16string oldCopy, newCopy;
    if (Overlaps(oldText)) {
      oldCopy.assign(oldText, oldLen);
      oldText = oldCopy.c_str();
    }
    if (Overlaps(newText)) {
      newCopy.assign(newText, newLen);
      newText = newCopy.c_str();
    }
    // Matches, segment by segment (a 0 unit inside the text ends a segment).
    std::vector<int32_t> hits;
    int length = GetLength();
    const WCHAR* end = m_chars + length;
    for (const WCHAR* seg = m_chars; seg < end; seg += WcsLen(seg) + 1) {
      // Stepping by the full match length keeps matches from overlapping: "aa" is found once in
      // "aaa".
      for (const WCHAR* p = seg; (p = WcsStr(p, oldText)) != nullptr; p += oldLen) {
        hits.push_back(static_cast<int32_t>(p - m_chars));
      }
    }
    if (hits.empty()) return 0;
    // Replacing "." with "--" in "a.b.c" gives 5 + (2 - 1) * 2 = 7.
    int64_t total = length + (static_cast<int64_t>(newLen) - static_cast<int64_t>(oldLen)) *
                                 static_cast<int64_t>(hits.size());
    if (total > kMaxLength) return -1;
    int count = static_cast<int>(hits.size());
    Data* d = GetData();
    bool inPlace = LoadRefs(&d->refs) <= 1 && total <= d->capacity;
    // NewData refuses a capacity of 0, so a result without text is handled here.
    if (total == 0 && !inPlace) {
      Release();
      return count;
    }
    // One forward pass from src to out: into a new buffer, in place when the
    // text does not grow, or from a scratch copy when it grows in place.
    Data* fresh = nullptr;
    std::u16string scratch;
    const WCHAR* src = m_chars;
    WCHAR* out = m_chars;
    if (!inPlace) {
      fresh = NewData(static_cast<int>(total));
      if (!fresh) return -1;
      out = fresh->Chars();
    } else if (newLen > oldLen) {
      // When the text grows, the write position runs ahead of the read position and would
      // overwrite units not yet read.
      scratch.assign(m_chars, static_cast<size_t>(length));
      src = scratch.c_str();
    }
    size_t r = 0;
    size_t w = 0;
    // r is the read position and w the write position, with the hits in ascending order. For
    // "a.b.c" with "." to "--", the hit at 1 leaves w = 3 and r = 2, the hit at 3 leaves w = 6 and
    // r = 4, and the last "c" brings w to 7.
    for (int32_t hit : hits) {
      size_t keep = static_cast<size_t>(hit) - r;
      // memmove, because source and target overlap when the text shrinks in place.
      std::memmove(out + w, src + r, keep * sizeof(WCHAR));
      w += keep;
      std::memcpy(out + w, newText, newLen * sizeof(WCHAR));
      w += newLen;
      r = static_cast<size_t>(hit) + oldLen;
    }
    std::memmove(out + w, src + r, (static_cast<size_t>(length) - r) * sizeof(WCHAR));
    if (fresh) {
      Release();
      Attach(fresh);
    } else {
      SetLength(static_cast<int>(total));
    }
    return count;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int String::Replace(WCHAR oldCh, WCHAR newCh) {
  int length = GetLength();
  int count = 0;
  // Counting first means a string without a match keeps sharing its buffer.
  for (int i = 0; i < length; ++i) count += m_chars[i] == oldCh;
  if (count == 0 || oldCh == newCh) return count;
  if (!CopyBeforeWrite()) return -1;
  for (int i = 0; i < length; ++i) {
    if (m_chars[i] == oldCh) m_chars[i] = newCh;
  }
  return count;
}

int String::Remove(WCHAR ch) {
  int length = GetLength();
  int first = Find(ch);
  // No match: returns before a shared buffer would be copied.
  if (first < 0) return 0;
  if (!CopyBeforeWrite()) return 0;
  int w = first;
  // Closes the gaps in one pass, with w never ahead of r: "a-b-c" without "-" ends with w = 3 and
  // returns 5 - 3 = 2.
  for (int r = first; r < length; ++r) {
    if (m_chars[r] != ch) m_chars[w++] = m_chars[r];
  }
  SetLength(w);
  return length - w;
}

String& String::TrimLeft() {
  int length = GetLength();
  int n = 0;
  while (n < length && IsWSpace(m_chars[n])) ++n;
  if (n == 0 || !CopyBeforeWrite()) return *this;
  // One unit more than the remaining text, so that the terminator moves along.
  std::memmove(m_chars, m_chars + n, static_cast<size_t>(length - n + 1) * sizeof(WCHAR));
  GetData()->length = length - n;
  return *this;
}

String& String::TrimRight() {
  int length = GetLength();
  int n = length;
  while (n > 0 && IsWSpace(m_chars[n - 1])) --n;
  if (n == length || !CopyBeforeWrite()) return *this;
  SetLength(n);
  return *this;
}

// The right end goes first, which leaves TrimLeft fewer units to move.
String& String::Trim() { return TrimRight().TrimLeft(); }

String& String::MakeLower() {
  int length = GetLength();
  if (length == 0 || !CopyBeforeWrite()) return *this;
  for (int i = 0; i < length; ++i) m_chars[i] = ToWLower(m_chars[i]);
  return *this;
}

String& String::MakeUpper() {
  int length = GetLength();
  if (length == 0 || !CopyBeforeWrite()) return *this;
  for (int i = 0; i < length; ++i) m_chars[i] = ToWUpper(m_chars[i]);
  return *this;
}

// Formatting ----------------------------------------------------------------------

namespace {

// The pre-scan. Consumes the arguments exactly as the printer does, so that a
// format is read the same way by both. When [lo, hi) is given, *aliased is set
// if a wide string argument points into it.
int64_t Estimate(const WCHAR* fmt, va_list* ap, uintptr_t lo, uintptr_t hi, bool* aliased) {
  int64_t total = 0;
  for (const WCHAR* p = fmt; *p;) {
    if (*p != u'%') {
      ++total;
      ++p;
      continue;
    }
    if (p[1] == u'%') {
      ++total;
      p += 2;
      continue;
    }
    FormatSpec spec;
    p = ParseFormatSpec(p + 1, &spec);
    // A width or precision given as "*" is an argument of its own ahead of the value; without
    // taking it here, later arguments would be read with the wrong type.
    if (spec.widthFromArg) ApplyStarWidth(&spec, va_arg(*ap, int));
    if (spec.precisionFromArg) ApplyStarPrecision(&spec, va_arg(*ap, int));
    if (spec.alt) total += 2;
    int64_t width = spec.width;
    int64_t precision = std::max(spec.precision, 0);
    int64_t item = 0;
    // Takes the larger of length and width, then cuts it to a non-zero precision. "%300.3s"
    // therefore counts 3 although the width makes the output 300, a shortfall that FormatV makes
    // up by printing again.
    auto fitText = [&](int64_t length) {
      item = std::max(length, width);
      if (precision != 0) item = std::min(item, precision);
    };
    switch (spec.arg) {
      case FormatArg::WideChar:
      case FormatArg::NarrowChar:
        (void)va_arg(*ap, int);
        fitText(2);
        break;
      case FormatArg::WideString: {
        const WCHAR* s = va_arg(*ap, const WCHAR*);
        if (!s) {
          fitText(6);
          break;
        }
        auto a = reinterpret_cast<uintptr_t>(s);
        if (aliased && a >= lo && a < hi) *aliased = true;
        // With a precision the text need not be terminated, so the scan must not read beyond that
        // many units.
        size_t bound = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
        fitText(std::max<int64_t>(static_cast<int64_t>(WcsNLen(s, bound)), 1));
        break;
      }
      case FormatArg::NarrowString: {
        const char* s = va_arg(*ap, const char*);
        if (!s) {
          fitText(6);
          break;
        }
        size_t bound = spec.precision >= 0 ? static_cast<size_t>(spec.precision) : SIZE_MAX;
        fitText(std::max<int64_t>(static_cast<int64_t>(strnlen(s, bound)), 1));
        break;
      }
      case FormatArg::Int32:
      case FormatArg::Int64:
        // The value must be taken with its real size, or the arguments after it would be misread.
        if (spec.arg == FormatArg::Int64) {
          (void)va_arg(*ap, long long);
        } else {
          (void)va_arg(*ap, int);
        }
        // A floor of 32 units, raised by large specifications: "%40.10d" counts 50.
        item = std::max<int64_t>(32, width + precision);
        break;
      case FormatArg::Double: {
        double v = va_arg(*ap, double);
        // Fixed notation has no small upper bound: 1e300 has 301 digits before the point. The
        // length is therefore measured from the value, while the other notations use a floor of
        // 128.
        if (spec.conversion == 'f') {
          // The value's length under "%*.*f" with the width and the precision + 6.
          FormatSpec fixed;
          fixed.conversion = 'f';
          fixed.width = spec.width;
          fixed.precision = static_cast<int32_t>(std::min<int64_t>(precision + 6, INT_MAX));
          item = static_cast<int64_t>(FormattedDoubleLength(fixed, v));
        } else {
          item = std::max<int64_t>(128, width + precision);
        }
        break;
      }
      case FormatArg::Pointer:
        (void)va_arg(*ap, void*);
        // Other conversions that take a pointer use up the argument but add nothing to the length.
        if (spec.conversion == 'p') item = std::max<int64_t>(32, width + precision);
        break;
      case FormatArg::None:
        if (spec.conversion == 0) return total;
        break;
    }
    total += item;
  }
  return total;
}

}  // namespace

int String::EstimateFormatLength(const WCHAR* fmt, va_list args) {
  if (!fmt) return 0;
  va_list ap;
  va_copy(ap, args);
  // Scans a copy, so the caller can still print with its own list; the null flag turns off the
  // check for overlapping arguments.
  int64_t total = Estimate(fmt, &ap, 0, 0, nullptr);
  va_end(ap);
  return static_cast<int>(std::min<int64_t>(total, kMaxLength));
}

bool String::Format(const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  bool ok = FormatV(fmt, args);
  va_end(args);
  return ok;
}

// Tries a stack buffer, then a buffer of the estimated size, then the size the printer asked for.
// Scanning and printing use up an argument list, so each pass works on a fresh va_copy.
bool String::FormatV(const WCHAR* fmt, va_list args) {
  if (!fmt) return false;
  {
    // Short results: printed once into the stack, then stored (the
    // arguments may point into this string's own buffer).
    WCHAR local[256];
    va_list ap;
    va_copy(ap, args);
    int printed = VFormatW(local, sizeof(local) / sizeof(local[0]), fmt, ap);
    va_end(ap);
    if (printed >= 0 && printed < static_cast<int>(sizeof(local) / sizeof(local[0]))) return AssignCopy(printed, local);
  }
  // Set when a wide string argument lies in this string's buffer, as in s.Format(u"%s!",
  // s.GetString()). Printing in place would then overwrite the text while it is being read.
  bool aliased = false;
  int64_t estimate;
  {
    va_list ap;
    va_copy(ap, args);
    auto lo = reinterpret_cast<uintptr_t>(m_chars);
    estimate = Estimate(fmt, &ap, lo, reinterpret_cast<uintptr_t>(m_chars + GetData()->capacity + 1), &aliased);
    va_end(ap);
  }
  int reserve = static_cast<int>(std::min<int64_t>(estimate, kMaxLength));
  // The estimate is only a first guess: a text cut by its precision but widened
  // by its width prints longer. Print, and when the text did not fit, print
  // again into a buffer of the size the printer reported.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Data* d = GetData();
    bool inPlace = !aliased && !OnEmptyBuffer() && LoadRefs(&d->refs) <= 1 && d->capacity >= reserve;
    Data* fresh = nullptr;
    // Used when the estimate is 0: there is room for the terminator alone, and the printer still
    // reports the length it needs.
    WCHAR scratch[1];
    WCHAR* target = scratch;
    if (inPlace) {
      target = m_chars;
    } else if (reserve > 0) {
      fresh = NewData(reserve);
      if (!fresh) return false;
      target = fresh->Chars();
    }
    va_list ap;
    va_copy(ap, args);
    int printed = VFormatW(target, static_cast<size_t>(reserve) + 1, fmt, ap);
    va_end(ap);
    if (printed < 0 || printed > kMaxLength) {
      std::free(fresh);
      // The old text has already been overwritten, so the string is emptied. With a separate
      // buffer the old text survives a failure.
      if (inPlace) SetLength(0);
      return false;
    }
    if (printed > reserve) {
      std::free(fresh);
      if (inPlace) SetLength(0);
      reserve = printed;
      continue;
    }
    if (fresh) {
      fresh->length = printed;
      // Released only after printing, since the arguments may point into the old buffer.
      Release();
      Attach(fresh);
    } else if (inPlace) {
      SetLength(printed);
    } else {
      Release();  // nothing printed
    }
    return true;
  }
  return false;
}

// Resources -----------------------------------------------------------------------

bool String::LoadString(HMODULE module, UINT id) {
  // String resources are stored in blocks of 16, numbered from 1: id 100 lies in block 100 / 16 +
  // 1 = 7.
  HRSRC block = FindResourceW(module, MAKEINTRESOURCEW(id / 16 + 1), RT_STRING);
  DWORD size = block ? SizeofResource(module, block) : 0;
  // The whole block always covers its longest string.
  if (size < 2 || size > static_cast<DWORD>(kMaxLength)) {
    Empty();
    return false;
  }
  // The size is in bytes but serves as a count of units, which is more than enough room; size - 1
  // units plus the terminator make up the size passed to LoadStringW.
  WCHAR* buffer = GetBuffer(static_cast<int>(size) - 1);
  if (!buffer) {
    Empty();
    return false;
  }
  int loaded = LoadStringW(module, id, buffer, static_cast<int>(size));
  // Measuring again ends the text at its first 0 unit, and 0 clears the string after a failed
  // load. A string that exists but is empty also makes the method return false.
  ReleaseBuffer(loaded > 0 ? -1 : 0);
  return GetLength() > 0;
}

// Comparison ------------------------------------------------------------------------

bool operator==(const String& a, const String& b) {
  // Strings sharing a buffer are equal without a comparison. Otherwise the texts are compared up
  // to their first 0 unit.
  return a.GetString() == b.GetString() || WcsCmp(a.GetString(), b.GetString()) == 0;
}
bool operator==(const String& a, const WCHAR* b) { return a.Compare(b) == 0; }
bool operator==(const WCHAR* a, const String& b) { return b.Compare(a) == 0; }
bool operator!=(const String& a, const String& b) { return !(a == b); }
bool operator!=(const String& a, const WCHAR* b) { return !(a == b); }
bool operator!=(const WCHAR* a, const String& b) { return !(a == b); }
bool operator<(const String& a, const String& b) { return WcsCmp(a.GetString(), b.GetString()) < 0; }

}  // namespace Quelbrook

// Passes on the printer's result, which FormatV also relies on: the length the full text needs,
// even when the buffer was too small, or a negative value on failure.
int FormatWideString(WCHAR* buffer, size_t capacity, const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = VFormatW(buffer, capacity, fmt, args);
  va_end(args);
  return n;
}
