// The instance lock and hand-over socket of one plvtool run of the studio,
// so that runs side by side never hand their command line to each other.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace plvtool {

// XDG_RUNTIME_DIR for one run: the given folder, else a new one removed at the end.
class PrivateRuntime {
 public:
  explicit PrivateRuntime(const std::string& given) {
    if (!given.empty()) {
      setenv("XDG_RUNTIME_DIR", given.c_str(), 1);
      return;
    }
    char folder[] = "/tmp/plvtool-run-XXXXXX";
    if (mkdtemp(folder)) {
      made_ = folder;
      setenv("XDG_RUNTIME_DIR", folder, 1);
    }
  }
  ~PrivateRuntime() {
    std::error_code ec;
    if (!made_.empty()) std::filesystem::remove_all(made_, ec);
  }

 private:
  std::string made_;
};

}  // namespace plvtool
