/*
 * Splits a picture name at its first slash or backslash into resource type and name, then wraps
 * the first match in a memory stream.
 */
#include "studio/show/ResourcePicture.h"

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"

IStream* OpenResourcePicture(const std::u16string& path) {
  const size_t cut = path.find_first_of(u"/\\");
  if (cut == std::u16string::npos) return nullptr;
  const std::u16string type = path.substr(0, cut), name = path.substr(cut + 1);
  // The language library's pictures first, then the program's own.
  for (HMODULE module : {GetResourcePackModule(), static_cast<HMODULE>(nullptr)}) {
    HRSRC found = FindResourceW(module, name.c_str(), type.c_str());
    if (!found) continue;
    const void* bytes = LockResource(LoadResource(module, found));
    const DWORD size = SizeofResource(module, found);
    // An empty resource ends the search; the program's own module is not tried after it.
    if (!bytes || !size) return nullptr;
    return SHCreateMemStream(static_cast<const BYTE*>(bytes), size);
  }
  return nullptr;
}
