// The attribute list of one XML element: at most ten NAME=VALUE entries of at
// most 255 characters each, through which value types exchange TYPE and the
// like with the XML form.
#pragma once

#include "platform/win32/Types.h"

constexpr HRESULT QBTYPE_E_ATTRIBUTES_FULL = static_cast<HRESULT>(0xC66B0001);

class QBXMLAttributes {
 public:
  static constexpr int32_t kMaxEntries = 10;
  static constexpr int32_t kEntryChars = 256;  // 255 characters and a terminator

  // Replaces the entry of that name (matched without case) or appends one.
  HRESULT Set(const WCHAR* name, const WCHAR* value);
  // The same with narrow texts, each widened and cut to 255 characters.
  HRESULT Set(const char* name, const char* value);
  // Splits NAME=VALUE at the first '=' (no '=': empty value) and sets it.
  HRESULT SetText(const WCHAR* text);
  // The value of the entry of that name, or null.
  const WCHAR* Get(const WCHAR* name) const;
  const WCHAR* Get(const char* name) const;

  int32_t Count() const { return count_; }
  // Entry i as NAME=VALUE.
  const WCHAR* Entry(int32_t i) const { return (i >= 0 && i < count_) ? entries_[i] : nullptr; }
  void Clear() { count_ = 0; }

 private:
  int32_t Find(const WCHAR* name, size_t nameLength) const;

  int32_t count_ = 0;
  WCHAR entries_[kMaxEntries][kEntryChars] = {};
};
