// Arbitrary bytes as a resource pack: opening must refuse or give a pack
// whose every lookup stays inside its data.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/resources/PackReader.h"
#include "platform/resources/Resources.h"

// Loads the bytes as a module, lists the entries through a second parse and looks each one up
// again through the Win32 resource calls, reading all its data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HMODULE module = LoadResourcePackMemory(data, size);
  if (module == nullptr) return 0;
  DWORD error = 0;
  std::string message;
  auto pack = plv::resources::ResourcePack::FromBytes(data, size, &error, &message);
  if (pack) {
    for (const auto& entry : pack->Entries()) {
      std::u16string type, name;
      plv::resources::PackUtf8ToUtf16(entry.type, &type);
      plv::resources::PackUtf8ToUtf16(entry.name, &name);
      HRSRC found = FindResourceW(module, name.c_str(), type.c_str());
      if (found == nullptr) __builtin_trap();
      const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
      DWORD length = SizeofResource(module, found);
      // Volatile keeps the reads from being optimised away.
      volatile uint8_t sum = 0;
      for (DWORD i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
      if (entry.typePart.id == 6 && entry.namePart.id != 0) {
        // String tables come in blocks of 16 ids, the blocks counted from 1: block 2 holds ids 16
        // to 31.
        UINT first = (static_cast<UINT>(entry.namePart.id) - 1) * 16;
        for (UINT id = first; id < first + 16; ++id) {
          WCHAR buffer[8];
          int n = LoadStringW(module, id, buffer, 8);
          // Eight units hold at most 7 characters and the terminator.
          if (n < 0 || n > 7 || buffer[n] != 0) __builtin_trap();
          const WCHAR* text = nullptr;
          // A size of 0 makes LoadStringW store a pointer to the text in place, which need not end
          // in zero, so n bounds the loop.
          n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
          for (int i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + text[i]);
        }
      }
    }
  }
  WCHAR buffer[4];
  LoadStringW(module, 0, buffer, 4);
  FindResourceW(module, u"imgdef.xml", u"DEFAULTS");
  FindResourceW(module, MAKEINTRESOURCEW(1), RT_BITMAP);
  FreeLibrary(module);
  return 0;
}
