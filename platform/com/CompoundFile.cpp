/*
 * Reads OLE compound files, which pack a tree of storages and streams into one file of sectors,
 * from a byte buffer held in memory. Open checks the header and then loads the sector table, the
 * directory and the mini stream, in that order because each step needs the one before. Afterwards
 * Find looks up a child by name, and ReadStream joins the sectors of the index it returned. Sizes,
 * links and sector numbers are checked against the real file length, and chains are followed with
 * loop detection.
 */
#include "platform/com/CompoundFile.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/WideChar.h"

namespace plv::com {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Sector numbers above this are markers, such as end of chain or free.
constexpr uint32_t kMaxRegular = 0xFFFFFFFAu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint32_t kEntrySize = 128;
constexpr uint32_t kHeaderDifatCount = 109;

// Assembling values byte by byte gives little-endian results on any host and needs no alignment.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const uint8_t* p) { return static_cast<uint64_t>(U32(p)) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

// Negative, 0 or positive in the directory's order.
int CompareNames(std::u16string_view a, std::u16string_view b) {
  // Length decides before content, so "b" sorts before "AA". This has to match the order the
  // file's trees were built in, or Find would turn the wrong way and miss entries.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const WCHAR x = ToWUpper(a[i]);
    const WCHAR y = ToWUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

CompoundFile::Error CompoundFile::Open(std::vector<uint8_t> bytes) {
  m_bytes = std::move(bytes);
  m_fat.clear();
  m_miniFat.clear();
  m_miniStream.clear();
  m_entries.clear();
  // Data without the signature is another kind of file; with the signature, all later failures are
  // reported as damage.
  if (m_bytes.size() < sizeof kSignature || std::memcmp(m_bytes.data(), kSignature, sizeof kSignature) != 0)
    return Error::NotCompound;
  if (m_bytes.size() < 512) return Error::Corrupt;
  const uint8_t* h = m_bytes.data();
  const uint16_t major = U16(h + 0x1A);
  const uint16_t shift = U16(h + 0x1E);
  if (U16(h + 0x1C) != 0xFFFE || U16(h + 0x20) != 6 || U32(h + 0x38) != 4096) return Error::Corrupt;
  // Version 3 goes with 512-byte sectors and version 4 with 4096-byte ones; other pairs are
  // refused.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return Error::Corrupt;
  m_version = major;
  m_sectorSize = 1u << shift;
  m_cutoff = U32(h + 0x38);
  if (m_bytes.size() < m_sectorSize) return Error::Corrupt;
  // The header fills one sector, and a partial last sector counts as one. A file of 1300 bytes
  // with 512-byte sectors has (1300 - 512 + 511) / 512 = 2 sectors, the second holding just 276
  // bytes.
  const uint64_t sectors = (m_bytes.size() - m_sectorSize + m_sectorSize - 1) / m_sectorSize;
  m_sectorCount = static_cast<uint32_t>(std::min<uint64_t>(sectors, kMaxRegular + 1ull));
  if (!LoadFat(h) || !LoadDirectory(U32(h + 0x30)) || !LoadMini(U32(h + 0x3C), U32(h + 0x40))) {
    // Find and ReadStream check their index against m_entries, so emptying it makes both fail
    // after an unsuccessful Open.
    m_entries.clear();
    return Error::Corrupt;
  }
  return Error::None;
}

bool CompoundFile::ReadSector(uint32_t sector, uint8_t* out) const {
  if (sector >= m_sectorCount) return false;
  // Sector 0 follows the header, hence the added one. A partial last sector is refused here,
  // though ReadStream can still take a stream's tail from it.
  const uint64_t offset = (static_cast<uint64_t>(sector) + 1) * m_sectorSize;
  if (offset + m_sectorSize > m_bytes.size()) return false;
  std::memcpy(out, m_bytes.data() + offset, m_sectorSize);
  return true;
}

// Follows `table` from `start`: `need` entries (0: up to the end of chain),
// each below `limit` and visited once.
bool CompoundFile::Chain(const std::vector<uint32_t>& table, uint32_t start, uint64_t limit, uint64_t need,
                         std::vector<uint32_t>* out) const {
  out->clear();
  std::vector<bool> seen(table.size(), false);
  uint32_t at = start;
  // With a given need the walk stops after that many entries and does not require an end marker
  // there, but a chain that ends sooner fails. Free and other marker values fail as well, because
  // they lie beyond the table.
  while (need == 0 || out->size() < need) {
    if (at == kEndOfChain) return need == 0;
    if (at >= table.size() || at >= limit || seen[at]) return false;
    seen[at] = true;
    out->push_back(at);
    at = table[at];
  }
  return true;
}

bool CompoundFile::LoadFat(const uint8_t* h) {
  const uint32_t fatSectors = U32(h + 0x2C);
  const uint32_t difatSectors = U32(h + 0x48);
  // Neither count can exceed the sectors present, which keeps the allocations below in proportion
  // to the file.
  if (fatSectors > m_sectorCount || difatSectors > m_sectorCount) return false;
  std::vector<uint32_t> fatIds;
  fatIds.reserve(fatSectors);
  // The header lists the first 109 table sectors. The loop after it runs only for larger files and
  // follows linked sectors that list the rest: with 512-byte sectors each holds 127 numbers, and
  // the last slot names the next one.
  for (uint32_t i = 0; i < kHeaderDifatCount && fatIds.size() < fatSectors; ++i) fatIds.push_back(U32(h + 0x4C + 4 * i));
  const uint32_t perDifat = m_sectorSize / 4 - 1;
  std::vector<uint8_t> sector(m_sectorSize);
  std::vector<bool> seen(m_sectorCount, false);
  uint32_t at = U32(h + 0x44);
  for (uint32_t n = 0; fatIds.size() < fatSectors; ++n) {
    if (n >= difatSectors || at >= m_sectorCount || seen[at] || !ReadSector(at, sector.data())) return false;
    seen[at] = true;
    for (uint32_t i = 0; i < perDifat && fatIds.size() < fatSectors; ++i) fatIds.push_back(U32(sector.data() + 4 * i));
    at = U32(sector.data() + 4 * perDifat);
  }
  const uint32_t perFat = m_sectorSize / 4;
  m_fat.assign(static_cast<size_t>(fatSectors) * perFat, kFree);
  for (uint32_t i = 0; i < fatSectors; ++i) {
    if (!ReadSector(fatIds[i], sector.data())) return false;
    // The order of fatIds matters, as the position in m_fat is the sector number: with 128 slots a
    // sector, slot 5 of the third table sector describes sector 261.
    for (uint32_t j = 0; j < perFat; ++j) m_fat[static_cast<size_t>(i) * perFat + j] = U32(sector.data() + 4 * j);
  }
  return true;
}

bool CompoundFile::LoadDirectory(uint32_t first) {
  std::vector<uint32_t> chain;
  // The directory's length is not taken from the header, so its chain is followed to the end
  // marker.
  if (!Chain(m_fat, first, m_sectorCount, 0, &chain) || chain.empty()) return false;
  std::vector<uint8_t> sector(m_sectorSize);
  for (uint32_t id : chain) {
    if (!ReadSector(id, sector.data())) return false;
    for (uint32_t off = 0; off < m_sectorSize; off += kEntrySize) {
      const uint8_t* e = sector.data() + off;
      CompoundEntry entry;
      const uint16_t nameBytes = U16(e + 0x40);
      const uint8_t type = e[0x42];
      if (type != 0 && type != 1 && type != 2 && type != 5) return false;
      if (type != 0) {
        if (nameBytes > 64 || nameBytes % 2 != 0) return false;
        // The stored length includes the terminator, which is left out: 10 bytes give 4
        // characters, and 0 gives an empty name.
        for (uint16_t i = 0; i + 2 < nameBytes; i += 2) entry.name.push_back(static_cast<char16_t>(U16(e + i)));
      }
      entry.type = static_cast<CompoundEntryType>(type);
      entry.left = U32(e + 0x44);
      entry.right = U32(e + 0x48);
      entry.child = U32(e + 0x4C);
      std::memcpy(entry.clsid, e + 0x50, 16);
      entry.stateBits = U32(e + 0x60);
      entry.created = U64(e + 0x64);
      entry.modified = U64(e + 0x6C);
      entry.start = U32(e + 0x74);
      // Version 3 files may leave garbage in the size's high half.
      entry.size = m_version == 3 ? U32(e + 0x78) : U64(e + 0x78);
      // Unused entries are kept as well, because the links between entries are positions in this
      // list.
      m_entries.push_back(std::move(entry));
    }
  }
  if (static_cast<uint8_t>(m_entries[0].type) != 5) return false;
  // Links may point forward, so they can be checked only once all entries are loaded. Find relies
  // on this and indexes without a further test.
  for (const CompoundEntry& e : m_entries)
    for (uint32_t link : {e.left, e.right, e.child})
      if (link != kNoStream && link >= m_entries.size()) return false;
  return true;
}

bool CompoundFile::LoadMini(uint32_t firstMiniFat, uint32_t miniFatSectors) {
  const CompoundEntry& root = m_entries[kRoot];
  std::vector<uint32_t> chain;
  if (root.size > 0) {
    // Checked before the chain is followed, so a false size cannot cause a huge allocation.
    if (root.size > static_cast<uint64_t>(m_sectorCount) * m_sectorSize) return false;
    const uint64_t need = (root.size + m_sectorSize - 1) / m_sectorSize;
    if (!Chain(m_fat, root.start, m_sectorCount, need, &chain)) return false;
    m_miniStream.resize(chain.size() * static_cast<size_t>(m_sectorSize));
    for (size_t i = 0; i < chain.size(); ++i)
      if (!ReadSector(chain[i], m_miniStream.data() + i * m_sectorSize)) return false;
    // Whole sectors were read; cutting back to the stated size keeps the slack of the last one out
    // of reach.
    m_miniStream.resize(static_cast<size_t>(root.size));
  }
  // A file without small streams needs no mini table. A small stream that is asked for anyway
  // fails in Chain, since the table is empty.
  if (firstMiniFat == kEndOfChain || miniFatSectors == 0) return true;
  if (miniFatSectors > m_sectorCount || !Chain(m_fat, firstMiniFat, m_sectorCount, miniFatSectors, &chain))
    return false;
  const uint32_t per = m_sectorSize / 4;
  std::vector<uint8_t> sector(m_sectorSize);
  m_miniFat.reserve(chain.size() * per);
  for (uint32_t id : chain) {
    if (!ReadSector(id, sector.data())) return false;
    for (uint32_t j = 0; j < per; ++j) m_miniFat.push_back(U32(sector.data() + 4 * j));
  }
  return true;
}

// The children of a storage form a binary search tree, with child as its top and left and right as
// its branches. Names match without regard to case, and an unused entry on the way ends the
// search.
std::optional<uint32_t> CompoundFile::Find(uint32_t parent, std::u16string_view name) const {
  if (parent >= m_entries.size()) return std::nullopt;
  const CompoundEntry& p = m_entries[parent];
  if (p.type != CompoundEntryType::Storage && p.type != CompoundEntryType::Root) return std::nullopt;
  uint32_t at = p.child;
  // A well-formed tree is visited at most once per entry; more steps mean a loop.
  for (size_t steps = 0; at != kNoStream && steps < m_entries.size(); ++steps) {
    const CompoundEntry& e = m_entries[at];
    if (static_cast<uint8_t>(e.type) == 0) return std::nullopt;
    const int order = CompareNames(name, e.name);
    if (order == 0) return e.type == CompoundEntryType::Root ? std::nullopt : std::optional<uint32_t>(at);
    at = order < 0 ? e.left : e.right;
  }
  return std::nullopt;
}

bool CompoundFile::ReadStream(uint32_t index, std::vector<uint8_t>* out) const {
  out->clear();
  if (index >= m_entries.size() || m_entries[index].type != CompoundEntryType::Stream) return false;
  const CompoundEntry& e = m_entries[index];
  if (e.size == 0) return true;
  // Streams below the cutoff live in 64-byte units of the mini stream: 4095 bytes use the mini
  // table, 4096 bytes regular sectors.
  const bool mini = e.size < m_cutoff;
  const uint64_t unit = mini ? kMiniSectorSize : m_sectorSize;
  const uint64_t limit = mini ? (m_miniStream.size() + unit - 1) / unit : m_sectorCount;
  // Together with the limit, this bounds the resize below and keeps the rounding in the next call
  // from overflowing.
  if (e.size > limit * unit) return false;
  std::vector<uint32_t> chain;
  if (!Chain(mini ? m_miniFat : m_fat, e.start, limit, (e.size + unit - 1) / unit, &chain)) return false;
  const uint8_t* base = mini ? m_miniStream.data() : m_bytes.data();
  const uint64_t baseSize = mini ? m_miniStream.size() : m_bytes.size();
  out->resize(static_cast<size_t>(e.size));
  uint64_t done = 0;
  for (uint32_t id : chain) {
    // The mini stream has no header in front, so its units start at offset 0 while file sectors
    // are shifted by one.
    const uint64_t offset = mini ? id * unit : (static_cast<uint64_t>(id) + 1) * unit;
    // The last unit is copied only as far as the stream reaches: 100 bytes in mini units are
    // copied as 64 and then 36.
    const uint64_t n = std::min<uint64_t>(unit, e.size - done);
    if (offset + n > baseSize) {
      out->clear();
      return false;
    }
    std::memcpy(out->data() + done, base + offset, static_cast<size_t>(n));
    done += n;
  }
  return true;
}

}  // namespace plv::com
