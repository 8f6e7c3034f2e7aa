/*
 * Stores entries in two forms. Small ones share a slotted block, where the slot table grows up
 * from byte 13 and the data grows down from the end; longer ones get a head block, continuation
 * blocks and, for a remainder, a slotted tail entry. StoreEntry chooses the form by length, and
 * later reads, rewrites and deletes recognize it by the block's tag. A change to a slotted block's
 * gap runs between Unlink and Link, because the gap size selects the block's free list. Pointers
 * into a block last only as long as its Pin, which must be dropped before a call that may
 * allocate.
 */
#include "studio/properties/RecordStore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t B = kDbBlockSize;
// List heads take two bytes each after a 6-byte table header. The first table serves sizes 1 to
// 8187 and the second starts at 8188, so the head for 16376 lies at 6 + 2 * 8188 = 16382, the last
// two bytes of the block.
constexpr uint32_t kFirstTableSizes = 8187;
constexpr uint32_t kMaxFreeSize = 16376;
// Tag 4 bytes, group links 4, length 4, tail address 3; the list of continuation blocks follows.
constexpr uint32_t kLargeHeader = 15;
constexpr uint32_t kContinuationPart = B - 6;
constexpr int kMaxForwarding = 4;

bool TagIs(const uint8_t* b, const char* tag) { return std::memcmp(b, tag, 4) == 0; }
bool IsSlotted(const uint8_t* b, QBEntryKind kind) {
  return TagIs(b, kind == QBEntryKind::kGroup ? "GRPS" : "DATA");
}
bool IsSlottedAny(const uint8_t* b) { return TagIs(b, "DATA") || TagIs(b, "GRPS"); }
bool IsLarge(const uint8_t* b) { return TagIs(b, "BHDR") || TagIs(b, "BGHD"); }

// A free-list link uses 14 bits. The two bits above it belong to the slot count, so links must be
// written through SetLink14, which preserves them.
uint16_t Link14(const uint8_t* p) { return GetBE16(p) & 0x3FFF; }
void SetLink14(uint8_t* p, uint32_t v) { PutBE16(p, (GetBE16(p) & 0xC000) | (v & 0x3FFF)); }

// The 12-bit count is spread over three bytes, sharing two of them with the links. For 300
// (0x12C), byte 12 becomes 0x2C, the top bits of byte 10 become 1 and those of byte 8 become 0.
void SetCount(uint8_t* b, uint32_t n) {
  b[12] = static_cast<uint8_t>(n);
  b[10] = static_cast<uint8_t>((b[10] & 0x3F) | ((n >> 8) & 3) << 6);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | ((n >> 10) & 3) << 6);
}
void SetSlot(uint8_t* b, uint32_t i, uint32_t v) { PutBE16(b + kDbSlotTable + 2 * i, v); }

// Continuation blocks of a large entry of length L.
uint32_t ContinuationCount(uint32_t length) { return (length + 8193) / 16376 - 1; }
// The block list takes room from the content of the head block. At length 24558 there is no
// continuation: 16369 bytes stay here and 8189 go to the tail. At 24559 there is one: the head
// keeps 16367 and the continuation takes the other 8192, with no tail.
uint32_t FirstPart(uint32_t length, uint32_t n) { return std::min(length, B - kLargeHeader - 2 * n); }

}  // namespace

namespace qbslots {

uint32_t Count(const uint8_t* b) { return b[12] | ((b[10] >> 6) & 3u) << 8 | ((b[8] >> 6) & 3u) << 10; }
uint16_t Slot(const uint8_t* b, uint32_t i) { return GetBE16(b + kDbSlotTable + 2 * i); }

// Reads just the last slot, which works because Valid demands that offsets never rise with the
// index and that the last slot is in use.
uint32_t Lowest(const uint8_t* b) {
  uint32_t n = Count(b);
  return n ? Offset(Slot(b, n - 1)) : B;
}

// Free bytes between the slot table and the data. An overlap gives 0 instead of a wrapped unsigned
// value.
uint32_t Gap(const uint8_t* b) {
  uint32_t table = kDbSlotTable + 2 * Count(b);
  uint32_t low = Lowest(b);
  return low > table ? low - table : 0;
}

// No length is stored: an entry ends where the nearest earlier used slot begins, or at the block's
// end. With offsets 16284, 0 and 16084, slot 2 is 200 bytes long and slot 0 is 100.
uint32_t Length(const uint8_t* b, uint32_t i) {
  uint32_t own = Offset(Slot(b, i));
  if (own == 0) return 0;
  uint32_t end = B;
  for (uint32_t j = i; j-- > 0;) {
    uint32_t o = Offset(Slot(b, j));
    if (o) {
      end = o;
      break;
    }
  }
  return end - own;
}

// The other slot helpers trust the order checked here, so a block read from the file has to pass
// this before its offsets are used to move or copy data.
bool Valid(const uint8_t* b) {
  uint32_t n = Count(b);
  if (n > kDbMaxSlots) return false;
  uint32_t table = kDbSlotTable + 2 * n;
  uint32_t end = B;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t s = Slot(b, i);
    uint32_t o = Offset(s);
    if (o == 0) {
      if (i == n - 1) return false;  // the last slot is never empty
      continue;
    }
    if (o < table || o > end) return false;
    // A forwarding entry holds a 3-byte address, which must not run into the entry above it.
    if (Forwarding(s) && end - o < 3) return false;
    end = o;
  }
  return true;
}

}  // namespace qbslots

