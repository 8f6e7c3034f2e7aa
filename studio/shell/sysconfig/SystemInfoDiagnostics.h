// The typed record view over a system-configuration result set: every
// reader and writer of the set (Gather, the requirements script, the two
// reports, the About box) goes through it. Values are read and written by
// dotted names ("System.CPUStr", "Requirements.Results.CpuSpeedMHz"); a
// write goes to the set at once, a missing value reads as 0 or empty text.
//
// Lifecycle: built over a set (one reference held until destroyed); the
// construction makes the child sets "Requirements" and "Recommendations"
// when they are missing.
#pragma once

#include <cstdint>
#include <string>

#include "studio/properties/PropertySet.h"

namespace sysconfig {

class SystemInfoDiagnostics {
 public:
  explicit SystemInfoDiagnostics(IQBPropertySet* set);
  ~SystemInfoDiagnostics();
  SystemInfoDiagnostics(const SystemInfoDiagnostics&) = delete;
  SystemInfoDiagnostics& operator=(const SystemInfoDiagnostics&) = delete;

  IQBPropertySet* Set() const { return set_; }
  bool HasRequirementRecords() const { return hasRequirements_; }

  // Signed 32-bit, unsigned 32-bit and unsigned 64-bit facts, and wide text.
  int32_t Int(const std::string& path) const;
  void SetInt(const std::string& path, int32_t value);
  uint32_t UInt(const std::string& path) const;
  void SetUInt(const std::string& path, uint32_t value);
  uint64_t UInt64(const std::string& path) const;
  void SetUInt64(const std::string& path, uint64_t value);
  std::u16string Text(const std::string& path) const;
  void SetText(const std::string& path, const std::u16string& value);

  // Indexed wide-text properties (the logs): entry count, entry i, append.
  uint32_t Count(const std::string& path) const;
  std::u16string Entry(const std::string& path, uint32_t index) const;
  void Append(const std::string& path, const std::u16string& value);

  // Entry i of a device list ("DX.DisplayDevices") with one reference for
  // the caller; null when it cannot be read. Append adds a new empty set at
  // the end of the list and hands it out with one reference.
  IQBPropertySet* ListEntry(const std::string& path, uint32_t index) const;
  IQBPropertySet* AppendListEntry(const std::string& path);

  // The reports: appended to `text`.
  HRESULT GetDiagnosticsText(std::u16string& text) const;
  HRESULT GetReport(std::u16string& text) const;

 private:
  IQBPropertySet* set_;
  bool hasRequirements_ = false;
};

// The same accessors over any set (a device's own child set).
int32_t SetInt(IQBPropertySet* set, const std::string& path);
uint32_t SetUInt(IQBPropertySet* set, const std::string& path);
std::u16string SetText(IQBPropertySet* set, const std::string& path);
void PutInt(IQBPropertySet* set, const std::string& path, int32_t value);
void PutUInt(IQBPropertySet* set, const std::string& path, uint32_t value);
void PutText(IQBPropertySet* set, const std::string& path, const std::u16string& value);
// Entries of the indexed property at `path` below `set`; 0 when missing.
uint32_t EntryCount(IQBPropertySet* set, const std::string& path);

}  // namespace sysconfig
