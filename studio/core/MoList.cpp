/*
 * Implements lists that store element pointers without deleting the elements. The base class
 * manages the slots; moList places elements by position, while the sorted lists find the place by
 * a halving search over the comparison. Find leaves its hit in m_cursor for FindNext, and in
 * sorted lists it also leaves m_insertionPoint, which Add uses at once. Inserting and removing do
 * not adjust the cursor, so a change to the list between Find and FindNext can make it stand for
 * another element.
 */
#include "studio/core/MoList.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/WideChar.h"

namespace {

// The last serial handed out. The atomic increment gives objects created on different threads
// different numbers.
std::atomic<uint64_t> g_serial{0};

// The thrown type is int32_t, so a handler for moErrorCode would not catch it.
[[noreturn]] void ThrowCode(int32_t code) { throw static_cast<int32_t>(code); }

// Passes -1, 0 and 1 through; -2 throws code 2, 2 throws code 3, and anything else, such as 5,
// throws code 4.
int32_t CheckResult(int32_t r) {
  if (r >= -1 && r <= 1) return r;
  ThrowCode(r == -2 ? moErrorCompareMinus2 : r == 2 ? moErrorComparePlus2 : moErrorCompareRange);
}

[[noreturn]] void ThrowSizeTooLarge(uint64_t n) {
  throw moError("moListBase: size too large (accepts a maximum of %" PRIu64 " entries; %" PRIu64 " was specified)",
                uint64_t{moList::kMaxSize}, n);
}

// Unsorted equality: the same pointer is equal at once; null equals only null.
bool Matches(const moBase* element, const moBase* target) {
  if (element == target) return true;
  if (!element || !target) return false;
  return element->IsEqual(target);
}

}  // namespace

// ---- moBase

moBase::moBase() : m_serial(g_serial.fetch_add(1, std::memory_order_relaxed) + 1) {}

moBase::~moBase() = default;

// Address order holds while the objects live but can differ from one run to the next.
int32_t moBase::Compare(const moBase* other) const {
  if (this == other) return 0;
  return reinterpret_cast<uintptr_t>(this) > reinterpret_cast<uintptr_t>(other) ? -1 : 1;
}

int32_t moBase::CompareChecked(const moBase* other) const {
  if (this == other) return 0;
  return CheckResult(Compare(other));
}

// ---- moError

moError::moError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
}

moError::moError(int32_t code, const char* format, ...) : m_code(code) {
  va_list args;
  va_start(args, format);
  Format(format, args);
  va_end(args);
}

moError::~moError() = default;

void moError::Format(const char* format, va_list args) {
  char buffer[kMaxMessage + 1];
  int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  if (n < 0) n = 0;
  // vsnprintf returns the length the full text would have had, so 2000 must be cut to the 1023
  // characters the buffer holds.
  m_message.assign(buffer, std::min<size_t>(static_cast<size_t>(n), kMaxMessage));
  const char* debug = std::getenv("MODEBUG");
  if (debug && StrICmpA(debug, "ON") == 0) std::fprintf(stderr, "moError: %s.\n", m_message.c_str());
}

// ---- moListBase

moListBase::~moListBase() {
  // m_items is null, points to m_inline or points to heap storage, and just the last may be freed.
  if (m_items && m_items != m_inline) std::free(m_items);
}

void moListBase::SetCapacity(uint32_t n) {
  // Keeps stored elements from being cut off: asking for 10 slots with 12 elements gives 12.
  if (n < m_count) n = m_count;
  const bool onHeap = m_items && m_items != m_inline;
  if (n <= kInlineSlots) {
    if (n == 0) {
      if (onHeap) std::free(m_items);
      m_items = nullptr;
    } else {
      if (onHeap) {
        // The elements fit, as m_count <= n <= 16 here. They must be copied before the heap block
        // is freed.
        std::memcpy(m_inline, m_items, m_count * sizeof(moBase*));
        std::free(m_items);
      }
      m_items = m_inline;
    }
    // Inline capacity is exactly n, so a small list comes back here for each added slot, without
    // allocating.
    m_capacity = n;
    return;
  }
  // The 17th element asks for 17 slots and gets 256. The sum is made in 64 bits because rounding
  // can pass the 32-bit range of m_capacity.
  const uint64_t rounded = (uint64_t{n} + kGrowStep - 1) / kGrowStep * kGrowStep;
  if (rounded > UINT32_MAX) ThrowCode(moErrorNoMemory);
  const size_t bytes = static_cast<size_t>(rounded) * sizeof(moBase*);
  moBase** items;
  if (onHeap) {
    // On failure realloc leaves the old block valid, so the list is unchanged when the code is
    // thrown.
    items = static_cast<moBase**>(std::realloc(m_items, bytes));
    if (!items) ThrowCode(moErrorNoMemory);
  } else {
    items = static_cast<moBase**>(std::malloc(bytes));
    if (!items) ThrowCode(moErrorNoMemory);
    if (m_count) std::memcpy(items, m_items, m_count * sizeof(moBase*));
  }
  m_items = items;
  m_capacity = static_cast<uint32_t>(rounded);
}