using namespace qbslots;

// A pinned block: MapBlock on Map, UnmapBlock on destruction.
class QBRecordStore::Pin {
 public:
  explicit Pin(IQBBlockFile* file) : m_file(file) {}
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;
  ~Pin() { Drop(); }
  // Mapping drops the previous view, so pointers taken from it die here. Block 0 means "none" and
  // is refused, and B is also 2^14, the first number too big for a 14-bit link. After a failure
  // m_p is null and Drop has nothing to unmap.
  HRESULT Map(uint32_t block) {
    Drop();
    if (block == 0 || block >= B) return QBDB_E_NOENTRY;
    void* p = nullptr;
    if (HRESULT hr = m_file->MapBlock(block, &p)) return hr;
    m_block = block;
    m_p = static_cast<uint8_t*>(p);
    return S_OK;
  }
  // The kept pointer is shifted into block 0. That does not disturb Drop, which unmaps by block
  // number and not by pointer.
  HRESULT MapHeader() {
    Drop();
    void* p = nullptr;
    if (HRESULT hr = m_file->MapBlock(0, &p)) return hr;
    m_block = 0;
    m_p = static_cast<uint8_t*>(p) + kDbHeaderAreaOffset;
    m_header = true;
    return S_OK;
  }
  void Drop() {
    if (m_p) m_file->UnmapBlock(m_block);
    m_p = nullptr;
    m_header = false;
  }
  uint8_t* get() const { return m_p; }
  uint32_t block() const { return m_block; }

 private:
  IQBBlockFile* m_file;
  uint32_t m_block = 0;
  uint8_t* m_p = nullptr;
  bool m_header = false;
};

HRESULT QBRecordStore::ReadHeader(uint8_t* header) const {
  Pin pin(m_file);
  if (HRESULT hr = pin.MapHeader()) return hr;
  std::memcpy(header, pin.get(), kDbHeaderSize);
  return S_OK;
}

// Replaces the whole header. LinkGroup and UnlinkGroup change the group list head in place, so a
// copy read before storing or deleting a group entry would put back an old head if written
// afterwards.
HRESULT QBRecordStore::WriteHeader(const uint8_t* header) {
  Pin pin(m_file);
  if (HRESULT hr = pin.MapHeader()) return hr;
  std::memcpy(pin.get(), header, kDbHeaderSize);
  return S_OK;
}

HRESULT QBRecordStore::ReadEntry(QBEntryAddress address, std::vector<uint8_t>* content) const {
  content->clear();
  return ReadInto(address, content, 0);
}

// Appends to out, so that the tail of a large entry can be read by the same routine straight after
// the parts before it. Forwarding and tails both raise depth, which ends a cycle of addresses with
// QBDB_E_DAMAGED. After a failure out may hold part of the content.
HRESULT QBRecordStore::ReadInto(QBEntryAddress a, std::vector<uint8_t>* out, int depth) const {
  if (a.block == 0) return QBDB_E_NOENTRY;
  Pin pin(m_file);
  if (HRESULT hr = pin.Map(a.block)) return hr;
  const uint8_t* b = pin.get();
  try {
    if (IsLarge(b)) {
      if (a.index != 0) return QBDB_E_NOENTRY;
      uint32_t length = GetBE32(b + 8);
      if (length <= kDbMaxSlottedEntry || length > kDbMaxEntry) return QBDB_E_DAMAGED;
      uint32_t n = ContinuationCount(length);
      // Must come before FirstPart, whose unsigned subtraction would wrap if the block list filled
      // the whole head block.
      if (kLargeHeader + 2 * n >= B) return QBDB_E_DAMAGED;
      uint32_t first = FirstPart(length, n);
      size_t start = out->size();
      out->insert(out->end(), b + kLargeHeader + 2 * n, b + kLargeHeader + 2 * n + first);
      uint32_t remaining = length - first;
      for (uint32_t i = 0; i < n; ++i) {
        uint16_t cb = GetBE16(b + kLargeHeader + 2 * i);
        uint32_t part = std::min(remaining, kContinuationPart);
        Pin c(m_file);
        if (HRESULT hr = c.Map(cb)) return hr;
        // Each continuation block names its head block. The check catches a list entry that points
        // to a block of another entry.
        if (!TagIs(c.get(), "BINX") || GetBE16(c.get() + 4) != a.block) return QBDB_E_DAMAGED;
        out->insert(out->end(), c.get() + 6, c.get() + 6 + part);
        remaining -= part;
      }
      QBEntryAddress tail = ReadAddress(b + 12);
      if (remaining > 0) {
        if (tail.IsNull() || remaining >= B) return QBDB_E_DAMAGED;
        if (depth >= kMaxForwarding) return QBDB_E_DAMAGED;
        size_t before = out->size();
        if (HRESULT hr = ReadInto(tail, out, depth + 1)) return hr;
        // The tail has to supply exactly the missing bytes; a shorter or longer one means the
        // length and the tail address do not belong together.
        if (out->size() - before != remaining) return QBDB_E_DAMAGED;
      } else if (!tail.IsNull()) {
        return QBDB_E_DAMAGED;
      }
      if (out->size() - start != length) return QBDB_E_DAMAGED;
      return S_OK;
    }
    if (!IsSlottedAny(b)) return QBDB_E_BADBLOCK;
    if (!Valid(b) || a.index >= Count(b)) return QBDB_E_DAMAGED;
    uint16_t s = Slot(b, a.index);
    if (Offset(s) == 0) return QBDB_E_NOENTRY;
    uint32_t length = Length(b, a.index);
    const uint8_t* p = b + Offset(s);
    if (Forwarding(s)) {
      if (depth >= kMaxForwarding) return QBDB_E_DAMAGED;
      QBEntryAddress target = ReadAddress(p);
      if (target.SameEntry(a)) return QBDB_E_DAMAGED;
      return ReadInto(target, out, depth + 1);
    }
    out->insert(out->end(), p, p + length);
  } catch (const std::bad_alloc&) {
    return QBDB_E_NOMEMORY;
  }
  return S_OK;
}

