/*
 * Keeps a file of equal-sized blocks in which block 0 holds the header, a bitmap of used blocks
 * and an area for the caller. Blocks are reached through mapped views, which can hold several
 * blocks and stay cached after their pins drop to zero. Allocating and freeing need the exclusive
 * lock. Under that lock MapBlock saves the first image of a block to a journal before handing out
 * its address, and the next Open uses the images to undo an interrupted change. The usual order is
 * Create or Open, Lock, map and unmap, Unlock, Close.
 */
#include "studio/properties/BlockFile.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/win32/FileMapping.h"
#include "platform/win32/Files.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/ErrorReport.h"

namespace {

// Byte offsets in block 0. The signature takes 16 bytes, the other fields are little-endian 32-bit
// numbers, and the bitmap begins at kBlockFileHeaderSize.
constexpr uint32_t kOffSignature = 0;
constexpr uint32_t kOffCreated = 16;
constexpr uint32_t kOffModified = 20;
constexpr uint32_t kOffVersion = 24;
constexpr uint32_t kOffBlockSize = 28;
constexpr uint32_t kOffBlockCount = 32;
constexpr uint32_t kOffCacheSize = 36;
constexpr uint32_t kOffFreeBlocks = 40;
constexpr uint32_t kOffFirstFree = 44;

uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Bytes of the bitmap region, sized for `blocks` blocks.
uint32_t BitmapBytes(uint32_t blocks) { return ((blocks + 31) / 8) & ~3u; }

uint64_t RoundUp(uint64_t v, uint64_t to) { return (v + to - 1) / to * to; }

void TagBlock(uint8_t* block, uint32_t size, const char* tag) {
  std::memcpy(block, tag, 4);
  std::memset(block + 4, 0, size - 4);
}

class CQBBlockFile final : public IQBBlockFile {
 public:
  ~CQBBlockFile() {
    DropAllViews();
    // Close refuses while locks are held, so the count is zeroed to have the file and the journal
    // closed anyway.
    m_lockCount = 0;
    Close();
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IQBBlockFile) {
      *object = static_cast<IQBBlockFile*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG Release() override {
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  HRESULT GetInfo(QBBlockFileInfo* info) override {
    if (!info) return S_OK;
    std::memset(info, 0, sizeof(*info));
    std::lock_guard<std::recursive_mutex> guard(m_section);
    if (m_blockSize == 0) return S_OK;
    info->flags = QBBFI_BLOCKSIZE | QBBFI_CACHESIZE | QBBFI_BLOCKCOUNT;
    info->blockSize = m_blockSize;
    info->viewCacheSize = m_cacheSize;
    info->blockCount = m_blockCount;
    // The header can be read only while view 0 is mapped. Before block 0 was first mapped, or
    // after its view was dropped, these fields and their flags are left out. The area pointer
    // given here dies with that view.
    if (m_header) {
      info->flags |= QBBFI_HEADERAREA | QBBFI_SIGNATURE | QBBFI_FREEBLOCKS;
      info->headerAreaSize = m_areaSize;
      info->headerArea = m_area;
      info->freeBlocks = GetLE32(m_header + kOffFreeBlocks);
      std::memcpy(info->signature, m_header + kOffSignature, 16);
    }
    return S_OK;
  }

  HRESULT Create(const char* name, QBBlockFileInfo* given) override {
    if (!name) return E_POINTER;
    QBBlockFileInfo local{};
    QBBlockFileInfo& info = given ? *given : local;
    // A field counts only with its flag set and a value other than 0; otherwise the default
    // stands.
    auto has = [&](uint32_t flag, uint32_t value) { return (info.flags & flag) && value != 0; };
    uint32_t blockSize = has(QBBFI_BLOCKSIZE, info.blockSize) ? info.blockSize : 16384;
    uint32_t cacheSize = has(QBBFI_CACHESIZE, info.viewCacheSize) ? info.viewCacheSize : 0;
    uint32_t blockCount = has(QBBFI_BLOCKCOUNT, info.blockCount) ? info.blockCount : 0;
    uint32_t areaSize = has(QBBFI_HEADERAREA, info.headerAreaSize) ? info.headerAreaSize : 0;
    char signature[16];
    std::memcpy(signature, (info.flags & QBBFI_SIGNATURE) ? info.signature : kBlockFileSignature, 16);
    // Strict callers get an error for sizes out of range, others get them adjusted: a block size
    // of 1027 becomes 1024, a count of 5 becomes 20.
    if (info.flags & QBBFI_STRICT) {
      if (blockSize < 1024 || blockSize > 65536 || blockSize % 4 != 0) return QBBF_E_BADHEADER;
      if (cacheSize < 5 || cacheSize > 250 || blockCount < 20) return QBBF_E_BADHEADER;
      if (uint64_t{kBlockFileHeaderSize} + BitmapBytes(blockCount) + areaSize > blockSize) return QBBF_E_BADHEADER;
    } else {
      blockSize = std::clamp(blockSize & ~3u, 1024u, 65536u);
      cacheSize = std::clamp(cacheSize, 5u, 250u);
      blockCount = std::max(blockCount, 20u);
      if (uint64_t{kBlockFileHeaderSize} + BitmapBytes(blockCount) > blockSize) return QBBF_E_BADHEADER;
    }
    // The bitmap region is sized for B blocks; more blocks than that would
    // run into the caller's area.
    if (blockCount > blockSize) return QBBF_E_BADHEADER;
    if (HRESULT hr = Close()) return hr;
    m_mode = info.flags & QBBF_MODE_MASK;
    m_name = name;
    if (DWORD error = m_file.Create(m_name)) return QBBFSystemError(error);
    // No replay here: images in a journal left behind belong to an earlier file of this name and
    // must not be written into the new one.
    if (HRESULT hr = OpenJournal(false)) return Abandon(hr);
    std::u16string wide = Utf8ToUtf16(m_name);
    if (!SetFileAttributesW(reinterpret_cast<LPCWSTR>(wide.c_str()), FILE_ATTRIBUTE_NORMAL)) {
      return Abandon(QBBF_E_ATTRIBUTES);
    }
    // Open refuses a file that lacks its first granule or a complete block 0, so at least that
    // much is written at once.
    uint32_t first = std::max(blockSize, kFileMappingGranularity);
    std::vector<uint8_t> part;
    try {
      part.assign(first, 0);
    } catch (const std::bad_alloc&) {
      return Abandon(QBBF_E_NOMEMORY);
    }
    uint8_t* h = part.data();
    std::memcpy(h + kOffSignature, signature, 16);
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    PutLE32(h + kOffCreated, now);
    PutLE32(h + kOffModified, now);
    PutLE32(h + kOffVersion, kBlockFileVersion);
    PutLE32(h + kOffBlockSize, blockSize);
    PutLE32(h + kOffBlockCount, blockCount);
    PutLE32(h + kOffCacheSize, cacheSize);
    // Block 0 is in use from the start, so one block fewer is free and the bitmap below begins
    // with bit 0 set.
    PutLE32(h + kOffFreeBlocks, blockCount - 1);
    PutLE32(h + kOffFirstFree, 1);
    for (uint32_t b = 1; (b + 1) * uint64_t{blockSize} <= first; ++b) std::memcpy(h + b * blockSize, "FREE", 4);
    PutLE32(h + kBlockFileHeaderSize, 1);
    if (DWORD error = m_file.Write(0, h, first)) return Abandon(QBBFSystemError(error));
    // Comes last, because an m_blockSize of 0 is what tells GetInfo and MapBlock that no file is
    // ready.
    SetUp(blockSize, blockCount, cacheSize);
    return S_OK;
  }

  HRESULT Open(const char* name, const char* signature, uint32_t mode) override {
    if (!name) return E_POINTER;
    if (HRESULT hr = Close()) return hr;
    m_mode = mode & QBBF_MODE_MASK;
    m_name = name;
    // The lock first: the attributes that mark a file in use are read and
    // changed only by its holder, so another opener never sees them midway.
    if (DWORD error = m_file.Open(m_name)) {
      const bool missing = m_mode && GetFileAttributesW(reinterpret_cast<LPCWSTR>(Utf8ToUtf16(m_name).c_str())) ==
                                         INVALID_FILE_ATTRIBUTES;
      // With the mode cleared, a later Close does not touch the attributes of a file that was not
      // opened here.
      m_mode = 0;
      return missing ? QBBF_E_ATTRIBUTES : QBBFSystemError(error);
    }
    if (m_mode) {
      std::u16string wide = Utf8ToUtf16(m_name);
      auto* w = reinterpret_cast<LPCWSTR>(wide.c_str());
      // The attributes named by the mode must all be present on a file that is not in use. They
      // come off while it is open, and Close puts them back.
      DWORD attributes = GetFileAttributesW(w);
      DWORD named = ModeAttributes();
      bool ok = attributes != INVALID_FILE_ATTRIBUTES && (attributes & named) == named;
      DWORD rest = attributes & ~named & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
      if (!ok || !SetFileAttributesW(w, rest ? rest : FILE_ATTRIBUTE_NORMAL)) {
        m_file.Close();
        m_mode = 0;
        return QBBF_E_ATTRIBUTES;
      }
    }
    // Done before the header is read, because the replay may rewrite block 0.
    if (HRESULT hr = OpenJournal(true)) return hr;
    uint8_t h[kBlockFileHeaderSize];
    size_t got = 0;
    if (DWORD error = m_file.Read(0, h, sizeof(h), &got)) return QBBFSystemError(error);
    if (got < sizeof(h)) return QBBF_E_BADHEADER;
    if (signature && std::memcmp(h, signature, 16) != 0) return QBBF_E_SIGNATURE;
    uint32_t blockSize = GetLE32(h + kOffBlockSize);
    uint32_t blockCount = GetLE32(h + kOffBlockCount);
    uint32_t cacheSize = GetLE32(h + kOffCacheSize);
    if (blockSize < 1024 || blockSize > 65536 || blockSize % 4 != 0) return QBBF_E_BADHEADER;
    if (GetLE32(h + kOffModified) < GetLE32(h + kOffCreated)) return QBBF_E_BADHEADER;
    // The bitmap is sized for as many blocks as a block has bytes, so a higher count would run
    // past it.
    if (cacheSize < 5 || cacheSize > 250 || blockCount < 20 || blockCount > blockSize) return QBBF_E_BADHEADER;
    if (GetLE32(h + kOffVersion) != kBlockFileVersion) return QBBF_E_BADHEADER;
    if (GetLE32(h + kOffFreeBlocks) >= blockCount || GetLE32(h + kOffFirstFree) >= blockCount) {
      return QBBF_E_BADHEADER;
    }
    // Block 0 and its whole first view must be in the file.
    uint64_t size = 0;
    if (DWORD error = m_file.Size(&size)) return QBBFSystemError(error);
    if (size < std::max<uint64_t>(blockSize, kFileMappingGranularity)) return QBBF_E_BADHEADER;
    SetUp(blockSize, blockCount, cacheSize);
    return S_OK;
  }

  HRESULT Close() override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    if (m_lockCount > 0) {
      return QB_ERROR_REPORT(QBBF_E_CLOSELOCKED, "trying to close a block file when it is still locked");
    }
    DropAllViews();
    bool wasOpen = m_file.IsOpen();
    // The attributes go back while the lock is still held.
    if (m_mode && (wasOpen || !m_name.empty())) {
      std::u16string wide = Utf8ToUtf16(m_name);
      auto* w = reinterpret_cast<LPCWSTR>(wide.c_str());
      DWORD attributes = GetFileAttributesW(w);
      if (attributes != INVALID_FILE_ATTRIBUTES) {
        DWORD keep = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
        SetFileAttributesW(w, keep | ModeAttributes());
      }
    }
    m_file.Close();
    // The journal's file name is built from m_name, so the name may be cleared only afterwards.
    CloseJournal();
    m_mode = 0;
    m_name.clear();
    m_blockSize = 0;
    return S_OK;
  }

  // Takes the lowest free block, marks it in the bitmap, tags it and returns its number. Block 0
  // is pinned while the bitmap changes, so m_header stays valid and its view cannot be evicted
  // when the new block needs a node. Mapping it under the exclusive lock also journals header and
  // bitmap before they change. A null `out` only asks whether a block is free.
  HRESULT AllocBlock(uint32_t* out) override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    if (!m_exclusive) return QBBF_E_NOTLOCKED;
    void* p = nullptr;
    if (HRESULT hr = MapBlock(0, &p)) return hr;
    uint32_t c = 0;
    if (GetLE32(m_header + kOffFreeBlocks) == 0 || !FindClear(GetLE32(m_header + kOffFirstFree), &c)) {
      UnmapBlock(0);
      return QBBF_E_FULL;
    }
    if (!out) {
      UnmapBlock(0);
      return S_OK;
    }
    uint64_t size = 0;
    if (DWORD error = m_file.Size(&size)) {
      UnmapBlock(0);
      return QBBFSystemError(error);
    }
    // The file grows in whole granules: block 4 of a file with 16 KB blocks ends at 81920, so
    // 131072 bytes are needed.
    uint64_t needed = RoundUp((uint64_t{c} + 1) * m_blockSize, kFileMappingGranularity);
    bool grown = false;
    if (size < needed) {
      // This method's own pin on block 0 is dropped first, or the check below would find it and
      // refuse.
      UnmapBlock(0);
      for (auto& node : m_pool) {
        if (node->base && node->pins > 0) return QBBF_E_PINNED;
      }
      // Views of the file stay valid while it grows: only the new granule
      // is added, and the cache is kept.
      DWORD error = m_file.Extend(needed);
      if (HRESULT hr = MapBlock(0, &p)) return error ? QBBFSystemError(error) : hr;
      if (error) {
        UnmapBlock(0);
        return QBBFSystemError(error);
      }
      grown = true;
    }
    // Taken back if the mapping fails, so that no block stays marked without an owner.
    SetBit(c, true);
    void* blockAddress = nullptr;
    if (HRESULT hr = MapBlock(c, &blockAddress)) {
      SetBit(c, false);
      UnmapBlock(0);
      return hr;
    }
    auto* block = static_cast<uint8_t*>(blockAddress);
    TagBlock(block, m_blockSize, "UNKN");
    if (grown) {
      // The rest of the new view: tag every further block free.
      uint32_t last = m_perView * (c / m_perView) + m_perView;
      // With four blocks per view and c = 4, blocks 5 to 7 are tagged. A block that does not end
      // inside the new file size is left alone.
      for (uint32_t b = c + 1; b < last && b < m_blockCount; ++b) {
        if (uint64_t{b + 1} * m_blockSize > needed) break;
        TagBlock(block + uint64_t{b - c} * m_blockSize, m_blockSize, "FREE");
      }
    }
    UnmapBlock(c);
    PutLE32(m_header + kOffFreeBlocks, GetLE32(m_header + kOffFreeBlocks) - 1);
    uint32_t next = m_blockCount;
    // With nothing left to find, the last block number is stored, since Open rejects a value equal
    // to the count.
    if (!FindClear(c + 1, &next)) next = m_blockCount - 1;
    PutLE32(m_header + kOffFirstFree, next);
    *out = c;
    UnmapBlock(0);
    return S_OK;
  }

