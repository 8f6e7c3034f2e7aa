// The stored forms of the node tree: the node record (parent, property list,
// children table, UTF-16 big-endian name) and the children table's 19-byte
// child records, with the name order the table is sorted by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/Types.h"
#include "studio/properties/EntryAddress.h"

struct QBNodeRecord {
  QBEntryAddress parent;
  QBEntryAddress properties;  // spare bit: a property named LINK exists
  QBEntryAddress children;
  std::u16string name;
};

constexpr uint32_t kNodeRecordFixed = 9;
constexpr uint32_t kChildRecordSize = 19;
// Longest child name: the record must stay well inside one slotted entry.
constexpr uint32_t kMaxNodeName = 1023;

struct QBChildRecord {
  QBEntryAddress node;
  char16_t first[4] = {};
  char16_t last[4] = {};
};

// 0 or QBDB_E_DAMAGED (too short, odd name bytes).
HRESULT ParseNodeRecord(const std::vector<uint8_t>& bytes, QBNodeRecord* record);
std::vector<uint8_t> BuildNodeRecord(const QBNodeRecord& record);

HRESULT ParseChildren(const std::vector<uint8_t>& bytes, std::vector<QBChildRecord>* children);
std::vector<uint8_t> BuildChildren(const std::vector<QBChildRecord>& children);
QBChildRecord MakeChildRecord(QBEntryAddress node, std::u16string_view name);

// Order of names without regard to the case of A-Z (-1, 0, 1).
int CompareNames(std::u16string_view a, std::u16string_view b);
// The same over the zero-padded four-character prefixes.
int ComparePrefix(const char16_t* a, const char16_t* b);
void NamePrefix(std::u16string_view name, char16_t prefix[4]);
