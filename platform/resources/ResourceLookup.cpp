// FindResourceW, LoadResource, LockResource, SizeofResource and LoadStringW
// over the packs of the module table.
#include <cstring>
#include <new>

#include "platform/resources/ModuleTable.h"
#include "platform/resources/Resources.h"
#include "platform/win32/ResultCodes.h"

using namespace plv::resources;

namespace {

// The entry behind a resource handle, checked to belong to the module's pack.
const ResourcePack::Entry* EntryOf(HMODULE module, HRSRC resource, std::shared_ptr<const ResourcePack>* pack) {
  // This code is dropped on purpose of the result: an unknown module, a null handle and a foreign
  // handle are all reported as ERROR_INVALID_HANDLE. The caller's pack pointer keeps the entry
  // alive while it is used.
  DWORD error = 0;
  *pack = PackOfModule(module, &error);
  if (!*pack || resource == nullptr || !(*pack)->Owns(resource)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<const ResourcePack::Entry*>(resource);
}

int NoString(LPWSTR buffer, int cch, DWORD error) {
  // With a cch of 0 the buffer is a slot for a pointer rather than text, so it is left untouched.
  if (cch > 0) buffer[0] = 0;
  SetLastError(error);
  return 0;
}

}  // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  try {
    DWORD error = 0;
    std::shared_ptr<const ResourcePack> pack = PackOfModule(module, &error);
    if (!pack) {
      SetLastError(error);
      return nullptr;
    }
    const ResourcePack::Entry* entry = pack->Find(type, name, &error);
    if (entry == nullptr) {
      SetLastError(error);
      return nullptr;
    }
    // The handle is the address of the entry itself. Nothing is allocated for it, and EntryOf can
    // check it later with Owns.
    return reinterpret_cast<HRSRC>(const_cast<ResourcePack::Entry*>(entry));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  // An empty vector may have a null data pointer, which callers would take for failure. This byte
  // gives them a non-null address, while SizeofResource still reports 0.
  static uint8_t emptyResource = 0;
  std::shared_ptr<const ResourcePack> pack;
  const ResourcePack::Entry* entry = EntryOf(module, resource, &pack);
  if (entry == nullptr) return nullptr;
  if (entry->data.empty()) return &emptyResource;
  return const_cast<uint8_t*>(entry->data.data());
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  std::shared_ptr<const ResourcePack> pack;
  const ResourcePack::Entry* entry = EntryOf(module, resource, &pack);
  // An empty resource also gives 0; only the failure sets the last error.
  return entry == nullptr ? 0 : static_cast<DWORD>(entry->data.size());
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int cch) {
  if (buffer == nullptr || cch < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = 0;
  std::shared_ptr<const ResourcePack> pack = PackOfModule(module, &error);
  if (!pack) return NoString(buffer, cch, error);
  const ResourcePack::Entry* block = pack->FindStringBlock(StringBlockOf(id));
  if (block == nullptr) return NoString(buffer, cch, ERROR_RESOURCE_NAME_NOT_FOUND);
  size_t offset = 0, length = 0;
  if (!LocateStringInBlock(block->data.data(), block->data.size(), StringIndexOf(id), &offset, &length))
    return NoString(buffer, cch, ERROR_RESOURCE_DATA_NOT_FOUND);
  const uint8_t* text = block->data.data() + offset;
  if (cch == 0) {
    // Blocks start on an allocation boundary and strings on even offsets.
    LPCWSTR pointer = reinterpret_cast<LPCWSTR>(text);
    // The buffer is typed as WCHAR and may not be aligned for a pointer, so the address is copied
    // bytewise.
    std::memcpy(buffer, &pointer, sizeof(pointer));
    return static_cast<int>(length);
  }
  // Here cch is at least 1, so the subtraction cannot wrap. A length of 10 with a cch of 5 copies
  // 4 units, puts the terminator at index 4 and returns 4; a cch of 1 stores just the terminator.
  size_t copied = length < static_cast<size_t>(cch) - 1 ? length : static_cast<size_t>(cch) - 1;
  if (copied != 0) std::memcpy(buffer, text, copied * sizeof(WCHAR));
  buffer[copied] = 0;
  return static_cast<int>(copied);
}
