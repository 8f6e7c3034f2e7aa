// Wipe, wipe-particle and geometry records from a show file written into a
// video object (any bytes: NaN, huge counts, lives past the wipe, tile and
// slat counts past 16-bit indices), with shapes and frames in between.
#include "fuzz/common/ScratchPath.h"
#include <unistd.h>

#include <string>
#include <vector>

#include "fuzz/studio/engine/EngineFuzz.h"
#include "platform/d3d9/ImageFile.h"
#include "studio/engine/SurfaceGeometry.h"

namespace {

// Turns each input into at most ten property writes or calls on one video object, drawing the
// scene in between and twice at the end. The scene, its wipe source, both geometries and the
// particle set are built once and kept for the process, so values written by one input are still
// in place for the next. The field tables pair a name with its type and byte size, which lets raw
// input bytes be written under a matching type.
struct Field {
  const char* name;
  int32_t type;
  uint32_t size;
};

// A size here is both the number of bytes read from the input and the length passed to SetProp. It
// has to fit the 88-byte value buffer of the op loop; the largest entry is the 16-byte quaternion.
const Field kParticleFields[] = {
    {"count", QBATOM_INT32, 4},          {"active", QBATOM_FLOAT32, 4},
    {"LifetimeMin", QBATOM_FLOAT32, 4},  {"LifetimeMax", QBATOM_FLOAT32, 4},
    {"gravity", QBATOM_VECTOR3, 12},     {"friction", QBATOM_FLOAT32, 4},
    {"emiterDirection", QBATOM_QUATERNION, 16}, {"emiterVelocityMin", QBATOM_FLOAT32, 4},
    {"emiterVelocityMaxF", QBATOM_FLOAT32, 4}, {"emiterSpreadMin", QBATOM_FLOAT32, 4},
    {"emiterSpreadMaxF", QBATOM_FLOAT32, 4}, {"sizeMin", QBATOM_FLOAT32, 4},
    {"sizeMaxF", QBATOM_FLOAT32, 4},     {"animType", QBATOM_INT32, 4},
    {"animCount", QBATOM_INT32, 4},      {"colorMin", QBATOM_ARGB32, 4},
    {"colorMax", QBATOM_ARGB32, 4},      {"colorType", QBATOM_INT32, 4},
    {"srcBlendMode", QBATOM_INT32, 4},   {"dstBlendMode", QBATOM_INT32, 4},
    {"invert", QBATOM_INT32, 4},
};

// One table serves both geometries: the geometry and the field are picked by separate bytes, so
// either object can be handed any of these names.
const Field kGeometryFields[] = {
    {"Orientation", QBATOM_QUATERNION, 16}, {"CountX", QBATOM_INT32, 4},   {"CountY", QBATOM_INT32, 4},
    {"Count", QBATOM_INT32, 4},             {"blindAngle0", QBATOM_FLOAT32, 4}, {"blindAngle1", QBATOM_FLOAT32, 4},
    {"blindAngleDirection", QBATOM_FLOAT32, 4}, {"blindDeltaX0", QBATOM_FLOAT32, 4},
    {"blindDeltaY1", QBATOM_FLOAT32, 4},    {"blindDeltaTime", QBATOM_FLOAT32, 4}, {"blindCenter", QBATOM_FLOAT32, 4},
    {"fxTime", QBATOM_FLOAT32, 4},          {"vertical", QBATOM_BOOLEAN, 4},
};

struct WipeScene {
  FuzzScene base;
  IQBAVS1_VideoSource* wipe = nullptr;
  IQBAVS1_SurfaceGeometry* geometries[2] = {};
  IQBPropertySet* particleSet = nullptr;
  // One byte a pixel for 32 x 24, 768 bytes. The size must stay in step with the width, height and
  // stride set in Deliver.
  std::vector<uint8_t> grey = std::vector<uint8_t>(32 * 24);

