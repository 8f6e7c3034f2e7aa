// A first-generation calibration stream of any bytes loaded into a keyer,
// which then keys a few lines of a frame of another size.
#include "fuzz/studio/engine/EngineFuzz.h"

#include <vector>

#include "studio/engine/FileStreams.h"
#include "studio/engine/KeyerInterfaces.h"

// Loads the same bytes into a new keyer of each of three variants; one that accepts them is set to
// 61 x 37, keys five lines and saves itself to a second stream. Registration and size limits are
// set up once per process, before the first keyer is made.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    RegisterAllStatics();
    RegisterEngineStatics();
    SetImageSizeLimits(uint64_t{1} << 20, uint64_t{16} << 20);
    return true;
  }();
  (void)ready;
  IStream* stream = nullptr;
  if (CreateMemoryStream(&stream) < 0) return 0;
  ULONG written = 0;
  stream->Write(data, static_cast<ULONG>(size), &written);
  LARGE_INTEGER zero{};
  stream->Seek(zero, 0, nullptr);
  for (KeyerVariant v : {KeyerVariant::kPlain, KeyerVariant::kSSE, KeyerVariant::k3DNow}) {
    IQBAVS1_Keyer* keyer = NewKeyer1(v);
    // The variants share one stream, so each load has to start from its beginning again.
    stream->Seek(zero, 0, nullptr);
    if (keyer->Load(stream) >= 0) {
      QBAVS_CKS settings = DefaultCKS();
      keyer->SetSettings(&settings, 61, 37);
      std::vector<uint8_t> row(61 * 4, 0x80), out(row.size());
      for (uint32_t y = 0; y < 37; y += 9) keyer->KeyLine(row.data(), out.data(), 61, y);
      IStream* copy = nullptr;
      CreateMemoryStream(&copy);
      keyer->Save(copy);
      copy->Release();
    }
    keyer->Release();
  }
  stream->Release();
  return 0;
}
