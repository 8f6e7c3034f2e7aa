/*
 * Keeps attributes as an array of NAME=VALUE texts, each in a fixed slot that ends in a zero. Both
 * Set forms and SetText end in the wide Set, which rewrites the slot Find returns or takes the
 * next free one; Get uses the same search. Overlong input is cut, not refused.
 */
#include "studio/properties/XMLAttributes.h"

#include <string>

namespace {

constexpr size_t kMaxText = QBXMLAttributes::kEntryChars - 1;

size_t Length(const WCHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

WCHAR Fold(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// Widens up to kMaxText characters into `out` (kEntryChars long).
const WCHAR* Widen(const char* text, WCHAR* out) {
  size_t n = 0;
  // The cast to unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char* p = text; *p && n < kMaxText; ++p) out[n++] = static_cast<WCHAR>(static_cast<unsigned char>(*p));
  out[n] = 0;
  return out;
}

}  // namespace

int32_t QBXMLAttributes::Find(const WCHAR* name, size_t nameLength) const {
  for (int32_t i = 0; i < count_; ++i) {
    const WCHAR* entry = entries_[i];
    size_t j = 0;
    while (entry[j] && entry[j] != u'=' && j < nameLength && Fold(entry[j]) == Fold(name[j])) ++j;
    // Name and entry must end together, so a prefix is no match: in "TYPE=5" the name "type" stops
    // at '=' and fits, while "TY" stops at 'P' and does not.
    if (j == nameLength && (entry[j] == u'=' || entry[j] == 0)) return i;
  }
  return -1;
}

HRESULT QBXMLAttributes::Set(const WCHAR* name, const WCHAR* value) {
  if (!name) return 0;
  if (!value) value = u"";
  size_t nameLength = Length(name);
  int32_t slot = Find(name, nameLength);
  if (slot < 0) {
    if (count_ >= kMaxEntries) return QBTYPE_E_ATTRIBUTES_FULL;
    slot = count_++;
  }
  WCHAR* out = entries_[slot];
  size_t n = 0;
  for (const WCHAR* p = name; *p && n < kMaxText; ++p) out[n++] = *p;
  // Name, '=' and value share 255 characters: after "TYPE=" 250 are left for the value.
  if (n < kMaxText) out[n++] = u'=';
  for (const WCHAR* p = value; *p && n < kMaxText; ++p) out[n++] = *p;
  out[n] = 0;
  return 0;
}

HRESULT QBXMLAttributes::Set(const char* name, const char* value) {
  if (!name) return 0;
  WCHAR wideName[kEntryChars];
  WCHAR wideValue[kEntryChars];
  return Set(Widen(name, wideName), Widen(value ? value : "", wideValue));
}

HRESULT QBXMLAttributes::SetText(const WCHAR* text) {
  if (!text) return 0;
  std::u16string name;
  const WCHAR* p = text;
  for (; *p && *p != u'='; ++p) {
    if (name.size() < 511) name += *p;
  }
  const WCHAR* value = *p == u'=' ? p + 1 : u"";
  return Set(name.c_str(), value);
}

const WCHAR* QBXMLAttributes::Get(const WCHAR* name) const {
  if (!name) return nullptr;
  int32_t slot = Find(name, Length(name));
  if (slot < 0) return nullptr;
  const WCHAR* entry = entries_[slot];
  while (*entry && *entry != u'=') ++entry;
  // Points into the slot, so a later Set of that name changes the text the caller holds.
  return *entry == u'=' ? entry + 1 : entry;
}

const WCHAR* QBXMLAttributes::Get(const char* name) const {
  if (!name) return nullptr;
  WCHAR wide[kEntryChars];
  return Get(Widen(name, wide));
}