  HRESULT FreeBlock(uint32_t b) override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    if (!m_exclusive) return QBBF_E_NOTLOCKED;
    if (b >= m_blockCount) return QBBF_E_RANGE;
    void* p = nullptr;
    if (HRESULT hr = MapBlock(0, &p)) return hr;
    if (!GetBit(b)) {
      UnmapBlock(0);
      return QBBF_E_NOTINUSE;
    }
    void* blockAddress = nullptr;
    if (HRESULT hr = MapBlock(b, &blockAddress)) {
      UnmapBlock(0);
      return hr;
    }
    // Only the pin goes. The view stays mapped, so blockAddress can still be written below until
    // Reset.
    UnmapBlock(b);
    ViewNode* node = Find(ViewKey(b));
    // Reset unmaps the whole view, so a pin held for a neighbouring block forbids it too.
    if (node->pins > 0) {
      UnmapBlock(0);
      return QBBF_E_PINNED;
    }
    TagBlock(static_cast<uint8_t*>(blockAddress), m_blockSize, "FREE");
    Reset(node);
    SetBit(b, false);
    PutLE32(m_header + kOffFreeBlocks, GetLE32(m_header + kOffFreeBlocks) + 1);
    // Freeing only moves this value down, which keeps it at or below the free blocks FindClear has
    // to find.
    if (b < GetLE32(m_header + kOffFirstFree)) PutLE32(m_header + kOffFirstFree, b);
    UnmapBlock(0);
    return S_OK;
  }

