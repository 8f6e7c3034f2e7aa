// The mo containers: growable arrays of moBase pointers that never own their
// elements. Up to 16 slots live inside the list; larger lists take heap
// storage in multiples of 256 slots. Sorted lists keep equal elements in the
// order they were added.
//
// Errors: bad positions and sizes throw moError; a failed allocation throws
// the int32_t code 1, a broken comparison the codes 2 to 4 (moErrorCode).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class moBase {
 public:
  moBase();
  moBase(const moBase& other) : m_serial(other.m_serial) {}
  // Assignment keeps the object's own serial.
  moBase& operator=(const moBase&) { return *this; }
  virtual ~moBase();

  // Three-way order against another object: -1, 0 or 1. The default orders
  // by address (-1 when this object lies higher).
  virtual int32_t Compare(const moBase* other) const;

  // Compare with its result checked (codes 2 to 4); the same object gives 0.
  int32_t CompareChecked(const moBase* other) const;
  bool IsEqual(const moBase* other) const { return CompareChecked(other) == 0; }

  // Process-wide creation number, 1 for the first object; copies keep it.
  uint64_t GetSerial() const { return m_serial; }

 private:
  uint64_t m_serial;
};

// Codes thrown (as int32_t) by the lists.
enum moErrorCode : int32_t {
  moErrorNoMemory = 1,
  moErrorCompareMinus2 = 2,  // also: compare function set on a non-empty list
  moErrorComparePlus2 = 3,
  moErrorCompareRange = 4,
};

// Called with an element as the object and the target; returns -1, 0 or 1.
using moCompareFunction = int32_t (*)(const moBase* element, const moBase* target);

class moListBase : public moBase {
 public:
  static constexpr uint32_t kInlineSlots = 16;
  static constexpr uint32_t kGrowStep = 256;

  moListBase() = default;
  ~moListBase() override;
  moListBase(const moListBase&) = delete;
  moListBase& operator=(const moListBase&) = delete;

  // Lists order element by element, then the shorter first.
  int32_t Compare(const moBase* other) const override;
  virtual bool IsSorted() const { return false; }
  virtual bool IsUnique() const { return false; }
  // Count 0; storage kept; elements not deleted.
  virtual void RemoveAll() { m_count = 0; }
  // Index of the first element equal to the target (also kept as the cursor),
  // -1 when none.
  virtual int32_t Find(const moBase* target) = 0;
  // Next element after the cursor equal to the element at the cursor.
  virtual int32_t FindNext();
  virtual void AddAll(const moListBase& other);
  virtual bool Add(moBase* element) = 0;

  // Slot storage for n elements (never fewer than the count).
  void SetCapacity(uint32_t n);
  // Position beyond the count (unsigned, so -1 too) appends.
  moBase* InsertAt(moBase* element, int32_t position);
  moBase* GetAt(uint32_t index) const;
  // Out-of-range indexes are ignored; the element is not deleted.
  void RemoveAt(uint32_t index);
  moListBase& operator<<(moBase* element) {
    Add(element);
    return *this;
  }

  uint32_t GetCount() const { return m_count; }
  uint32_t GetCapacity() const { return m_capacity; }
  int32_t GetCursor() const { return m_cursor; }
  bool UsesInlineSlots() const { return m_items == m_inline; }

  moBase* const* begin() const { return m_items; }
  moBase* const* end() const { return m_items + m_count; }

 protected:
  bool CursorValid() const { return m_cursor >= 0 && static_cast<uint32_t>(m_cursor) < m_count; }

  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  moBase** m_items = nullptr;
  int32_t m_cursor = -1;
  moBase* m_inline[kInlineSlots] = {};
};

class moList : public moListBase {
 public:
  static constexpr uint32_t kMaxSize = 1000000;

  int32_t Find(const moBase* target) override;
  void AddAll(const moListBase& other) override;
  bool Add(moBase* element) override { return Insert(element, static_cast<int32_t>(m_count)); }
  virtual void InsertList(const moListBase& other, int32_t position);
  virtual bool Insert(moBase* element, int32_t position) {
    InsertAt(element, position);
    return true;
  }
  // Grows the list to index + 1 (new slots null) when needed, then stores.
  virtual void SetAt(uint32_t index, moBase* element);

  // Count becomes n; new slots are null; above kMaxSize throws moError.
  void SetSize(uint32_t n);
};

class moSortedList : public moListBase {
 public:
  bool IsSorted() const override { return true; }
  int32_t Find(const moBase* target) override;
  int32_t FindNext() override;
  // Inserts behind every equal element; returns true.
  bool Add(moBase* element) override;

  // Only on an empty list (else throws code 2); null restores Compare.
  void SetCompareFunction(moCompareFunction function);
  moCompareFunction GetCompareFunction() const { return m_compare; }
  // Where the last Find would insert its target, -1 when not set.
  int32_t GetInsertionPoint() const { return m_insertionPoint; }

 protected:
  int32_t CompareAt(uint32_t index, const moBase* target) const;
  // First index whose element is not ordered before the target.
  uint32_t LowerBound(const moBase* target) const;

  int32_t m_insertionPoint = -1;
  moCompareFunction m_compare = nullptr;
};

class moSortedListUnique : public moSortedList {
 public:
  bool IsUnique() const override { return true; }
  // False, with the list unchanged, when an equal element exists.
  bool Add(moBase* element) override;
};

class moError : public moBase {
 public:
  static constexpr size_t kMaxMessage = 1023;

  // printf-style message of at most 1023 characters, code 0. With MODEBUG=ON
  // in the environment the message is also written to stderr.
  explicit moError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  moError(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  moError(const moError& other) = default;
  moError& operator=(const moError& other) = default;
  ~moError() override;

  const char* GetText() const { return m_message.c_str(); }
  int32_t GetCode() const { return m_code; }

 private:
  void Format(const char* format, va_list args);

  std::string m_message;
  int32_t m_code = 0;
};
