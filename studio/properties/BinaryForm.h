// The binary form of a property set: a block per set (header, property and
// entry records, names and data), the child sets' blocks after it, depth
// first; little-endian. The reader checks a whole block (and its children)
// before anything of the target set changes.
#pragma once

#include <memory>
#include <vector>

#include "platform/com/Stream.h"
#include "studio/properties/Atom.h"

namespace binaryform {

constexpr uint32_t kVersion = 0x10000;
constexpr uint32_t kHeaderSize = 36;
constexpr uint32_t kPropertyRecordSize = 8;
constexpr uint32_t kEntryRecordSize = 12;
constexpr uint32_t kMaxNameLength = 127;
constexpr uint32_t kMaxIndex = 0xFFFF;
constexpr uint32_t kMaxEntryRecords = 0xFFFF;
extern const uint8_t kSignature[16];

// What an entry record asks the reader to store.
enum class EntryKind { kValue, kAtom, kPointer, kNullChild, kChild };

struct Entry {
  EntryKind kind = EntryKind::kValue;
  int32_t type = 0;  // value-type id (a structure type's atom for type byte 0)
  uint32_t index = 0;
  uint32_t offset = 0;  // value bytes in Block::bytes
  uint32_t length = 0;
  QBAtom atomValue = 0;
  int32_t child = -1;  // position in Block::children
};

struct Property {
  QBAtom atom = 0;
  bool readOnly = false;
  uint32_t first = 0;  // its entries in Block::entries
  uint32_t count = 0;
};

struct Block {
  bool readOnly = false;
  std::vector<Property> properties;
  std::vector<Entry> entries;
  std::vector<uint8_t> bytes;  // the whole block as read
  std::vector<Block> children;
};

// Reads the 20 header bytes after the signature and the rest of the block
// (with flag 16 also its children). `depth` is the nesting of this block.
HRESULT ReadAfterSignature(IStream* stream, uint32_t flags, int32_t depth, Block* block);

}  // namespace binaryform
