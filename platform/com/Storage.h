// Structured storage opened for reading: StgOpenStorage gives the root
// IStorage of a compound file; its streams and nested storages open by name.
// The file is read into memory and checked whole at open; every object
// holds a reference to it, so streams outlive the storage that opened them.
// Writing is not supported: write modes answer STG_E_ACCESSDENIED.
#pragma once

#include "platform/com/Stream.h"

using SNB = WCHAR**;

constexpr HRESULT STG_E_FILEALREADYEXISTS = MakeHResult(0x80030050);  // not a compound file
constexpr HRESULT STG_E_INVALIDNAME = MakeHResult(0x800300FC);
constexpr HRESULT STG_E_DOCFILECORRUPT = MakeHResult(0x80030109);

inline constexpr IID IID_IStorage = {0x0000000B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IStorage : IUnknown {
  // STG_E_FILENOTFOUND when no stream has that name.
  virtual HRESULT OpenStream(const WCHAR* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream) = 0;
  // STG_E_FILENOTFOUND when no storage has that name.
  virtual HRESULT OpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                              IStorage** storage) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

 protected:
  ~IStorage() = default;
};

// STG_E_FILENOTFOUND for a missing or unreadable file, STG_E_FILEALREADYEXISTS
// for a file that is not a compound file, STG_E_DOCFILECORRUPT for a damaged one.
HRESULT StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude, DWORD reserved,
                       IStorage** storage);
