/*
 * Serves a module's resource as a read-only file without copying it: the constructors locate the
 * bytes, and Read, Seek and ReadLine move one shared position over them. A failed lookup leaves
 * the data pointer null, which Status reports as -1. The bytes lie in the module's own memory, so
 * a module loaded here stays loaded until the object is destroyed, and a pointer from GetData into
 * it ends with the object.
 */
#include "studio/core/ResourceFile.h"

#include <string>

#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"
#include "studio/core/FileBytes.h"

ResourceFile::ResourceFile(HMODULE module, const WCHAR* typeAndName, int32_t mode) : File(typeAndName, mode) {
  if (module) Find(module, typeAndName);
}

ResourceFile::ResourceFile(const WCHAR* resourceName, int32_t mode) : File(resourceName, mode) {
  if (!resourceName) return;
  const WCHAR* rest = resourceName;
  if (WcsNICmp(rest, u"res:", 4) == 0) rest += 4;
  const WCHAR* question = WcsChr(rest, u'?');
  std::u16string moduleName = question ? std::u16string(rest, static_cast<size_t>(question - rest)) : u"";
  const WCHAR* typeAndName = question ? question + 1 : rest;
  HMODULE module = nullptr;  // the program's own
  if (!moduleName.empty()) {
    m_loaded = LoadLibraryW(moduleName.c_str());
    // A named module that does not load ends the search here; the language module is tried only
    // after a failed lookup.
    if (!m_loaded) return;
    module = m_loaded;
  }
  if (Find(module, typeAndName)) return;
  HMODULE language = GetResourcePackModule();
  if (language && language != module) Find(language, typeAndName);
}

ResourceFile::~ResourceFile() {
  if (m_loaded) FreeLibrary(m_loaded);
}

bool ResourceFile::Find(HMODULE module, const WCHAR* typeAndName) {
  if (!typeAndName) return false;
  const WCHAR* slash = WcsPBrk(typeAndName, u"/\\");
  // Both parts must be non-empty. Only the first separator splits: "a/b/c" gives type "a" and name
  // "b/c".
  if (!slash || slash == typeAndName || !slash[1]) return false;
  const std::u16string type(typeAndName, static_cast<size_t>(slash - typeAndName));
  // FindResourceW takes the name before the type, the reverse of the text's order.
  HRSRC found = FindResourceW(module, slash + 1, type.c_str());
  if (!found) return false;
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  m_data = static_cast<const uint8_t*>(data);
  m_size = SizeofResource(module, found);
  m_position = 0;
  return true;
}

int32_t ResourceFile::Read(void* buffer, int32_t count, OverlappedRequest*) {
  return filebytes::Read(m_data, m_size, m_position, buffer, count);
}

int64_t ResourceFile::Seek(int64_t offset, int32_t origin) { return filebytes::Seek(m_size, m_position, offset, origin); }

int32_t ResourceFile::ReadLine(char* buffer, int32_t size) {
  return filebytes::ReadLine(m_data, m_size, m_position, buffer, size);
}
