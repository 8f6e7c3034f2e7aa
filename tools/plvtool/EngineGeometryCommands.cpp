// plvtool engine geometry CLASS [KEY=VALUE...]: builds an outside surface
// geometry on a device of the Direct3D stand-in and prints its vertices
// ("v X Y Z U V") and triangles ("t A B C", index-buffer order).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "studio/core/ClassRegistry.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/EngineIds.h"
#include "studio/engine/GraphicDevice.h"
#include "studio/engine/SurfaceGeometry.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// errno is cleared first because strtod sets it on a range error but does not reset it on success.
// "1e999" is therefore refused, as is any text after the number.
bool Number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtod(text.c_str(), &end);
  return end && *end == 0 && errno == 0;
}

// Writes KEY=V[,V...] into the geometry's set by the key's stored type.
std::string SetValue(IQBPropertySet* set, const std::string& item) {
  // Returns an empty string on success and the message to print otherwise. An item without "=" or
  // with nothing before it is refused.
  size_t eq = item.find('=');
  if (eq == std::string::npos || eq == 0) return "KEY=VALUE expected: " + item;
  std::string key = item.substr(0, eq);
  std::vector<double> values;
  std::stringstream in(item.substr(eq + 1));
  // An empty part between commas fails as a number, but getline yields no part after a final
  // comma, so "1,2," counts as two values. "KEY=" yields none and is caught by the count check.
  for (std::string part; std::getline(in, part, ',');) {
    double v = 0;
    if (!Number(part, &v)) return "not a number in " + item;
    values.push_back(v);
  }
  QBAtom atom = AtomFromName(key.c_str());
  uint8_t buffer[64] = {};
  int32_t type = 0;
  uint32_t length = sizeof(buffer);
  // Reading the current value first shows whether the key exists and which type it has. The length
  // goes in as the room in the buffer and is later handed to SetProp, so a value is written back
  // with the type and length it was read with.
  if (atom <= 0 || set->GetProp(&type, 0, atom, buffer, &length) < 0) return "no setting \"" + key + "\"";
  size_t fields = 0;
  switch (type) {
    case QBATOM_INT32:
    case QBATOM_BOOLEAN: fields = 1; break;
    case QBATOM_FLOAT32: fields = 1; break;
    // A quaternion is the only type that takes several values: four floats, stored at offsets 0,
    // 4, 8 and 12.
    case QBATOM_QUATERNION: fields = 4; break;
    default: return "setting \"" + key + "\" cannot be written";
  }
  if (values.size() != fields) return "\"" + key + "\" takes " + std::to_string(fields) + " value(s)";
  for (size_t f = 0; f < fields; ++f) {
    if (type == QBATOM_FLOAT32 || type == QBATOM_QUATERNION) {
      float x = static_cast<float>(values[f]);
      std::memcpy(buffer + 4 * f, &x, 4);
    } else {
      // Going through 64 bits lets an unsigned 32-bit number be given as well: 4294967295 becomes
      // -1, which has the same bits. Fractions are cut off, so 2.9 writes 2.
      int32_t i = static_cast<int32_t>(static_cast<int64_t>(values[f]));
      std::memcpy(buffer + 4 * f, &i, 4);
    }
  }
  HRESULT hr = set->SetProp(type, 0, atom, buffer, length);
  return hr < 0 ? "cannot write \"" + key + "\": " + Hex(hr) : "";
}

template <typename T>
std::vector<T> ReadBuffer(T* dummy, IDirect3DVertexBuffer9* buffer, size_t count) {
  (void)dummy;
  std::vector<T> out(count);
  void* p = nullptr;
  // The lock is measured in bytes: 100 positions are 300 floats, or 1200 bytes. An empty result
  // stands for any failure, and the caller tests for that.
  if (!buffer || count == 0 || buffer->Lock(0, static_cast<UINT>(count * sizeof(T)), &p, D3DLOCK_READONLY) < 0)
    return {};
  std::memcpy(out.data(), p, count * sizeof(T));
  buffer->Unlock();
  return out;
}

