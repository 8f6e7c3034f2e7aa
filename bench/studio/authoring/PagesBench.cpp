// The action pages on the offscreen window layer, page side only (no
// controller, so no preview): a tile click on one of a show's 1,000 audio
// actions to its audio page refreshed and painted, the same for the sync
// page, and a 100-event volume drag (one undo transaction). No peer: the
// targets are 4 ms a click and 5 ms a drag.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/pages/AudioPage.h"
#include "studio/authoring/pages/SyncPage.h"
#include "studio/core/Undo.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

// Times how fast the two pages take a new action and how fast the audio page follows a volume
// drag. One pair of pages and 1,000 prebuilt actions, made on first use, serve all three
// benchmarks. A click adds a reference, hands the action to SetAction and pumps messages inside
// the timed loop, so queued painting counts too. The drag sets its action once, then feeds slider
// positions and scroll codes to the page. A page without a window makes its benchmark skip.
IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  return set;
}

// The value stored is the pointer itself, so the data is the address of `child` and the size that
// of a pointer. Callers release their own reference right after, which leaves the child to its
// parent.
void PutChild(IQBPropertySet* parent, const char* name, uint32_t index, IQBPropertySet* child) {
  parent->SetProp(QBATOM_PROPERTYSET, index, AtomFromName(name), &child, sizeof child);
}

// The size is in bytes without the terminator: "content" has 7 units, so 14 bytes.
void PutWide(IQBPropertySet* set, const char* name, const std::u16string& text) {
  set->SetProp(QBATOM_WCSTRING, 0, AtomFromName(name), text.data(), static_cast<uint32_t>(text.size() * 2));
}

// An audio action as a show stores it: an effect with three entries, the audio in the last.
IQBPropertySet* AudioAction(int n) {
  IQBPropertySet* action = NewSet();
  IQBPropertySet* effect = NewSet();
  for (uint32_t e = 0; e < 3; ++e) {
    IQBPropertySet* entry = NewSet();
    const int32_t vid = static_cast<int32_t>(e), layer = 2;
    entry->SetProp(QBATOM_INT32, 0, AtomFromName("VidNdx"), &vid, 4);
    entry->SetProp(QBATOM_INT32, 0, AtomFromName("FXLayer"), &layer, 4);
    IQBPropertySet* content = NewSet();
    // Entries 0 and 1 get 4 and entry 2 gets 8, the number the audio benchmarks pass to SetAction.
    const int32_t type = e == 2 ? 8 : 4;
    content->SetProp(QBATOM_INT32, 0, AtomFromName("ContentType"), &type, 4);
    // The last digit of n picks the file: action 123 gets sound3.wav, so neighbours differ while
    // the 1,000 actions share ten paths.
    PutWide(content, "Path", u"/media/sound" + std::u16string(1, char16_t(u'0' + n % 10)) + u".wav");
    const float volume = 0.5f;
    content->SetProp(QBATOM_FLOAT32, 0, AtomFromName("Volume"), &volume, 4);
    const int64_t in = 0, out = 450000000;
    content->SetProp(QBATOM_INT64, 0, AtomFromName("InPoint"), &in, 8);
    content->SetProp(QBATOM_INT64, 0, AtomFromName("OutPoint"), &out, 8);
    content->SetProp(QBATOM_INT64, 0, AtomFromName("Length"), &out, 8);
    uint8_t mss[112] = {0, 1, 1};
    content->SetProp(QBATOM_DATA, 0, AtomFromName("mediaServerSetting"), mss, sizeof mss);
    uint8_t fade[40] = {};
    content->SetProp(QBATOM_DATA, 0, AtomFromName("AudioControl"), fade, sizeof fade);
    content->SetProp(QBATOM_DATA, 1, AtomFromName("AudioControl"), fade, sizeof fade);
    PutChild(entry, "Content", 0, content);
    content->Release();
    IQBPropertySet* sync = NewSet();
    PutWide(sync, "Command", u"Open a web page");
    PutWide(sync, "ContentString", u"http://www.example.org/" + std::u16string(1, char16_t(u'a' + n % 26)));
    PutWide(sync, "FrameString", u"content");
    PutChild(entry, "SyncMedia", 0, sync);
    sync->Release();
    PutChild(effect, "EffectSet", e, entry);
    entry->Release();
  }
  PutChild(action, "Effect", 0, effect);
  effect->Release();
  // The caller owns the one reference left; Studio keeps it in its vector.
  return action;
}

