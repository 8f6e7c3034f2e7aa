// Producer sequences into an audio source on a small passive ring: each step
// picks OnFormat (random tag, channels, bits, rate), OnStart, OnStop, a
// property change (volume, matrix, preference) or OnSamples (random size,
// times, levels, discontinuity) with bytes from the input. The ring and the
// blocks are exactly as large as stated, so any stray read or write is caught.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "fuzz/studio/engine/EngineFuzz.h"
#include "studio/engine/AudioSource.h"

namespace {

QBAtom AtomOf(const char* name) { return AtomFromName(name); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::once_flag once;
  std::call_once(once, [] { RegisterAllStatics(); });
  FuzzReader in(data, size);
  IQBAudioBuffer* ring = NewAudioBuffer();
  QBAudioFormat format{0, 48000, 2, 16};
  uint32_t ringBytes = 4 * (64 + in.Get<uint16_t>() % 4096);
  ring->Allocate(&format, ringBytes);
  ring->SetRate(in.Get<uint32_t>() % 200000);
  ring->SetLead(in.Get<uint32_t>());
  ring->SetPosition(in.Get<int32_t>());
  IQBAVS1_AudioSource* source = NewAudioSource();
  source->Initialize(ring);
  IQBPropertySet* set = nullptr;
  source->GetPropertySet(&set);
  IQBAVS_AudioNotification* n = source->GetAudioNotification();
  for (int step = 0; step < 64 && !in.Empty(); ++step) {
    switch (in.Get<uint8_t>() % 6) {
      case 0: {
        WAVEFORMATEX f{};
        f.wFormatTag = in.Get<uint8_t>() & 1 ? WAVE_FORMAT_PCM : in.Get<uint16_t>();
        f.nChannels = in.Get<uint8_t>() % 4;
        f.wBitsPerSample = static_cast<uint16_t>((in.Get<uint8_t>() % 4) * 8);
        f.nSamplesPerSec = in.Get<uint32_t>();
        f.nBlockAlign = static_cast<uint16_t>(f.nChannels * f.wBitsPerSample / 8);
        n->OnFormat(0, &f);
        break;
      }
      case 1: n->OnStart(0); break;
      case 2: n->OnStop(0); break;
      case 3: {
        float v = in.Get<float>();
        set->SetProp(QBATOM_FLOAT32, 0, AtomOf("volume"), &v, sizeof(v));
        float m[4] = {in.Get<float>(), in.Get<float>(), in.Get<float>(), in.Get<float>()};
        set->SetProp(QBATOM_DATA, 0, AtomOf("audioMatrix"), m, sizeof(m));
        uint8_t pref[3] = {0, in.Get<uint8_t>(), static_cast<uint8_t>(in.Get<uint8_t>() & 1)};
        set->SetProp(QBATOM_DATA, 0, AtomOf("audioPreference"), pref, sizeof(pref));
        break;
      }
      default: {
        uint32_t bytes = in.Get<uint16_t>() % 16384;
        QBAudioTime t0{in.Get<int64_t>(), in.Get<float>()};
        QBAudioTime t1{in.Get<int64_t>(), in.Get<float>()};
        BOOL disc = in.Get<uint8_t>() & 1;
        std::vector<uint8_t> block(bytes);
        size_t left = 0;
        const uint8_t* rest = in.Rest(&left);
        for (uint32_t i = 0; i < bytes; ++i) block[i] = left ? rest[i % left] : static_cast<uint8_t>(i);
        n->OnSamples(0, block.data(), bytes, &t0, &t1, disc);
        break;
      }
    }
  }
  set->Release();
  source->Release();
  ring->Release();
  return 0;
}
