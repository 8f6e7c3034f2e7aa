// The table of loaded modules behind the module handles.
#pragma once

#include <memory>

#include "platform/resources/PackReader.h"
#include "platform/win32/Types.h"

namespace plv::resources {

// File name of the program's own pack.
inline constexpr const char* kProgramPackName = "Plovora.pack";

// The pack of a live module (null: the program's own module), shared so that
// it stays whole while the caller reads it. Null with *error =
// ERROR_INVALID_HANDLE for a handle that names no loaded module.
std::shared_ptr<const ResourcePack> PackOfModule(HMODULE module, DWORD* error);

}  // namespace plv::resources