struct Studio {
  HWND host = nullptr;
  authoring::CTabDlgActionsAud audio;
  authoring::CTabDlgActionsSync sync;
  std::vector<IQBPropertySet*> actions;
  Studio() {
    // Qt reads this variable when the application is created, so it must be set before
    // InitUiApplication; the 1 replaces a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    InitUiApplication();
    std::string pack = std::getenv("PLOVORA_PACK_FILE") ? std::getenv("PLOVORA_PACK_FILE") : "";
    if (pack.empty()) {
      char self[4096] = {};
      // readlink adds no terminator and returns -1 on failure, hence the explicit length and the
      // empty path in that case.
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
      pack = path.substr(0, path.rfind('/')) + "/../bin/Plovora30en_US.pack";
    }
    // The pack must be in place before the pages are created below; the benchmarks report a page
    // without a window as a missing pack.
    if (HMODULE module = LoadResourcePackFile(pack.c_str())) AppModule().SetResourceInstance(module);
    host = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 420, 420, nullptr, nullptr, nullptr, nullptr);
    RECT r{0, 0, 400, 400};
    audio.Create(host, &r);
    sync.Create(host, &r);
    audio.Show(true);
    sync.Show(true);
    for (int i = 0; i < 1000; ++i) actions.push_back(AudioAction(i));
  }
  ~Studio() {
    audio.SetAction(nullptr, 0);
    sync.SetAction(nullptr, 0);
    for (IQBPropertySet* a : actions) a->Release();
  }
};

// The first caller builds everything before its timed loop starts, so the setup is not measured.
Studio& TheStudio() {
  static Studio* studio = new Studio;  // lives for the run: the window layer outlives the benchmarks
  return *studio;
}

void BM_TileClickToAudioPage(benchmark::State& state) {
  Studio& s = TheStudio();
  if (!s.audio.Window()) {
    state.SkipWithError("no language pack");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    // The index wraps, so iteration 1,000 takes action 0 again and consecutive clicks show
    // different actions.
    IQBPropertySet* action = s.actions[i++ % s.actions.size()];
    action->AddRef();
    s.audio.SetAction(action, 8);
    PumpMessagesFor(0);
    benchmark::DoNotOptimize(s.audio.Content());
  }
  state.counters["target_ms"] = 4;
}
BENCHMARK(BM_TileClickToAudioPage)->Unit(benchmark::kMillisecond);

void BM_TileClickToSyncPage(benchmark::State& state) {
  Studio& s = TheStudio();
  if (!s.sync.Window()) {
    state.SkipWithError("no language pack");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    IQBPropertySet* action = s.actions[i++ % s.actions.size()];
    action->AddRef();
    s.sync.SetAction(action, 24);
    PumpMessagesFor(0);
    benchmark::DoNotOptimize(s.sync.Edited());
  }
  state.counters["target_ms"] = 4;
}
BENCHMARK(BM_TileClickToSyncPage)->Unit(benchmark::kMillisecond);

void BM_VolumeDragOf100Events(benchmark::State& state) {
  Studio& s = TheStudio();
  if (!s.audio.Window()) {
    state.SkipWithError("no language pack");
    return;
  }
  s.actions[0]->AddRef();
  s.audio.SetAction(s.actions[0], 8);
  HWND slider = GetDlgItem(s.audio.Window(), 12384);
  for (auto _ : state) {
    for (int e = 0; e < 99; ++e) {
      // The position falls from 40 at e = 0 to 1 at e = 39, then starts again at 40.
      SendMessageW(slider, TBM_SETPOS, TRUE, 40 - (e % 40));
      s.audio.OnVolumeScroll(TB_THUMBTRACK);
    }
    // The 99 tracking events and this closing one make the 100; painting is pumped once for the
    // whole drag.
    s.audio.OnVolumeScroll(TB_ENDTRACK);
    PumpMessagesFor(0);
  }
  // Drops what the drags left in the shared undo manager, outside the timed loop.
  TAVISHUTILS::UndoRedoMgr::Get()->ClearUndo();
  state.counters["target_ms"] = 5;
}
BENCHMARK(BM_VolumeDragOf100Events)->Unit(benchmark::kMillisecond);

}  // namespace
