// The show editor's speed goals: replacing an effect of eight entries with
// contents (all carried over), snapping a drop over 1,000 actions, and 100
// move steps undone and redone with the show's times recalculated. No
// library does the same work, so there is no peer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "bench/studio/show/ShowBenchStatics.h"
#include "platform/win32/WideChar.h"
#include "studio/core/Undo.h"
#include "studio/properties/Atom.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/show/Action.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentKinds.h"
#include "studio/show/EditOperations.h"
#include "studio/show/Editor.h"
#include "studio/show/EffectSet.h"
#include "studio/show/Show.h"
#include "studio/show/ShowNames.h"

namespace {

// Three benchmarks each build their own world: registrations, a temporary directory, a show with
// its editor and edit operations, and a number of like actions. The actions load their effect from
// a file that the world writes first, and get their contents in code. The timed loops then work on
// that one show, so whatever an iteration changes is what the next one starts from. The world
// takes its objects down in a set order and deletes the directory.
constexpr int32_t kEntries = 8;

// The editor objects are handed plain pointers to each other, so each must be created after the
// one it is given.
struct World {
  std::filesystem::path dir;
  HeadlessShowHost host{u"/nonexistent/app"};
  std::unique_ptr<CQBShow> show;
  std::unique_ptr<HeadlessEditorHost> editorHost;
  std::unique_ptr<CQBEditor> editor;
  std::unique_ptr<QBEditOperations> ops;
  std::u16string eightEntries;

  explicit World(int32_t actions) {
    ShowBenchStatics();
    RegisterShowPropertyNames();
    RegisterContentKinds();
    dir = std::filesystem::temp_directory_path() / ("plv_editorbench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    show = std::make_unique<CQBShow>(&host);
    show->Load(Utf8ToUtf16((dir / "bench.tsh").string()));
    editorHost = std::make_unique<HeadlessEditorHost>(&host, show.get());
    editor = std::make_unique<CQBEditor>(editorHost.get());
    ops = std::make_unique<QBEditOperations>(editor.get());
    // Must come before the loop below, because MakeAction loads the effect from this file.
    WriteEightEntryEffect();
    for (int32_t i = 0; i < actions; ++i) show->Actions().Add(MakeAction(static_cast<float>(i * 4)));
    // Run once after all the actions are in; the snapping benchmark reads a start time from the
    // result.
    show->RecalculateTimes(0, -1);
  }
  ~World() {
    // The undo manager goes first, while the show and its actions still exist. The rest follows in
    // reverse order of creation.
    TAVISHUTILS::UndoRedoMgr::Destroy();
    ops.reset();
    editor.reset();
    show.reset();
    std::error_code ec;
    // The overload with an error code reports a failed removal without throwing out of the
    // destructor.
    std::filesystem::remove_all(dir, ec);
  }

  void WriteEightEntryEffect() {
    IQBPropertySet* effect = nullptr;
    CreateRegisteredPropertySet(&effect);
    auto put = [](IQBPropertySet* set, const char* name, int32_t value) {
      set->SetProp(QBATOM_INT32, 0, AtomFromName(name), &value, sizeof(value));
    };
    put(effect, "FXId", 1001);
    put(effect, "Length", 15);
    put(effect, "Entries", kEntries);
    for (int32_t slot = 0; slot < kEntries; ++slot) {
      IQBPropertySet* entry = nullptr;
      CreateRegisteredPropertySet(&entry);
      put(entry, "FXLayer", 2);
      put(entry, "VidNdx", slot);
      // All eight entries share one name and are told apart by the index, 0 to 7. The value stored
      // is the interface pointer itself, hence its address and the size of a pointer.
      effect->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(slot), AtomFromName("EffectSet"), &entry,
                      sizeof(entry));
      entry->Release();
    }
    eightEntries = Utf8ToUtf16((dir / "Eight.tfx").string());
    SavePropertySetBinary(eightEntries.c_str(), effect);
    effect->Release();
  }

  // An action of the eight-entry effect, each entry with a picture content.
  std::unique_ptr<CQBAction> MakeAction(float offset) {
    auto action = std::make_unique<CQBAction>(&host);
    action->SetActOffset(offset);
    action->SetTrack(1);
    auto effect = std::make_unique<CQBEffect>(&host);
    effect->LoadFromFile(eightEntries);
    for (int32_t slot = 0; slot < kEntries; ++slot) {
      CQBContent* content = nullptr;
      ContentFactory::CreateContent(&host, nullptr, 4, &content);
      const std::u16string path = u"/nonexistent/media/still" + Utf8ToUtf16(std::to_string(slot)) + u".png";
      content->SetPath(&path, false);
      content->SetStoredLength(30000000);
      // Layer 2 and slots 0 to 7 have to match the FXLayer and VidNdx values written to the effect
      // file, since the entry is looked up by them.
      effect->FindEffectSet(2, slot)->SetContent(content);
    }
    action->SetEffect(std::move(effect));
    return action;
  }
};

void ChangeEffectOfEightEntries(benchmark::State& state) {
  World w(1);
  CQBAction* action = w.show->Actions().GetAction(0);
  for (auto _ : state) {
    // The new effect is the same file again, so every pass replaces eight entries with eight.
    if (w.editor->ChangeEffect(9, w.eightEntries, action) != 0) state.SkipWithError("ChangeEffect failed");
  }
  state.counters["contents"] = static_cast<double>(action->Effect()->EntryCount());
}
BENCHMARK(ChangeEffectOfEightEntries)->Name("change_effect_8_entries/ours")->Unit(benchmark::kMicrosecond);

void SnapOverThousandActions(benchmark::State& state) {
  World w(1000);
  // A point shortly after the start of an action in the middle of the list, worked out before
  // timing starts.
  const int64_t t = w.show->Actions().GetAction(500)->StartTime() + 2000000;
  int32_t mode = 0;
  CQBAction* target = nullptr;
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.editor->SnapToActions(t, 1, 0, &mode, &target, nullptr));
  }
}
BENCHMARK(SnapOverThousandActions)->Name("snap_1000_actions/ours")->Unit(benchmark::kMicrosecond);

void HundredMovesUndoneAndRedone(benchmark::State& state) {
  World w(100);
  UndoRedoable* undo = w.editorHost->UndoManager();
  CQBAction* action = w.show->Actions().GetAction(50);
  for (auto _ : state) {
    // Clears the history in each pass, so that the undo calls below meet only this pass's moves.
    undo->Reset();
    for (int32_t i = 0; i < 100; ++i) {
      // Every step has its own begin and end, making 100 separate moves to match the 100 undo and
      // 100 redo calls.
      w.ops->BeginMove(action);
      // The offset is read afresh, so the steps add up: action 50 begins at 200, the first step
      // asks for 200.25, and 100 steps taken as asked reach 225.
      w.ops->MoveStep(action, action->GetActOffset() + 0.25f);
      w.ops->EndMove();
    }
    for (int32_t i = 0; i < 100; ++i) undo->Undo();
    for (int32_t i = 0; i < 100; ++i) undo->Redo();
  }
}
BENCHMARK(HundredMovesUndoneAndRedone)->Name("move_100_undo_redo/ours")->Unit(benchmark::kMillisecond);

}  // namespace
