// A browser pane listing a folder of 10,000 files (9,000 small files and
// 1,000 tiny JPEGs whose thumbnails are stored) in list view and in
// thumbnails view, against QFileSystemModel loading and sorting the same
// folder in the same process (until directoryLoaded) and `ls -l`.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/ui/User.h"
#include "platform/win32/WideChar.h"
#include "studio/app/ShellNamespace.h"
#include "studio/authoring/browser/ShellLVCtrl.h"
#include "studio/authoring/thumbnails/IconCache.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"
#include "tests/common/RunProgram.h"

namespace {

namespace fs = std::filesystem;

// Times re-listing one large folder in a browser pane against two peers that read the same folder.
// The first call of F() builds the fixture: it fills the folder, starts Qt and the registrations,
// makes the two icon caches and runs one pane through the thumbnails view. The cases call F()
// ahead of their timed loops, so this setup stays out of the figures. Our cases open a pane
// through Pane() and list it again in each iteration, while the peers take only the folder's path
// from the fixture.
struct Fixture {
  fs::path root, folder;
  QApplication* app = nullptr;
  HWND parent = nullptr;
  IQBIconCache *front = nullptr, *worker = nullptr;

  Fixture() {
    // Qt picks its platform when QApplication is constructed, so this must be set before then. The
    // final 0 keeps a value the caller has already given.
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("PLOVORA_PACK_FILE", PLV_BINARY_DIR "/bin/Plovora30en_US.pack", 0);
    // The process id keeps two runs at the same time out of each other's folder.
    root = fs::temp_directory_path() / ("plv_bench_browser_" + std::to_string(getpid()));
    folder = root / "tenk";
    fs::create_directories(folder);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "home/config").c_str(), 1);
    // Each file holds its own index as text, so sizes run from 1 byte ("0") to 4 bytes ("8999").
    for (int i = 0; i < 9000; ++i) std::ofstream(folder / ("note" + std::to_string(i) + ".txt")) << i;
    const fs::path jpeg = root / "tiny.jpg";
    plvtest::RunProgram({"convert", "-size", "32x24", "xc:rgb(40,120,200)", jpeg.string()});
    // The source picture lies in root, outside the listed folder, so the listing holds exactly
    // 9,000 + 1,000 files.
    for (int i = 0; i < 1000; ++i) fs::copy_file(jpeg, folder / ("pic" + std::to_string(i) + ".jpg"));
    // QApplication keeps references to argc and argv, so both are static and outlive this
    // constructor.
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    RegisterIconCacheFactory();
    ShellInit(2, nullptr);
    QBCreateInstance(CLSID_CQBIconCache, IID_IQBIconCache, reinterpret_cast<void**>(&front));
    QBCreateInstance(CLSID_CQBIconCache, IID_IQBIconCache, reinterpret_cast<void**>(&worker));
    if (front && worker) worker->AttachFront(front);
    parent = CreateWindowExW(0, u"STATIC", u"", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr,
                             nullptr);
    // The thumbnails stored once, as a first synchronous listing stores them.
    CShellLVCtrl warm;
    Pane(warm, kPaneViewThumbnails);
  }

  // Uses parent, front and worker, so the constructor must have set them before its own call at
  // the end.
  void Pane(CShellLVCtrl& pane, int32_t view) {
    RECT r{0, 0, 780, 580};
    pane.Create(parent, r, view);
    CShellLVCtrl::Setup setup;
    setup.front = front;
    setup.worker = worker;
    setup.root = Utf8ToUtf16(folder.string());
    setup.filter = u"*.*";
    setup.viewType = view;
    pane.Init(setup);
  }

  ~Fixture() {
    std::error_code error;
    fs::remove_all(root, error);
  }
};

Fixture& F() {
  static Fixture* f = new Fixture;
  return *f;
}

void Listing(benchmark::State& state, int32_t view) {
  Fixture& f = F();
  CShellLVCtrl pane;
  f.Pane(pane, view);
  for (auto _ : state) {
    // Init has already opened the folder, so this lists the current one again.
    pane.ShowFolder(pane.Current(), false, true, false);
    benchmark::DoNotOptimize(pane.Items().size());
  }
  state.counters["items"] = static_cast<double>(pane.Items().size());
  pane.Destroy();
}

void BM_BrowserList10k_ours_list(benchmark::State& state) { Listing(state, kPaneViewList); }
void BM_BrowserList10k_ours_thumbnails(benchmark::State& state) { Listing(state, kPaneViewThumbnails); }

void BM_BrowserList10k_peer_qfilesystemmodel(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    QFileSystemModel model;
    QEventLoop loop;
    // Connected before setRootPath starts the loading, so the signal cannot be missed.
    QObject::connect(&model, &QFileSystemModel::directoryLoaded, &loop, &QEventLoop::quit);
    // Ends the wait after 20 s if directoryLoaded does not arrive; a timer still pending dies with
    // the loop object.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    const QModelIndex index = model.setRootPath(QString::fromStdString(f.folder.string()));
    loop.exec();
    model.sort(0);
    benchmark::DoNotOptimize(model.rowCount(index));
  }
}

void BM_BrowserList10k_peer_ls(benchmark::State& state) {
  Fixture& f = F();
  // The figure includes starting the ls process as well as its listing.
  for (auto _ : state) plvtest::RunProgram({"ls", "-l", f.folder.string()}, "/dev/null");
}

BENCHMARK(BM_BrowserList10k_ours_list)->Name("BrowserList10k/ours/list")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrowserList10k_ours_thumbnails)->Name("BrowserList10k/ours/thumbnails")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BrowserList10k_peer_qfilesystemmodel)->Name("BrowserList10k/peer/qfilesystemmodel")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrowserList10k_peer_ls)->Name("BrowserList10k/peer/ls")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
