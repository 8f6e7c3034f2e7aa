/*
 * Describes seven engine structures as tables of fields and makes one lasting descriptor for each.
 * RegisterStructTypes builds the descriptors on its first call, and building one writes the atom
 * of each field name into its static table. GetStructType finds a descriptor by name through an
 * atomic handle, without the mutex that keeps registering and releasing apart.
 * ReleaseAvsStructTypes clears only the handles, so lookups give null until the next registration
 * publishes the same descriptors again.
 */
#include "studio/properties/StructTypes.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// A row gives type, atom, name, byte offset and size; the atom stays 0 until the descriptor's
// constructor fills it. Offsets must fit the raw record: transform starts at 20 and takes 64
// bytes, so count sits at 84.
QBStructField g_wipeConfig[] = {
    {QBATOM_FLOAT32, 0, "value", 0, 4},       {QBATOM_ARGB32, 0, "color", 4, 4},
    {QBATOM_FLOAT32, 0, "softness", 8, 4},    {QBATOM_BOOLEAN, 0, "reverse", 12, 1},
    {QBATOM_BOOLEAN, 0, "mirror", 16, 4},     {QBATOM_MATRIX44, 0, "transform", 20, 64},
    {QBATOM_INT32, 0, "count", 84, 4},
};

// Rows are not in offset order, and GetField counts rows: index 0 is count at offset 72, while the
// record begins with colorType. Sorted by offset, the rows cover bytes 0 to 115 without a gap.
QBStructField g_wipeParticle[] = {
    {QBATOM_INT32, 0, "count", 72, 4},
    {QBATOM_FLOAT32, 0, "active", 76, 4},
    {QBATOM_FLOAT32, 0, "LifetimeMin", 96, 4},
    {QBATOM_FLOAT32, 0, "LifetimeMax", 100, 4},
    {QBATOM_VECTOR3, 0, "gravity", 12, 12},
    {QBATOM_FLOAT32, 0, "friction", 24, 4},
    {QBATOM_QUATERNION, 0, "emiterDirection", 36, 16},
    {QBATOM_FLOAT32, 0, "emiterVelocityMin", 52, 4},
    {QBATOM_FLOAT32, 0, "emiterVelocityMaxF", 56, 4},
    {QBATOM_FLOAT32, 0, "emiterSpreadMin", 60, 4},
    {QBATOM_FLOAT32, 0, "emiterSpreadMaxF", 64, 4},
    {QBATOM_FLOAT32, 0, "sizeMin", 104, 4},
    {QBATOM_FLOAT32, 0, "sizeMaxF", 108, 4},
    {QBATOM_INT32, 0, "animType", 88, 4},
    {QBATOM_INT32, 0, "animCount", 92, 4},
    {QBATOM_ARGB32, 0, "colorMin", 4, 4},
    {QBATOM_ARGB32, 0, "colorMax", 8, 4},
    {QBATOM_INT32, 0, "colorType", 0, 4},
    {QBATOM_INT32, 0, "srcBlendMode", 28, 4},
    {QBATOM_INT32, 0, "dstBlendMode", 32, 4},
    {QBATOM_INT32, 0, "invert", 112, 4},
    {QBATOM_INT32, 0, "elementWidth", 80, 4},
    {QBATOM_INT32, 0, "elementHeight", 84, 4},
    {QBATOM_FLOAT32, 0, "emiterRate", 68, 4},
};

QBStructField g_pagePeel[] = {
    {QBATOM_FLOAT32, 0, "bendRadiusHeight", 0, 4}, {QBATOM_FLOAT32, 0, "bendRadiusWidth", 4, 4},
    {QBATOM_FLOAT32, 0, "bendAngleMain", 8, 4},    {QBATOM_BOOLEAN, 0, "bendTip", 12, 1},
    {QBATOM_FLOAT32, 0, "bendRadiusSmall", 16, 4}, {QBATOM_FLOAT32, 0, "bendAngleSmall", 20, 4},
    {QBATOM_FLOAT32, 0, "peelDirAngle", 24, 4},    {QBATOM_INT32, 0, "polyDensity", 28, 4},
    {QBATOM_FLOAT32, 0, "radiusShrinkFactor", 32, 4},
};

QBStructField g_shadow[] = {
    {QBATOM_INT32, 0, "type", 0, 4},     {QBATOM_FLOAT32, 0, "opacity", 4, 4}, {QBATOM_FLOAT32, 0, "softness", 8, 4},
    {QBATOM_FLOAT32, 0, "depth", 12, 4}, {QBATOM_VECTOR3, 0, "light", 16, 12},
};

// These flags take one byte each, while mirror in wipeConfig is a boolean of four, so the size
// must be read from the row and not inferred from the type.
QBStructField g_renderState[] = {
    {QBATOM_BOOLEAN, 0, "reflection", 0, 1}, {QBATOM_BOOLEAN, 0, "light", 1, 1},  {QBATOM_BOOLEAN, 0, "shadow", 2, 1},
    {QBATOM_BOOLEAN, 0, "add", 3, 1},        {QBATOM_BOOLEAN, 0, "opaque", 4, 1}, {QBATOM_BOOLEAN, 0, "zbuffer", 5, 1},
    {QBATOM_BOOLEAN, 0, "disabled", 6, 1},
};

