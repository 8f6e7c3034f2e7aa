// Scratch files of a fuzz process: one folder of its own under the temporary
// folder, made on first use and removed when the process exits.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace plvfuzz {

// The process's scratch folder followed by name ("" names the folder itself).
inline std::string ScratchPath(const std::string& name) {
  struct Folder {
    std::string path;
    Folder() {
      std::error_code ec;
      std::filesystem::path base = std::filesystem::temp_directory_path(ec);
      if (ec) base = "/tmp";
      path = (base / ("plv_fuzz_" + std::to_string(::getpid()))).string();
      std::filesystem::create_directories(path, ec);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Folder folder;
  return name.empty() ? folder.path : folder.path + "/" + name;
}

}  // namespace plvfuzz
