// effectbuild PROGRAM_FOLDER: writes the five default effect files into
// PROGRAM_FOLDER/Effects: Cut, Dissolve, Bkgd Audio, Advanced/Web Links and
// V-Screen Bkgd, and the presentation transitions into Effects/PowerPoint,
// in the binary property-set form of effect files.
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
  bool fadesIn;      // the entry's spline takes "opacity" from 0 to 1
};

// FXId, "Length" and "Flags" of Cut and the FXIds of the others are the
// program's; the rest are ours: a dissolve of 15 frames (0.5 s at 30), the
// other effects without length, every entry on the incoming layer 2. The
// dissolve blends through its entry's spline: two points, progress 0 with
// "opacity" 0 and progress 1 with "opacity" 1.
constexpr EffectFile kFiles[] = {
    {"Effects/Cut.tfx", 1000, 0, 66, 1, false},
    {"Effects/Dissolve.tfx", 1001, 15, 2, 1, true},
    {"Effects/Bkgd Audio.tfx", 1004, 0, 0, 0, false},
    {"Effects/Advanced/Web Links.tfx", 1010, 0, 0, 1, false},
    {"Effects/V-Screen Bkgd.tfx", 1005, 0, 0, 0, false},
};

constexpr int32_t kIncomingLayer = 2;
constexpr int32_t kOutgoingLayer = 1;

bool PutInt(IQBPropertySet* set, const char* name, int32_t value, uint32_t index = 0) {
  return set->SetProp(QBATOM_INT32, index, AtomFromName(name), &value, sizeof(value)) == 0;
}

// A "SplinePath" set of two points from opacity 0 at progress 0 to 1 at 1.
bool PutFadeIn(IQBPropertySet* entry) {
  IQBPropertySet* path = nullptr;
  if (CreateRegisteredPropertySet(&path)) return false;
  bool ok = PutInt(path, "Entries", 2);
  for (uint32_t i = 0; i < 2 && ok; ++i) {
    IQBPropertySet* point = nullptr;
    if (CreateRegisteredPropertySet(&point)) {
      ok = false;
      break;
    }
    const double time = i;
    const float opacity = static_cast<float>(i);
    ok = point->SetProp(QBATOM_FLOAT64, 0, AtomFromName("Time"), &time, sizeof(time)) == 0 &&
         point->SetProp(QBATOM_FLOAT32, 0, AtomFromName("opacity"), &opacity, sizeof(opacity)) == 0 &&
         path->SetProp(QBATOM_PROPERTYSET, i, AtomFromName("SplinePoint"), &point, sizeof(point)) == 0;
    point->Release();
  }
  ok = ok && entry->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("SplinePath"), &path, sizeof(path)) == 0;
  path->Release();
  return ok;
}

bool Write(const std::string& folder, const EffectFile& file) {
  IQBPropertySet* effect = nullptr;
  IQBPropertySet* entry = nullptr;
  if (CreateRegisteredPropertySet(&effect) || CreateRegisteredPropertySet(&entry)) return false;
  bool ok = PutInt(effect, "FXId", file.fxId) && PutInt(effect, "Length", file.length) &&
            PutInt(effect, "Flags", file.flags) && PutInt(effect, "IncomingLayer", kIncomingLayer) &&
            PutInt(effect, "OutgoingLayer", kOutgoingLayer) && PutInt(effect, "Entries", 1) &&
            PutInt(entry, "FXLayer", kIncomingLayer) &&
            PutInt(entry, "VidNdx", file.slot) && PutInt(entry, "ID", -1) && (!file.fadesIn || PutFadeIn(entry));
  ok = ok && effect->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("EffectSet"), &entry, sizeof(entry)) == 0;
  const std::filesystem::path target = std::filesystem::path(folder) / file.path;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  ok = ok && SavePropertySetBinary(Utf8ToUtf16(target.string()).c_str(), effect) == 0;
  entry->Release();
  effect->Release();
  return ok;
}

// The transitions a presentation's slides name (Effects/PowerPoint/NAME.tfx):
// each is the nearest of our own, a cut for the instant ones, a dissolve for
// every other.
constexpr const char* kPresentationCuts[] = {"Cut", "CutThroughBlack", "Appear", "FlashOnceFast",
                                             "FlashOnceMedium", "FlashOnceSlow"};
constexpr const char* kPresentationBlends[] = {
    "Dissolve", "Fade", "FadeSmoothly", "BlindsHorizontal", "BlindsVertical", "CheckerboardAcross",
    "CheckerboardDown", "CoverLeft", "CoverUp", "CoverRight", "CoverDown", "CoverLeftUp", "CoverRightUp",
    "CoverLeftDown", "CoverRightDown", "UncoverLeft", "UncoverUp", "UncoverRight", "UncoverDown", "UncoverLeftUp",
    "UncoverRightUp", "UncoverLeftDown", "UncoverRightDown", "RandomBarsHorizontal", "RandomBarsVertical",
    "StripsUpLeft", "StripsUpRight", "StripsDownLeft", "StripsDownRight", "StripsLeftUp", "StripsRightUp",
    "StripsLeftDown", "StripsRightDown", "WipeLeft", "WipeUp", "WipeRight", "WipeDown", "BoxOut", "BoxIn",
    "FlyFromLeft", "FlyFromTop", "FlyFromRight", "FlyFromBottom", "FlyFromTopLeft", "FlyFromTopRight",
    "FlyFromBottomLeft", "FlyFromBottomRight", "PeekFromLeft", "PeekFromDown", "PeekFromRight", "PeekFromUp",
    "CrawlFromLeft", "CrawlFromUp", "CrawlFromRight", "CrawlFromDown", "ZoomIn", "ZoomInSlightly", "ZoomOut",
    "ZoomOutSlightly", "ZoomCenter", "ZoomBottom", "StretchAcross", "StretchLeft", "StretchUp", "StretchRight",
    "StretchDown", "Swivel", "Spiral", "SplitHorizontalOut", "SplitHorizontalIn", "SplitVerticalOut",
    "SplitVerticalIn", "CircleOut", "DiamondOut", "CombHorizontal", "CombVertical", "Newsflash", "PlusOut",
    "PushDown", "PushLeft", "PushRight", "PushUp", "Wedge", "Wheel1Spoke", "Wheel2Spokes", "Wheel3Spokes",
    "Wheel4Spokes", "Wheel8Spokes"};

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
  for (const char* name : kPresentationCuts) {
    const std::string path = std::string("Effects/PowerPoint/") + name + ".tfx";
    if (!Write(argv[1], {path.c_str(), kFiles[0].fxId, kFiles[0].length, kFiles[0].flags, 1, false})) return 1;
  }
  for (const char* name : kPresentationBlends) {
    const std::string path = std::string("Effects/PowerPoint/") + name + ".tfx";
    if (!Write(argv[1], {path.c_str(), kFiles[1].fxId, kFiles[1].length, kFiles[1].flags, 1, true})) return 1;
  }
  return 0;
}