moBase* moListBase::InsertAt(moBase* element, int32_t position) {
  uint32_t pos = static_cast<uint32_t>(position);
  if (pos > m_count) pos = m_count;
  // The spare slot must exist before the elements behind pos move up by one. A failed allocation
  // throws here, before the list changes.
  if (m_count == m_capacity) SetCapacity(m_count + 1);
  std::memmove(m_items + pos + 1, m_items + pos, (m_count - pos) * sizeof(moBase*));
  m_items[pos] = element;
  ++m_count;
  return element;
}

moBase* moListBase::GetAt(uint32_t index) const {
  if (index >= m_count) throw moError("moListBase: position out of bounds");
  return m_items[index];
}

void moListBase::RemoveAt(uint32_t index) {
  if (index >= m_count) return;
  // The cursor stays where it was: after Find gives 3 and RemoveAt(3), FindNext takes the former
  // element 4 as its reference.
  std::memmove(m_items + index, m_items + index + 1, (m_count - index - 1) * sizeof(moBase*));
  --m_count;
}

int32_t moListBase::Compare(const moBase* other) const {
  if (other == this) return 0;
  const auto* list = dynamic_cast<const moListBase*>(other);
  if (!list) return moBase::Compare(other);
  const uint32_t n = m_count < list->m_count ? m_count : list->m_count;
  for (uint32_t i = 0; i < n; ++i) {
    const moBase* a = m_items[i];
    const moBase* b = list->m_items[i];
    if (a == b) continue;
    // Null slots order first.
    int32_t r = !a ? -1 : !b ? 1 : a->Compare(b);
    if (r != 0) return r;
  }
  if (m_count == list->m_count) return 0;
  return m_count < list->m_count ? -1 : 1;
}

int32_t moListBase::FindNext() {
  // The list may have shrunk since the cursor was set.
  if (!CursorValid()) {
    m_cursor = -1;
    return -1;
  }
  const moBase* reference = m_items[m_cursor];
  for (uint32_t i = static_cast<uint32_t>(m_cursor) + 1; i < m_count; ++i) {
    if (Matches(m_items[i], reference)) {
      m_cursor = static_cast<int32_t>(i);
      return m_cursor;
    }
  }
  m_cursor = -1;
  return -1;
}

void moListBase::AddAll(const moListBase& other) {
  // A copy, so that adding a list to itself ends.
  std::vector<moBase*> elements(other.begin(), other.end());
  // Add is the derived class's own, so a sorted list places each element by its order and a unique
  // one drops equal elements.
  for (moBase* element : elements) Add(element);
}

// ---- moList

int32_t moList::Find(const moBase* target) {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (Matches(m_items[i], target)) {
      m_cursor = static_cast<int32_t>(i);
      return m_cursor;
    }
  }
  m_cursor = -1;
  return -1;
}

void moList::AddAll(const moListBase& other) { InsertList(other, static_cast<int32_t>(m_count)); }

void moList::InsertList(const moListBase& other, int32_t position) {
  const uint32_t n = other.GetCount();
  if (n == 0) return;
  // Copied out first because other may be this same list, whose slots are moved below.
  std::vector<moBase*> elements(other.begin(), other.end());
  uint32_t pos = static_cast<uint32_t>(position);
  if (pos > m_count) pos = m_count;
  // Added in 64 bits, so that the 32-bit sums that follow cannot wrap.
  if (uint64_t{m_count} + n > UINT32_MAX) ThrowCode(moErrorNoMemory);
  if (m_count + n > m_capacity) SetCapacity(m_count + n);
  std::memmove(m_items + pos + n, m_items + pos, (m_count - pos) * sizeof(moBase*));
  std::memcpy(m_items + pos, elements.data(), n * sizeof(moBase*));
  m_count += n;
}

void moList::SetAt(uint32_t index, moBase* element) {
  if (index >= m_count) {
    // Index 999999 is the last one that can be grown to. The size is formed in 64 bits so that the
    // largest index does not report 0.
    if (index >= kMaxSize) ThrowSizeTooLarge(uint64_t{index} + 1);
    SetSize(index + 1);
  }
  m_items[index] = element;
}

