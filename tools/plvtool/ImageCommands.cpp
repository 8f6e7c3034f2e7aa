// plvtool image ...: read pictures with the image modules and convert them.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/core/FileSave.h"
#include "studio/core/MyStream.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "studio/properties/PropertySet.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// The shared manager offering every registered module (the program's own
// defaults leave some formats out).
IQBImageIOManager* Manager() {
  IQBImageIOManager* manager = nullptr;
  // A failed creation gives null, which both callers test before use. On success the caller owns
  // one reference and must Release it.
  if (FAILED(QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&manager))))
    return nullptr;
  manager->Initialise(nullptr, CLSID_QBImageIO_JPEG);
  return manager;
}

// Known codes print as name and number, so 22 gives X8R8G8B8 (22). Other codes below 256 print as
// the bare number, so 99 gives 99.
std::string FormatName(uint32_t format) {
  static const struct {
    uint32_t code;
    const char* name;
  } kNames[] = {{20, "R8G8B8"},   {21, "A8R8G8B8"},  {22, "X8R8G8B8"}, {23, "R5G6B5"}, {24, "X1R5G5B5"},
                {25, "A1R5G5B5"}, {26, "A4R4G4B4"},  {28, "A8"},       {32, "A8B8G8R8"}, {36, "A16B16G16R16"},
                {41, "P8"},       {50, "L8"},        {51, "A8L8"},     {81, "L16"}};
  for (const auto& n : kNames)
    if (n.code == format) return std::string(n.name) + " (" + std::to_string(format) + ")";
  if (format >= 256) {
    // Larger codes are read as four characters, lowest byte first: 0x31545844 holds 44 58 54 31
    // and prints as "DXT1". The fifth element ends the string.
    char four[5] = {static_cast<char>(format), static_cast<char>(format >> 8), static_cast<char>(format >> 16),
                    static_cast<char>(format >> 24), 0};
    return std::string("\"") + four + "\"";
  }
  return std::to_string(format);
}

struct Picture {
  ImageBuffer buffer;
  std::string mime;
  // Stays 1 unless the module reports a frame count, so still pictures need no special case.
  uint32_t frames = 1;
};

// Reads frame `position` of the file.
int ReadPicture(const std::string& path, int32_t position, Picture* out) {
  IQBImageIOManager* manager = Manager();
  if (!manager) return Fail("no image module manager");
  std::u16string wide = Utf8ToUtf16(path);
  IStream* stream = nullptr;
  if (FAILED(OpenStreamOnFile(wide.c_str(), STGM_READ, &stream))) {
    manager->Release();
    return Fail("cannot open " + path);
  }
  // module and set start as null so that the cleanup below can run after a failure at any step.
  IQBImageIO* module = nullptr;
  // The module is chosen from the open stream; the path and its extension play no part in reading.
  HRESULT hr = manager->CreateModuleForStream(stream, &module);
  IQBPropertySet* set = nullptr;
  if (SUCCEEDED(hr)) hr = CreatePropertySet(&set);
  if (SUCCEEDED(hr)) hr = module->Attach(stream, set);
  if (SUCCEEDED(hr)) {
    // One byte more than the limit passed to GetMimeType, so the zeroed last byte always ends the
    // string.
    char mime[65] = {};
    module->GetMimeType(mime, 64);
    out->mime = mime;
    ImageBuffer info;
    // A failure here does not end the read: the result is not kept in hr, and frames keeps its
    // default.
    if (SUCCEEDED(module->ReadInfo(&info, set))) {
      // Animated modules describe themselves in the "HEADER" child set.
      IQBPropertySet* header = nullptr;
      int32_t type = 0;
      // GetProp takes the buffer size through this variable, so it is set again before the
      // four-byte FRAMES query below.
      uint32_t length = sizeof(header);
      // The type is checked as well as the result, because the bytes written are a usable pointer
      // only when the property is a property set.
      if (SUCCEEDED(set->GetProp(&type, 0, AtomFromName("HEADER"), &header, &length)) && type == QBATOM_PROPERTYSET &&
          header) {
        uint32_t frames = 0;
        length = 4;
        if (SUCCEEDED(header->GetProp(&type, 0, AtomFromName("FRAMES"), &frames, &length)) && type == QBATOM_UINT32)
          out->frames = frames;
        header->Release();
      }
    }
    // Both properties must be in the set before Read, which receives it. Position picks the frame,
    // and the zero turns off stepping to the next one.
    const int32_t stay = 0;
    set->SetProp(QBATOM_INT32, 0, AtomFromName("CURRENT_FRAME"), &position, 4);
    set->SetProp(QBATOM_INT32, 0, AtomFromName("AUTO_INCREMENT"), &stay, 4);
    hr = module->Read(&out->buffer, set);
  }
  // Every path after the stream was opened comes through here, so each reference is dropped once
  // whether or not the read worked.
  if (set) set->Release();
  if (module) module->Release();
  stream->Release();
  manager->Release();
  if (FAILED(hr)) {
    // A code without a known text gives null, and the message then ends with the hex code.
    const char* why = ImageResultText(hr);
    return Fail("cannot read " + path + ": " + Hex(hr) + (why ? std::string(" (") + why + ")" : std::string()));
  }
  return 0;
}