// Finds the list head for one exact gap size, which must be from 1 to kMaxFreeSize. Size 8187
// gives the first table's byte 16378, size 8188 the second table's byte 6. The head pointer is
// good only while the caller's table Pin holds its block. Heads are stored low byte first, unlike
// the big-endian fields elsewhere.
HRESULT QBRecordStore::HeadSlot(QBEntryKind kind, uint32_t size, Pin* table, uint8_t** head) const {
  *head = nullptr;
  Pin header(m_file);
  if (HRESULT hr = header.MapHeader()) return hr;
  uint32_t at = kind == QBEntryKind::kGroup ? kDbhGroupSpace : kDbhDataSpace;
  bool second = size > kFirstTableSizes;
  uint16_t tb = GetBE16(header.get() + at + (second ? 2 : 0));
  header.Drop();
  if (HRESULT hr = table->Map(tb)) return hr;
  if (!TagIs(table->get(), "SPCE")) return QBDB_E_DAMAGED;
  *head = table->get() + 6 + 2 * (second ? size - 8188 : size - 1);
  return S_OK;
}

// Must run before the block's gap changes: a block without a predecessor is looked up as the head
// of the list for its current gap. Neighbours and the head are changed only if they really point
// to this block, so a stale link does not cut another list.
void QBRecordStore::Unlink(uint16_t block, uint8_t* b, QBEntryKind kind) {
  uint16_t prev = Link14(b + 8);
  uint16_t next = Link14(b + 10);
  uint32_t gap = Gap(b);
  if (prev) {
    Pin p(m_file);
    if (p.Map(prev) == S_OK && IsSlotted(p.get(), kind) && Link14(p.get() + 10) == block) SetLink14(p.get() + 10, next);
  } else if (gap >= 1 && gap <= kMaxFreeSize) {
    Pin t(m_file);
    uint8_t* head = nullptr;
    if (HeadSlot(kind, gap, &t, &head) == S_OK && (head[0] | head[1] << 8) == block) {
      head[0] = static_cast<uint8_t>(next);
      head[1] = static_cast<uint8_t>(next >> 8);
    }
  }
  if (next) {
    Pin n(m_file);
    if (n.Map(next) == S_OK && IsSlotted(n.get(), kind) && Link14(n.get() + 8) == block) SetLink14(n.get() + 8, prev);
  }
  SetLink14(b + 8, 0);
  SetLink14(b + 10, 0);
}

// Puts the block at the front of the list for its new gap, so it runs after the slots and count
// are final. A full block goes on no list. If the old head is not a block of this kind, the list
// starts afresh with this block alone.
void QBRecordStore::Link(uint16_t block, uint8_t* b, QBEntryKind kind) {
  uint32_t gap = Gap(b);
  SetLink14(b + 8, 0);
  SetLink14(b + 10, 0);
  if (gap == 0 || gap > kMaxFreeSize) return;
  Pin t(m_file);
  uint8_t* head = nullptr;
  if (HeadSlot(kind, gap, &t, &head) != S_OK) return;
  uint16_t old = static_cast<uint16_t>(head[0] | head[1] << 8);
  if (old == block) old = 0;
  if (old) {
    Pin o(m_file);
    if (o.Map(old) == S_OK && IsSlotted(o.get(), kind)) {
      SetLink14(o.get() + 8, block);
      SetLink14(b + 10, old);
    }
  }
  head[0] = static_cast<uint8_t>(block);
  head[1] = static_cast<uint8_t>(block >> 8);
}

