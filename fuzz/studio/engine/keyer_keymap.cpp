// A key-map stream of any bytes (a picture the image modules read, or a
// first-generation calibration stream) loaded into a second-generation
// keyer under settings from the input, then a frame keyed.
#include "fuzz/studio/engine/EngineFuzz.h"

#include <vector>

#include "studio/engine/FileStreams.h"
#include "studio/engine/KeyerInterfaces.h"

// Splits the input into optional settings and a key map, then gives both to a plain and an SSE2
// keyer in turn. Settings are written before the map is loaded, and the lines of a 45 x 31 frame
// are keyed only if the load and BeginFrame succeed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    RegisterAllStatics();
    RegisterEngineStatics();
    RegisterImagingStatics();
    SetImageSizeLimits(uint64_t{1} << 20, uint64_t{16} << 20);
    return true;
  }();
  (void)ready;
  FuzzReader in(data, size);
  QBAVS_CKS2 settings = DefaultCKS2();
  // An odd first byte replaces the default settings byte for byte; an even one keeps them and
  // leaves all the following bytes to the key map.
  if (in.Get<uint8_t>() & 1) {
    auto* words = reinterpret_cast<uint8_t*>(&settings);
    for (size_t i = 0; i < sizeof(settings); ++i) words[i] = in.Get<uint8_t>();
  }
  size_t rest = 0;
  const uint8_t* bytes = in.Rest(&rest);
  IStream* stream = nullptr;
  if (CreateMemoryStream(&stream) < 0) return 0;
  ULONG written = 0;
  stream->Write(bytes, static_cast<ULONG>(rest), &written);
  LARGE_INTEGER zero{};
  for (KeyerVariant v : {KeyerVariant::kPlain, KeyerVariant::kSSE2}) {
    // Both variants read the same stream, so it is rewound before each load.
    stream->Seek(zero, 0, nullptr);
    IQBAVS2_Keyer* keyer = NewKeyer2(v);
    keyer->Initialize();
    IQBPropertySet* set = nullptr;
    keyer->GetPropertySet(&set);
    set->SetProp(QBATOM_DATA, 0, AtomFromName("CKS"), &settings, sizeof(settings));
    set->Release();
    if (keyer->LoadKeyMap(stream) >= 0) {
      QBAVS_FrameSize frame{45, 31};
      if (keyer->BeginFrame(&frame) >= 0) {
        std::vector<uint8_t> row(45 * 4), out(row.size());
        // The product wraps at 256: index 7 gives 259, stored as 3. The 180 bytes of the row all
        // differ.
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 37);
        for (uint32_t y = 0; y < 31; ++y) keyer->KeyLine(row.data(), out.data(), 45, y);
        keyer->EndFrame();
      }
    }
    keyer->Release();
  }
  stream->Release();
  return 0;
}
