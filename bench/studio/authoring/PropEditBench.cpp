// The effect frame's pages on the offscreen window layer, page side only (no
// controller, so no preview runs): an effect tile to the property editor
// page shown (the effect page takes the action, the page fills its list and
// chooses and attaches the editor) over a show of 1,000 and of 10 effect
// actions; one float slider drag step (read, apply, notify); a trackball
// repaint at 200 x 150. No peer: the targets are 10 ms a tile (within 1.2 x
// of the 10-action show), 1 ms a drag step and 2 ms a repaint.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/pages/EffectPage.h"
#include "studio/authoring/propedit/Trackball.h"
#include "studio/authoring/propedit/TypedEditors.h"
#include "studio/core/Undo.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"
#include "studio/show/Action.h"
#include "studio/show/ShowHost.h"

namespace {

IQBPropertySet* NewSet() {
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  return set;
}

// A stored definition record: name 0, hint 640, type 1040, size 1044, flags 1048.
std::vector<uint8_t> Record(const std::u16string& name, int32_t type, int32_t size, int32_t hint) {
  std::vector<uint8_t> r(1568, 0);
  for (size_t i = 0; i < name.size(); ++i) r[2 * i] = static_cast<uint8_t>(name[i]);
  auto put = [&](size_t at, int32_t v) { std::memcpy(r.data() + at, &v, 4); };
  put(640, hint);
  put(1040, type);
  put(1044, size);
  put(1048, 1);
  return r;
}

// An effect action whose effect set carries four editable parameters.
IQBPropertySet* EffectActionSet(int n) {
  IQBPropertySet* action = NewSet();
  IQBPropertySet* effect = NewSet();
  const int32_t fxId = 1001, length = 15 + n % 7;
  effect->SetProp(QBATOM_INT32, 0, AtomFromName("FXId"), &fxId, 4);
  effect->SetProp(QBATOM_INT32, 0, AtomFromName("Length"), &length, 4);
  const std::u16string path = u"\\Effects\\Dissolve.tfx";
  effect->SetProp(QBATOM_WCSTRING, 0, AtomFromName("Path"), path.data(), static_cast<uint32_t>(path.size() * 2));
  IQBPropertySet* parameters = NewSet();
  const struct {
    const char16_t* name;
    int32_t type, size, hint;
  } items[] = {{u"Blend", 20, 4, 1}, {u"Level", 13, 1, 1}, {u"Mode", 16, 4, 2}, {u"Offset", 35, 12, 1}};
  for (const auto& item : items) {
    const std::vector<uint8_t> r = Record(item.name, item.type, item.size, item.hint);
    const std::string atom(item.name, item.name + std::char_traits<char16_t>::length(item.name));
    parameters->SetProp(QBATOM_DATA, 0, AtomFromName(atom.c_str()), r.data(), static_cast<uint32_t>(r.size()));
  }
  const float blend = 0.5f;
  effect->SetProp(QBATOM_FLOAT32, 0, AtomFromName("Blend"), &blend, 4);
  effect->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("parameters"), &parameters, sizeof parameters);
  parameters->Release();
  action->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("Effect"), &effect, sizeof effect);
  effect->Release();
  return action;
}

struct Studio {
  HWND host = nullptr;
  HeadlessShowHost showHost;
  authoring::CTabDlgActionsVfx effect;
  std::vector<IQBPropertySet*> sets;
  std::vector<std::unique_ptr<CQBAction>> actions;
  Studio() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    InitUiApplication();
    std::string pack = std::getenv("PLOVORA_PACK_FILE") ? std::getenv("PLOVORA_PACK_FILE") : "";
    if (pack.empty()) {
      char self[4096] = {};
      const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
      pack = path.substr(0, path.rfind('/')) + "/../bin/Plovora30en_US.pack";
    }
    if (HMODULE module = LoadResourcePackFile(pack.c_str())) AppModule().SetResourceInstance(module);
    host = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 420, 420, nullptr, nullptr, nullptr, nullptr);
    RECT r{0, 0, 400, 400};
    effect.Create(host, &r);
    effect.Editor().Create(host, &r);
    effect.Show(false);
    effect.Editor().Show(true);
    for (int i = 0; i < 1000; ++i) {
      sets.push_back(EffectActionSet(i));
      auto action = std::make_unique<CQBAction>(&showHost);
      action->SetPropertySet(sets.back());
      actions.push_back(std::move(action));
    }
  }
};

Studio& TheStudio() {
  static Studio* studio = new Studio;  // lives for the run: the window layer outlives the benchmarks
  return *studio;
}

// The effect page takes the action set, then the property page its action.
void BM_EffectTileToPropertyPage(benchmark::State& state) {
  Studio& s = TheStudio();
  if (!s.effect.Window()) {
    state.SkipWithError("no language pack");
    return;
  }
  const size_t count = static_cast<size_t>(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % count;
    s.sets[k]->AddRef();
    s.effect.SetAction(s.sets[k], 0);
    s.effect.Editor().SetObject(s.actions[k].get(), nullptr, u"Effect", u"", u"");
    PumpMessagesFor(0);
    benchmark::DoNotOptimize(s.effect.Editor().SelectedEditor());
  }
  state.counters["properties"] = static_cast<double>(s.effect.Editor().Properties().size());
  state.counters["target_ms"] = 10;
}
BENCHMARK(BM_EffectTileToPropertyPage)->Arg(1000)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_FloatSliderDragStep(benchmark::State& state) {
  Studio& s = TheStudio();
  authoring::CTabDlgPropEditor& page = s.effect.Editor();
  s.sets[0]->AddRef();
  s.effect.SetAction(s.sets[0], 0);
  page.SetObject(s.actions[0].get(), nullptr, u"Effect", u"", u"");
  authoring::WndPropEditBase* editor = page.SelectedEditor();
  if (!editor || !editor->Window()) {
    state.SkipWithError("no slider");
    return;
  }
  HWND slider = GetDlgItem(editor->Window(), 12341);
  int position = 0;
  SendMessageW(editor->Window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 0), reinterpret_cast<LPARAM>(slider));
  for (auto _ : state) {
    position = (position + 7) % 257;
    SendMessageW(slider, TBM_SETPOS, TRUE, position);
    SendMessageW(editor->Window(), WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(slider));
  }
  SendMessageW(editor->Window(), WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, position), reinterpret_cast<LPARAM>(slider));
  state.counters["target_ms"] = 1;
}
BENCHMARK(BM_FloatSliderDragStep)->Unit(benchmark::kMillisecond);

void BM_TrackballRepaint200x150(benchmark::State& state) {
  TheStudio();
  authoring::CQuaternion ball;
  ball.SetClientSize(200, 150);
  ball.SetValues(0.1, 0.2, 0.5, 1.5, authoring::QuatFromAxisAngle(0.4, 0, 1, 0), false, false);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 150);
  HGDIOBJ old = SelectObject(dc, bitmap);
  for (auto _ : state) ball.Paint(dc);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  state.counters["target_ms"] = 2;
}
BENCHMARK(BM_TrackballRepaint200x150)->Unit(benchmark::kMillisecond);

}  // namespace

