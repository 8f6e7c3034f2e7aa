/*
 * Reads and writes a property set by path: each accessor appends a type code to the path and
 * passes the resulting format string to pgetf or psetf. The free functions work on the set they
 * are given, and the class methods forward to them or do the same over the set the object holds.
 * Errors from reading or writing single values are dropped, so a caller cannot tell a missing
 * number from a stored zero. Appending to a list uses the current entry count as the new index.
 */
#include "studio/shell/sysconfig/SystemInfoDiagnostics.h"

#include "studio/properties/FormattedAccess.h"
#include "studio/properties/Property.h"

namespace sysconfig {

namespace {

// Item("System.CPUStr", "%S") gives "System.CPUStr%S". The code has to match the type of the
// variable or value passed after it.
std::string Item(const std::string& path, const char* letter) { return path + letter; }

}  // namespace

int32_t SetInt(IQBPropertySet* set, const std::string& path) {
  int32_t v = 0;
  if (set) pgetf(set, Item(path, "%i").c_str(), &v);
  return v;
}

uint32_t SetUInt(IQBPropertySet* set, const std::string& path) {
  uint32_t v = 0;
  if (set) pgetf(set, Item(path, "%ui").c_str(), &v);
  return v;
}

std::u16string SetText(IQBPropertySet* set, const std::string& path) {
  std::u16string v;
  if (set) pgetf(set, Item(path, "%S").c_str(), &v);
  return v;
}

void PutInt(IQBPropertySet* set, const std::string& path, int32_t value) {
  if (set) psetf(set, Item(path, "%i").c_str(), value);
}

void PutUInt(IQBPropertySet* set, const std::string& path, uint32_t value) {
  if (set) psetf(set, Item(path, "%ui").c_str(), value);
}

void PutText(IQBPropertySet* set, const std::string& path, const std::u16string& value) {
  if (set) psetf(set, Item(path, "%S").c_str(), value);
}

uint32_t EntryCount(IQBPropertySet* set, const std::string& path) {
  if (!set) return 0;
  IQBPropertySet* owner = set;
  // This extra reference lets the one Release at the end serve both cases: the caller's own set,
  // or a child fetched below.
  owner->AddRef();
  std::string name = path;
  const size_t dot = path.rfind('.');
  // An atom stands for a single name, so the path is split at its last dot: "DX.DisplayDevices"
  // fetches the child "DX" and looks up "DisplayDevices" in it.
  if (dot != std::string::npos) {
    IQBPropertySet* child = nullptr;
    owner->Release();
    owner = nullptr;
    if (pgetf(set, (path.substr(0, dot) + "%p").c_str(), &child) || !child) return 0;
    owner = child;
    name = path.substr(dot + 1);
  }
  uint32_t count = 0, length = sizeof count;
  const int32_t atom = AtomFromName(name.c_str());
  if (atom <= 0 || owner->GetProp(nullptr, 0, atom, &count, &length)) count = 0;
  owner->Release();
  return count;
}

// hasRequirements_ becomes true only when both child sets were found or created and stored. A
// failure on the first does not stop the attempt on the second, and a null set leaves it false.
SystemInfoDiagnostics::SystemInfoDiagnostics(IQBPropertySet* set) : set_(set) {
  if (!set_) return;
  set_->AddRef();
  bool ok = true;
  for (const char* name : {"Requirements", "Recommendations"}) {
    IQBPropertySet* child = nullptr;
    if (!pgetf(set_, (std::string(name) + "%p").c_str(), &child) && child) {
      // The child was fetched only to learn that it exists, so its reference goes straight back.
      child->Release();
      continue;
    }
    if (CreateRegisteredPropertySet(&child) || !child) {
      ok = false;
      continue;
    }
    if (psetf(set_, (std::string(name) + "%p").c_str(), child)) ok = false;
    child->Release();
  }
  hasRequirements_ = ok;
}

SystemInfoDiagnostics::~SystemInfoDiagnostics() {
  if (set_) set_->Release();
}

// The free SetInt reads, while the member SetInt writes. The sysconfig:: qualifier is needed
// because the member name hides the free one; UInt and Text follow the same pattern.
int32_t SystemInfoDiagnostics::Int(const std::string& path) const { return sysconfig::SetInt(set_, path); }
void SystemInfoDiagnostics::SetInt(const std::string& path, int32_t value) { PutInt(set_, path, value); }
uint32_t SystemInfoDiagnostics::UInt(const std::string& path) const { return sysconfig::SetUInt(set_, path); }
void SystemInfoDiagnostics::SetUInt(const std::string& path, uint32_t value) { PutUInt(set_, path, value); }

uint64_t SystemInfoDiagnostics::UInt64(const std::string& path) const {
  uint64_t v = 0;
  if (set_) pgetf(set_, Item(path, "%uL").c_str(), &v);
  return v;
}

void SystemInfoDiagnostics::SetUInt64(const std::string& path, uint64_t value) {
  if (set_) psetf(set_, Item(path, "%uL").c_str(), value);
}

std::u16string SystemInfoDiagnostics::Text(const std::string& path) const { return sysconfig::SetText(set_, path); }
void SystemInfoDiagnostics::SetText(const std::string& path, const std::u16string& value) {
  PutText(set_, path, value);
}

uint32_t SystemInfoDiagnostics::Count(const std::string& path) const { return EntryCount(set_, path); }

std::u16string SystemInfoDiagnostics::Entry(const std::string& path, uint32_t index) const {
  std::u16string v;
  if (set_) pgetf(set_, Item(path, "[*]%S").c_str(), index, &v);
  return v;
}

void SystemInfoDiagnostics::Append(const std::string& path, const std::u16string& value) {
  // Indexes start at 0, so with three entries present the new one goes to index 3.
  if (set_) psetf(set_, Item(path, "[*]%S").c_str(), Count(path), value);
}

IQBPropertySet* SystemInfoDiagnostics::ListEntry(const std::string& path, uint32_t index) const {
  IQBPropertySet* child = nullptr;
  if (!set_ || pgetf(set_, Item(path, "[*]%p").c_str(), index, &child)) return nullptr;
  return child;
}

IQBPropertySet* SystemInfoDiagnostics::AppendListEntry(const std::string& path) {
  IQBPropertySet* child = nullptr;
  if (!set_ || CreateRegisteredPropertySet(&child) || !child) return nullptr;
  if (psetf(set_, Item(path, "[*]%p").c_str(), Count(path), child)) {
    // On failure the creation reference is released here; on success it passes to the caller.
    child->Release();
    return nullptr;
  }
  return child;
}

}  // namespace sysconfig
