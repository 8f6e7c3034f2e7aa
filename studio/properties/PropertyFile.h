// A memory file bound to one entry of a property of a property set, named
// "props://<set address>.<property>[<index>]". It loads the entry's bytes and
// writes them back on Flush and when destroyed.
#pragma once

#include "studio/core/MemoryFile.h"
#include "studio/properties/PropertySet.h"

class PropertyFile : public MemoryFile {
 public:
  // A missing entry becomes an empty DATA entry unless the mode is read only
  // (then the file stays unbound, Status -1).
  PropertyFile(IQBPropertySet* set, const char* propertyName, uint32_t index, int32_t mode);
  ~PropertyFile() override;

  // As a memory file; bytes written, or a changed size, mark the file dirty.
  int32_t Write(const void* buffer, int32_t count, OverlappedRequest* request = nullptr) override;
  int32_t SetSize(int64_t size) override;
  // Stores the contents back when dirty: 0 when nothing is left to store.
  int32_t Flush() override;
  int32_t Status() override { return (m_set && m_block) ? 0 : -1; }

  IQBPropertySet* GetPropertySet() const { return m_set; }
  QBAtom GetAtom() const { return m_atom; }
  int32_t GetValueType() const { return m_type; }

 private:
  IQBPropertySet* m_set = nullptr;
  QBAtom m_atom = 0;
  uint32_t m_index = 0;
  int32_t m_type = QBATOM_DATA;
  bool m_dirty = false;
};

// Opens a "props://" name again. Only a set bound by a live PropertyFile is
// found by its address; any other name gives an unopened file.
File* OpenPropertyFileByName(const WCHAR* name, int32_t mode);
