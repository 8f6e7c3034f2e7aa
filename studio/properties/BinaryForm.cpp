/*
 * Reads and writes property sets as little-endian blocks, a parent's block first and its
 * children's after it. Loading has two phases: ReadAfterSignature parses and checks a block and,
 * if asked, its children into a Block tree, then ApplyBlock stores that tree in the live set under
 * its mutex. Saving plans records and data in per-thread buffers, so offsets are known before a
 * block's first byte is written, and WriteBlock then recurses into the children it collected. Both
 * directions rely on the same child order, that of the entry records, and on the same nesting
 * limit.
 */
#include "studio/properties/BinaryForm.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <span>
#include <string>

#include "platform/win32/ResultCodes.h"
#include "studio/properties/AtomNameCache.h"
#include "studio/properties/CQBPropertySet.h"
#include "studio/properties/Nesting.h"

namespace binaryform {

const uint8_t kSignature[16] = {'Q', 'B', 'P', 'R', 'O', 'P', 'S', 'T', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

namespace {

// Reads grow with the data that arrives, so a block that claims more than the
// stream holds costs little memory.
constexpr uint64_t kFirstReadChunk = 4096;
constexpr uint64_t kMaxReadChunk = 1u << 24;
// Most that is reserved on the word of the header alone; a block claiming more grows as its bytes
// arrive.
constexpr uint64_t kSmallBlock = 1u << 16;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Appends exactly n bytes from the stream to buf; a stream that ends first is
// a truncated block.
HRESULT ReadExact(IStream* stream, std::vector<uint8_t>& buf, uint64_t n) {
  // Each step asks for as much as the buffer already holds, at least 4096 bytes and at most 16 MB.
  // From a 36-byte header the buffer grows to 4132, 8264 and 16528 bytes, so memory stays in
  // proportion to the data received.
  while (n > 0) {
    uint64_t grow = std::min<uint64_t>(std::max<uint64_t>(kFirstReadChunk, buf.size()), kMaxReadChunk);
    auto chunk = static_cast<uint32_t>(std::min<uint64_t>(n, grow));
    size_t at = buf.size();
    try {
      buf.resize(at + chunk);
    } catch (const std::bad_alloc&) {
      return QBPS_E_OUTOFMEMORY;
    }
    ULONG got = 0;
    HRESULT hr = stream->Read(buf.data() + at, chunk, &got);
    if (FAILED(hr)) return hr;
    // Zero bytes without an error code is how a stream reports its end. A count above the request
    // could make n wrap below zero.
    if (got == 0 || got > chunk) return QBPS_E_BEYOND_END;
    // A short read is normal: the unfilled tail is cut off and asked for again.
    buf.resize(at + got);
    n -= got;
  }
  return 0;
}

// Reads exactly n bytes into p; a stream that ends first is a truncated block.
HRESULT ReadFixed(IStream* stream, uint8_t* p, uint32_t n) {
  while (n > 0) {
    ULONG got = 0;
    HRESULT hr = stream->Read(p, n, &got);
    if (FAILED(hr)) return hr;
    if (got == 0 || got > n) return QBPS_E_BEYOND_END;
    p += got;
    n -= got;
  }
  return 0;
}

// A name (length byte and characters) at `offset` of the block.
HRESULT ReadName(const std::vector<uint8_t>& block, uint64_t offset, QBAtom* atom, uint32_t* taken) {
  // The offset is 64-bit, so adding the length cannot wrap past the size check.
  if (offset >= block.size()) return QBPS_E_BEYOND_END;
  uint8_t n = block[offset];
  // The top bit is refused, which limits names here to 127 characters although an atom may have
  // 128.
  if (n & 0x80) return QBPS_E_NAME_TOO_LONG;
  if (offset + 1 + n > block.size()) return QBPS_E_BEYOND_END;
  QBAtom a = atomcache::AtomOf(reinterpret_cast<const char*>(block.data() + offset + 1), n);
  // An empty or badly spelled name does not fail the load; all such names end up under this one
  // atom.
  if (a <= 0) a = AtomFromName("INVALID_ATOM_NAME");
  *atom = a;
  *taken = 1u + n;
  return 0;
}

// Decodes one 12-byte record: type byte at 0, index at 2, value offset at 4 and length at 8.
// Offsets count from the block's first byte, signature included. For a type written by name the
// offset points at the name and is moved past it: offset 100 with an 8-letter name gives value
// bytes from 109.
HRESULT ParseEntry(const std::vector<uint8_t>& b, const uint8_t* r, Entry* e) {
  uint8_t typeByte = r[0];
  e->index = Get16(r + 2);
  uint64_t offset = Get32(r + 4);
  uint64_t length = Get32(r + 8);
  if (typeByte == 0) {
    QBAtom type;
    uint32_t taken;
    if (HRESULT hr = ReadName(b, offset, &type, &taken)) return hr;
    // Only structure types are written by name.
    if (type < QBATOM_FIRST_DYNAMIC) return QBPS_E_INVALIDARG;
    e->type = type;
    offset += taken;
  } else {
    e->type = typeByte;
  }
  // Child sets take no bytes; their contents are the blocks that follow.
  if (e->type == QBATOM_PROPERTYSET && length != 0) return QBPS_E_INVALIDARG;
  // Checked after the type name was skipped, so the value itself has to end inside the block;
  // ApplyBlock uses these bytes without another check.
  if (offset + length > b.size()) return QBPS_E_BEYOND_END;
  e->offset = static_cast<uint32_t>(offset);
  e->length = static_cast<uint32_t>(length);
  switch (e->type) {
    case QBATOM_PROPERTYSET:
      e->kind = EntryKind::kChild;
      break;
    case QBATOM_PROPERTYSET_NULL:
      e->kind = EntryKind::kNullChild;
      break;
    case QBATOM_ATOM: {
      e->kind = EntryKind::kAtom;
      if (length == 0) break;
      if (length > QBATOM_MAX_NAME) {
        // A bad atom name does not reject the block: the negative result is kept as the value.
        e->atomValue = QBATOM_E_TOOLONG;
        break;
      }
      char name[QBATOM_MAX_NAME + 1];
      std::memcpy(name, b.data() + offset, length);
      name[length] = 0;
      // A zero byte inside would cut the name short: such a name is invalid.
      e->atomValue = std::memchr(name, 0, length) ? QBATOM_E_BADCHAR : AtomFromName(name);
      break;
    }
    case QBATOM_POINTER:
      e->kind = EntryKind::kPointer;
      break;
    default:
      e->kind = EntryKind::kValue;
      break;
  }
  return 0;
}

}  // namespace

// The caller has already consumed the signature, and the root block has depth 0. An error can
// leave *block half filled, so the callers use it only on success.
HRESULT ReadAfterSignature(IStream* stream, uint32_t flags, int32_t depth, Block* block) {
  if (depth > kMaxPropertySetDepth) return QBPS_E_INVALIDARG;
  std::vector<uint8_t>& b = block->bytes;
  try {
    b.reserve(kHeaderSize);
  } catch (const std::bad_alloc&) {
    return QBPS_E_OUTOFMEMORY;
  }
  // The signature is put back in front so that the offsets in the records index this buffer
  // directly.
  b.assign(kSignature, kSignature + 16);
  if (HRESULT hr = ReadExact(stream, b, kHeaderSize - 16)) return hr;
  if (Get32(&b[16]) != kVersion) return QBPS_E_VERSION;
  uint64_t size = Get32(&b[24]);
  uint32_t countWord = Get32(&b[28]);
  uint64_t propertyCount = countWord & 0x7FFFFFFFu;
  uint64_t entryCount = Get32(&b[32]);
  block->readOnly = (countWord & 0x80000000u) != 0;
  // 64-bit sums keep the largest counts from wrapping. Two properties and three entries give 36 +
  // 16 + 36 = 88 bytes.
  uint64_t recordsEnd = kHeaderSize + kPropertyRecordSize * propertyCount + kEntryRecordSize * entryCount;
  // This bound lets the loops below read the records without further size checks, and keeps size -
  // kHeaderSize from going below zero.
  if (size < recordsEnd) return QBPS_E_INVALIDARG;
  try {
    // Most blocks arrive in one piece; a larger claim still grows with the data.
    b.reserve(static_cast<size_t>(std::min<uint64_t>(size, kSmallBlock)));
  } catch (const std::bad_alloc&) {
    return QBPS_E_OUTOFMEMORY;
  }
  if (HRESULT hr = ReadExact(stream, b, size - kHeaderSize)) return hr;

  try {
    block->properties.resize(static_cast<size_t>(propertyCount));
    if (!(flags & QBPS_LOAD_NAMES_ONLY)) block->entries.reserve(static_cast<size_t>(entryCount));
    const uint8_t* records = b.data() + kHeaderSize;
    const uint8_t* entryRecords = records + kPropertyRecordSize * propertyCount;
    for (uint64_t p = 0; p < propertyCount; ++p) {
      const uint8_t* r = records + kPropertyRecordSize * p;
      Property& property = block->properties[static_cast<size_t>(p)];
      uint32_t first = Get16(r);
      uint32_t count = Get16(r + 2);
      uint32_t word = Get32(r + 4);
      property.readOnly = (word & 0x80000000u) != 0;
      // Bit 30 marks a predefined atom stored as its id; otherwise the low 30 bits are the offset
      // of a name. Bit 31 is the read-only mark.
      if (word & 0x40000000u) {
        property.atom = static_cast<QBAtom>(word & 0x3FFFFFFFu);
      } else {
        uint32_t taken;
        if (HRESULT hr = ReadName(b, word & 0x3FFFFFFFu, &property.atom, &taken)) return hr;
      }
      if (flags & QBPS_LOAD_NAMES_ONLY) continue;
      if (static_cast<uint64_t>(first) + count > entryCount) return QBPS_E_INVALIDARG;
      // Entries are copied per property, so first now counts in block->entries and not in the
      // file's records; the two differ when records are shared, left out or used out of order.
      property.first = static_cast<uint32_t>(block->entries.size());
      property.count = count;
      block->entries.resize(block->entries.size() + count);
      // Taken after the resize, which may have moved the vector.
      Entry* entries = block->entries.data() + property.first;
      for (uint32_t i = 0; i < count; ++i) {
        if (HRESULT hr = ParseEntry(b, entryRecords + kEntryRecordSize * (first + i), &entries[i])) return hr;
      }
    }
    if ((flags & QBPS_LOAD_CHILDREN) && !(flags & QBPS_LOAD_NAMES_ONLY)) {
      // Entries follow the order of their properties, so the children come in entry order.
      size_t childCount = 0;
      for (const Entry& entry : block->entries) childCount += entry.kind == EntryKind::kChild ? 1 : 0;
      block->children.reserve(childCount);
      for (Entry& entry : block->entries) {
        if (entry.kind != EntryKind::kChild) continue;
        uint8_t signature[16];
        if (HRESULT hr = ReadFixed(stream, signature, 16)) return hr;
        if (std::memcmp(signature, kSignature, 16) != 0) return QBPS_E_SIGNATURE;
        Block child;
        if (HRESULT hr = ReadAfterSignature(stream, flags, depth + 1, &child)) return hr;
        entry.child = static_cast<int32_t>(block->children.size());
        block->children.push_back(std::move(child));
      }
    }
  } catch (const std::bad_alloc&) {
    return QBPS_E_OUTOFMEMORY;
  }
  return 0;
}

}  // namespace binaryform

using namespace binaryform;

// --- reading ------------------------------------------------------------------

HRESULT CQBPropertySet::LoadBinary(IStream* stream, uint32_t flags) {
  if (!stream) return QBPS_E_INVALIDARG;
  if (!(flags & QBPS_LOAD_SIGNATURE_READ)) {
    std::vector<uint8_t> signature;
    HRESULT hr = ReadExact(stream, signature, 16);
    if (hr && hr != QBPS_E_BEYOND_END) return hr;
    // A stream shorter than 16 bytes is padded so that CheckSignature gets a full buffer, and is
    // then reported as a bad signature rather than a truncated block.
    signature.resize(16);
    if (CheckSignature(signature.data()) != 0 || hr) return QBPS_E_SIGNATURE;
  }
  Block block;
  if (HRESULT hr = ReadAfterSignature(stream, flags, 0, &block)) return hr;
  return ApplyBlock(block, flags);
}

// Stores a parsed block in this set in two passes: first the properties with their values and
// child sets, then the children's contents by recursion. Properties that already have entries are
// left as they are unless QBPS_LOAD_ALL or QBPS_LOAD_CLEAR is given. A failed store ends the work,
// and what was stored before it remains.
HRESULT CQBPropertySet::ApplyBlock(const Block& block, uint32_t flags) {
  std::lock_guard<PropertySetMutex> hold(mutex_);
  if (flags & QBPS_LOAD_CLEAR) {
    Clear();
    flags |= QBPS_LOAD_ALL;
  } else if (HRESULT hr = CheckPropFree(0, 0)) {
    return hr;
  }
  // Bit 0 is the set's read-only mark. It comes off for the load and returns at the end only if
  // the block carries it.
  flags_.fetch_and(~1u);

  HRESULT result = 0;
  struct PendingChild {
    QBAtom atom;
    uint32_t index;
    const Block* block;
  };
  std::vector<PendingChild> children;
  for (const Property& p : block.properties) {
    if (!(flags & QBPS_LOAD_ALL)) {
      QBProperty* existing = Find(p.atom);
      if (existing && !existing->entries.empty()) {
        // A property that keeps its own values still takes over the read-only mark; children the
        // block has for it are not applied.
        if (p.readOnly) existing->flags |= 1u;
        continue;
      }
    }
    QBProperty* property = FindOrCreate(p.atom);
    if (!property) {
      result = QBPS_E_OUTOFMEMORY;
      break;
    }
    if (!(flags & QBPS_LOAD_NAMES_ONLY)) {
      for (const Entry& e : std::span(block.entries).subspan(p.first, p.count)) {
        HRESULT hr = 0;
        void* none = nullptr;
        switch (e.kind) {
          case EntryKind::kChild: {
            if (!(flags & QBPS_LOAD_CHILDREN) || e.child < 0) break;
            QBProperty* current = Find(p.atom);
            // A child set already at this index is filled rather than replaced, so others who hold
            // it see the loaded values.
            bool held = current && e.index < current->entries.size() && current->entries[e.index] &&
                        current->entries[e.index]->Child();
            if (!held) {
              IQBPropertySet* child = nullptr;
              hr = CreatePropertySet(&child);
              if (hr == 0) {
                hr = StoreValue(QBATOM_PROPERTYSET, e.index, p.atom, &child, sizeof(child), true);
                child->Release();
              }
            }
            try {
              // Queued even when the store failed: a negative result stops the second pass before
              // it applies anything.
              children.push_back({p.atom, e.index, &block.children[static_cast<size_t>(e.child)]});
            } catch (const std::bad_alloc&) {
              hr = QBPS_E_OUTOFMEMORY;
            }
            break;
          }
          case EntryKind::kNullChild:
            hr = StoreValue(QBATOM_PROPERTYSET, e.index, p.atom, &none, sizeof(none), true);
            break;
          case EntryKind::kAtom:
            if (e.length) hr = StoreValue(QBATOM_ATOM, e.index, p.atom, &e.atomValue, 4, true);
            break;
          case EntryKind::kPointer:
            // A pointer never comes from a file.
            if (e.length) hr = StoreValue(QBATOM_POINTER, e.index, p.atom, &none, sizeof(none), true);
            break;
          case EntryKind::kValue:
            if (e.length) hr = StoreValue(e.type, e.index, p.atom, block.bytes.data() + e.offset, e.length, true);
            break;
        }
        if (hr < 0) {
          result = hr;
          break;
        }
      }
    }
    if (result < 0) break;
    // Set after the values, so a property whose store failed does not get the mark.
    if (p.readOnly) {
      if (QBProperty* again = Find(p.atom)) again->flags |= 1u;
    }
  }

  // The signature flag concerned only the root's stream position. Children take every property of
  // their block, even where they already hold values.
  uint32_t childFlags = (flags & ~QBPS_LOAD_SIGNATURE_READ) | QBPS_LOAD_ALL;
  for (const PendingChild& c : children) {
    if (result < 0) break;
    // Looked up by atom and index because a later record for the same place may have replaced the
    // child. If no child set of this class is found there, the load ends with QBPS_E_SIGNATURE.
    QBProperty* property = Find(c.atom);
    IQBPropertySet* child = (property && c.index < property->entries.size() && property->entries[c.index])
                                ? property->entries[c.index]->Child()
                                : nullptr;
    CQBPropertySet* target = child ? AsPropertySet(child) : nullptr;
    if (!target) {
      result = QBPS_E_SIGNATURE;
      break;
    }
    // Keeps the child alive through the recursion even if its parent lets go of it.
    target->AddRef();
    std::memcpy(target->signature_, kSignature, sizeof(kSignature));
    result = target->ApplyBlock(*c.block, childFlags);
    target->Release();
  }
  if (block.readOnly) flags_.fetch_or(1u);
  return result < 0 ? result : 0;
}

// --- writing ------------------------------------------------------------------

namespace {

// One block while it is planned: its property and entry records with data
// offsets counted from the start of the data area, and the data area itself.
struct PlannedProperty {
  QBAtom atom;
  bool readOnly;
  // True when the name goes into the data area; otherwise the property record holds the atom's id
  // itself.
  bool named;
  uint32_t first;  // entry record number
  uint32_t count;
  uint64_t nameAt;
};

struct PlannedEntry {
  uint8_t typeByte;
  uint32_t index;
  // For a structure type this is where the type's name starts; the length below leaves that name
  // out.
  uint64_t at;
  uint32_t length;  // written value length
};

struct BlockScratch {
  std::vector<PlannedProperty> properties;
  std::vector<PlannedEntry> entries;
  std::vector<uint8_t> data;
  std::vector<uint8_t> head;
  bool busy = false;
};

// Buffers above this size are let go once their block is written.
constexpr size_t kKeepBytes = size_t{1} << 22;

template <typename T>
void Trim(std::vector<T>& v) {
  // Swapping with an empty vector gives the memory back, which clear() would not.
  if (v.capacity() * sizeof(T) > kKeepBytes) std::vector<T>().swap(v);
}

// The calling thread's planning buffers, reused from block to block; a block
// planned while they are taken (a stream whose Write saves another set) gets
// buffers of its own.
class ScratchUse {
 public:
  ScratchUse() {
    thread_local BlockScratch shared;
    if (shared.busy) {
      local_ = std::make_unique<BlockScratch>();
      use_ = local_.get();
      return;
    }
    shared.busy = true;
    use_ = &shared;
    use_->properties.clear();
    use_->entries.clear();
    use_->data.clear();
    use_->head.clear();
  }
  ~ScratchUse() {
    if (local_) return;
    use_->busy = false;
    Trim(use_->properties);
    Trim(use_->entries);
    Trim(use_->data);
    Trim(use_->head);
  }
  ScratchUse(const ScratchUse&) = delete;
  ScratchUse& operator=(const ScratchUse&) = delete;
  BlockScratch* operator->() { return use_; }

