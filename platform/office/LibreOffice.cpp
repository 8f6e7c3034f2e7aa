// Legacy .ppt through LibreOffice's headless converter.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/office/Presentation.h"

// Handed to posix_spawnp so that the converter inherits this process's environment.
extern char** environ;

namespace plvoffice {

bool HaveLibreOffice() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = rest.find(':', start);
    const std::string dir = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty PATH entries are skipped, so the current folder is not searched. An unset PATH gives
    // one empty entry and thus false.
    if (!dir.empty() && access((dir + "/soffice").c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

namespace {

namespace fs = std::filesystem;

// Runs a program by argument vector in its own process group; true when it
// exits 0 within the time limit (the group is killed when it does not).
bool RunWithin(std::vector<std::string> args, int timeoutSeconds) {
  // The pointers lead into args, which is held by value and outlives the spawn.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which lets the kill
  // below reach the helper processes it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const bool started = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  if (!started) return false;
  int status = 0;
  // A limit of zero or less still gives one second. The steady clock keeps the limit unaffected by
  // changes to the system time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1, timeoutSeconds));
  while (std::chrono::steady_clock::now() < until) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (r < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The negative pid addresses the whole group; the wait after it reaps the leader so that no
  // zombie remains.
  kill(-pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// A fresh temporary folder of the converter; empty on failure.
fs::path MakeWorkFolder() {
  std::error_code ec;
  std::string pattern = (fs::temp_directory_path(ec) / "plovora-office-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern then holds the real name. The caller
  // removes the folder.
  if (ec || !mkdtemp(pattern.data())) return {};
  return pattern;
}

// soffice converting `path` to `format` into folder/out, with its own profile.
bool Convert(const std::string& path, const char* format, const fs::path& folder, int timeoutSeconds,
             fs::path* converted) {
  std::error_code ec;
  const fs::path outDir = folder / "out";
  fs::create_directories(outDir, ec);
  // With the user's own profile, a LibreOffice that is already open could take over the request; a
  // separate profile keeps this run independent.
  const std::string profile = "-env:UserInstallation=file://" + (folder / "profile").string();
  // format doubles as the file extension: "deck.ppt" with "pptx" becomes out/deck.pptx.
  if (!RunWithin({"soffice", profile, "--headless", "--norestore", "--convert-to", format, "--outdir",
                  outDir.string(), fs::absolute(path, ec).string()},
                 timeoutSeconds))
    return false;
  *converted = outDir / (fs::path(path).stem().string() + "." + format);
  // soffice can exit 0 without having written anything, so the file itself decides.
  return fs::is_regular_file(*converted, ec);
}

}  // namespace

HRESULT ReadPptViaLibreOffice(const std::string& path, Presentation* out, int timeoutSeconds) {
  *out = Presentation{};
  if (!HaveLibreOffice()) return E_FAIL;
  const fs::path folder = MakeWorkFolder();
  if (folder.empty()) return E_FAIL;
  fs::path converted;
  HRESULT hr = E_FAIL;
  if (Convert(path, "pptx", folder, timeoutSeconds, &converted)) hr = ReadPptx(converted.string(), out);
  std::error_code ec;
  // The converted file lies in this folder, so it must be read before the removal.
  fs::remove_all(folder, ec);
  return FAILED(hr) ? E_FAIL : hr;
}

bool RenderSlidePictures(const std::string& path, int32_t count, std::vector<std::string>* pictures,
                         int timeoutSeconds) {
  pictures->clear();
  if (!HaveLibreOffice() || count <= 0) return false;
  const fs::path folder = MakeWorkFolder();
  if (folder.empty()) return false;
  fs::path pdf;
  // Each program gets the full time limit, so a limit of 60 can take about 120 seconds in all.
  bool ok = Convert(path, "pdf", folder, timeoutSeconds, &pdf) &&
            RunWithin({"pdftoppm", "-png", "-scale-to", "320", "-l", std::to_string(count), pdf.string(),
                       (folder / "slide").string()},
                      timeoutSeconds);
  // pdftoppm numbers the pages with as many digits as the last page needs.
  const int digits = static_cast<int>(std::to_string(count).size());
  std::error_code ec;
  for (int32_t i = 1; ok && i <= count; ++i) {
    std::string number = std::to_string(i);
    fs::path page;
    // For page 3 of 12 this tries slide-3.png, then finds slide-03.png.
    for (int d = static_cast<int>(number.size()); d <= std::max(digits, 6) && page.empty(); ++d) {
      const fs::path candidate = folder / ("slide-" + std::string(static_cast<size_t>(d) - number.size(), '0') + number + ".png");
      if (fs::is_regular_file(candidate, ec)) page = candidate;
    }
    // A page is moved out as a new file of its own next to the others the studio keeps.
    std::string kept;
    if (!page.empty()) {
      const fs::path target = fs::temp_directory_path(ec);
      // The first free name wins: "deck slide 3.png", then "deck slide 3 (1).png". If another
      // process takes the name between check and copy, the next number is tried; a failed copy
      // that leaves no file ends the attempts.
      for (int n = 0; n < 1000 && kept.empty(); ++n) {
        const fs::path name = target / (fs::path(path).stem().string() + " slide " + number +
                                        (n ? " (" + std::to_string(n) + ")" : "") + ".png");
        if (fs::exists(name, ec)) continue;
        fs::copy_file(page, name, fs::copy_options::none, ec);
        if (!ec) kept = name.string();
        else if (!fs::exists(name)) break;
      }
    }
    // A missing page adds an empty string, so entry i - 1 still belongs to slide i.
    pictures->push_back(kept);
  }
  fs::remove_all(folder, ec);
  return ok;
}

}  // namespace plvoffice
