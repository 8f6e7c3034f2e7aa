// ResourceScope: makes the host module given to FLVCore::Initialize the
// current resource module for the life of the scope (when there is one) and
// restores the previous module on every exit. HostString loads a host string
// under such a scope; without a host module the library holds no strings and
// the text is empty.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/Types.h"

namespace FLVCore {

class ResourceScope {
 public:
  ResourceScope();
  ~ResourceScope();
  ResourceScope(const ResourceScope&) = delete;
  ResourceScope& operator=(const ResourceScope&) = delete;

 private:
  HMODULE previous_;
  bool switched_;
};

std::u16string HostString(uint32_t id);
// The host string as UTF-8 ("ANSI" text).
std::string HostStringUtf8(uint32_t id);

}  // namespace FLVCore