 private:
  std::unique_ptr<BlockScratch> local_;
  BlockScratch* use_ = nullptr;
};

// The child sets still to write, of every block being written on the thread;
// each block owns the part from the size it found.
std::vector<CQBPropertySet*>& ChildStack() {
  thread_local std::vector<CQBPropertySet*> stack;
  return stack;
}

class ChildRange {
 public:
  ChildRange() : base_(ChildStack().size()) {}
  // The stack holds bare pointers, so nothing is released here. Those of outer blocks lie below
  // base_ and stay.
  ~ChildRange() { ChildStack().resize(base_); }
  ChildRange(const ChildRange&) = delete;
  ChildRange& operator=(const ChildRange&) = delete;
  size_t Base() const { return base_; }

 private:
  size_t base_;
};

void AppendBytes(std::vector<uint8_t>& v, const void* p, size_t n) {
  if (n == 0) return;
  size_t at = v.size();
  v.resize(at + n);
  std::memcpy(v.data() + at, p, n);
}

void AppendName(std::vector<uint8_t>& v, const char* name, uint32_t n) {
  v.push_back(static_cast<uint8_t>(n));
  AppendBytes(v, name, n);
}

HRESULT WriteAll(IStream* stream, const uint8_t* p, size_t n) {
  while (n > 0) {
    // A step of at most 1 GB fits the ULONG count whatever size_t holds.
    auto chunk = static_cast<ULONG>(std::min<size_t>(n, 0x40000000u));
    ULONG written = 0;
    HRESULT hr = stream->Write(p, chunk, &written);
    if (FAILED(hr)) return hr;
    if (written != chunk) return STG_E_MEDIUMFULL;
    p += chunk;
    n -= chunk;
  }
  return 0;
}

// The name of an atom for the data area: 1 to 127 characters.
HRESULT NameForBlock(int32_t atom, const char** name, uint32_t* length) {
  const char* text = atomcache::NameOf(atom, length);
  if (!text) return QBPS_E_INVALIDARG;
  // A 128-character atom is valid in the table but cannot be written: ReadName refuses a length
  // byte with its top bit set.
  if (*length > kMaxNameLength) return QBPS_E_NAME_TOO_LONG;
  *name = text;
  return 0;
}

// Adds one entry's record and its bytes in the data area.
HRESULT PlanEntry(const QBPropertyEntry* e, uint32_t index, BlockScratch* s) {
  // The position is taken before anything is appended. For a structure type named FOO with 8 value
  // bytes, 12 bytes follow from there and the length is 8; ParseEntry steps over the first 4.
  PlannedEntry pe{static_cast<uint8_t>(e->type & 0xFF), index, s->data.size(), e->Size()};
  std::vector<uint8_t>& data = s->data;
  if (e->type >= QBATOM_FIRST_DYNAMIC) {
    const char* name;
    uint32_t n;
    if (HRESULT hr = NameForBlock(static_cast<int32_t>(e->type), &name, &n)) return hr;
    pe.typeByte = 0;
    AppendName(data, name, n);
    AppendBytes(data, e->Data(), pe.length);
  } else if (e->type == QBATOM_PROPERTYSET) {
    if (!e->HoldsChildSlot()) return QBPS_E_SIGNATURE;
    pe.length = 0;
    IQBPropertySet* child = e->Child();
    if (!child) {
      pe.typeByte = QBATOM_PROPERTYSET_NULL;
    } else {
      CQBPropertySet* impl = AsPropertySet(child);
      IQBPropertySet* same = nullptr;
      // WriteBlock needs the concrete class, so a foreign implementation is refused, as is a child
      // whose QueryInterface answers with a different pointer.
      if (!impl || child->QueryInterface(IID_IQBPropertySet, reinterpret_cast<void**>(&same)) != S_OK) {
        return QBPS_E_SIGNATURE;
      }
      same->Release();
      if (same != child) return QBPS_E_SIGNATURE;
      // Pushed in entry order, the order in which ReadAfterSignature expects the blocks.
      ChildStack().push_back(impl);
    }
  } else if (e->type == QBATOM_ATOM) {
    if (e->Size() != 4) return QBPS_E_BUFFER_TOO_SMALL;
    int32_t atom;
    std::memcpy(&atom, e->Data(), 4);
    uint32_t n = 0;
    const char* name = atomcache::NameOf(atom, &n);
    // An atom without a name is written with length 0, which ApplyBlock skips. No length byte
    // precedes the name, as the record holds its length.
    pe.length = name ? n : 0;
    if (name) AppendBytes(data, name, n);
  } else if (e->type == QBATOM_POINTER) {
    // Pointer slots are written as four zero bytes.
    pe.length = e->Size() ? 4 : 0;
    data.resize(data.size() + pe.length, 0);
  } else {
    AppendBytes(data, e->Data(), pe.length);
  }
  s->entries.push_back(pe);
  return 0;
}

}  // namespace

struct PropertySetAccess {
  static HRESULT WriteBlock(CQBPropertySet* set, IStream* stream, std::vector<const CQBPropertySet*>& ancestors);
};

// Writes the block of `set`, then its children. `ancestors` holds the sets from the root down to
// the parent: its size is the nesting depth, held to the reader's limit, and finding `set` in it
// means a set that contains itself, whose output would never end. A set that sits under two
// parents is no error and is written twice.
HRESULT PropertySetAccess::WriteBlock(CQBPropertySet* set, IStream* stream,
                                      std::vector<const CQBPropertySet*>& ancestors) {
  if (ancestors.size() > static_cast<size_t>(kMaxPropertySetDepth)) return QBPS_E_INVALIDARG;
  if (std::find(ancestors.begin(), ancestors.end(), set) != ancestors.end()) return QBPS_E_INVALIDARG;
  // The lock stays held while the children are written: it keeps them alive.
  std::lock_guard<PropertySetMutex> hold(set->Mutex());
  ChildRange children;
  {
    // Given back at the end of this scope, before the recursion, so the children can use the same
    // thread buffers.
    ScratchUse s;

    // Plan every record first: nothing is written for a set the form cannot hold.
    try {
      const std::vector<QBPropertyPtr>& properties = set->Properties();
      const size_t count = properties.size();
      for (size_t i = 0; i < count; ++i) {
        // The records live in separate heap blocks: ask for the next ones early.
        if (i + 2 < count) __builtin_prefetch(properties[i + 2].get());
        if (i + 1 < count && !properties[i + 1]->entries.empty()) {
          __builtin_prefetch(properties[i + 1]->entries.data());
        }
        const QBProperty* p = properties[i].get();
        if (p->entries.empty()) continue;
        if (p->atom < 0) return QBPS_E_INVALIDARG;
        PlannedProperty pp{p->atom, p->ReadOnly(), p->atom >= QBATOM_FIRST_DYNAMIC,
                           static_cast<uint32_t>(s->entries.size()), 0, s->data.size()};
        if (pp.named) {
          const char* name;
          uint32_t n;
          if (HRESULT hr = NameForBlock(p->atom, &name, &n)) return hr;
          AppendName(s->data, name, n);
        }
        const std::vector<QBEntryPtr>& entries = p->entries;
        for (size_t index = 0; index < entries.size(); ++index) {
          if (index + 1 < entries.size() && entries[index + 1]) __builtin_prefetch(entries[index + 1].get());
          const QBPropertyEntry* e = entries[index].get();
          // Empty slots get no record; the index stored with the others preserves the gap.
          if (!e || e->type == 0) continue;
          if (index > kMaxIndex) return QBPS_E_BEYOND_END;
          if (HRESULT hr = PlanEntry(e, static_cast<uint32_t>(index), s.operator->())) return hr;
        }
        pp.count = static_cast<uint32_t>(s->entries.size()) - pp.first;
        s->properties.push_back(pp);
      }
    } catch (const std::bad_alloc&) {
      return QBPS_E_OUTOFMEMORY;
    }
    const uint64_t entryCount = s->entries.size();
    // This total also bounds each property's first and count, so Put16 below cuts nothing off.
    if (entryCount > kMaxEntryRecords) return QBPS_E_BEYOND_END;

    const uint64_t propertyCount = s->properties.size();
    // The data area starts here, so planned offsets are shifted by this much: one property with
    // one entry gives 36 + 8 + 12 = 56.
    const uint64_t recordsEnd = kHeaderSize + kPropertyRecordSize * propertyCount + kEntryRecordSize * entryCount;
    try {
      std::vector<uint8_t>& head = s->head;
      head.resize(static_cast<size_t>(recordsEnd));
      uint8_t* pr = head.data() + kHeaderSize;
      uint8_t* er = pr + kPropertyRecordSize * propertyCount;
      const PlannedEntry* pe = s->entries.data();
      for (const PlannedProperty& pp : s->properties) {
        uint32_t word = pp.readOnly ? 0x80000000u : 0;
        if (!pp.named) {
          word |= 0x40000000u | static_cast<uint32_t>(pp.atom);
        } else {
          uint64_t at = recordsEnd + pp.nameAt;
          // The two top bits of the word are marks, which leaves 30 for the offset.
          if (at > 0x3FFFFFFFu) return QBPS_E_BEYOND_END;
          word |= static_cast<uint32_t>(at);
        }
        Put16(pr, pp.first);
        Put16(pr + 2, pp.count);
        Put32(pr + 4, word);
        pr += kPropertyRecordSize;
        for (uint32_t k = 0; k < pp.count; ++k, ++pe) {
          uint64_t at = recordsEnd + pe->at;
          if (at > 0xFFFFFFFFu) return QBPS_E_BEYOND_END;
          er[0] = pe->typeByte;
          er[1] = 0;
          Put16(er + 2, pe->index);
          Put32(er + 4, static_cast<uint32_t>(at));
          Put32(er + 8, pe->length);
          er += kEntryRecordSize;
        }
      }
      const uint64_t end = recordsEnd + s->data.size();
      if (end > 0xFFFFFFFFu) return QBPS_E_BEYOND_END;
      std::memcpy(head.data(), kSignature, 16);
      Put32(head.data() + 16, kVersion);
      // A time stamp that ReadAfterSignature does not look at.
      Put32(head.data() + 20, static_cast<uint32_t>(std::time(nullptr)));
      Put32(head.data() + 24, static_cast<uint32_t>(end));
      Put32(head.data() + 28, static_cast<uint32_t>(propertyCount) | (set->IsReadOnly() ? 0x80000000u : 0));
      Put32(head.data() + 32, static_cast<uint32_t>(entryCount));
    } catch (const std::bad_alloc&) {
      return QBPS_E_OUTOFMEMORY;
    }
    if (HRESULT hr = WriteAll(stream, s->head.data(), s->head.size())) return hr;
    if (HRESULT hr = WriteAll(stream, s->data.data(), s->data.size())) return hr;
  }

  try {
    ancestors.push_back(set);
  } catch (const std::bad_alloc&) {
    return QBPS_E_OUTOFMEMORY;
  }
  HRESULT result = 0;
  // Deeper blocks push above `end` and take theirs off again, so this range stays fixed. The stack
  // is indexed anew for each child because a push may move it. With children at 0 and 1, those of
  // the first begin at 2 and are gone before the second is written.
  const size_t end = ChildStack().size();
  for (size_t i = children.Base(); i < end; ++i) {
    result = WriteBlock(ChildStack()[i], stream, ancestors);
    if (result) break;
  }
  ancestors.pop_back();
  return result;
}

HRESULT CQBPropertySet::SaveBinary(IStream* stream) {
  if (!stream) return QBPS_E_INVALIDARG;
  std::vector<const CQBPropertySet*> ancestors;
  return PropertySetAccess::WriteBlock(this, stream, ancestors);
}
