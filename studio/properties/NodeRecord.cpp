/*
 * Converts node records and children tables to and from their stored bytes. The Parse functions
 * check lengths only, so an address they return may still lead nowhere. CompareNames and
 * ComparePrefix define the order of a children table; the stored prefixes let a search decide
 * without reading the child's own record when the first characters differ.
 */
#include "studio/properties/NodeRecord.h"

#include <algorithm>

#include "studio/properties/RecordStore.h"

namespace {

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

void PutChars(uint8_t* p, const char16_t* c, size_t n) {
  for (size_t i = 0; i < n; ++i) PutBE16(p + 2 * i, c[i]);
}

}  // namespace

HRESULT ParseNodeRecord(const std::vector<uint8_t>& bytes, QBNodeRecord* record) {
  // Nine bytes are a valid record with an empty name, as the root has; 15 bytes give three
  // characters, and 14 would split one.
  if (bytes.size() < kNodeRecordFixed || (bytes.size() - kNodeRecordFixed) % 2 != 0) return QBDB_E_DAMAGED;
  record->parent = ReadAddress(bytes.data());
  record->properties = ReadAddress(bytes.data() + 3);
  record->children = ReadAddress(bytes.data() + 6);
  size_t n = (bytes.size() - kNodeRecordFixed) / 2;
  record->name.resize(n);
  for (size_t i = 0; i < n; ++i) record->name[i] = GetBE16(bytes.data() + kNodeRecordFixed + 2 * i);
  return S_OK;
}

std::vector<uint8_t> BuildNodeRecord(const QBNodeRecord& record) {
  std::vector<uint8_t> out(kNodeRecordFixed + 2 * record.name.size());
  WriteAddress(out.data(), record.parent);
  WriteAddress(out.data() + 3, record.properties);
  WriteAddress(out.data() + 6, record.children);
  PutChars(out.data() + kNodeRecordFixed, record.name.data(), record.name.size());
  return out;
}

HRESULT ParseChildren(const std::vector<uint8_t>& bytes, std::vector<QBChildRecord>* children) {
  children->clear();
  if (bytes.size() % kChildRecordSize != 0) return QBDB_E_DAMAGED;
  size_t n = bytes.size() / kChildRecordSize;
  children->resize(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = bytes.data() + i * kChildRecordSize;
    QBChildRecord& c = (*children)[i];
    c.node = ReadAddress(p);
    for (int k = 0; k < 4; ++k) {
      // The address takes bytes 0-2, the first characters 3-10 and the last characters 11-18.
      c.first[k] = GetBE16(p + 3 + 2 * k);
      c.last[k] = GetBE16(p + 11 + 2 * k);
    }
  }
  return S_OK;
}

std::vector<uint8_t> BuildChildren(const std::vector<QBChildRecord>& children) {
  std::vector<uint8_t> out(children.size() * kChildRecordSize);
  for (size_t i = 0; i < children.size(); ++i) {
    uint8_t* p = out.data() + i * kChildRecordSize;
    WriteAddress(p, children[i].node);
    PutChars(p + 3, children[i].first, 4);
    PutChars(p + 11, children[i].last, 4);
  }
  return out;
}

QBChildRecord MakeChildRecord(QBEntryAddress node, std::u16string_view name) {
  QBChildRecord c;
  c.node = node;
  c.node.spare = 0;
  NamePrefix(name, c.first);
  // LINKS stores LINK and INKS, while a name under four characters stores the same zero-padded
  // text in both fields.
  if (name.size() < 4) {
    NamePrefix(name, c.last);
  } else {
    for (int k = 0; k < 4; ++k) c.last[k] = name[name.size() - 4 + k];
  }
  return c;
}

int CompareNames(std::u16string_view a, std::u16string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name begins the other, the shorter sorts first: ab comes before ABC.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Zero padding sorts below any other character, so a non-zero result agrees with CompareNames on
// the full names. Zero says only that the first four characters match.
int ComparePrefix(const char16_t* a, const char16_t* b) {
  for (int i = 0; i < 4; ++i) {
    char16_t x = Fold(a[i]), y = Fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void NamePrefix(std::u16string_view name, char16_t prefix[4]) {
  for (size_t i = 0; i < 4; ++i) prefix[i] = i < name.size() ? name[i] : 0;
}
