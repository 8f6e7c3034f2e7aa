// A read-only file over a resource of a module (a resource pack).
#pragma once

#include "studio/core/File.h"

class ResourceFile : public File {
 public:
  // The resource "<type>/<name>" of the given module, which the file does not free.
  ResourceFile(HMODULE module, const WCHAR* typeAndName, int32_t mode);
  // "[res:]<module>?<type>/<name>": a module part is loaded by name (a
  // resource pack only) and freed with the file; an empty one is the
  // program's own module. A resource missing there is looked up in the
  // language module.
  ResourceFile(const WCHAR* resourceName, int32_t mode);
  ~ResourceFile() override;

  int32_t Read(void* buffer, int32_t count, OverlappedRequest* request = nullptr) override;
  int32_t Write(const void*, int32_t, OverlappedRequest* = nullptr) override { return -1; }
  int64_t Seek(int64_t offset, int32_t origin) override;
  int64_t GetSize() override { return m_size; }
  int32_t SetSize(int64_t) override { return -1; }
  int32_t Reserved8() override { return -1; }
  int32_t Reserved9() override { return -1; }
  int32_t ReadLine(char* buffer, int32_t size) override;
  int32_t Status() override { return m_data ? 0 : -1; }

  const uint8_t* GetData() const { return m_data; }

 private:
  bool Find(HMODULE module, const WCHAR* typeAndName);

  HMODULE m_loaded = nullptr;
  const uint8_t* m_data = nullptr;
  int64_t m_size = 0;
  int64_t m_position = 0;
};
