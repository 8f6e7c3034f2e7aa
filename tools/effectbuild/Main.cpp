// effectbuild PROGRAM_FOLDER: writes the five default effect files into
// PROGRAM_FOLDER/Effects: Cut, Dissolve, Bkgd Audio, Advanced/Web Links and
// V-Screen Bkgd, in the binary property-set form of effect files.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/properties/Atom.h"
#include "studio/properties/Property.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/show/ShowNames.h"

namespace {

struct EffectFile {
  const char* path;  // below the program folder
  int32_t fxId;
  int32_t length;    // frames
  int32_t flags;
  int32_t slot;      // the entry's source index on the incoming layer
};

// FXId, "Length" and "Flags" of Cut and the FXIds of the others are the
// program's; the rest are ours: a dissolve of 15 frames (0.5 s at 30), the
// other effects without length, every entry on the incoming layer 2.
constexpr EffectFile kFiles[] = {
    {"Effects/Cut.tfx", 1000, 0, 64, 1},
    {"Effects/Dissolve.tfx", 1001, 15, 0, 1},
    {"Effects/Bkgd Audio.tfx", 1004, 0, 0, 0},
    {"Effects/Advanced/Web Links.tfx", 1010, 0, 0, 1},
    {"Effects/V-Screen Bkgd.tfx", 1005, 0, 0, 0},
};

constexpr int32_t kIncomingLayer = 2;
constexpr int32_t kOutgoingLayer = 1;

bool PutInt(IQBPropertySet* set, const char* name, int32_t value, uint32_t index = 0) {
  return set->SetProp(QBATOM_INT32, index, AtomFromName(name), &value, sizeof(value)) == 0;
}

bool Write(const std::string& folder, const EffectFile& file) {
  IQBPropertySet* effect = nullptr;
  IQBPropertySet* entry = nullptr;
  if (CreateRegisteredPropertySet(&effect) || CreateRegisteredPropertySet(&entry)) return false;
  bool ok = PutInt(effect, "FXId", file.fxId) && PutInt(effect, "Length", file.length) &&
            PutInt(effect, "Flags", file.flags) && PutInt(effect, "IncomingLayer", kIncomingLayer) &&
            PutInt(effect, "OutgoingLayer", kOutgoingLayer) && PutInt(effect, "Entries", 1) &&
            PutInt(entry, "FXLayer", kIncomingLayer) &&
            PutInt(entry, "VidNdx", file.slot) && PutInt(entry, "ID", -1);
  ok = ok && effect->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("EffectSet"), &entry, sizeof(entry)) == 0;
  const std::filesystem::path target = std::filesystem::path(folder) / file.path;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  ok = ok && SavePropertySetBinary(Utf8ToUtf16(target.string()).c_str(), effect) == 0;
  entry->Release();
  effect->Release();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: effectbuild PROGRAM_FOLDER\n");
    return 2;
  }
  RegisterAllStatics();
  RegisterShowPropertyNames();
  for (const EffectFile& file : kFiles) {
    if (!Write(argv[1], file)) {
      std::fprintf(stderr, "effectbuild: cannot write %s\n", file.path);
      return 1;
    }
  }
  return 0;
}
