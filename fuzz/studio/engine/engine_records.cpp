// Records of a show file written into a source, an object and a layer
// (any bytes: NaN, huge values, crops past the picture), then one frame.
#include "fuzz/studio/engine/EngineFuzz.h"

#include <vector>

namespace {

struct Key {
  const char* name;
  int32_t type;
  uint32_t size;
  int target;  // 0 source, 1 object, 2 layer
};

const Key kKeys[] = {
    {"BCCS", QBATOM_DATA, 40, 0},           {"alphaClip", QBATOM_DATA, 16, 0},
    {"texturePreference", QBATOM_DATA, 12, 0}, {"CKS", QBATOM_DATA, 36, 0},
    {"position", QBATOM_VECTOR3, 12, 1},    {"translation", QBATOM_VECTOR3, 12, 1},
    {"orientation", QBATOM_QUATERNION, 16, 1}, {"scale", QBATOM_VECTOR3, 12, 1},
    {"opacity", QBATOM_FLOAT32, 4, 1},      {"reflection", QBATOM_FLOAT32, 4, 1},
    {"focus", QBATOM_FLOAT32, 4, 1},        {"shape", QBATOM_INT32, 4, 1},
    {"resolution", QBATOM_FLOAT32, 4, 1},   {"renderState", QBATOM_DATA, 7, 1},
    {"shadow", QBATOM_DATA, 28, 1},         {"FXTime", QBATOM_FLOAT32, 4, 1},
    {"position", QBATOM_DATA, 12, 2},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  static FuzzScene& scene = *new FuzzScene;  // one scene for the whole run
  // A picture to draw: 48 x 36 pixels of the input's first bytes.
  FuzzPicture picture;
  ImageBuffer& frame = picture.frame;
  IQBPropertySet* sets[3] = {};
  scene.source->GetPropertySet(&sets[0]);
  scene.object->GetPropertySet(&sets[1]);
  scene.layer->GetPropertySet(&sets[2]);
  IQBAVS1_VideoObject* object = scene.object;
  object->SetGridSize(2 + in.Get<uint8_t>() % 40, 2 + in.Get<uint8_t>() % 40);
  for (int i = 0; i < 12 && !in.Empty(); ++i) {
    const Key& key = kKeys[in.Get<uint8_t>() % (sizeof(kKeys) / sizeof(kKeys[0]))];
    uint8_t value[64] = {};
    for (uint32_t b = 0; b < key.size; ++b) value[b] = in.Get<uint8_t>();
    sets[key.target]->SetProp(key.type, 0, AtomFromName(key.name), value, key.size);
    if (i % 4 == 3) {
      scene.source->GetVideoNotification()->OnNewFrame(0, &frame, 0, 0);
      scene.Frame();
    }
  }
  scene.source->GetVideoNotification()->OnNewFrame(0, &frame, 0, 0);
  scene.Frame();
  for (IQBPropertySet* s : sets) s->Release();
  return 0;
}
