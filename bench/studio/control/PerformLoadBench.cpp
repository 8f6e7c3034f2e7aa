// A performance's load as the number of actions grows: `plvtool perform` of
// a show of N picture actions (ten 640 x 480 pictures in turn, one every
// 3 s) on the virtual clock, run as the user runs it. Counters: the whole
// performance's peak resident memory (and its distance from a 10-action
// show's), and the start-up: the time a performance of the show's first
// second takes. Goals: within 50 MB of the 10-action show at 400 actions,
// start-up within 2 s.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// plvtool of the same build: bench/ and bin/ lie side by side.
const std::string& Tool() {
  static const std::string tool = (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "plvtool").string();
  return tool;
}

class Shows {
 public:
  // The show of `actions` picture actions; empty when it cannot be made.
  std::string Show(int actions) {
    if (!Ready()) return {};
    auto it = shows_.find(actions);
    if (it != shows_.end()) return it->second;
    const std::string show = (folder_.path() / ("s" + std::to_string(actions) + ".tsh")).string();
    std::vector<std::string> args = {Tool(), "studio", "make-show", show, "--speed", "20"};
    for (int i = 0; i < actions; ++i)
      args.push_back(Picture(i % kPictures) + "@" + std::to_string(20 * (i + 1)));
    if (plvtest::RunProgram(args, "/dev/null") != 0) return {};
    return shows_[actions] = show;
  }
  std::string Out(const std::string& name) {
    const fs::path out = folder_.path() / name;
    std::error_code ec;
    fs::remove_all(out, ec);
    return out.string();
  }

 private:
  static constexpr int kPictures = 10;
  std::string Picture(int i) const { return (folder_.path() / ("p" + std::to_string(i) + ".jpg")).string(); }
  bool Ready() {
    if (made_) return ok_;
    made_ = true;
    ok_ = fs::exists(Tool());
    for (int i = 0; ok_ && i < kPictures; ++i) {
      ok_ = plvtest::RunProgram({"convert", "-size", "640x480", "-seed", std::to_string(i + 1), "plasma:fractal",
                                 Picture(i)}, "/dev/null") == 0;
    }
    return ok_;
  }
  plvtest::TempFolder folder_{"plv-performload"};
  std::map<int, std::string> shows_;
  bool made_ = false;
  bool ok_ = false;
};

Shows& TheShows() {
  static Shows shows;
  return shows;
}

long PeakKb(const std::string& show, const std::string& seconds) {
  struct rusage usage {};
  const std::vector<std::string> args = {Tool(), "perform", show, "--mode", "rehearse", "--virtual-clock",
                                         "--fps", "30", "--seconds", seconds, "--out", TheShows().Out("out")};
  return plvtest::RunProgram(args, "/dev/null", "", &usage) == 0 ? usage.ru_maxrss : -1;
}

void PerformLoad(benchmark::State& state) {
  const int actions = static_cast<int>(state.range(0));
  const std::string show = TheShows().Show(actions);
  const std::string baseline = TheShows().Show(10);
  if (show.empty() || baseline.empty()) {
    state.SkipWithError("plvtool or ImageMagick missing, or the show could not be made");
    return;
  }
  const std::string whole = std::to_string(3 * actions + 10);
  static long baselineKb = PeakKb(baseline, "40");
  long peakKb = 0;
  double startup = 0;
  for (auto _ : state) {
    peakKb = PeakKb(show, whole);
    const auto start = std::chrono::steady_clock::now();
    const long firstSecond = PeakKb(show, "1");
    startup = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (peakKb < 0 || firstSecond < 0) {
      state.SkipWithError("the performance failed");
      return;
    }
  }
  state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
  state.counters["over_10_actions_MB"] = static_cast<double>(peakKb - baselineKb) / 1024.0;
  state.counters["startup_s"] = startup;
}
BENCHMARK(PerformLoad)->Arg(100)->Arg(200)->Arg(400)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
