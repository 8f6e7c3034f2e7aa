// CGEmbeddedFile: one picture file held whole in memory, as a title
// document carries it: its name (the key pages and the picture reader look
// it up by, case ignored), its bytes and its last-write time. Made from a
// file on disk or from bytes read out of a document; owned by the editor's
// embedded-file list. Editor thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t kEmbeddedFileMaxBytes = 2400000;

class CGEmbeddedFile {
 public:
  // The whole file (under 2,400,000 bytes) through the engine's file
  // gateway; *loaded 0 and no bytes when it cannot be read.
  void LoadFromFile(const char* path, int* loaded);
  void InitFromMemory(const char* name, const uint8_t* bytes, int64_t size, uint64_t fileTime);
  void ClearUse() { useCount = 0; }
  int32_t UseCount() const { return useCount; }

  std::string name;
  std::vector<uint8_t> bytes;
  uint64_t fileTime = 0;
  int32_t listed = 0;
  int32_t useCount = 0;
};
