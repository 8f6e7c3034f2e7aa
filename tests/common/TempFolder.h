// Fresh folders for tests and benchmarks under the system's temporary
// folder: made unique, removed afterwards. One per test with TempFolderTest.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win32/WideChar.h"

namespace plvtest {

// The bytes of a file ("" when it cannot be read).
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A new empty folder "<temporary folder>/<prefix>-XXXXXX"; an empty path
// when it cannot be made. The caller removes it.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
  std::string name = prefix;
  for (char& c : name)
    if (c == '/') c = '_';
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  const std::string pattern = (base / (name + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = ::mkdtemp(buffer.data());
  return made ? std::filesystem::path(made) : std::filesystem::path();
}

// A fresh folder that lives as long as the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "plv") : path_(MakeTempFolder(prefix)) {}
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A new folder as MakeTempFolder makes it, removed with everything in it when
// the process exits normally: for fixtures held in statics for a whole run.
inline std::filesystem::path MakeTempFolderRemovedAtExit(const std::string& prefix) {
  struct Held {
    std::mutex lock;
    std::vector<std::unique_ptr<TempFolder>> folders;
  };
  static Held held;
  auto folder = std::make_unique<TempFolder>(prefix);
  std::filesystem::path path = folder->path();
  if (path.empty()) return path;
  std::lock_guard<std::mutex> guard(held.lock);
  held.folders.push_back(std::move(folder));
  return path;
}

// A fresh folder per test in dir_.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = MakeTempFolder(std::string("plv_") + test->test_suite_name() + "_" + test->name());
    ASSERT_FALSE(dir_.empty()) << "no temporary folder";
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // The wide name of a path inside the folder.
  std::u16string W(const std::string& relative) const { return Utf8ToUtf16((dir_ / relative).string()); }
  void Put(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& relative) const { return ReadWholeFile(dir_ / relative); }

  std::filesystem::path dir_;
};

}  // namespace plvtest
