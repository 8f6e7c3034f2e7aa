// Typed reads and writes of single settings in a settings group. A value
// stored with another type or size than the reader expects counts as
// absent, so a damaged settings file never feeds odd bytes to the shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "studio/properties/PropertySet.h"

namespace shell {

// A 32-bit integer (INT32 or UINT32, 4 bytes) at index 0 of the key.
std::optional<int32_t> ReadInt(IQBPropertySet* set, const char* key);
void WriteInt(IQBPropertySet* set, const char* key, int32_t value);
void WriteUnsigned(IQBPropertySet* set, const char* key, uint32_t value);
// A wide string (WCSTRING) at the index; at most maxChars characters are
// taken, a longer value counts as absent.
std::optional<std::u16string> ReadString(IQBPropertySet* set, const char* key, uint32_t index, size_t maxChars);
HRESULT WriteString(IQBPropertySet* set, const char* key, uint32_t index, const std::u16string& value);
// Removes the entries from `first` to the end of the key (S_OK when there
// were none).
HRESULT RemoveFrom(IQBPropertySet* set, const char* key, uint32_t first);
// The child set of the root (a new reference), made when missing.
IQBPropertySet* GetOrMakeGroup(IQBPropertySet* root, const char* name);

// A group of the program's settings (the application environment's), with
// one reference held while it lives; null when there are no settings.
class SettingsGroup {
 public:
  explicit SettingsGroup(const char* name);
  ~SettingsGroup();
  SettingsGroup(const SettingsGroup&) = delete;
  SettingsGroup& operator=(const SettingsGroup&) = delete;
  IQBPropertySet* get() const { return set_; }
  operator IQBPropertySet*() const { return set_; }  // NOLINT: used where the set is

 private:
  IQBPropertySet* set_ = nullptr;
};

// The output flag (byte 0) of SecondMonOutput in the Controller group: the
// program's output goes to the second monitor.
bool SecondMonitorOutputOn();

// The settings' root set (a new reference) or null.
IQBPropertySet* GetSettingsRoot();

}  // namespace shell
