// Shatter and page-peel transitions from show data: any "pagePeel" record
// bytes built at any progress (the strip must keep its announced count),
// then shape codes, crops and "FXTime" values on an object drawn in a scene.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz/studio/engine/EngineFuzz.h"
#include "studio/engine/PagePeel.h"

namespace {

const int32_t kShapes[] = {0, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 256, 512, -1};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  QBAVS1_PagePeel record;
  uint8_t bytes[sizeof(record)];
  for (uint8_t& b : bytes) b = in.Get<uint8_t>();
  std::memcpy(static_cast<void*>(&record), bytes, sizeof(record));
  Qb_PagePeel peel;
  if (peel.Configure(4.0f / 3, 1, record) == 0) {
    std::vector<PagePeelVertex> vertices;
    peel.Build(in.Get<float>(), &vertices);
    if (vertices.size() != peel.VertexCount()) __builtin_trap();
  }

  static FuzzScene& scene = *new FuzzScene;  // one scene for the whole run
  FuzzPicture picture;
  ImageBuffer& frame = picture.frame;
  IQBPropertySet *source = nullptr, *object = nullptr, *child = nullptr;
  scene.source->GetPropertySet(&source);
  scene.object->GetPropertySet(&object);
  int32_t type = 0;
  uint32_t length = sizeof(child);
  if (object->GetProp(&type, 0, AtomFromName("pagePeel"), &child, &length) < 0 || type != QBATOM_PROPERTYSET)
    child = nullptr;
  // Three frames an input: a shatter's 256 steps a frame over pieces whose
  // values have gone subnormal can take a second each under the sanitizers.
  for (int i = 0; i < 3 && !in.Empty(); ++i) {
    uint8_t what = in.Get<uint8_t>();
    if (what % 4 == 0) {
      int32_t clip[4];
      for (int32_t& c : clip) c = in.Get<int8_t>();
      source->SetProp(QBATOM_DATA, 0, AtomFromName("alphaClip"), clip, sizeof(clip));
    } else if (what % 4 == 1 && child) {
      float value = in.Get<float>();
      child->SetProp(QBATOM_FLOAT32, 0, AtomFromName(what & 0x10 ? "bendRadiusWidth" : "peelDirAngle"), &value, 4);
      int32_t density = in.Get<int16_t>();
      child->SetProp(QBATOM_INT32, 0, AtomFromName("polyDensity"), &density, 4);
    } else {
      scene.object->SetShape(kShapes[in.Get<uint8_t>() % (sizeof(kShapes) / sizeof(kShapes[0]))]);
    }
    // Finite times stay within 16 s: a shatter steps its pieces at most 256
    // times an update, so each frame of an input stays within the time-out.
    float t = in.Get<float>();
    if (std::isfinite(t)) t = std::fmod(t, 16.0f);
    object->SetProp(QBATOM_FLOAT32, 0, AtomFromName("FXTime"), &t, 4);
    scene.source->GetVideoNotification()->OnNewFrame(0, &frame, 0, 0);
    scene.Frame();
  }
  if (child) child->Release();
  source->Release();
  object->Release();
  return 0;
}