// Group blocks, slotted or large, are also chained through bytes 4 and 6, apart from the free
// lists. The new block becomes the first, and the database header holds its number.
HRESULT QBRecordStore::LinkGroup(uint16_t block, uint8_t* b) {
  Pin header(m_file);
  if (HRESULT hr = header.MapHeader()) return hr;
  uint16_t old = GetBE16(header.get() + kDbhGroupList) & 0x3FFF;
  PutBE16(b + 4, 0);
  PutBE16(b + 6, old);
  if (old) {
    Pin o(m_file);
    if (o.Map(old) == S_OK) PutBE16(o.get() + 4, block);
  }
  PutBE16(header.get() + kDbhGroupList, block);
  return S_OK;
}

// Without a predecessor the block is the first of the chain, so the header takes over its
// successor.
void QBRecordStore::UnlinkGroup(uint8_t* b) {
  uint16_t prev = GetBE16(b + 4) & 0x3FFF;
  uint16_t next = GetBE16(b + 6) & 0x3FFF;
  if (prev) {
    Pin p(m_file);
    if (p.Map(prev) == S_OK) PutBE16(p.get() + 6, next);
  } else {
    Pin header(m_file);
    if (header.MapHeader() == S_OK) PutBE16(header.get() + kDbhGroupList, next);
  }
  if (next) {
    Pin n(m_file);
    if (n.Map(next) == S_OK) PutBE16(n.get() + 4, prev);
  }
  PutBE16(b + 4, 0);
  PutBE16(b + 6, 0);
}

HRESULT QBRecordStore::StoreEntry(QBEntryKind kind, const uint8_t* bytes, uint32_t length, QBEntryAddress* out) {
  *out = {};
  if (length == 0 || length > kDbMaxEntry) return E_INVALIDARG;
  return length <= kDbMaxSlottedEntry ? StoreSlotted(kind, bytes, length, out) : StoreLarge(kind, bytes, length, out);
}

// Searches gap sizes upward from length, so the tightest fit comes first, but tries just the head
// block of each list. If none is usable, a new block is allocated for the entry.
HRESULT QBRecordStore::StoreSlotted(QBEntryKind kind, const uint8_t* bytes, uint32_t length, QBEntryAddress* out) {
  // The free-space table pair of the kind, mapped once for the search.
  Pin tables[2] = {Pin(m_file), Pin(m_file)};
  {
    Pin header(m_file);
    if (HRESULT hr = header.MapHeader()) return hr;
    uint32_t at = kind == QBEntryKind::kGroup ? kDbhGroupSpace : kDbhDataSpace;
    for (int i = 0; i < 2; ++i) {
      if (HRESULT hr = tables[i].Map(GetBE16(header.get() + at + 2 * i))) return hr;
      if (!TagIs(tables[i].get(), "SPCE")) return QBDB_E_DAMAGED;
    }
  }
  for (uint32_t s = length; s <= 16375; ++s) {
    const uint8_t* head = s > kFirstTableSizes ? tables[1].get() + 6 + 2 * (s - 8188) : tables[0].get() + 6 + 2 * (s - 1);
    // Skip runs of empty lists four heads at a time.
    uint32_t tableEnd = s > kFirstTableSizes ? 16376 : kFirstTableSizes;
    // The bound keeps the 32-byte read within one table. At s = 8180 the 16 heads would pass 8187,
    // so the shorter test below takes over. Adding 15 and the loop's own step together skip 16
    // sizes.
    if (s + 15 <= tableEnd) {
      uint64_t w[4];
      std::memcpy(w, head, 32);
      if ((w[0] | w[1] | w[2] | w[3]) == 0) {
        s += 15;
        continue;
      }
    }
    if (s + 3 <= tableEnd) {
      uint64_t four;
      std::memcpy(&four, head, 8);
      if (four == 0) {
        s += 3;
        continue;
      }
    }
    uint16_t candidate = static_cast<uint16_t>((head[0] | head[1] << 8) & 0x3FFF);
    if (!candidate) continue;
    Pin pin(m_file);
    if (pin.Map(candidate) != S_OK) continue;
    uint8_t* b = pin.get();
    if (!IsSlotted(b, kind) || !Valid(b) || Gap(b) < length) continue;
    uint32_t n = Count(b);
    uint32_t empty = n;
    for (uint32_t i = 0; i < n; ++i) {
      if (Offset(Slot(b, i)) == 0) {
        empty = i;
        break;
      }
    }
    bool append = empty == n;
    // A new slot costs two table bytes on top of the content, while an empty slot is reused free
    // of charge. With no empty slot, a 100-byte entry does not fit a gap of 101.
    if (append && (Gap(b) < length + 2 || n >= kDbMaxSlots)) continue;
    Unlink(candidate, b, kind);
    uint32_t low = Lowest(b);
    uint32_t at = 0;
    if (!append) {
      uint32_t end = B;
      for (uint32_t j = empty; j-- > 0;) {
        if (Offset(Slot(b, j))) {
          end = Offset(Slot(b, j));
          break;
        }
      }
      // Data must stay in slot order, so the entries of later slots move down to open a hole. With
      // offsets 16284, 0 and 16084, storing 50 bytes in slot 1 moves slot 2 to 16034 and puts the
      // new entry at 16234. The subtraction leaves the forwarding bit alone.
      std::memmove(b + low - length, b + low, end - low);
      for (uint32_t i = empty + 1; i < n; ++i) {
        uint16_t sl = Slot(b, i);
        if (Offset(sl)) SetSlot(b, i, sl - length);
      }
      at = end - length;
      SetSlot(b, empty, at);
    } else {
      at = low - length;
      SetSlot(b, n, at);
      SetCount(b, n + 1);
      empty = n;
    }
    std::memcpy(b + at, bytes, length);
    Link(candidate, b, kind);
    *out = {0, candidate, static_cast<uint16_t>(empty)};
    return S_OK;
  }
  // Growing the file needs every view unpinned.
  tables[0].Drop();
  tables[1].Drop();
  uint32_t block = 0;
  if (HRESULT hr = m_file->AllocBlock(&block)) return hr;
  Pin pin(m_file);
  if (HRESULT hr = pin.Map(block)) {
    m_file->FreeBlock(block);
    return hr;
  }
  uint8_t* b = pin.get();
  std::memcpy(b, kind == QBEntryKind::kGroup ? "GRPS" : "DATA", 4);
  if (kind == QBEntryKind::kGroup) {
    if (HRESULT hr = LinkGroup(static_cast<uint16_t>(block), b)) {
      pin.Drop();
      m_file->FreeBlock(block);
      return hr;
    }
  }
  SetCount(b, 1);
  SetSlot(b, 0, B - length);
  std::memcpy(b + B - length, bytes, length);
  Link(static_cast<uint16_t>(block), b, kind);
  *out = {0, static_cast<uint16_t>(block), 0};
  return S_OK;
}

