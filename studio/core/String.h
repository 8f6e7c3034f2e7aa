// Quelbrook::String: the program's reference-counted, copy-on-write string of
// UTF-16 code units.
//
// The one member points at the characters of a buffer laid out as
// {int32 reference count, int32 length, int32 capacity, characters, 0}. Copies
// share a buffer (one atomic increment) until one of them writes; a count of -1
// marks a locked buffer (one owner has a raw pointer to it) or the static empty
// buffer that every empty string uses and that is never freed. New buffers are
// sized exactly; only GetBuffer with a larger request (and Format of a long text) leaves room.
//
// A single String is used by one thread at a time; strings sharing a buffer may
// live on different threads. No operation throws: on exhausted memory the
// operation reports false, null or -1 and the string is left as it was or empty.
// Null C strings count as empty text everywhere except as a format.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/win32/Printf.h"
#include "platform/win32/Types.h"

namespace Quelbrook {

class String {
 public:
  String();
  String(const String& other);
  String(String&& other) noexcept;
  String(const WCHAR* text);  // NOLINT: implicit like the C string it wraps
  String(const WCHAR* text, int count);
  // UTF-8 text.
  String(const char* text);  // NOLINT
  String(const char* text, int bytes);
  ~String();

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(const WCHAR* text);
  String& operator=(const char* text);

  String& operator+=(const WCHAR* text);
  String& operator+=(const String& other);
  String& operator+=(WCHAR ch);

  friend String operator+(const String& a, const String& b);
  friend String operator+(const String& a, const WCHAR* b);
  friend String operator+(const WCHAR* a, const String& b);
  friend String operator+(const String& a, WCHAR ch);

  int GetLength() const;
  bool IsEmpty() const { return GetLength() == 0; }
  // Characters that fit without reallocating (without the terminator).
  int GetAllocLength() const;
  const WCHAR* GetString() const { return m_chars; }
  operator const WCHAR*() const { return m_chars; }  // NOLINT
  // The character at index; 0 outside 0..length-1.
  WCHAR GetAt(int index) const;
  WCHAR operator[](int index) const { return GetAt(index); }
  // Sets the character at index (ignored outside 0..length-1).
  void SetAt(int index, WCHAR ch);

  // Code-unit comparison up to the first 0 unit (negative, 0, positive).
  int Compare(const WCHAR* text) const;
  int CompareNoCase(const WCHAR* text) const;

  // Writable room for at least minLength characters; null when out of memory.
  WCHAR* GetBuffer(int minLength);
  // Takes newLength (-1: up to the first 0 unit) as the length, cut to the
  // capacity, and returns it.
  int ReleaseBuffer(int newLength = -1);
  // GetBuffer(0) and marks the buffer locked: copies of this string take their
  // own buffer. Null when out of memory.
  WCHAR* LockBuffer();
  void UnlockBuffer();
  void FreeExtra();
  void Empty();

  int Find(WCHAR ch, int start = 0) const;
  int Find(const WCHAR* text, int start = 0) const;
  int ReverseFind(WCHAR ch) const;
  int FindOneOf(const WCHAR* set) const;

  String Left(int count) const;
  String Right(int count) const;
  String Mid(int first, int count) const;
  String Mid(int first) const;

  // Return the new length, -1 when out of memory.
  int Insert(int index, WCHAR ch);
  int Insert(int index, const WCHAR* text);
  // Returns the length before the call.
  int Delete(int index, int count = 1);
  // Return the number of replacements (-1 when out of memory).
  int Replace(const WCHAR* oldText, const WCHAR* newText);
  int Replace(WCHAR oldCh, WCHAR newCh);
  // Removes every ch; returns how many were removed.
  int Remove(WCHAR ch);

  String& TrimLeft();
  String& TrimRight();
  String& Trim();
  String& MakeLower();
  String& MakeUpper();

  // printf-style formatting (Windows semantics, platform/win32/Printf.h) into
  // this string; false when out of memory or fmt is null.
  bool Format(const WCHAR* fmt, ...);
  bool FormatV(const WCHAR* fmt, va_list args);
  // The length the format pre-scan estimates for fmt and its arguments. The
  // printed text may be longer (FormatV then grows the buffer and prints again).
  static int EstimateFormatLength(const WCHAR* fmt, va_list args);

  // Loads string resource id of module; true when the text is not empty. A
  // missing string table block leaves the string empty.
  bool LoadString(HMODULE module, UINT id);

 private:
  struct Data;
  Data* GetData() const;
  bool OnEmptyBuffer() const;
  static Data* NewData(int capacity);
  void Attach(Data* data);
  void CopyFrom(const String& other);  // into an empty string
  void Release();
  bool CopyBeforeWrite();
  bool AllocBeforeWrite(int length);
  bool AssignCopy(int count, const WCHAR* source);
  bool ConcatCopy(int count1, const WCHAR* source1, int count2, const WCHAR* source2);
  void ConcatInPlace(int count, const WCHAR* source);
  void SetLength(int length);
  int InsertRun(int index, const WCHAR* source, int count);
  bool Overlaps(const WCHAR* p) const;

  WCHAR* m_chars;
};

bool operator==(const String& a, const String& b);
bool operator==(const String& a, const WCHAR* b);
bool operator==(const WCHAR* a, const String& b);
bool operator!=(const String& a, const String& b);
bool operator!=(const String& a, const WCHAR* b);
bool operator!=(const WCHAR* a, const String& b);
bool operator<(const String& a, const String& b);

}  // namespace Quelbrook

// Wide printf into a caller buffer of capacity units (terminator included);
// the text is cut to fit and always terminated. Returns the full length the
// text needs, -1 on a null format.
int FormatWideString(WCHAR* buffer, size_t capacity, const WCHAR* fmt, ...);

template <size_t N>
int FormatWideString(WCHAR (&buffer)[N], const WCHAR* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  int n = VFormatW(buffer, N, fmt, args);
  va_end(args);
  return n;
}
