// plvtool engine key / calibrate / keymap: the keyers alone, on pictures
// from files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "studio/engine/ColorSpace.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/FileStreams.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/RowConverters.h"
#include "studio/properties/PropertySet.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PngOut.h"

namespace plvtool {
namespace {

// A picture of a file in X8R8G8B8, converted the way the video source's
// capture converts frames.
bool ReadPicture(const std::string& path, ImageBuffer* out, std::string* error) {
  IStream* stream = nullptr;
  if (OpenFileAsStream(path.c_str(), &stream) < 0) {
    *error = "cannot read " + path;
    return false;
  }
  ImageBuffer picture;
  IQBImageIOManager* io = nullptr;
  HRESULT hr = CQBImageIOManager::GetShared(&io);
  if (hr >= 0) hr = io->ReadImage(stream, &picture, nullptr, nullptr);
  // Both references are dropped before the result is judged, so the failure path below has nothing
  // left to release. io is still null when GetShared failed.
  if (io) io->Release();
  stream->Release();
  if (hr < 0 || !picture.RowsFit()) {
    *error = "cannot decode " + path + ": " + Hex(hr);
    return false;
  }
  uint32_t format = picture.format;
  RowConverter widen = nullptr;
  // A row size of 0 means that the colour converters do not take this format. Such a picture goes
  // through two steps, first widened to A8R8G8B8 and then converted like the others.
  if (CstSourceRowBytes(format, 1) == 0) {
    widen = GetRowConverter(PixelFormat::A8R8G8B8, format);
    if (!widen) {
      *error = path + ": no converter for its pixel format";
      return false;
    }
    format = PixelFormat::A8R8G8B8;
  }
  IQBAVS1_ColorSpace* space = nullptr;
  IQBAVS1_CST* cst = nullptr;
  hr = CreateColorSpace(&space);
  if (hr >= 0) hr = space->Initialize();
  if (hr >= 0) hr = space->CreateConverter(format, &cst);
  // The calls above form a chain in which the first failure skips the rest, so space may or may
  // not exist here.
  if (hr < 0 || !cst) {
    if (space) space->Release();
    *error = path + ": no converter for its pixel format";
    return false;
  }
  QBAVS_CSTParams p{};
  space->BuildParams(format, &p);
  // Drops whatever the caller's buffer held before the new size and format are set. The fields and
  // the alignment have to be in place before AllocatePixels, which works from them.
  out->Destroy();
  out->Init();
  out->width = picture.width;
  out->height = picture.height;
  out->format = PixelFormat::X8R8G8B8;
  out->bytesPerPixel = 4;
  out->SetStrideAlignment(1);
  if (out->AllocatePixels() < 0) {
    cst->Release();
    space->Release();
    *error = path + ": too large";
    return false;
  }
  // One row of scratch space, reused for the whole picture and left empty when no widening is
  // needed.
  std::vector<uint8_t> wide(widen ? static_cast<size_t>(picture.width) * 4 : 0);
  p.count = static_cast<int32_t>(picture.width);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.PictureRow(y);
    if (widen) {
      widen(wide.data(), row, picture.width);
      row = wide.data();
    }
    p.src = row;
    p.dest = out->MemoryRow(y);
    // The A8R8G8B8 method can fill an X8R8G8B8 picture because both use four bytes with the
    // colours in the same places; only the meaning of the top byte differs.
    cst->ToA8R8G8B8(&p);
  }
  cst->Release();
  space->Release();
  return true;
}

// For text that is no number strtod leaves end at the start, so *end is not 0 and the text is
// refused. The empty string needs a test of its own, because there *end is 0.
bool ParseNumber(const std::string& text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == 0;
}

bool ParseVariant(const std::string& text, KeyerVariant* out) {
  if (text == "plain") *out = KeyerVariant::kPlain;
  else if (text == "sse") *out = KeyerVariant::kSSE;
  else if (text == "sse2") *out = KeyerVariant::kSSE2;
  else if (text == "3dnow") *out = KeyerVariant::k3DNow;
  else return false;
  return true;
}

// The 9 values of "CKS": Enabled, CalibrateCount, then the seven floats.
void FillCks(const std::vector<double>& v, QBAVS_CKS* c) {
  // The value is stored as given, cut to a byte, while FillCks2 reduces it to 0 or 1.
  c->Enabled = static_cast<uint8_t>(v[0]);
  c->CalibrateCount = static_cast<int32_t>(v[1]);
  // Writes v[2] to v[8] through a pointer to Tolerance, so the seven floats must stay next to each
  // other, in this order, in the record.
  float* f = &c->Tolerance;
  for (int i = 0; i < 7; ++i) f[i] = static_cast<float>(v[2 + i]);
}

// The 27 words of "CKS2": Enabled (0/1), CaptureCount, then 25 floats.
void FillCks2(const std::vector<double>& v, QBAVS_CKS2* c) {
  // Clears the record first, so any bytes that the assignments below do not reach are 0.
  std::memset(c, 0, sizeof(*c));
  c->Enabled = v[0] != 0 ? 1 : 0;
  c->CaptureCount = static_cast<int32_t>(v[1]);
  auto* words = reinterpret_cast<uint8_t*>(c);
  // Word i lies at byte i * 4: the first float goes to byte 8 and the last, word 26, to byte 104.
  // The record must therefore keep its 27 words of four bytes, and v must hold 27 values.
  for (int i = 2; i < 27; ++i) {
    float f = static_cast<float>(v[i]);
    std::memcpy(words + i * 4, &f, 4);
  }
}

// Makes a keyer only to ask for its class name. The name is returned after the keyer is released,
// so it must not live inside the object. A variant that the generation lacks gives "".
const char* KeyerVariantName(int gen, KeyerVariant v) {
  IUnknown* k = gen == 1 ? static_cast<IUnknown*>(NewKeyer1(v)) : static_cast<IUnknown*>(NewKeyer2(v));
  if (!k) return "";
  const char* name = KeyerClassName(k);
  k->Release();
  return name;
}

bool WriteKeyed(const std::string& path, const ImageBuffer& keyed) {
  return WritePngPicture(path, keyed.plane[0], keyed.width, keyed.height, keyed.stride[0], PixelFormat::A8R8G8B8);
}

int EngineKey(const Args& args) {
  const char* usage =
      "usage: plvtool engine key PLATE FRAME OUT.png --gen 1|2 [--variant plain|sse|sse2|3dnow] [--cal FILE] "
      "[--cks V x9] [--cks2 V x27] [--save-map MAP.png]";
  if (args.size() < 3) return Fail(usage);
  int gen = 0;
  bool haveVariant = false;
  KeyerVariant variant = KeyerVariant::kPlain;
  std::string cal, saveMap;
  QBAVS_CKS cks = DefaultCKS();
  QBAVS_CKS2 cks2 = DefaultCKS2();
  // The loop has no step of its own: each branch advances i past the option and its values, so a
  // new branch must do the same or the loop will not end.
  for (size_t i = 3; i < args.size();) {
    const std::string& a = args[i];
    // Reads the n numbers after the option at i. When one is bad, out may already hold some of
    // them, but the condition then fails and the command ends with the usage message.
    auto values = [&](size_t n, std::vector<double>* out) {
      if (i + n >= args.size()) return false;
      for (size_t k = 0; k < n; ++k) {
        double v = 0;
        if (!ParseNumber(args[i + 1 + k], &v)) return false;
        out->push_back(v);
      }
      return true;
    };
    std::vector<double> v;
    if (a == "--gen" && i + 1 < args.size() && (args[i + 1] == "1" || args[i + 1] == "2")) {
      gen = args[i + 1][0] - '0';
      i += 2;
    } else if (a == "--variant" && i + 1 < args.size() && ParseVariant(args[i + 1], &variant)) {
      haveVariant = true;
      i += 2;
    } else if (a == "--cal" && i + 1 < args.size()) {
      cal = args[i + 1];
      i += 2;
    } else if (a == "--save-map" && i + 1 < args.size()) {
      saveMap = args[i + 1];
      i += 2;
    } else if (a == "--cks" && values(9, &v)) {
      FillCks(v, &cks);
      // The option itself and its 9 values; --cks2 likewise steps over 1 + 27.
      i += 10;
    } else if (a == "--cks2" && values(27, &v)) {
      FillCks2(v, &cks2);
      i += 28;
    } else {
      return Fail(usage);
    }
  }
  // 0 means that --gen was not given. It has no default, because the two generations take
  // different settings and calibration data.
  if (gen == 0) return Fail(usage);
  RegisterImagingStatics();
  RegisterEngineStatics();
  // The automatic choice has to wait until all options are read, since it depends on the
  // generation and --gen may follow --variant.
  if (!haveVariant) variant = gen == 1 ? PickKeyer1Variant() : PickKeyer2Variant();
  std::string error;
  ImageBuffer plate, frame;
  // With --cal the plate is not opened, but its argument must still be present to keep the
  // positions of the others.
  if (cal.empty() && !ReadPicture(args[0], &plate, &error)) return Fail(error);
  if (!ReadPicture(args[1], &frame, &error)) return Fail(error);
  ImageBuffer keyed;
  keyed.width = frame.width;
  keyed.height = frame.height;
  keyed.format = PixelFormat::A8R8G8B8;
  keyed.bytesPerPixel = 4;
  keyed.SetStrideAlignment(1);
  if (keyed.AllocatePixels() < 0) return Fail("frame too large");
  IStream* calStream = nullptr;
  if (!cal.empty() && OpenFileAsStream(cal.c_str(), &calStream) < 0) return Fail("cannot read " + cal);
  int result = 0;
  if (gen == 1) {
    // The sse2 variant exists only in the second generation and 3dnow only in the first; the null
    // returned for the wrong pairing is reported here.
    IQBAVS1_Keyer* keyer = NewKeyer1(variant);
    if (!keyer) return Fail("the first generation has no variant sse2");
    keyer->Initialize();
    // The calibration comes either from a saved stream or from the plate's pixels.
    HRESULT hr = calStream ? keyer->Load(calStream) : keyer->Calibrate(plate.plane[0], plate.width, plate.height, plate.stride[0]);
    if (hr < 0) result = Fail(std::string("calibration failed: ") + Hex(hr));
    keyer->SetSettings(&cks, frame.width, frame.height);
    // A failed calibration leaves result non-zero, and the loop then keys no row at all.
    for (uint32_t y = 0; result == 0 && y < frame.height; ++y)
      keyer->KeyLine(frame.MemoryRow(y), keyed.MemoryRow(y), frame.width, y);
    if (result == 0 && !saveMap.empty()) result = Fail("--save-map needs the second generation");
    keyer->Release();
  } else {
    IQBAVS2_Keyer* keyer = NewKeyer2(variant);
    if (!keyer) return Fail("the second generation has no variant 3dnow");
    keyer->Initialize();
    IQBPropertySet* set = nullptr;
    keyer->GetPropertySet(&set);
    // The settings are written before the key map is set and before the frame begins.
    set->SetProp(QBATOM_DATA, 0, AtomFromName("CKS"), &cks2, sizeof(cks2));
    set->Release();
    // For this generation the --cal file is a key map and not the calibration data that "engine
    // calibrate" saves, which comes from a first-generation keyer.
    HRESULT hr = calStream ? keyer->LoadKeyMap(calStream) : keyer->SetKeyMap(&plate, 0);
    if (hr < 0) result = Fail(std::string("key map failed: ") + Hex(hr));
    QBAVS_FrameSize size{frame.width, frame.height};
    // BeginFrame is tried only once the key map is in place. Rows are keyed only after it
    // succeeded, and EndFrame is then called to match it.
    if (result == 0 && (hr = keyer->BeginFrame(&size)) < 0) result = Fail(std::string("BeginFrame failed: ") + Hex(hr));
    if (result == 0) {
      for (uint32_t y = 0; y < frame.height; ++y) keyer->KeyLine(frame.MemoryRow(y), keyed.MemoryRow(y), frame.width, y);
      keyer->EndFrame();
    }
    if (result == 0 && !saveMap.empty()) {
      IStream* out = nullptr;
      // The map is first saved to memory, so the output file is not touched unless the keyer could
      // produce the whole map.
      CreateMemoryStream(&out);
      hr = keyer->SaveKeyMap(out);
      if (hr >= 0) hr = SaveStreamToFile(out, saveMap.c_str());
      out->Release();
      if (hr < 0) result = Fail("cannot write " + saveMap + ": " + Hex(hr));
    }
    keyer->Release();
  }
  if (calStream) calStream->Release();
  // Any earlier failure, including --save-map with the first generation, ends here, so the keyed
  // picture is not written.
  if (result != 0) return result;
  if (!WriteKeyed(args[2], keyed)) return Fail("cannot write " + args[2]);
  // The class name printed last tells which variant did the work, which matters when it was picked
  // automatically.
  std::printf("%s: %ux%u %s\n", args[2].c_str(), keyed.width, keyed.height, KeyerVariantName(gen, variant));
  return 0;
}

int EngineCalibrate(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool engine calibrate PLATE OUT.cal");
  RegisterImagingStatics();
  RegisterEngineStatics();
  std::string error;
  ImageBuffer plate;
  if (!ReadPicture(args[0], &plate, &error)) return Fail(error);
  // Uses the variant picked for this machine; unlike "engine key", this command offers no choice.
  IQBAVS1_Keyer* keyer = NewKeyer1(PickKeyer1Variant());
  keyer->Initialize();
  HRESULT hr = keyer->Calibrate(plate.plane[0], plate.width, plate.height, plate.stride[0]);
  IStream* out = nullptr;
  CreateMemoryStream(&out);
  // Each step runs only if the one before it succeeded, and hr carries the first error to the
  // message. The stream and the keyer are released in either case.
  if (hr >= 0) hr = keyer->Save(out);
  if (hr >= 0) hr = SaveStreamToFile(out, args[1].c_str());
  out->Release();
  keyer->Release();
  if (hr < 0) return Fail("cannot calibrate " + args[0] + ": " + Hex(hr));
  // The grid size comes from KeyerGridCells applied to the width and the height separately. The
  // casts match the %lld in the format.
  std::printf("%s: %ux%u, %lldx%lld grid\n", args[1].c_str(), plate.width, plate.height,
              static_cast<long long>(KeyerGridCells(plate.width)), static_cast<long long>(KeyerGridCells(plate.height)));
  return 0;
}

int EngineKeymap(const Args& args) {
  if (args.size() != 2) return Fail("usage: plvtool engine keymap IN OUT.png");
  RegisterImagingStatics();
  RegisterEngineStatics();
  IStream* in = nullptr;
  if (OpenFileAsStream(args[0].c_str(), &in) < 0) return Fail("cannot read " + args[0]);
  IQBAVS2_Keyer* keyer = NewKeyer2(PickKeyer2Variant());
  keyer->Initialize();
  // The conversion is simply a load followed by a save through a second-generation keyer: input
  // that LoadKeyMap accepts comes out in the form SaveKeyMap writes.
  HRESULT hr = keyer->LoadKeyMap(in);
  // The input is needed only for loading, so it is released before the result is looked at.
  in->Release();
  IStream* out = nullptr;
  CreateMemoryStream(&out);
  if (hr >= 0) hr = keyer->SaveKeyMap(out);
  if (hr >= 0) hr = SaveStreamToFile(out, args[1].c_str());
  out->Release();
  keyer->Release();
  if (hr < 0) return Fail("cannot convert " + args[0] + ": " + Hex(hr));
  std::printf("%s\n", args[1].c_str());
  return 0;
}

PLV_COMMAND("engine key",
            "PLATE FRAME OUT.png --gen 1|2 [--variant plain|sse|sse2|3dnow] [--cal FILE] [--cks V x9] [--cks2 V x27] "
            "[--save-map MAP.png]",
            EngineKey);
PLV_COMMAND("engine calibrate", "PLATE OUT.cal", EngineCalibrate);
PLV_COMMAND("engine keymap", "IN OUT.png", EngineKeymap);

}  // namespace
}  // namespace plvtool