// The head block is allocated first because the continuation blocks record its number. For 40000
// bytes, the head keeps 16367, one continuation takes 16378 and the slotted tail gets 7255.
HRESULT QBRecordStore::StoreLarge(QBEntryKind kind, const uint8_t* bytes, uint32_t length, QBEntryAddress* out) {
  uint32_t n = ContinuationCount(length);
  uint32_t first = FirstPart(length, n);
  uint32_t head = 0;
  if (HRESULT hr = m_file->AllocBlock(&head)) return hr;
  std::vector<uint32_t> taken;
  QBEntryAddress tail{};
  auto undo = [&](HRESULT hr) {
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) m_file->FreeBlock(*it);
    if (!tail.IsNull()) DeleteEntry(tail);
    m_file->FreeBlock(head);
    return hr;
  };
  try {
    // Reserving now means push_back cannot throw later and lose track of a block just allocated.
    taken.reserve(n);
  } catch (const std::bad_alloc&) {
    return undo(QBDB_E_NOMEMORY);
  }
  uint32_t done = first;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t cb = 0;
    if (HRESULT hr = m_file->AllocBlock(&cb)) return undo(hr);
    taken.push_back(cb);
    Pin c(m_file);
    if (HRESULT hr = c.Map(cb)) return undo(hr);
    uint32_t part = std::min(length - done, kContinuationPart);
    std::memcpy(c.get(), "BINX", 4);
    PutBE16(c.get() + 4, head);
    std::memcpy(c.get() + 6, bytes + done, part);
    done += part;
  }
  if (done < length) {
    // The tail is a plain data entry even when the large entry is a group, so it joins no group
    // chain.
    if (HRESULT hr = StoreSlotted(QBEntryKind::kData, bytes + done, length - done, &tail)) return undo(hr);
  }
  Pin pin(m_file);
  if (HRESULT hr = pin.Map(head)) return undo(hr);
  uint8_t* b = pin.get();
  if (kind == QBEntryKind::kGroup) {
    if (HRESULT hr = LinkGroup(static_cast<uint16_t>(head), b)) {
      pin.Drop();
      return undo(hr);
    }
  }
  PutBE32(b + 8, length);
  WriteAddress(b + 12, tail);
  for (uint32_t i = 0; i < n; ++i) PutBE16(b + kLargeHeader + 2 * i, taken[i]);
  std::memcpy(b + kLargeHeader + 2 * n, bytes, first);
  // The tag is written last, once the length, the tail and the block list are in place.
  std::memcpy(b, kind == QBEntryKind::kGroup ? "BGHD" : "BHDR", 4);
  *out = {0, static_cast<uint16_t>(head), 0};
  return S_OK;
}

HRESULT QBRecordStore::FreeEmptyBlock(uint16_t block, bool group) {
  (void)group;
  return m_file->FreeBlock(block);
}

