// The show page and the audio setup page on the offscreen window layer,
// without a controller: a "ScrollSpeed" change of the show to the bar, the
// number and the teleprompter speed repainted (target 16 ms); the three
// transition buttons' strips rebuilt from a 64 x 48 thumbnail, the cache's
// look-up left out (target 2 ms); a 10 ms packet of 48 kHz stereo into the
// input meter as the audio thread hands it over (target 50 us); a change of
// the simulated card's master volume to its slider repainted (target 16 ms).
// No peer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/AudioCard.h"
#include "platform/audio/Mixer.h"
#include "platform/gdi/GdiPlus.h"
#include "platform/resources/Resources.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UiApplication.h"
#include "studio/authoring/pages/AudioSetupPage.h"
#include "studio/authoring/pages/ShowPage.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"

namespace {

struct Pages {
  HWND host = nullptr;
  authoring::CTabDlgShow show;
  authoring::CTabDlgSetupAud audio;
  IQBPropertySet* showSet = nullptr;
  Pages() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    InitUiApplication();
    plv::audio::SelectAudioCard("sim");
    std::string pack = std::getenv("PLOVORA_PACK_FILE") ? std::getenv("PLOVORA_PACK_FILE") : "";
    if (pack.empty()) pack = PLV_BINARY_DIR "/bin/Plovora30en_US.pack";
    if (HMODULE module = LoadResourcePackFile(pack.c_str())) AppModule().SetResourceInstance(module);
    host = CreateWindowExW(0, u"Static", u"", WS_POPUP | WS_VISIBLE, 0, 0, 420, 420, nullptr, nullptr, nullptr, nullptr);
    RECT r{0, 0, 400, 400};
    show.Create(host, &r);
    audio.Create(host, &r);
    show.Show(true);
    audio.Show(true);
    CreateRegisteredPropertySet(&showSet);
    const int32_t speed = 10;
    showSet->SetProp(QBATOM_INT32, 0, AtomFromName("ScrollSpeed"), &speed, sizeof speed);
    show.SetShow(showSet);
  }
};

Pages& ThePages() {
  static Pages* pages = new Pages;  // lives for the run: the window layer outlives the benchmarks
  return *pages;
}

void BM_ScrollSpeedChangeToShowPage(benchmark::State& state) {
  Pages& p = ThePages();
  if (!p.show.Window()) {
    state.SkipWithError("no language pack");
    return;
  }
  int32_t speed = 1;
  for (auto _ : state) {
    speed = speed % 20 + 1;
    p.showSet->SetProp(QBATOM_INT32, 0, AtomFromName("ScrollSpeed"), &speed, sizeof speed);
    PumpMessagesFor(0);
    UpdateWindow(p.show.Window());
    benchmark::DoNotOptimize(p.show.ScrollSpeed());
  }
  state.counters["target_ms"] = 16;
}
BENCHMARK(BM_ScrollSpeedChangeToShowPage)->Unit(benchmark::kMillisecond);

void BM_TransitionStripsRebuilt(benchmark::State& state) {
  Pages& p = ThePages();
  if (!p.show.Window()) {
    state.SkipWithError("no language pack");
    return;
  }
  std::vector<uint8_t> pixels(64 * 48 * 3);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
  Gdiplus::Bitmap thumbnail(64, 48, 64 * 3, Gdiplus::PixelFormat24bppRGB, pixels.data());
  for (auto _ : state) benchmark::DoNotOptimize(p.show.ApplyCameraButtonImages(authoring::CTabDlgShow::kTransitionRow, thumbnail));
  state.counters["target_ms"] = 2;
}
BENCHMARK(BM_TransitionStripsRebuilt)->Unit(benchmark::kMicrosecond);

void BM_OnSamplesOf10msPacket(benchmark::State& state) {
  Pages& p = ThePages();
  WAVEFORMATEX format{};
  format.wFormatTag = 1;
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 48000 * 4;
  p.audio.OnFormat(authoring::CTabDlgSetupAud::kSourceInput, &format);
  std::vector<int16_t> packet(480 * 2);
  for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<int16_t>((i * 977) % 30000 - 15000);
  QBAudioTime start{}, end{};
  int64_t at = 0;
  for (auto _ : state) {
    start.time = at;
    end.time = at += 100000;
    p.audio.OnSamples(authoring::CTabDlgSetupAud::kSourceInput, packet.data(), static_cast<uint32_t>(packet.size() * 2),
                      &start, &end, FALSE);
    // The meter's 20 ms timer takes what the packets queued.
    if ((at / 100000) % 2 == 0) {
      state.PauseTiming();
      PumpMessagesFor(0);
      state.ResumeTiming();
    }
  }
  state.counters["target_us"] = 50;
}
BENCHMARK(BM_OnSamplesOf10msPacket)->Unit(benchmark::kMicrosecond);

void BM_MixerChangeToSlider(benchmark::State& state) {
  Pages& p = ThePages();
  HMIXER mixer = nullptr;
  if (!p.audio.Window() || mixerOpen(&mixer, 0, 0, 0, 0) != MMSYSERR_NOERROR) {
    state.SkipWithError("no page or no mixer");
    return;
  }
  // Control 1: the simulated card's speakers volume.
  DWORD value = 0;
  for (auto _ : state) {
    value = (value + 4096) % 65536;
    MIXERCONTROLDETAILS d{sizeof d, 1, 1, 0, sizeof(DWORD), &value};
    mixerSetControlDetails(mixer, &d, MIXER_SETCONTROLDETAILSF_VALUE);
    PumpMessagesFor(0);
    UpdateWindow(p.audio.Window());
  }
  mixerClose(mixer);
  state.counters["target_ms"] = 16;
}
BENCHMARK(BM_MixerChangeToSlider)->Unit(benchmark::kMillisecond);

}  // namespace
