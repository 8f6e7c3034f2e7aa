// The record store of the node database: variable-length entries inside the
// 16 KB blocks of a block file, named by 3-byte addresses; slotted blocks for
// small entries, whole blocks for large ones, free-space lists by exact free
// size, and the index of interned key strings.
//
// Lifecycle: a store object is a view over an attached block file (it holds
// no reference and no state of its own); every call runs under the caller's
// block-file lock, shared for reads and exclusive for changes. Every number
// and offset read from the file is checked before use: a damaged structure
// gives QBDB_E_DAMAGED, never an access outside a block.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/Types.h"
#include "studio/properties/BlockFile.h"
#include "studio/properties/EntryAddress.h"

constexpr HRESULT QBDB_E_NOMEMORY = static_cast<HRESULT>(0xC6690001u);
constexpr HRESULT QBDB_E_NONODE = static_cast<HRESULT>(0xC6690002u);
constexpr HRESULT QBDB_E_NOTDB = static_cast<HRESULT>(0xC6690004u);
constexpr HRESULT QBDB_E_NOTNODE = static_cast<HRESULT>(0xC6690005u);
constexpr HRESULT QBDB_E_BADLIST = static_cast<HRESULT>(0xC6690006u);
constexpr HRESULT QBDB_E_BADINDEX = static_cast<HRESULT>(0xC6690007u);
constexpr HRESULT QBDB_E_TOOLONG = static_cast<HRESULT>(0xC6690008u);
constexpr HRESULT QBDB_E_NOENTRY = static_cast<HRESULT>(0xC6690009u);
constexpr HRESULT QBDB_E_NOTFOUND = static_cast<HRESULT>(0xC669000Au);
constexpr HRESULT QBDB_E_EXISTS = static_cast<HRESULT>(0xC6690010u);
constexpr HRESULT QBDB_E_BADBLOCK = static_cast<HRESULT>(0xC6690011u);  // also: a bad child name
constexpr HRESULT QBDB_E_INUSE = static_cast<HRESULT>(0xC6690012u);
constexpr HRESULT QBDB_E_INDEXFULL = static_cast<HRESULT>(0xC6690013u);
constexpr HRESULT QBDB_E_DAMAGED = static_cast<HRESULT>(0xC6690014u);

constexpr uint32_t kDbBlockSize = 16384;
constexpr uint32_t kDbHeaderAreaOffset = 2352;  // caller's area in block 0 for 16 KB blocks
constexpr uint32_t kDbHeaderSize = 30;
constexpr uint32_t kDbMaxSlottedEntry = 15384;
constexpr uint32_t kDbMaxSlots = 511;
constexpr uint32_t kDbIndexCapacity = 1488;
constexpr uint32_t kDbSlotTable = 13;
// Longest content a large entry may claim (all blocks of the file).
constexpr uint32_t kDbMaxEntry = 16383u * 16378u;

// Offsets in the database header.
constexpr uint32_t kDbhGroupList = 4;
constexpr uint32_t kDbhKeyIndex = 6;
constexpr uint32_t kDbhDataSpace = 12;
constexpr uint32_t kDbhGroupSpace = 20;
constexpr uint32_t kDbhRoot = 24;
constexpr uint32_t kDbhLinkKey = 27;

enum class QBEntryKind { kData, kGroup };

class QBRecordStore {
 public:
  explicit QBRecordStore(IQBBlockFile* file) : m_file(file) {}

  // The entry's content (a forwarding or large entry assembled).
  HRESULT ReadEntry(QBEntryAddress address, std::vector<uint8_t>* content) const;
  HRESULT StoreEntry(QBEntryKind kind, const uint8_t* bytes, uint32_t length, QBEntryAddress* out);
  // Replaces the content; *address may change unless keepAddress, in which
  // case an entry that must move leaves a forwarding entry at its address.
  HRESULT RewriteEntry(QBEntryAddress* address, const uint8_t* bytes, uint32_t length, QBEntryKind kind,
                       bool keepAddress);
  HRESULT DeleteEntry(QBEntryAddress address);
  // The key entry of a narrow key, added when missing (QBDB_E_INDEXFULL when
  // the index has no room left; nothing is stored then).
  HRESULT FindKey(const char* key, uint32_t length, QBEntryAddress* out);
  // Formats the store in an attached, empty database (exclusive lock).
  HRESULT CreateStore();

  // The 30-byte database header in block 0.
  HRESULT ReadHeader(uint8_t* header) const;
  HRESULT WriteHeader(const uint8_t* header);

 private:
  class Pin;
  HRESULT StoreSlotted(QBEntryKind kind, const uint8_t* bytes, uint32_t length, QBEntryAddress* out);
  HRESULT StoreLarge(QBEntryKind kind, const uint8_t* bytes, uint32_t length, QBEntryAddress* out);
  HRESULT DeleteLarge(uint16_t block, uint8_t* first);
  HRESULT FreeEmptyBlock(uint16_t block, bool group);
  HRESULT HeadSlot(QBEntryKind kind, uint32_t size, Pin* table, uint8_t** head) const;
  void Unlink(uint16_t block, uint8_t* b, QBEntryKind kind);
  void Link(uint16_t block, uint8_t* b, QBEntryKind kind);
  HRESULT LinkGroup(uint16_t block, uint8_t* b);
  void UnlinkGroup(uint8_t* b);
  HRESULT ReadInto(QBEntryAddress address, std::vector<uint8_t>* content, int depth) const;

  IQBBlockFile* m_file;
};

// Slotted-block layout helpers, shared with the readers of the tests and the
// fuzz target.
namespace qbslots {
uint32_t Count(const uint8_t* b);
uint16_t Slot(const uint8_t* b, uint32_t i);
inline uint16_t Offset(uint16_t slot) { return slot & 0x7FFF; }
inline bool Forwarding(uint16_t slot) { return (slot & 0x8000) != 0; }
// The lowest data offset (the block's end when it has no slot).
uint32_t Lowest(const uint8_t* b);
uint32_t Gap(const uint8_t* b);
// The length of the entry in slot i (0 for an empty slot).
uint32_t Length(const uint8_t* b, uint32_t i);
// True when the slot table and the offsets describe a well-formed block.
bool Valid(const uint8_t* b);
}  // namespace qbslots