// Releases everything but the head block, which the caller still has pinned and frees afterwards.
HRESULT QBRecordStore::DeleteLarge(uint16_t block, uint8_t* b) {
  uint32_t length = GetBE32(b + 8);
  if (length <= kDbMaxSlottedEntry || length > kDbMaxEntry) return QBDB_E_DAMAGED;
  uint32_t n = ContinuationCount(length);
  if (kLargeHeader + 2 * n >= B) return QBDB_E_DAMAGED;
  for (uint32_t i = n; i-- > 0;) {
    uint16_t cb = GetBE16(b + kLargeHeader + 2 * i);
    Pin c(m_file);
    // A listed block is freed only if it names this head as its owner, so a damaged list cannot
    // release blocks of other entries.
    if (c.Map(cb) == S_OK && TagIs(c.get(), "BINX") && GetBE16(c.get() + 4) == block) {
      c.Drop();
      m_file->FreeBlock(cb);
    }
  }
  QBEntryAddress tail = ReadAddress(b + 12);
  if (!tail.IsNull() && tail.block != block) DeleteEntry(tail);
  if (TagIs(b, "BGHD")) UnlinkGroup(b);
  return S_OK;
}

// Addresses of other entries in the block stay valid: their data may move, but their slot indexes
// do not. The last live entry takes the whole block with it.
HRESULT QBRecordStore::DeleteEntry(QBEntryAddress a) {
  if (a.block == 0) return QBDB_E_NOENTRY;
  Pin pin(m_file);
  if (HRESULT hr = pin.Map(a.block)) return hr;
  uint8_t* b = pin.get();
  if (IsLarge(b)) {
    if (a.index != 0) return QBDB_E_NOENTRY;
    if (HRESULT hr = DeleteLarge(a.block, b)) return hr;
    pin.Drop();
    return m_file->FreeBlock(a.block);
  }
  if (!IsSlottedAny(b)) return QBDB_E_BADBLOCK;
  if (!Valid(b) || a.index >= Count(b)) return QBDB_E_DAMAGED;
  QBEntryKind kind = TagIs(b, "GRPS") ? QBEntryKind::kGroup : QBEntryKind::kData;
  uint16_t s = Slot(b, a.index);
  if (Offset(s) == 0) return QBDB_E_NOENTRY;
  if (Forwarding(s)) {
    QBEntryAddress target = ReadAddress(b + Offset(s));
    // Content stored elsewhere belongs to this entry and goes with it. A failure there does not
    // stop the removal of the forwarding entry.
    if (!target.SameEntry(a) && target.block != a.block) DeleteEntry(target);
  }
  uint32_t n = Count(b);
  uint32_t length = Length(b, a.index);
  uint32_t live = 0;
  for (uint32_t i = 0; i < n; ++i) live += Offset(Slot(b, i)) != 0;
  if (live == 1) {
    // Both lists are left while the block is still mapped; the view is then dropped before the
    // block is freed.
    Unlink(a.block, b, kind);
    if (kind == QBEntryKind::kGroup) UnlinkGroup(b);
    pin.Drop();
    return m_file->FreeBlock(a.block);
  }
  Unlink(a.block, b, kind);
  uint32_t low = Lowest(b);
  uint32_t own = Offset(s);
  if (a.index != n - 1) {
    // Entries below the removed one move up by its length. Its slot becomes 0 instead of being
    // taken out, since that would renumber the later entries.
    std::memmove(b + low + length, b + low, own - low);
    std::memset(b + low, 0, length);
    for (uint32_t i = a.index + 1; i < n; ++i) {
      uint16_t sl = Slot(b, i);
      if (Offset(sl)) SetSlot(b, i, sl + length);
    }
    SetSlot(b, a.index, 0);
  } else {
    std::memset(b + own, 0, length);
    // Removing the last slot also trims empty slots before it, as the last one must be in use. If
    // slots 1 and 2 are empty and 3 is deleted, the count falls from 4 to 1. Another live entry
    // exists, so it cannot reach 0.
    uint32_t count = a.index;
    SetSlot(b, a.index, 0);
    while (count > 0 && Offset(Slot(b, count - 1)) == 0) SetSlot(b, --count, 0);
    SetCount(b, count);
  }
  Link(a.block, b, kind);
  return S_OK;
}