void moList::SetSize(uint32_t n) {
  if (n > m_count) {
    // The limit applies to growth here and in SetAt; Add, Insert and InsertList do not test it.
    if (n > kMaxSize) ThrowSizeTooLarge(n);
    SetCapacity(n);
    // Slots behind the old count can still hold pointers of removed elements, so they are cleared.
    for (uint32_t i = m_count; i < n; ++i) m_items[i] = nullptr;
  }
  m_count = n;
}

// ---- moSortedList

int32_t moSortedList::CompareAt(uint32_t index, const moBase* target) const {
  const moBase* element = m_items[index];
  // A compare function also receives null slots and null targets, so it must handle them itself.
  if (m_compare) return m_compare(element, target);
  if (element == target) return 0;
  // Null slots (only InsertAt can make them) order first.
  if (!element) return -1;
  if (!target) return 1;
  return element->Compare(target);
}

void moSortedList::SetCompareFunction(moCompareFunction function) {
  // Another order over stored elements would break the halving search, which relies on them being
  // sorted by the current one.
  if (m_count != 0) ThrowCode(moErrorCompareMinus2);
  m_compare = function;
}

namespace {

// Halving search for the first element not ordered before the target, the
// comparison inlined per kind of order.
template <typename Order>
uint32_t LowerBoundBy(moBase* const* items, uint32_t count, Order order) {
  // Everything before first is ordered before the target, and nothing from first + n on is. For
  // keys 2, 4, 4, 7 and target 4 the probes are index 2, 1 and 0, and the result is 1, the first
  // 4.
  uint32_t first = 0;
  uint32_t n = count;
  while (n > 0) {
    const uint32_t half = n / 2;
    if (CheckResult(order(items[first + half])) < 0) {
      first += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return first;
}

}  // namespace

uint32_t moSortedList::LowerBound(const moBase* target) const {
  if (m_compare) return LowerBoundBy(m_items, m_count, [&](const moBase* e) { return m_compare(e, target); });
  return LowerBoundBy(m_items, m_count, [&](const moBase* e) {
    if (e == target) return 0;
    // Null slots (only InsertAt can make them) order first.
    if (!e) return -1;
    if (!target) return 1;
    return e->Compare(target);
  });
}

int32_t moSortedList::Find(const moBase* target) {
  const uint32_t first = LowerBound(target);
  // The search gives a place even without a match, so the element there must be compared. That
  // place becomes the insertion point.
  if (first == m_count || CheckResult(CompareAt(first, target)) != 0) {
    m_insertionPoint = static_cast<int32_t>(first);
    m_cursor = -1;
    return -1;
  }
  // Equal elements lie together behind the first.
  uint32_t insertion = first + 1;
  // Walks past the run of equal elements, so in 2, 4, 4, 7 a new 4 goes to index 3. A unique list
  // holds no such run and skips the walk.
  if (!IsUnique()) {
    while (insertion < m_count && CheckResult(CompareAt(insertion, target)) == 0) ++insertion;
  }
  m_insertionPoint = static_cast<int32_t>(insertion);
  m_cursor = static_cast<int32_t>(first);
  return m_cursor;
}

int32_t moSortedList::FindNext() {
  if (!CursorValid()) {
    m_cursor = -1;
    return -1;
  }
  const moBase* reference = m_items[m_cursor];
  const uint32_t next = static_cast<uint32_t>(m_cursor) + 1;
  // Equal elements lie together: only the next one can continue the run.
  if (next < m_count && CompareAt(next, reference) == 0) {
    m_cursor = static_cast<int32_t>(next);
    return m_cursor;
  }
  m_cursor = -1;
  return -1;
}

bool moSortedList::Add(moBase* element) {
  // Find sets the insertion point whether or not it finds an equal element, and it moves the
  // cursor, so adding ends a running FindNext sequence. A comparison that throws does so before
  // anything is inserted.
  Find(element);
  InsertAt(element, m_insertionPoint);
  // The insertion has made the stored place out of date.
  m_insertionPoint = -1;
  return true;
}

// ---- moSortedListUnique

bool moSortedListUnique::Add(moBase* element) {
  // When the element is refused, the cursor is left on the equal one already in the list.
  if (Find(element) >= 0) {
    m_insertionPoint = -1;
    return false;
  }
  InsertAt(element, m_insertionPoint);
  m_insertionPoint = -1;
  return true;
}
