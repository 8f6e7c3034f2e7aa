/*
 * Wraps the property set's untyped GetProp and SetProp calls so that callers see a checked value
 * or nothing. The readers first ask for type and size without a buffer, then fetch the bytes and
 * check the size again. The group functions go from the environment's settings root to a named
 * child set, and SettingsGroup ties the child's reference to a scope.
 */
#include "studio/shell/SettingsAccess.h"

#include <vector>

#include "studio/app/AppEnvironment.h"
#include "studio/app/AppProps.h"
#include "studio/properties/Atom.h"
#include "studio/properties/Property.h"

namespace shell {

std::optional<int32_t> ReadInt(IQBPropertySet* set, const char* key) {
  if (!set) return std::nullopt;
  int32_t type = 0;
  int32_t value = 0;
  uint32_t length = 0;
  const QBAtom atom = AtomFromName(key);
  if (FAILED(set->GetProp(&type, 0, atom, nullptr, &length)) || length != sizeof(value)) return std::nullopt;
  // Both types pass through the same four bytes, so a stored UINT32 of 0xFFFFFFFF is read as -1.
  if (type != QBATOM_INT32 && type != QBATOM_UINT32) return std::nullopt;
  length = sizeof(value);
  if (FAILED(set->GetProp(&type, 0, atom, &value, &length)) || length != sizeof(value)) return std::nullopt;
  return value;
}

void WriteInt(IQBPropertySet* set, const char* key, int32_t value) {
  if (set) set->SetProp(QBATOM_INT32, 0, AtomFromName(key), &value, sizeof(value));
}

void WriteUnsigned(IQBPropertySet* set, const char* key, uint32_t value) {
  if (set) set->SetProp(QBATOM_UINT32, 0, AtomFromName(key), &value, sizeof(value));
}

std::optional<std::u16string> ReadString(IQBPropertySet* set, const char* key, uint32_t index, size_t maxChars) {
  if (!set) return std::nullopt;
  int32_t type = 0;
  uint32_t length = 0;
  const QBAtom atom = AtomFromName(key);
  if (FAILED(set->GetProp(&type, index, atom, nullptr, &length)) || type != QBATOM_WCSTRING) return std::nullopt;
  // One unit beyond maxChars is let through for a stored terminator: with maxChars 259 the limit
  // is 260 units, or 520 bytes. An odd byte count cannot be UTF-16 text.
  if (length % 2 != 0 || length / 2 > maxChars + 1) return std::nullopt;
  std::vector<char16_t> buffer(length / 2 + 1, u'\0');
  uint32_t got = length;
  if (FAILED(set->GetProp(&type, index, atom, buffer.data(), &got)) || got > length) return std::nullopt;
  std::u16string text(buffer.data(), got / 2);
  // The text ends at its first zero, whether or not the value was stored with a terminator.
  const size_t zero = text.find(u'\0');
  if (zero != std::u16string::npos) text.resize(zero);
  // Catches a value of maxChars + 1 units that had no zero in it and so passed the size check
  // above.
  if (text.size() > maxChars) return std::nullopt;
  return text;
}

HRESULT WriteString(IQBPropertySet* set, const char* key, uint32_t index, const std::u16string& value) {
  if (!set) return E_POINTER;
  // The size is in bytes and leaves out the terminator; ReadString accepts both forms.
  return set->SetProp(QBATOM_WCSTRING, index, AtomFromName(key), value.data(),
               static_cast<uint32_t>(value.size() * sizeof(char16_t)));
}

HRESULT RemoveFrom(IQBPropertySet* set, const char* key, uint32_t first) {
  if (!set) return E_POINTER;
  uint32_t count = 0, length = sizeof(count);
  const QBAtom atom = AtomFromName(key);
  // With a null type pointer the call is used to get the number of entries under the key, not a
  // value. A failure is taken as no entries.
  if (FAILED(set->GetProp(nullptr, 0, atom, &count, &length))) return S_OK;
  if (first >= count) return S_OK;
  return set->RemoveProp(atom, first, QBPS_DEFAULT_INDEX, true);
}

IQBPropertySet* GetOrMakeGroup(IQBPropertySet* root, const char* name) {
  if (!root) return nullptr;
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  const QBAtom atom = AtomFromName(name);
  if (SUCCEEDED(root->GetProp(&type, 0, atom, &child, &length)) && type == QBATOM_PROPERTYSET && child) return child;
  // Reached when the key is absent or holds something other than a set; index 0 is then written
  // with the new set. The pointer is cleared so that a leftover value is not mistaken for a
  // created one.
  child = nullptr;
  if (FAILED(CreateRegisteredPropertySet(&child)) || !child) return nullptr;
  root->SetProp(QBATOM_PROPERTYSET, 0, atom, &child, sizeof(child));
  return child;
}

IQBPropertySet* GetSettingsRoot() {
  AppEnvironment* env = AppEnvironment::Get();
  return env && env->settings ? env->settings->GetRootSet() : nullptr;
}

bool SecondMonitorOutputOn() {
  // Building the group makes "Controller" when it is missing, so even this query can add an empty
  // set to the settings.
  SettingsGroup controller("Controller");
  if (!controller.get()) return false;
  uint8_t value[16] = {};
  int32_t type = 0;
  uint32_t length = sizeof(value);
  return SUCCEEDED(controller.get()->GetProp(&type, 0, AtomFromName("SecondMonOutput"), value, &length)) &&
         type == QBATOM_DATA && length >= 1 && value[0] != 0;
}

SettingsGroup::SettingsGroup(const char* name) {
  IQBPropertySet* root = GetSettingsRoot();
  if (!root) return;
  set_ = GetOrMakeGroup(root, name);
  // The root is needed just for the lookup; set_ keeps its own reference, which the destructor
  // gives back.
  root->Release();
}

SettingsGroup::~SettingsGroup() {
  if (set_) set_->Release();
}

}  // namespace shell