  // A null object or a failed assignment traps at once, so a broken setup can't pass for a run
  // that found nothing. The wipe source is initialized and given a frame before it is assigned to
  // the object.
  WipeScene() {
    QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAVS1_VideoSource, reinterpret_cast<void**>(&wipe));
    if (!wipe) __builtin_trap();
    wipe->Initialize(nullptr, base.device);
    Deliver();
    if (base.object->AssignWipeSource(wipe) < 0) __builtin_trap();
    std::string spark = plvfuzz::ScratchPath("wipe.png");
    std::vector<uint32_t> dots(8 * 4, 0x80FFFFFFu);  // two frames
    d3d9::WritePngFile(spark, dots.data(), 8, 4, true);
    if (base.object->SetWipeParticleImage(spark.c_str()) < 0) __builtin_trap();
    // Removed as soon as the object has taken the image, so no scratch file is left behind.
    unlink(spark.c_str());
    IQBPropertySet* set = nullptr;
    base.object->GetPropertySet(&set);
    int32_t type = 0;
    uint32_t length = sizeof(particleSet);
    // The set pointer comes back as the property's value, hence a length of one pointer. It is
    // kept in the member for later inputs, while the parent set is released here.
    set->GetProp(&type, 0, AtomFromName("wipeParticle"), &particleSet, &length);
    set->Release();
    if (!particleSet) __builtin_trap();
    const char* names[2] = {"GridGeometry", "BlindsGeometry"};
    for (int i = 0; i < 2; ++i) {
      geometries[i] = CreateGeometryByName(names[i]);
      if (!geometries[i]) __builtin_trap();
      geometries[i]->Initialize(base.device);
    }
  }
  void Deliver() {
    ImageBuffer f;
    f.width = 32;
    f.height = 24;
    f.format = PixelFormat::L8;
    f.bytesPerPixel = 1;
    f.stride[0] = 32;
    f.plane[0] = grey.data();
    // The frame only borrows the pixels of grey. The flag marks that, and the plane pointer is
    // cleared before f goes out of scope.
    f.flags = ImageBuffer::kNotOwned;
    wipe->GetVideoNotification()->OnNewFrame(0, &f, 0, 0);
    f.plane[0] = nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in(data, size);
  static WipeScene& s = *new WipeScene;
  // The mask uses 768 bytes and the grid size two more, so the op loop starts only when the input
  // holds more than that.
  for (size_t i = 0; i < s.grey.size(); ++i) s.grey[i] = in.Get<uint8_t>();
  s.Deliver();
  IQBAVS1_VideoObject* object = s.base.object;
  IQBPropertySet* set = nullptr;
  object->GetPropertySet(&set);
  // The grid ranges from 2 to 35 by 2 to 19; a first byte of 40 gives 2 + 40 % 34 = 8.
  object->SetGridSize(2 + in.Get<uint8_t>() % 34, 2 + in.Get<uint8_t>() % 18);
  for (int i = 0; i < 10 && !in.Empty(); ++i) {
    // Cleared on each round and as large as the biggest record, the 88 bytes of wipeConfig.
    uint8_t value[88] = {};
    switch (in.Get<uint8_t>() % 6) {
      case 0:
        for (uint8_t& b : value) b = in.Get<uint8_t>();
        set->SetProp(QBATOM_DATA, 0, AtomFromName("wipeConfig"), value, 88);
        break;
      case 1: {
        const Field& f = kParticleFields[in.Get<uint8_t>() % (sizeof(kParticleFields) / sizeof(kParticleFields[0]))];
        for (uint32_t b = 0; b < f.size; ++b) value[b] = in.Get<uint8_t>();
        s.particleSet->SetProp(f.type, 0, AtomFromName(f.name), value, f.size);
        break;
      }
      case 2: {
        IQBAVS1_SurfaceGeometry* g = s.geometries[in.Get<uint8_t>() & 1];
        const Field& f = kGeometryFields[in.Get<uint8_t>() % (sizeof(kGeometryFields) / sizeof(kGeometryFields[0]))];
        for (uint32_t b = 0; b < f.size; ++b) value[b] = in.Get<uint8_t>();
        IQBPropertySet* gs = nullptr;
        g->GetPropertySet(&gs);
        gs->SetProp(f.type, 0, AtomFromName(f.name), value, f.size);
        gs->Release();
        break;
      }
      case 3: {
        uint8_t which = in.Get<uint8_t>() % 3;
        // The third choice takes the geometry away again, so drawing without one is also reached
        // after one was set.
        object->SetSurfaceGeometry(which == 2 ? nullptr : s.geometries[which]);
        break;
      }
      case 4: {
        // The remainder keeps the sign of the byte, so shapes run from -15 to 15; -17 gives -1.
        int32_t shape = in.Get<int8_t>() % 16;
        object->SetShape(shape);
        float f = in.Get<float>();
        set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("FXTime"), &f, 4);
        break;
      }
      default: {
        float r = in.Get<float>();
        set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("resolution"), &r, 4);
        s.base.Frame();
      }
    }
  }
  // Frames in the loop come only from the default case, so these two make sure the last writes are
  // drawn whatever the ops were.
  s.base.Frame();
  s.base.Frame();
  set->Release();
  return 0;
}
