// Packs made in memory for the resource tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/resources/PackWriter.h"
#include "platform/resources/Resources.h"

namespace packtest {

using plv::resources::PackFile;

inline std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

inline std::vector<uint8_t> ZipOf(const std::vector<PackFile>& files) {
  std::vector<uint8_t> bytes;
  std::string message;
  // Not an ASSERT, which cannot stand in a function that returns a value: after a failed write the
  // test goes on with whatever bytes holds.
  EXPECT_TRUE(plv::resources::WritePackBytes(files, &bytes, &message)) << message;
  return bytes;
}

// The string tables come first and the extra files follow them in the order given.
inline std::vector<uint8_t> PackOf(const std::map<UINT, std::u16string>& strings, std::vector<PackFile> files = {}) {
  std::vector<PackFile> all = plv::resources::StringTableFiles(strings);
  all.insert(all.end(), files.begin(), files.end());
  return ZipOf(all);
}

// A module over pack bytes, freed with the object.
class ScopedModule {
 public:
  explicit ScopedModule(const std::vector<uint8_t>& bytes) : module_(LoadResourcePackMemory(bytes.data(), bytes.size())) {}
  // Takes over the handle: the destructor frees it, so the caller must not. A null handle is kept
  // and skipped there.
  explicit ScopedModule(HMODULE module) : module_(module) {}
  ~ScopedModule() {
    if (module_) FreeLibrary(module_);
  }
  ScopedModule(const ScopedModule&) = delete;
  ScopedModule& operator=(const ScopedModule&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

}  // namespace packtest
