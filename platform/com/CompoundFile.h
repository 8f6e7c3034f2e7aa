// A read-only compound file (structured storage) held in memory: header,
// DIFAT, FAT and mini-FAT chains and the directory, checked once at Open.
// Every sector index, chain, count and size is bounded by the file: chains
// that loop, leave the file or end early are refused, never followed.
// Lifecycle: Open parses the bytes it is given; the object then answers
// lookups and stream reads until it is destroyed. Not thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plv::com {

enum class CompoundEntryType : uint8_t { Storage = 1, Stream = 2, Root = 5 };

struct CompoundEntry {
  std::u16string name;
  CompoundEntryType type = CompoundEntryType::Stream;
  uint32_t left = 0xFFFFFFFFu;
  uint32_t right = 0xFFFFFFFFu;
  uint32_t child = 0xFFFFFFFFu;
  uint32_t start = 0;
  uint64_t size = 0;
  uint8_t clsid[16] = {};
  uint32_t stateBits = 0;
  uint64_t created = 0;
  uint64_t modified = 0;
};

class CompoundFile {
 public:
  enum class Error { None, NotCompound, Corrupt };

  // Error::NotCompound for a file without the signature, Error::Corrupt for
  // any damaged structure (the reader's refusal).
  Error Open(std::vector<uint8_t> bytes);

  static constexpr uint32_t kRoot = 0;
  size_t EntryCount() const { return m_entries.size(); }
  // index < EntryCount().
  const CompoundEntry& Entry(uint32_t index) const { return m_entries[index]; }
  // The child of storage `parent` named `name` (compared as the format
  // orders names: length first, then upper-cased units), or nullopt.
  std::optional<uint32_t> Find(uint32_t parent, std::u16string_view name) const;
  // The whole stream `index` into `out`; false when its chain is damaged.
  bool ReadStream(uint32_t index, std::vector<uint8_t>* out) const;

 private:
  bool ReadSector(uint32_t sector, uint8_t* out) const;
  bool Chain(const std::vector<uint32_t>& table, uint32_t start, uint64_t limit, uint64_t need,
             std::vector<uint32_t>* out) const;
  bool LoadFat(const uint8_t* header);
  bool LoadDirectory(uint32_t first);
  bool LoadMini(uint32_t firstMiniFat, uint32_t miniFatSectors);

  std::vector<uint8_t> m_bytes;
  uint32_t m_sectorSize = 512;
  uint32_t m_sectorCount = 0;
  uint32_t m_cutoff = 4096;
  int m_version = 3;
  std::vector<uint32_t> m_fat;
  std::vector<uint32_t> m_miniFat;
  std::vector<uint8_t> m_miniStream;
  std::vector<CompoundEntry> m_entries;
};

}  // namespace plv::com
