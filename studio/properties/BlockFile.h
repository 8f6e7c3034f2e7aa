// The block file: one disk file kept as an array of fixed-size blocks reached
// through cached, memory-mapped views, with an allocation bitmap in block 0
// and a shared/exclusive lock that never waits.
//
// Lifecycle: created closed (CreateBlockFile) -> Create or Open -> MapBlock /
// UnmapBlock pairs, AllocBlock / FreeBlock under the exclusive lock -> Close
// (refused while locked) -> destroyed by the last Release. One object serves
// one file for its life. The file is locked against every other opener (this
// or another process) while it is open.
#pragma once

#include "platform/com/Unknown.h"

// {D28D6D38-EC7E-4CA3-A3DE-5CE7EBACB5AE}
inline constexpr IID IID_IQBBlockFile = {0xD28D6D38, 0xEC7E, 0x4CA3, {0xA3, 0xDE, 0x5C, 0xE7, 0xEB, 0xAC, 0xB5, 0xAE}};
// {6638AD33-FC33-4DF7-ADFB-4EA21761887F}
inline constexpr CLSID CLSID_CQBBlockFile = {0x6638AD33, 0xFC33, 0x4DF7, {0xAD, 0xFB, 0x4E, 0xA2, 0x17, 0x61, 0x88, 0x7F}};

constexpr HRESULT QBBF_E_LOCKED = static_cast<HRESULT>(0xC6680002u);      // lock refused
constexpr HRESULT QBBF_E_NOTLOCKED = static_cast<HRESULT>(0xC6680003u);   // no (exclusive) lock held
constexpr HRESULT QBBF_E_BADHEADER = static_cast<HRESULT>(0xC6680004u);   // bad header / parameters
constexpr HRESULT QBBF_E_CLOSELOCKED = static_cast<HRESULT>(0xC6680005u); // Close while locked
constexpr HRESULT QBBF_E_SIGNATURE = static_cast<HRESULT>(0xC6680006u);   // signature mismatch
constexpr HRESULT QBBF_E_NOMEMORY = static_cast<HRESULT>(0xC6680007u);
constexpr HRESULT QBBF_E_NOTINUSE = static_cast<HRESULT>(0xC6680009u);    // FreeBlock of a free block
constexpr HRESULT QBBF_E_FULL = static_cast<HRESULT>(0xC668000Au);        // no free block left
constexpr HRESULT QBBF_E_PINNED = static_cast<HRESULT>(0xC668000Bu);      // a view is pinned
constexpr HRESULT QBBF_E_NOTCACHED = static_cast<HRESULT>(0xC668000Cu);   // UnmapBlock of a view not cached
constexpr HRESULT QBBF_E_ATTRIBUTES = static_cast<HRESULT>(0xC668000Du);
constexpr HRESULT QBBF_E_RANGE = static_cast<HRESULT>(0xC668000Eu);       // block number beyond the file
// A failed system call: its Win32 error number in the low 16 bits.
constexpr HRESULT QBBFSystemError(DWORD error) { return static_cast<HRESULT>(0xC6650000u | (error & 0xFFFFu)); }

// Info flags.
constexpr uint32_t QBBFI_BLOCKSIZE = 0x01;
constexpr uint32_t QBBFI_CACHESIZE = 0x02;
constexpr uint32_t QBBFI_BLOCKCOUNT = 0x04;
constexpr uint32_t QBBFI_HEADERAREA = 0x08;
constexpr uint32_t QBBFI_SIGNATURE = 0x10;
constexpr uint32_t QBBFI_FREEBLOCKS = 0x20;
constexpr uint32_t QBBFI_STRICT = 0x80000000u;
// Attribute mode (Create's flags, Open's mode).
constexpr uint32_t QBBF_MODE_ARCHIVE = 0x20000000u;
constexpr uint32_t QBBF_MODE_READONLY = 0x40000000u;
constexpr uint32_t QBBF_MODE_MASK = 0x60000000u;

struct QBBlockFileInfo {
  uint32_t flags;
  uint32_t blockSize;
  uint32_t viewCacheSize;
  uint32_t blockCount;
  uint32_t headerAreaSize;
  void* headerArea;  // GetInfo only
  uint32_t freeBlocks;  // GetInfo only
  char signature[16];
};

// The on-disk header of block 0 (little-endian).
constexpr uint32_t kBlockFileHeaderSize = 304;
constexpr uint32_t kBlockFileVersion = 0x00010000;
inline constexpr char kBlockFileSignature[17] = "QB BLOCKFILE    ";

struct IQBBlockFile : IUnknown {
  virtual HRESULT GetInfo(QBBlockFileInfo* info) = 0;
  // The name is UTF-8.
  virtual HRESULT Create(const char* name, QBBlockFileInfo* info) = 0;
  virtual HRESULT Open(const char* name, const char* signature, uint32_t mode) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT AllocBlock(uint32_t* block) = 0;
  virtual HRESULT FreeBlock(uint32_t block) = 0;
  virtual HRESULT Lock(bool exclusive) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT MapBlock(uint32_t block, void** address) = 0;
  virtual HRESULT UnmapBlock(uint32_t block) = 0;

 protected:
  ~IQBBlockFile() = default;
};

// A new, closed block file with one reference.
HRESULT CreateBlockFile(IQBBlockFile** out);
