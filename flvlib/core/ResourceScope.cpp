/*
 * Lends the host's resource module to the current-module setting for one scope, and reads host
 * strings while it is lent.
 */
#include "flvlib/core/ResourceScope.h"

#include "flvlib/core/api/FLVCore.h"
#include "platform/resources/Resources.h"
#include "platform/win32/WideChar.h"

namespace FLVCore {

ResourceScope::ResourceScope() : previous_(GetResourcePackModule()), switched_(s_ResourceInstance != nullptr) {
  if (switched_) SetResourceModule(s_ResourceInstance);
}

ResourceScope::~ResourceScope() {
  if (switched_) SetResourceModule(previous_);
}

std::u16string HostString(uint32_t id) {
  ResourceScope scope;
  if (!s_ResourceInstance) return {};
  LPCWSTR text = nullptr;
  // With a buffer size of 0, LoadStringW hands back a pointer to the resource text itself, which
  // need not end in a zero, so the returned length bounds the copy.
  const int n = LoadStringW(GetResourcePackModule(), id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text ? std::u16string(text, size_t(n)) : std::u16string();
}

std::string HostStringUtf8(uint32_t id) { return ::Utf16ToUtf8(HostString(id)); }

}  // namespace FLVCore
