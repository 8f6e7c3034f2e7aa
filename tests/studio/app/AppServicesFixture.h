// A private home for tests of the application services: HOME and the XDG
// folders point into a fresh temporary folder, the registry forgets its
// hives, and the built language pack is the language module.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/win32/Registry.h"
#include "platform/win32/WideChar.h"
#include "tests/common/TempFolder.h"

namespace plvtest {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::u16string U16(const std::filesystem::path& path) { return Utf8ToUtf16(path.string()); }

class AppServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_home = plvtest::MakeTempFolder(std::string("plv_app_") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The language variables are saved although SetUp leaves them alone, so a test may change them
    // and still have them restored.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "PLOVORA_PACK_PATH", "LANG", "LANGUAGE",
                             "LC_ALL", "LC_MESSAGES"}) {
      const char* v = getenv(name);
      // An unset variable is stored as nullopt, which TearDown must unset again; an empty one is
      // restored as empty.
      m_saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("HOME", m_home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    setenv("PLOVORA_PACK_PATH", PLV_BINARY_DIR "/bin", 1);
    // Forgetting the hives after HOME has moved keeps an earlier test's registry values out of
    // this one.
    plv::win32::ForgetRegistryHivesForTesting();
    m_pack = LoadLibraryW(u"Plovora30en_US.dll");
    ASSERT_NE(m_pack, nullptr);
    m_previousModule = GetResourcePackModule();
    SetResourceModule(m_pack);
  }
  // The previous module goes back before the pack is freed, so resource lookups are never left on
  // an unloaded module. TearDown also runs when the assertion in SetUp fails, hence the check for
  // a null pack.
  void TearDown() override {
    SetResourceModule(m_previousModule);
    if (m_pack) FreeLibrary(m_pack);
    plv::win32::ForgetRegistryHivesForTesting();
    for (auto& [name, value] : m_saved) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(m_home);
  }
  std::filesystem::path m_home;
  HMODULE m_pack = nullptr;
  HMODULE m_previousModule = nullptr;
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

}  // namespace plvtest
