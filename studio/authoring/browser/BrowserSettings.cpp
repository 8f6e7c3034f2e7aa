/*
 * Reads and writes typed values in a property set, turning each name into an atom and passing the
 * index through. Reads give an empty optional on failure, while writes return the set's own
 * result, or E_POINTER without a set.
 */
#include "studio/authoring/browser/BrowserSettings.h"

#include "studio/properties/Atom.h"
#include "studio/shell/SettingsAccess.h"

namespace {
constexpr size_t kLongestText = 1024;
}

std::optional<std::u16string> ReadBrowserText(IQBPropertySet* set, const char* name, uint32_t index) {
  return shell::ReadString(set, name, index, kLongestText);
}

HRESULT WriteBrowserText(IQBPropertySet* set, const char* name, uint32_t index, const std::u16string& value) {
  if (!set) return E_POINTER;
  // The length is in bytes and counts the terminating zero: three characters are stored as 8
  // bytes.
  return set->SetProp(QBATOM_WCSTRING, index, AtomFromName(name), value.c_str(),
                      static_cast<uint32_t>((value.size() + 1) * sizeof(char16_t)));
}

std::optional<int32_t> ReadBrowserInt(IQBPropertySet* set, const char* name, uint32_t index) {
  if (!set) return std::nullopt;
  int32_t type = 0, value = 0;
  uint32_t length = sizeof value;
  // Unsigned values are accepted too and keep their bits, so 0xFFFFFFFF reads as -1.
  if (FAILED(set->GetProp(&type, index, AtomFromName(name), &value, &length)) || length != sizeof value ||
      (type != QBATOM_INT32 && type != QBATOM_UINT32))
    return std::nullopt;
  return value;
}

HRESULT WriteBrowserInt(IQBPropertySet* set, const char* name, uint32_t index, int32_t value) {
  if (!set) return E_POINTER;
  return set->SetProp(QBATOM_INT32, index, AtomFromName(name), &value, sizeof value);
}