// Tries the entry's own block first, using its present length plus the gap. If that is too small,
// the entry moves: either the caller receives a new address, or a forwarding entry stays behind.
HRESULT QBRecordStore::RewriteEntry(QBEntryAddress* address, const uint8_t* bytes, uint32_t length, QBEntryKind kind,
                                    bool keepAddress) {
  QBEntryAddress a = *address;
  if (a.block == 0) return QBDB_E_NOENTRY;
  if (length == 0 || length > kDbMaxEntry) return E_INVALIDARG;
  Pin pin(m_file);
  if (HRESULT hr = pin.Map(a.block)) return hr;
  uint8_t* b = pin.get();
  auto moveAway = [&]() -> HRESULT {
    // The new content is stored before the old goes, so an interrupted
    // rewrite leaves the old entry whole.
    QBEntryAddress fresh{};
    pin.Drop();
    if (HRESULT hr = StoreEntry(kind, bytes, length, &fresh)) return hr;
    // If the old entry cannot be removed, the new copy is deleted again and the caller's address
    // stays unchanged.
    if (HRESULT hr = DeleteEntry(a)) {
      DeleteEntry(fresh);
      return hr;
    }
    fresh.spare = a.spare;
    *address = fresh;
    return S_OK;
  };
  if (IsLarge(b)) {
    if (a.index != 0) return QBDB_E_NOENTRY;
    return moveAway();
  }
  if (!IsSlottedAny(b)) return QBDB_E_BADBLOCK;
  if (!Valid(b) || a.index >= Count(b)) return QBDB_E_DAMAGED;
  QBEntryKind blockKind = TagIs(b, "GRPS") ? QBEntryKind::kGroup : QBEntryKind::kData;
  uint16_t s = Slot(b, a.index);
  if (Offset(s) == 0) return QBDB_E_NOENTRY;
  if (Forwarding(s)) {
    QBEntryAddress target = ReadAddress(b + Offset(s));
    if (target.SameEntry(a)) return QBDB_E_DAMAGED;
    pin.Drop();
    // The target is a plain entry (the store makes forwarding only to them).
    if (HRESULT hr = RewriteEntry(&target, bytes, length, kind, false)) return hr;
    if (HRESULT hr = pin.Map(a.block)) return hr;
    b = pin.get();
    // The slot is read again because storing the content may have shifted entries within this very
    // block.
    WriteAddress(b + Offset(Slot(b, a.index)), target);
    return S_OK;
  }
  uint32_t c = Length(b, a.index);
  uint32_t n = Count(b);
  uint32_t low = Lowest(b);
  uint32_t own = Offset(s);
  if (length <= c || Gap(b) + c >= length) {
    // An equal length leaves the gap as it was, so the free lists need no change.
    if (length == c) {
      std::memcpy(b + own, bytes, length);
      return S_OK;
    }
    Unlink(a.block, b, blockKind);
    if (length < c) {
      uint32_t d = c - length;
      std::memmove(b + low + d, b + low, own - low);
      std::memset(b + low, 0, d);
      // The upper end of the entry stays fixed and its start moves, so its own slot shifts along
      // with the later ones. An entry of 100 bytes at 16000 cut to 60 starts at 16040 and still
      // ends at 16100.
      for (uint32_t i = a.index; i < n; ++i) {
        uint16_t sl = Slot(b, i);
        if (Offset(sl)) SetSlot(b, i, sl + d);
      }
    } else {
      uint32_t d = length - c;
      std::memmove(b + low - d, b + low, own - low);
      for (uint32_t i = a.index; i < n; ++i) {
        uint16_t sl = Slot(b, i);
        if (Offset(sl)) SetSlot(b, i, sl - d);
      }
    }
    std::memcpy(b + Offset(Slot(b, a.index)), bytes, length);
    Link(a.block, b, blockKind);
    return S_OK;
  }
  if (!keepAddress) return moveAway();
  // The content moves; the address stays as a forwarding entry to it.
  if (c < 3) return QBDB_E_DAMAGED;
  QBEntryAddress fresh{};
  pin.Drop();
  if (HRESULT hr = StoreEntry(kind, bytes, length, &fresh)) return hr;
  if (HRESULT hr = pin.Map(a.block)) return hr;
  b = pin.get();
  uint8_t target[3];
  WriteAddress(target, fresh);
  uint32_t d = c - 3;
  Unlink(a.block, b, blockKind);
  // Offsets are taken anew: the slotted tail of a large entry may have been stored in this block
  // in the meantime. The entry then shrinks to its last 3 bytes.
  low = Lowest(b);
  own = Offset(Slot(b, a.index));
  if (d) {
    std::memmove(b + low + d, b + low, own - low);
    std::memset(b + low, 0, d);
    for (uint32_t i = a.index; i < n; ++i) {
      uint16_t sl = Slot(b, i);
      if (Offset(sl)) SetSlot(b, i, sl + d);
    }
  }
  SetSlot(b, a.index, Offset(Slot(b, a.index)) | 0x8000);
  std::memcpy(b + Offset(Slot(b, a.index)), target, 3);
  Link(a.block, b, blockKind);
  return S_OK;
}