// Format, size, pixel format and frames of a picture file.
int ImageInfo(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool image info FILE");
  Picture p;
  // The whole first frame is read, not just its header, because the size and pixel format printed
  // below come from the filled buffer.
  if (int rc = ReadPicture(args[0], 0, &p)) return rc;
  std::printf("format: %s\n", p.mime.c_str());
  std::printf("size: %u x %u\n", p.buffer.width, p.buffer.height);
  std::printf("pixel format: %s\n", FormatName(p.buffer.format).c_str());
  std::printf("frames: %u\n", p.frames);
  std::printf("aspect: %.6f\n", static_cast<double>(p.buffer.aspect));
  return 0;
}

// The module whose extensions name the file.
bool ClsidForName(IQBImageIOManager* manager, const std::string& path, CLSID* clsid) {
  // The last dot counts, so photo.old.png is looked up as png. A name without a dot matches no
  // module.
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::u16string extension = Utf8ToUtf16(path.substr(dot + 1));
  for (uint32_t i = 0; i < manager->GetCount(); ++i) {
    IQBImageIO* module = nullptr;
    CLSID id;
    // Each entry obtained carries a reference, released before the match is acted on. An entry
    // that cannot be had is skipped.
    if (FAILED(manager->GetEntry(i, &module, &id)) || !module) continue;
    bool match = false;
    // The extension list of a module ends at the first null. Case is ignored, so JPG finds jpg.
    for (uint32_t k = 0; const char* e = module->GetExtension(k); ++k)
      if (WcsICmp(Utf8ToUtf16(e).c_str(), extension.c_str()) == 0) match = true;
    module->Release();
    if (match) {
      *clsid = id;
      return true;
    }
  }
  return false;
}

// Reads IN (frame N of an animation) and writes OUT in the format its extension names.
int ImageConvert(const Args& args) {
  if (args.size() != 2 && args.size() != 4) return Fail("usage: plvtool image convert IN OUT [--frame N]");
  int32_t frame = 0;
  if (args.size() == 4) {
    const std::string& n = args[3];
    // The number must use up the whole argument: for 3x parsing stops at the x, end is not the end
    // of the text, and the option is refused.
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), frame);
    if (args[2] != "--frame" || ec != std::errc() || end != n.data() + n.size()) return Fail("bad --frame " + n);
  }
  Picture p;
  // The input is read before the output is begun, so an unreadable picture never touches the
  // output file.
  if (int rc = ReadPicture(args[0], frame, &p)) return rc;
  IQBImageIOManager* manager = Manager();
  if (!manager) return Fail("no image module manager");
  CLSID clsid;
  if (!ClsidForName(manager, args[1], &clsid)) {
    manager->Release();
    return Fail("no image module writes " + args[1]);
  }
  std::u16string out = Utf8ToUtf16(args[1]);
  FileSaveTransaction save;
  HRESULT hr = save.Begin(out.c_str());
  if (SUCCEEDED(hr)) hr = manager->WriteImageByClsid(save.Stream(), &p.buffer, nullptr, &clsid);
  // Commit is reached only when both Begin and the write succeeded; a failure in any of the three
  // ends up in hr.
  if (SUCCEEDED(hr)) hr = save.Commit();
  manager->Release();
  if (FAILED(hr)) return Fail("cannot write " + args[1] + ": " + Hex(hr));
  return 0;
}

}  // namespace

PLV_COMMAND("image info", "FILE", ImageInfo);
PLV_COMMAND("image convert", "IN OUT [--frame N]", ImageConvert);

}  // namespace plvtool
