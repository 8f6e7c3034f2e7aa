// Legacy .ppt through LibreOffice's headless converter.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/office/Presentation.h"

extern char** environ;

namespace plvoffice {

bool HaveLibreOffice() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/soffice").c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

HRESULT ReadPptViaLibreOffice(const std::string& path, Presentation* out, int timeoutSeconds) {
  *out = Presentation{};
  if (!HaveLibreOffice()) return E_FAIL;
  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "plovora-ppt-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return E_FAIL;
  const fs::path folder = pattern;
  const fs::path outDir = folder / "out";
  std::error_code ec;
  fs::create_directories(outDir, ec);
  const std::string profile = "-env:UserInstallation=file://" + (folder / "profile").string();
  std::vector<std::string> args = {"soffice", profile, "--headless", "--norestore", "--convert-to", "pptx",
                                   "--outdir", outDir.string(), fs::absolute(path, ec).string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  HRESULT hr = E_FAIL;
  if (posix_spawnp(&pid, "soffice", nullptr, &attr, argv.data(), environ) == 0) {
    int status = 0;
    bool done = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!done && std::chrono::steady_clock::now() < until) {
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) done = true;
      else if (r < 0) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!done) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      const fs::path converted = outDir / (fs::path(path).stem().string() + ".pptx");
      hr = ReadPptx(converted.string(), out);
    }
  }
  posix_spawnattr_destroy(&attr);
  fs::remove_all(folder, ec);
  return FAILED(hr) ? E_FAIL : hr;
}

}  // namespace plvoffice
