// A test's own home for the title engine: HOME and XDG_CONFIG_HOME point
// into the test's folder while the adapter is installed and opened (its
// start-up makes the title folder there), and come back at the end.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "studio/app/AppEnvironment.h"
#include "studio/prompter/ZebTitleEngine.h"

namespace titletest {

class EngineHome {
 public:
  // Call from SetUp (ASSERTs).
  void Open(const std::filesystem::path& home) {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? v : "", v != nullptr});
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ASSERT_EQ(InstallTitleEngineAdapter(), S_OK);
    ASSERT_EQ(OpenTitleEngine(), S_OK);
  }
  // Call from TearDown.
  void Close() {
    CloseTitleEngine();
    for (const Saved& s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
    saved_.clear();
  }

 private:
  struct Saved {
    const char* name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
};

}  // namespace titletest