int Run(const Args& args, IQBGraphicDevice* device) {
  IQBAVS1_SurfaceGeometry* geometry = CreateGeometryByName(args[0].c_str());
  if (!geometry) return Fail("no geometry class \"" + args[0] + "\"");
  // Releases the geometry on each return from this function, which also puts it before the release
  // of the device in EngineGeometry.
  struct Drop {
    IQBAVS1_SurfaceGeometry* g;
    ~Drop() { g->Release(); }
  } drop{geometry};
  HRESULT hr = geometry->Initialize(device);
  if (hr < 0) return Fail("cannot initialise " + args[0] + ": " + Hex(hr));
  IQBPropertySet* set = nullptr;
  if (geometry->GetPropertySet(&set) < 0) return Fail("geometry without settings");
  // The settings are applied in the order given, so a repeated key ends with its last value. The
  // first bad item stops the command before any buffers are asked for.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string error = SetValue(set, args[i]);
    if (!error.empty()) {
      set->Release();
      return Fail(error);
    }
  }
  set->Release();
  IDirect3DVertexBuffer9 *p = nullptr, *n = nullptr, *t = nullptr;
  IDirect3DIndexBuffer9* idx = nullptr;
  uint32_t vertices = 0, triangles = 0;
  // Has to come after the settings are written, since the buffers are to reflect them.
  hr = geometry->GetVertexBuffers(&p, &n, &t);
  if (hr < 0) return Fail("build failed: " + Hex(hr));
  geometry->GetIndexBuffer(&idx, &vertices, &triangles);
  // A geometry without vertices is a valid result: nothing is printed and the exit code is 0.
  if (vertices == 0) return 0;
  // Positions have three floats per vertex and texture coordinates two, each in its own buffer.
  // The normals are fetched with them but not printed.
  std::vector<float> xyz = ReadBuffer<float>(nullptr, p, static_cast<size_t>(vertices) * 3);
  std::vector<float> uv = ReadBuffer<float>(nullptr, t, static_cast<size_t>(vertices) * 2);
  if (xyz.empty() || uv.empty()) return Fail("geometry buffers missing");
  for (uint32_t v = 0; v < vertices; ++v)
    std::printf("v %.7g %.7g %.7g %.7g %.7g\n", xyz[3 * v], xyz[3 * v + 1], xyz[3 * v + 2], uv[2 * v], uv[2 * v + 1]);
  void* data = nullptr;
  // A triangle takes three 16-bit indices, hence 6 bytes: 10 triangles lock 60 bytes. With no
  // indices to read, the vertices already printed are the whole output.
  if (!idx || triangles == 0 || idx->Lock(0, triangles * 6, &data, D3DLOCK_READONLY) < 0) return 0;
  const auto* i16 = static_cast<const uint16_t*>(data);
  for (uint32_t k = 0; k < triangles; ++k) std::printf("t %u %u %u\n", i16[3 * k], i16[3 * k + 1], i16[3 * k + 2]);
  idx->Unlock();
  return 0;
}

int EngineGeometry(const Args& args) {
  if (args.empty()) return Fail("usage: plvtool engine geometry CLASS [KEY=VALUE...]");
  IQBGraphicDeviceManager* manager = nullptr;
  if (QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBGraphicDeviceManager, reinterpret_cast<void**>(&manager)) < 0)
    return Fail("no graphic device manager");
  IQBGraphicDevice* device = nullptr;
  HRESULT hr = manager->Initialize();
  // Skipped when Initialize failed, so hr keeps the first error for the message below.
  if (hr >= 0) hr = manager->CreateDevice(&device);
  manager->Release();
  if (hr < 0) return Fail("no graphic device: " + Hex(hr));
  int result = 0;
  device->Initialize(nullptr);
  hr = device->CreateDirect3DDevice();
  if (hr < 0)
    result = Fail("cannot create the device: " + Hex(hr));
  else
    result = Run(args, device);
  // By now Run has released its geometry. The device goes next, and the shared engine instances
  // after it.
  device->Release();
  ReleaseEngineSharedInstances();
  return result;
}

PLV_COMMAND("engine geometry", "CLASS [KEY=VALUE...]", EngineGeometry);

}  // namespace
}  // namespace plvtool