// Looks up a key in the sorted index and adds it if missing. A record is 11 bytes: a 3-byte
// address and the key's first four bytes, twice, padded with zeros. 1488 records end at 6 + 11 *
// 1488 = 16374; one more would pass the block's end.
HRESULT QBRecordStore::FindKey(const char* key, uint32_t length, QBEntryAddress* out) {
  *out = {};
  uint8_t header[kDbHeaderSize];
  if (HRESULT hr = ReadHeader(header)) return hr;
  if (length == 4 && std::memcmp(key, "LINK", 4) == 0) {
    *out = ReadAddress(header + kDbhLinkKey);
    return S_OK;
  }
  if (length == 0 || length > kDbMaxSlottedEntry) return E_INVALIDARG;
  uint8_t prefix[4] = {};
  std::memcpy(prefix, key, std::min(length, 4u));
  Pin index(m_file);
  if (HRESULT hr = index.Map(GetBE16(header + kDbhKeyIndex))) return hr;
  uint8_t* x = index.get();
  if (!TagIs(x, "INDX")) return QBDB_E_BADINDEX;
  uint32_t count = GetBE16(x + 4);
  if (count > kDbIndexCapacity) return QBDB_E_DAMAGED;
  // <0: the record sorts before the key, 0 equal, >0 after.
  HRESULT failure = S_OK;
  std::vector<uint8_t> stored;
  // The prefix settles most comparisons without reading the stored key. On equal bytes the shorter
  // key sorts first. A read error returns 0, the value for a match, so callers must test failure
  // before c.
  auto compare = [&](uint32_t r) -> int {
    const uint8_t* rec = x + 6 + 11 * r;
    int c = std::memcmp(rec + 3, prefix, 4);
    if (c) return c;
    if (HRESULT hr = ReadEntry(ReadAddress(rec), &stored)) {
      failure = hr;
      return 0;
    }
    size_t m = std::min<size_t>(stored.size(), length);
    c = std::memcmp(stored.data(), key, m);
    if (c) return c;
    return stored.size() < length ? -1 : stored.size() > length ? 1 : 0;
  };
  uint32_t lo = 0, hi = count;
  // Both searches leave lo at the first record that sorts after the key, which is where a new one
  // belongs.
  if (count > 3) {
    while (lo < hi) {
      uint32_t mid = (lo + hi) / 2;
      int c = compare(mid);
      if (failure) return failure;
      if (c == 0) {
        *out = ReadAddress(x + 6 + 11 * mid);
        return S_OK;
      }
      if (c < 0) lo = mid + 1; else hi = mid;
    }
  } else {
    for (; lo < count; ++lo) {
      int c = compare(lo);
      if (failure) return failure;
      if (c == 0) {
        *out = ReadAddress(x + 6 + 11 * lo);
        return S_OK;
      }
      if (c > 0) break;
    }
  }
  if (count >= kDbIndexCapacity) return QBDB_E_INDEXFULL;
  // The index is unpinned while the key is stored, as that may grow the file. Position lo stays
  // right because storing an entry does not touch the index.
  uint32_t indexBlock = index.block();
  index.Drop();
  QBEntryAddress entry{};
  if (HRESULT hr = StoreEntry(QBEntryKind::kData, reinterpret_cast<const uint8_t*>(key), length, &entry)) return hr;
  if (HRESULT hr = index.Map(indexBlock)) return hr;
  x = index.get();
  uint8_t* at = x + 6 + 11 * lo;
  // Later records move up one place to keep the index sorted; the count is raised only after the
  // new record is filled in.
  std::memmove(at + 11, at, 11 * (count - lo));
  WriteAddress(at, entry);
  std::memcpy(at + 3, prefix, 4);
  std::memcpy(at + 7, prefix, 4);
  PutBE16(x + 4, count + 1);
  *out = entry;
  return S_OK;
}

// The order matters: StoreEntry finds the free-space tables through the header, so they are
// created and the header written before the first entry is stored.
HRESULT QBRecordStore::CreateStore() {
  uint8_t header[kDbHeaderSize];
  if (HRESULT hr = ReadHeader(header)) return hr;
  for (uint32_t at : {kDbhDataSpace, kDbhGroupSpace}) {
    uint32_t t1 = 0, t2 = 0;
    if (HRESULT hr = m_file->AllocBlock(&t1)) return hr;
    if (HRESULT hr = m_file->AllocBlock(&t2)) return hr;
    // The two tables of a pair name each other at byte 4.
    for (auto [mine, other] : {std::pair{t1, t2}, std::pair{t2, t1}}) {
      Pin p(m_file);
      if (HRESULT hr = p.Map(mine)) return hr;
      std::memcpy(p.get(), "SPCE", 4);
      PutBE16(p.get() + 4, other);
    }
    PutBE16(header + at, t1);
    PutBE16(header + at + 2, t2);
  }
  uint32_t ix = 0;
  if (HRESULT hr = m_file->AllocBlock(&ix)) return hr;
  PutBE16(header + kDbhKeyIndex, ix);
  if (HRESULT hr = WriteHeader(header)) return hr;
  QBEntryAddress link{};
  if (HRESULT hr = StoreEntry(QBEntryKind::kData, reinterpret_cast<const uint8_t*>("LINK"), 4, &link)) return hr;
  if (HRESULT hr = ReadHeader(header)) return hr;
  WriteAddress(header + kDbhLinkKey, link);
  if (HRESULT hr = WriteHeader(header)) return hr;
  Pin p(m_file);
  if (HRESULT hr = p.Map(ix)) return hr;
  std::memcpy(p.get(), "INDX", 4);
  // The index starts with LINK as its one record. Its address is also in the header, where FindKey
  // takes it without searching.
  PutBE16(p.get() + 4, 1);
  WriteAddress(p.get() + 6, link);
  std::memcpy(p.get() + 9, "LINKLINK", 8);
  return S_OK;
}
