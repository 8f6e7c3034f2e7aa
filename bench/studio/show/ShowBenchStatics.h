// The registrations the show benchmarks share, made once: the program's pack
// (the image modules' defaults) lies in bin/ beside bench/.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"

inline void ShowBenchStatics() {
  static const bool done = [] {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) setenv("PLOVORA_PACK_PATH", (exe.parent_path().parent_path() / "bin").c_str(), 0);
    RegisterAllStatics();
    RegisterImagingStatics();
    return true;
  }();
  (void)done;
}