  // Does not wait for a lock to be released: a conflict gives QBBF_E_LOCKED at once. Shared locks
  // add up, while an exclusive one needs a count of 0 and so cannot be taken twice, even by its
  // holder.
  HRESULT Lock(bool exclusive) override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    if (exclusive ? m_lockCount > 0 : m_exclusive) return QBBF_E_LOCKED;
    m_exclusive = exclusive;
    ++m_lockCount;
    return S_OK;
  }

  HRESULT Unlock() override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    if (m_lockCount == 0) return QBBF_E_NOTLOCKED;
    --m_lockCount;
    // Ending the journal makes the changes final: after this the next Open has no images to write
    // back.
    if (m_exclusive) EndJournal();
    m_exclusive = false;
    return S_OK;
  }

  // Pins the view that holds block b, mapping it if needed, and returns the block's address. Each
  // success needs one UnmapBlock. The address is good while the pin lasts and the file stays open.
  HRESULT MapBlock(uint32_t b, void** address) override {
    if (!address) return E_POINTER;
    *address = nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_section);
    if (!m_file.IsOpen() || m_blockSize == 0) return QBBF_E_RANGE;
    if (b >= m_blockCount) return QBBF_E_RANGE;
    uint32_t k = ViewKey(b);
    ViewNode* node = Find(k);
    // A view cut short by the file's end is mapped again once it has grown.
    if (node && b - k >= node->blocks && node->pins == 0) {
      Reset(node);
      node = nullptr;
    }
    if (!node) {
      uint64_t start = uint64_t{k} * m_blockSize;
      // A mapping has to start on a granule. Blocks of 20000 bytes go three to a view: for k = 3,
      // start is 60000, o is 0, length is 120000, and the view's first block lies 60000 bytes into
      // the mapping.
      uint64_t o = start / kFileMappingGranularity * kFileMappingGranularity;
      size_t length = static_cast<size_t>(uint64_t{m_perView} * m_blockSize + (start - o));
      // A last view may reach past the block count: map only whole blocks
      // that lie inside the file.
      uint64_t size = 0;
      if (DWORD error = m_file.Size(&size)) return QBBFSystemError(error);
      // Cut only when the wanted block is among those that fit. node->blocks then records the
      // smaller number, which is how a later call notices that the view is short.
      if (o + length > size && start + (uint64_t{b - k} + 1) * m_blockSize <= size) {
        length = static_cast<size_t>((size - start) / m_blockSize * m_blockSize + (start - o));
      }
      void* base = nullptr;
      if (DWORD error = m_file.MapView(o, length, &base)) return QBBFSystemError(error);
      node = TakeNode();
      if (!node) {
        MappedFile::UnmapView(base, length);
        return QBBF_E_NOMEMORY;
      }
      node->key = k;
      node->base = base;
      node->length = length;
      node->first = static_cast<uint8_t*>(base) + (start - o);
      node->blocks = static_cast<uint32_t>((length - (start - o)) / m_blockSize);
      node->pins = 1;
      node->uses = 1;
      m_cached[k] = node;
    } else {
      if (b - k >= node->blocks) return QBBF_E_RANGE;
      ++node->pins;
      ++node->uses;
    }
    if (k == 0) {
      m_header = node->first;
      m_area = m_header + kBlockFileHeaderSize + m_bitmapBytes;
    }
    uint8_t* block = node->first + uint64_t{b - k} * m_blockSize;
    // The image has to be saved before the caller gets an address to write through. Once per block
    // and lock is enough, as only the state before the change matters. If saving fails, the pin is
    // taken back and the view stays cached.
    if (m_exclusive && m_journal.IsOpen() && (b >= m_journaled.size() || !m_journaled[b])) {
      if (HRESULT hr = Journal(b, block)) {
        --node->pins;
        return hr;
      }
    }
    *address = block;
    return S_OK;
  }

  // Pins count per view, not per block. The mapping itself stays for the next MapBlock until Reset
  // removes it.
  HRESULT UnmapBlock(uint32_t b) override {
    std::lock_guard<std::recursive_mutex> guard(m_section);
    ViewNode* node = m_blockSize ? Find(ViewKey(b)) : nullptr;
    if (!node || node->pins == 0) return QBBF_E_NOTCACHED;
    --node->pins;
    return S_OK;
  }

 private:
  struct ViewNode {
    uint32_t key = 0;
    void* base = nullptr;
    size_t length = 0;
    // Address of the block numbered `key`; it lies past base when that block does not start on a
    // granule.
    uint8_t* first = nullptr;
    uint32_t blocks = 0;
    uint32_t pins = 0;
    // Times the view was mapped since it was made; TakeNode evicts the unpinned view with the
    // lowest number.
    uint32_t uses = 0;
  };

  DWORD ModeAttributes() const {
    DWORD a = 0;
    if (m_mode & QBBF_MODE_ARCHIVE) a |= FILE_ATTRIBUTE_ARCHIVE;
    if (m_mode & QBBF_MODE_READONLY) a |= FILE_ATTRIBUTE_READONLY;
    return a;
  }

  // A Create that failed after the file was made: close and delete it.
  HRESULT Abandon(HRESULT hr) {
    m_file.Close();
    CloseJournal();
    std::u16string wide = Utf8ToUtf16(m_name);
    DeleteFileW(reinterpret_cast<LPCWSTR>(wide.c_str()));
    m_mode = 0;
    m_name.clear();
    return hr;
  }

  // The journal "<name>-journal" keeps the first image of every block mapped
  // under the exclusive lock until the lock is released, so a writer that
  // dies in the middle of a change leaves the blocks as they were before it:
  // the next Open writes the images back. The journal starts with a 12-byte
  // head (magic, active flag, session number); a record is the block number,
  // the block size, the session, a checksum and the bytes. Releasing the lock
  // clears the active flag; records of another session or torn ones are ignored.
  static constexpr uint32_t kJournalMagic = 0x4C4E524Au;  // "JRNL"
  static constexpr uint32_t kJournalHead = 12;
  static constexpr uint32_t kRecordHead = 16;
  static constexpr uint32_t kJournalWindow = 1u << 20;

  // Opens the journal, writes its images back if `replay` is set and the head is active, and then
  // leaves an inactive head with a fresh session number. A head that is short or has another magic
  // counts as inactive.
  HRESULT OpenJournal(bool replay) {
    if (DWORD error = m_journal.OpenAlways(m_name + "-journal")) return QBBFSystemError(error);
    m_journalEnd = 0;
    uint8_t head[kJournalHead] = {};
    size_t got = 0;
    m_journal.Read(0, head, kJournalHead, &got);
    bool active = got == kJournalHead && GetLE32(head) == kJournalMagic && GetLE32(head + 4) == 1;
    // One above the old session, so records left in the file from before fail the session check.
    m_session = got == kJournalHead ? GetLE32(head + 8) + 1 : 1;
    if (replay && active) {
      uint32_t session = GetLE32(head + 8);
      uint64_t size = 0, fileSize = 0;
      m_journal.Size(&size);
      m_file.Size(&fileSize);
      std::vector<uint8_t> image;
      // Walks the records up to the first that does not check out. With 16 KB blocks they start at
      // 12, 16412 and so on. An image that would end beyond the file is passed over.
      for (uint64_t at = kJournalHead; at + kRecordHead <= size;) {
        uint8_t rec[kRecordHead];
        if (m_journal.Read(at, rec, kRecordHead, &got) || got < kRecordHead) break;
        uint32_t block = GetLE32(rec), bytes = GetLE32(rec + 4);
        if (GetLE32(rec + 8) != session || bytes < 1024 || bytes > 65536 || at + kRecordHead + bytes > size) break;
        image.resize(bytes);
        if (m_journal.Read(at + kRecordHead, image.data(), bytes, &got) || got < bytes) break;
        if (Checksum(block ^ session, image.data(), bytes) != GetLE32(rec + 12)) break;
        if ((uint64_t{block} + 1) * bytes <= fileSize) m_file.Write(uint64_t{block} * bytes, image.data(), bytes);
        at += kRecordHead + bytes;
      }
    }
    // Cleared only after the images are back, so a replay that is cut short is repeated by the
    // next Open.
    if (HRESULT hr = WriteJournalHead(false)) return hr;
    // The first records go through a mapped window, the rest through writes.
    uint64_t size = 0;
    m_journal.Size(&size);
    if (!m_journalMap && m_journal.Extend(std::max<uint64_t>(size, kJournalWindow)) == 0) {
      void* base = nullptr;
      if (m_journal.MapView(0, kJournalWindow, &base) == 0) m_journalMap = static_cast<uint8_t*>(base);
    }
    return S_OK;
  }

  HRESULT JournalWrite(uint64_t at, const void* bytes, size_t n) {
    // With 16 KB blocks a record takes 16400 bytes, so 63 of them fit behind the head in the 1 MB
    // window.
    if (m_journalMap && at + n <= kJournalWindow) {
      std::memcpy(m_journalMap + at, bytes, n);
      // Stops the compiler from moving later stores ahead of this copy, which would break the
      // bytes-then-head order the replay relies on.
      std::atomic_signal_fence(std::memory_order_seq_cst);
      return S_OK;
    }
    if (DWORD error = m_journal.Write(at, bytes, n)) return QBBFSystemError(error);
    return S_OK;
  }

  HRESULT WriteJournalHead(bool active) {
    uint8_t head[kJournalHead];
    PutLE32(head, kJournalMagic);
    PutLE32(head + 4, active ? 1 : 0);
    PutLE32(head + 8, m_session);
    return JournalWrite(0, head, kJournalHead);
  }

  // Records are written bytes first, head last, and a head carries its
  // session, so a head of the active session names complete bytes. The sum
  // over a sample of the bytes only guards against a head over foreign data.
  static uint32_t Checksum(uint32_t seed, const uint8_t* p, uint32_t n) {
    // The seed mixes block number and session, so a record also has to match the place it names.
    // The loop takes 8 bytes out of every 512, which makes 32 samples for a 16 KB block.
    uint64_t h = seed * 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i + 8 <= n; i += 512) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0x100000001B3ull;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

  HRESULT Journal(uint32_t block, const uint8_t* bytes) {
    // Grows when a file has more blocks than the vector covers; EndJournal leaves it all zero
    // between locks.
    if (m_journaled.size() < m_blockCount) m_journaled.assign(m_blockCount, 0);
    if (m_journalEnd == 0) m_journalEnd = kJournalHead;
    uint8_t rec[kRecordHead];
    PutLE32(rec, block);
    PutLE32(rec + 4, m_blockSize);
    PutLE32(rec + 8, m_session);
    PutLE32(rec + 12, Checksum(block ^ m_session, bytes, m_blockSize));
    if (HRESULT hr = JournalWrite(m_journalEnd + kRecordHead, bytes, m_blockSize)) return hr;
    if (HRESULT hr = JournalWrite(m_journalEnd, rec, kRecordHead)) return hr;
    // The active flag follows the first complete record. A writer that dies before this point has
    // not yet been given the block's address, so there is nothing to undo.
    if (m_journalEnd == kJournalHead) {
      if (HRESULT hr = WriteJournalHead(true)) return hr;
    }
    m_journalEnd += kRecordHead + m_blockSize;
    m_journaled[block] = 1;
    m_journaledList.push_back(block);
    return S_OK;
  }

  void EndJournal() {
    if (m_journalEnd) {
      WriteJournalHead(false);
      // A new number for the next lock makes the records still lying in the file stale.
      ++m_session;
    }
    m_journalEnd = 0;
    // Only the listed blocks are reset, which spares a pass over the whole vector at each unlock.
    for (uint32_t b : m_journaledList) m_journaled[b] = 0;
    m_journaledList.clear();
  }

  void CloseJournal() {
    if (!m_journal.IsOpen()) return;
    // Has to come before the window is unmapped, as the head is written through it.
    EndJournal();
    MappedFile::UnmapView(m_journalMap, kJournalWindow);
    m_journalMap = nullptr;
    m_journal.Close();
    std::u16string wide = Utf8ToUtf16(m_name + "-journal");
    DeleteFileW(reinterpret_cast<LPCWSTR>(wide.c_str()));
  }

  void SetUp(uint32_t blockSize, uint32_t blockCount, uint32_t cacheSize) {
    m_blockSize = blockSize;
    m_blockCount = blockCount;
    m_cacheSize = cacheSize;
    // Sized by the block size and not by the block count, so the caller's area begins at the same
    // place for any count. Blocks of 16384 bytes give a bitmap of 2048 bytes.
    m_bitmapBytes = BitmapBytes(blockSize);
    m_areaSize = blockSize - m_bitmapBytes - kBlockFileHeaderSize;
    m_perView = std::max<uint32_t>(1, kFileMappingGranularity / blockSize);
  }

  uint32_t ViewKey(uint32_t b) const { return m_perView * (b / m_perView); }

  uint8_t* Bitmap() const { return m_header + kBlockFileHeaderSize; }
  // Block 37 is bit 5 of the word at byte 4. Like the other bitmap helpers this needs view 0
  // mapped, as m_header is null otherwise.
  bool GetBit(uint32_t b) const { return (GetLE32(Bitmap() + b / 32 * 4) >> (b % 32)) & 1u; }
  void SetBit(uint32_t b, bool on) {
    uint8_t* w = Bitmap() + b / 32 * 4;
    uint32_t v = GetLE32(w);
    PutLE32(w, on ? v | (1u << (b % 32)) : v & ~(1u << (b % 32)));
  }
  // The lowest clear bit at or above `from` below the block count.
  bool FindClear(uint32_t from, uint32_t* found) const {
    // Block 0 is never offered. A full word is skipped whole, for example from block 5 straight to
    // 32.
    for (uint32_t b = std::max(from, 1u); b < m_blockCount;) {
      uint32_t word = GetLE32(Bitmap() + b / 32 * 4);
      if (word == 0xFFFFFFFFu) {
        b = (b / 32 + 1) * 32;
        continue;
      }
      if (!((word >> (b % 32)) & 1u)) {
        *found = b;
        return true;
      }
      ++b;
    }
    return false;
  }

  ViewNode* Find(uint32_t key) const {
    auto it = m_cached.find(key);
    return it == m_cached.end() ? nullptr : it->second;
  }

  // Does not look at the pins, so the caller decides whether addresses may still be in use. A node
  // without a mapping is left alone, which keeps it from entering the idle list twice.
  void Reset(ViewNode* node) {
    if (!node->base) return;
    m_cached.erase(node->key);
    if (node->key == 0) {
      m_header = nullptr;
      m_area = nullptr;
    }
    MappedFile::UnmapView(node->base, node->length);
    node->base = nullptr;
    node->first = nullptr;
    node->pins = 0;
    node->uses = 0;
    m_idle.push_back(node);
  }

  void DropAllViews() {
    while (!m_cached.empty()) Reset(std::prev(m_cached.end())->second);
    for (auto& node : m_pool) Reset(node.get());
  }

  // A node for a new view: an idle one, else (past the limit) the unpinned
  // view with the lowest use count, else a new batch. The limit is the
  // file's view cache size, raised to hold every view of a file of up to
  // 4096 views (256 MB of address space at 16 KB blocks).
  ViewNode* TakeNode() {
    if (!m_idle.empty()) {
      ViewNode* node = m_idle.back();
      m_idle.pop_back();
      return node;
    }
    size_t limit = std::max<size_t>(m_cacheSize, std::min<size_t>(4096, (m_blockCount + m_perView - 1) / m_perView));
    if (m_pool.size() > limit) {
      ViewNode* victim = nullptr;
      for (auto& node : m_pool) {
        if (node->base && node->pins == 0 && (!victim || node->uses < victim->uses)) victim = node.get();
      }
      if (victim) {
        Reset(victim);
        m_idle.pop_back();
        return victim;
      }
    }
    uint32_t batch = std::clamp(m_cacheSize, 10u, 50u);
    try {
      // Makes room for the whole pool, so that the push_back in Reset never has to allocate.
      m_idle.reserve(m_pool.size() + batch);
      for (uint32_t i = 0; i < batch; ++i) {
        m_pool.push_back(std::make_unique<ViewNode>());
        m_idle.push_back(m_pool.back().get());
      }
    } catch (const std::bad_alloc&) {
    }
    if (m_idle.empty()) return nullptr;
    ViewNode* node = m_idle.back();
    m_idle.pop_back();
    return node;
  }

  volatile LONG m_refs = 1;
  // Recursive because AllocBlock and FreeBlock call MapBlock and UnmapBlock while holding it.
  std::recursive_mutex m_section;
  uint32_t m_lockCount = 0;
  bool m_exclusive = false;
  std::string m_name;
  uint32_t m_mode = 0;
  MappedFile m_file;
  MappedFile m_journal;
  // Where the next record goes; 0 while the current lock has journaled nothing.
  uint64_t m_journalEnd = 0;
  uint32_t m_session = 1;
  uint8_t* m_journalMap = nullptr;
  std::vector<uint8_t> m_journaled;
  std::vector<uint32_t> m_journaledList;
  uint32_t m_blockSize = 0;
  uint32_t m_blockCount = 0;
  uint32_t m_cacheSize = 0;
  uint32_t m_bitmapBytes = 0;
  uint32_t m_areaSize = 0;
  uint32_t m_perView = 1;
  std::map<uint32_t, ViewNode*> m_cached;
  std::vector<std::unique_ptr<ViewNode>> m_pool;
  std::vector<ViewNode*> m_idle;
  uint8_t* m_header = nullptr;
  uint8_t* m_area = nullptr;
};

}  // namespace

HRESULT CreateBlockFile(IQBBlockFile** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) CQBBlockFile;
  // The object starts with one reference, which belongs to the caller.
  return *out ? S_OK : QBBF_E_NOMEMORY;
}
