// A resource pack read into memory: every entry is decompressed and checked
// when the pack is opened, after which the pack is read-only and may be read
// from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/resources/PackFormat.h"
#include "platform/win32/Types.h"

namespace plv::resources {

class ResourcePack {
 public:
  struct Entry {
    std::string type;  // as stored (UTF-8)
    std::string name;
    ResourcePart typePart;
    ResourcePart namePart;
    std::vector<uint8_t> data;
  };

  // Parses a pack from bytes. Null on failure with *error (ERROR_BAD_FORMAT,
  // ERROR_NOT_ENOUGH_MEMORY) and *message saying what is wrong.
  static std::unique_ptr<ResourcePack> FromBytes(const void* data, size_t size, DWORD* error, std::string* message);
  // Reads and parses a pack file; a missing file gives ERROR_FILE_NOT_FOUND.
  static std::unique_ptr<ResourcePack> FromFile(const std::string& path, DWORD* error, std::string* message);
  // A pack without entries.
  static std::unique_ptr<ResourcePack> Empty();

  // The entry of (type, name) as callers pass them, or null with *error set to
  // ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND.
  const Entry* Find(LPCWSTR type, LPCWSTR name, DWORD* error) const;
  // The string-table block `block`, or null.
  const Entry* FindStringBlock(WORD block) const;
  // True when the pointer is one of this pack's entries.
  bool Owns(const void* entry) const;

  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  ResourcePack() = default;
  bool Index(std::string* message);
  static uint32_t NumberKey(WORD type, WORD name) { return (static_cast<uint32_t>(type) << 16) | name; }

  std::vector<Entry> entries_;  // never resized after Index, so entry pointers stay valid
  std::unordered_map<uint32_t, size_t> byNumbers_;
  std::unordered_map<std::u16string, size_t> byKey_;
  std::unordered_map<std::u16string, size_t> types_;
};

}  // namespace plv::resources
