// A reader and a writer of the binary property-set form, written here from
// the file format alone, to check saved shows independently of the
// property-set code.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace showtest {

// Parses the binary property-set form into a tree of maps, and writes a flat block of the same
// form. ReadFormBlock checks the header, follows each property record to its run of entry records,
// copies the values out, and then reads the child blocks, which lie behind their parent. A
// FormBlock owns its children, and an entry refers to its child by position. WriteFormBlock goes
// the other way for plain values, with one entry at index 0 for each property.
struct FormEntry {
  int32_t type = 0;
  std::vector<uint8_t> value;
  int32_t child = -1;  // position in FormBlock::children
};

// Children stand in the order their entries were met in the file, which can differ from the map's
// name order. Pointers from Find and Child last as long as the block does.
struct FormBlock {
  std::map<std::pair<std::string, uint32_t>, FormEntry> entries;  // (name, index)
  std::vector<std::unique_ptr<FormBlock>> children;

  const FormEntry* Find(const std::string& name, uint32_t index = 0) const {
    auto it = entries.find({name, index});
    return it == entries.end() ? nullptr : &it->second;
  }
  // Null means either no such entry or an entry that holds a plain value, whose child stays -1.
  const FormBlock* Child(const std::string& name, uint32_t index = 0) const {
    const FormEntry* e = Find(name, index);
    return e && e->child >= 0 ? children[static_cast<size_t>(e->child)].get() : nullptr;
  }
};

// Little-endian: the bytes 00 00 01 00 give 0x10000. The four bytes must lie inside b; callers
// check that first.
inline uint32_t Le32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}

// Reads the block at `at` and its children; `at` ends after them. Null on a malformed block.
inline std::unique_ptr<FormBlock> ReadFormBlock(const std::string& b, size_t& at) {
  // The 36-byte header must fit before any of its words are read.
  if (at + 36 > b.size() || b.compare(at, 16, "QBPROPST        ") != 0 || Le32(b, at + 16) != 0x10000) return nullptr;
  const size_t start = at;
  const uint32_t size = Le32(b, start + 24);
  const uint32_t props = Le32(b, start + 28) & 0x7FFFFFFF;
  const uint32_t records = Le32(b, start + 32);
  // The 64-bit factors keep large counts from wrapping. One property with one entry needs 36 + 8 +
  // 12 = 56 bytes.
  if (start + size > b.size() || 36 + 8ull * props + 12ull * records > size) return nullptr;
  auto block = std::make_unique<FormBlock>();
  // A name is a length byte followed by its characters, with the offset counted from the start of
  // the block.
  auto name = [&](uint32_t offset) -> std::string {
    if (start + offset >= b.size()) return "?";
    const uint8_t n = static_cast<uint8_t>(b[start + offset]);
    return b.substr(start + offset + 1, n);
  };
  std::vector<std::pair<std::string, uint32_t>> childOrder;
  for (uint32_t p = 0; p < props; ++p) {
    const size_t rec = start + 36 + 8ull * p;
    const uint32_t first = static_cast<uint8_t>(b[rec]) | (static_cast<uint8_t>(b[rec + 1]) << 8);
    const uint32_t count = static_cast<uint8_t>(b[rec + 2]) | (static_cast<uint8_t>(b[rec + 3]) << 8);
    const uint32_t word = Le32(b, rec + 4);
    // Bit 30 marks a number in place of a name offset, so 0x40000007 becomes "#7".
    const std::string propName =
        (word & 0x40000000) ? "#" + std::to_string(word & 0x3FFFFFFF) : name(word & 0x3FFFFFFF);
    // A run that reaches past the entry table is cut at its end, within the size checked above.
    for (uint32_t e = first; e < first + count && e < records; ++e) {
      const size_t er = start + 36 + 8ull * props + 12ull * e;
      FormEntry entry;
      entry.type = static_cast<uint8_t>(b[er]);
      const uint32_t index = static_cast<uint8_t>(b[er + 2]) | (static_cast<uint8_t>(b[er + 3]) << 8);
      const uint32_t offset = Le32(b, er + 4);
      const uint32_t length = Le32(b, er + 8);
      if (start + offset + length > b.size()) return nullptr;
      entry.value.assign(b.begin() + static_cast<std::ptrdiff_t>(start + offset),
                         b.begin() + static_cast<std::ptrdiff_t>(start + offset + length));
      if (entry.type == 44) childOrder.emplace_back(propName, index);
      block->entries[{propName, index}] = std::move(entry);
    }
  }
  // The first child starts where this block ends. Each recursive call moves `at` past a child and
  // its descendants, so the next sibling is found there.
  at = start + size;
  for (const auto& key : childOrder) {
    auto child = ReadFormBlock(b, at);
    if (!child) return nullptr;
    block->entries[key].child = static_cast<int32_t>(block->children.size());
    block->children.push_back(std::move(child));
  }
  return block;
}

// One block of plain values (no children): (name, type, bytes) in ascending name order is not
// required by readers; names are written as text.
inline std::string WriteFormBlock(const std::vector<std::tuple<std::string, uint8_t, std::vector<uint8_t>>>& values) {
  const uint32_t p = static_cast<uint32_t>(values.size());
  // Each value takes an 8-byte property record and a 12-byte entry record: two values give 36 + 40
  // = 76.
  const uint32_t head = 36 + 20 * p;  // one entry per property
  std::string records;
  std::string data;
  auto put32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string entryRecords;
  for (uint32_t i = 0; i < p; ++i) {
    const auto& [name, type, bytes] = values[i];
    records.push_back(static_cast<char>(i & 0xFF));
    records.push_back(static_cast<char>(i >> 8));
    records.push_back(1);
    records.push_back(0);
    // Taken before the name is appended, so it points at the length byte.
    put32(records, head + static_cast<uint32_t>(data.size()));
    data.push_back(static_cast<char>(name.size()));
    data += name;
    entryRecords.push_back(static_cast<char>(type));
    entryRecords.push_back(0);
    entryRecords.push_back(0);
    entryRecords.push_back(0);
    // Taken after the name, so it points at the value. A single value called "ID" has its name at
    // 56 and its bytes at 59.
    put32(entryRecords, head + static_cast<uint32_t>(data.size()));
    put32(entryRecords, static_cast<uint32_t>(bytes.size()));
    data.append(bytes.begin(), bytes.end());
  }
  std::string out = "QBPROPST        ";
  put32(out, 0x10000);
  put32(out, 0);
  put32(out, head + static_cast<uint32_t>(data.size()));
  put32(out, p);
  put32(out, p);
  return out + records + entryRecords + data;
}

}  // namespace showtest