QBStructField g_BCCS[] = {
    {QBATOM_FLOAT32, 0, "luma", 0, 4},         {QBATOM_FLOAT32, 0, "hue", 4, 4},
    {QBATOM_FLOAT32, 0, "saturation", 8, 4},   {QBATOM_FLOAT32, 0, "contrast", 12, 4},
    {QBATOM_FLOAT32, 0, "redscale", 16, 4},    {QBATOM_FLOAT32, 0, "greenscale", 20, 4},
    {QBATOM_FLOAT32, 0, "bluescale", 24, 4},   {QBATOM_FLOAT32, 0, "redoffset", 28, 4},
    {QBATOM_FLOAT32, 0, "greenoffset", 32, 4}, {QBATOM_FLOAT32, 0, "blueoffset", 36, 4},
};

// The lowest offset here is 8; bytes 0 to 7 of the record belong to no field.
QBStructField g_shatterConfig[] = {
    {QBATOM_FLOAT32, 0, "polySize", 8, 4},
    {QBATOM_VECTOR3, 0, "gravity", 12, 12},
    {QBATOM_FLOAT32, 0, "writeSpeed", 24, 4},
    {QBATOM_FLOAT32, 0, "explosionRadius", 28, 4},
    {QBATOM_FLOAT32, 0, "spiralDirection", 32, 4},
    {QBATOM_VECTOR3, 0, "explosionStartingPos", 36, 12},
    {QBATOM_FLOAT32, 0, "explosionStrength", 48, 4},
    {QBATOM_FLOAT32, 0, "updateFrequency", 52, 4},
    {QBATOM_FLOAT32, 0, "writeAcceleration", 56, 4},
    {QBATOM_FLOAT32, 0, "radiusStretch", 60, 4},
    {QBATOM_FLOAT32, 0, "twirlAngle", 64, 4},
    {QBATOM_FLOAT32, 0, "pieceLifetime", 68, 4},
    {QBATOM_FLOAT32, 0, "tornadoHeightFact", 72, 4},
};

struct StructDef {
  const char* name;
  QBStructField* fields;
  int32_t count;
  QBType_STRUCT* descriptor;               // made once, never destroyed
  std::atomic<QBType_STRUCT*> handle{nullptr};  // the engine's handle
};

// Taking the array by reference lets the count follow the table when rows are added.
template <size_t N>
constexpr int32_t Count(const QBStructField (&)[N]) {
  return static_cast<int32_t>(N);
}

StructDef g_structs[] = {
    {"wipeConfig", g_wipeConfig, Count(g_wipeConfig), nullptr},
    {"wipeParticle", g_wipeParticle, Count(g_wipeParticle), nullptr},
    {"pagePeel", g_pagePeel, Count(g_pagePeel), nullptr},
    {"shadow", g_shadow, Count(g_shadow), nullptr},
    {"renderState", g_renderState, Count(g_renderState), nullptr},
    {"BCCS", g_BCCS, Count(g_BCCS), nullptr},
    {"shatterConfig", g_shatterConfig, Count(g_shatterConfig), nullptr},
};

std::mutex g_structMutex;

// Ignores case for the letters a to z only; other bytes must match exactly.
bool SameName(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
    char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
  }
  // At least one name has ended here, so equality means both have: "shadow" against "shadows"
  // compares the terminator with 's' and fails.
  return *a == *b;
}

}  // namespace

// A null table forces the count to 0, so neither the loop nor GetField touches it. The atoms go
// into the caller's table, which must therefore be writable.
QBType_STRUCT::QBType_STRUCT(QBTypeId typeId, int32_t fieldCount, QBStructField* fields)
    : QBType_UNKNOWN(typeId), fieldCount_(fields ? fieldCount : 0), fields_(fields) {
  for (int32_t i = 0; i < fieldCount_; ++i) fields_[i].atom = AtomFromName(fields_[i].name);
}

const QBStructField* QBType_STRUCT::GetField(int32_t index) const {
  return index >= 0 && index < fieldCount_ ? &fields_[index] : nullptr;
}

HRESULT RegisterStructTypes() {
  std::lock_guard<std::mutex> hold(g_structMutex);
  for (StructDef& def : g_structs) {
    if (!def.descriptor) def.descriptor = new QBType_STRUCT(AtomFromName(def.name), def.count, def.fields);
    // Stored after the constructor has filled the atoms, so a reader without the lock that gets a
    // non-null handle sees a finished table.
    def.handle.store(def.descriptor);
  }
  return 0;
}

void ReleaseAvsStructTypes() {
  std::lock_guard<std::mutex> hold(g_structMutex);
  for (StructDef& def : g_structs) def.handle.store(nullptr);
}

QBType_STRUCT* GetStructType(const char* name) {
  if (!name) return nullptr;
  for (StructDef& def : g_structs) {
    if (SameName(def.name, name)) return def.handle.load();
  }
  return nullptr;
}
