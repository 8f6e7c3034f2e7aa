// A disk file reached through memory-mapped views: the file-mapping part of
// the kernel stand-in.
//
// Lifecycle: Create or Open attaches a file and takes an advisory exclusive
// lock on it (a second process, or a second object, is refused at once with
// ERROR_SHARING_VIOLATION); Close or destruction unmaps nothing (views belong
// to their caller) and releases the lock and the descriptor.
//
// Views start on a multiple of the allocation granularity (64 KB, as on the
// system the file layouts were made for) and are only ever mapped inside the
// file: a view that would reach past the file's end is refused, so a short
// file never faults on access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/Types.h"

constexpr uint32_t kFileMappingGranularity = 65536;

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { Close(); }

  // Results are 0 or a Win32 error number. The name is UTF-8.
  DWORD Create(const std::string& name);  // replaces any file of that name
  DWORD Open(const std::string& name);    // the file must exist
  DWORD OpenAlways(const std::string& name);  // creates a missing file, keeps an existing one
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  DWORD Size(uint64_t* size) const;
  DWORD Read(uint64_t offset, void* buffer, size_t count, size_t* got) const;
  DWORD Write(uint64_t offset, const void* data, size_t count);
  // Appends zero bytes up to `size` (never shrinks).
  DWORD Extend(uint64_t size);
  DWORD Truncate(uint64_t size);

  // Maps `length` bytes read/write from `offset` (a multiple of the
  // granularity). ERROR_HANDLE_EOF when the range is not wholly inside the file.
  DWORD MapView(uint64_t offset, size_t length, void** base) const;
  static void UnmapView(void* base, size_t length);

 private:
  DWORD Attach(const std::string& name, bool create, bool truncate);
  int m_fd = -1;
};

// Who holds the lock of the file `name` (UTF-8), as "process 1234 (plvtool)";
// empty when no other process holds it or the system does not say.
std::string DescribeFileLockHolder(const std::string& name);
