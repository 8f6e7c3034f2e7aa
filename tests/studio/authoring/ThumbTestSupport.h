// Shared ground of the thumbnail tests: the program's statics, a language
// pack with plain default-icon art made by packbuild, fixtures made by
// ImageMagick and ffmpeg, PSNR by ImageMagick's compare, and a cache started
// on a folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/gdi/Gdi.h"
#include "platform/resources/Resources.h"
#include "platform/win32/GlobalMemory.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/thumbnails/IconCache.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/shell/StaticHooks.h"
#include "studio/shell/standins/ThumbnailCache.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace thumbtest {

namespace fs = std::filesystem;

// Prepares the process for thumbnail tests and offers helpers to save and compare pictures.
// Prepare does the registrations and builds the icon pack a single time, and Session calls it
// before starting the cache on its own folders. While a Session lives, Make hands out cache
// instances; its destructor shuts the cache down. Outside programs run through Tool, which reports
// success for exit status 0 alone, or directly where the status is not wanted.
inline bool Tool(const std::vector<std::string>& args) { return plvtest::RunProgram(args) == 0; }

// The program's registrations and, once, a pack whose default icons are flat
// colours: kind-image rows are 40x30 pictures, kind-bitmap rows 64x48.
inline const fs::path& SharedFolder() {
  // Made on the first call and the same for the rest of the process, so the pack written by
  // Prepare is found again by any test that asks for this folder.
  static fs::path folder = plvtest::MakeTempFolder("plv_thumbs_shared");
  return folder;
}

inline void Prepare() {
  static std::once_flag once;
  // Later calls return at once. If the body throws, for example from a rename whose source picture
  // was not made, the flag stays unset and the next call runs it again.
  std::call_once(once, [] {
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    RegisterIconCacheFactory();
    const fs::path files = SharedFolder() / "files";
    fs::create_directories(files / "IMAGES");
    // The "#" spelling follows the Win32 way of writing integer resource types and ids as text.
    fs::create_directories(files / "#2");
    const char* images[] = {"AUDIOPHILE", "CAMERA", "DIRECTORY", "IMAGEFILE", "PROJECTFILE", "UNKNOWNFILE",
                            "VIDEOFILE", "WEBLINK"};
    int n = 0;
    for (const char* name : images) {
      // Every name gets its own colour with channels inside 0 to 255: n = 0 gives rgb(20,90,200)
      // and n = 7 gives rgb(195,90,60).
      const std::string colour = "rgb(" + std::to_string(20 + 25 * n) + ",90," + std::to_string(200 - 20 * n) + ")";
      // ImageMagick picks the output format from the extension, so the picture is written as .png
      // and then renamed to the bare resource name.
      Tool({"convert", "-size", "40x30", "xc:" + colour, (files / "IMAGES" / (std::string("BINS_ICON_") + name)).string() + ".png"});
      fs::rename((files / "IMAGES" / (std::string("BINS_ICON_") + name)).string() + ".png",
                 files / "IMAGES" / (std::string("BINS_ICON_") + name));
      ++n;
    }
    for (int id : {12621, 12622, 12623, 12624, 12625, 12626, 12627, 12628, 12989, 12990}) {
      const fs::path out = files / "#2" / ("#" + std::to_string(id));
      // The remainder keeps blue in range and distinct for these ids: 12621 gives 21 and 12990
      // gives 190.
      Tool({"convert", "-size", "64x48", "xc:rgb(200,40," + std::to_string(id % 200) + ")", out.string() + ".png"});
      fs::rename(out.string() + ".png", out);
    }
    const fs::path pack = SharedFolder() / "thumbs.pack";
    Tool({PLV_BINARY_DIR "/resources/packbuild", "--out", pack.string(), "--files", files.string()});
    // If the pack does not load, the resource module is left as it was and Prepare still counts as
    // done.
    if (HMODULE module = LoadResourcePackFile(pack.string().c_str())) SetResourceModule(module);
  });
}

// The cache's start on `root`: program folder root/prog, data root/data.
class Session {
 public:
  explicit Session(const fs::path& root) : program_(root / "prog"), data_(root / "data") {
    // Must come first: the class registrations have to be in place before QBCreateInstance is
    // asked for one below.
    Prepare();
    fs::create_directories(program_ / "Bin");
    fs::create_directories(data_);
    // The modules the program offers, as its controller sets them up.
    QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&imageIO_));
    IQBPropertySet* set = nullptr;
    if (imageIO_ && SUCCEEDED(CreatePropertySet(&set)) && set) {
      // The empty u"" literal turns the whole joined literal into UTF-16. If the file does not
      // load, Initialize is skipped but the cache is started all the same.
      if (SUCCEEDED(LoadPropertySetXml(u"" PLV_BINARY_DIR "/bin/imgdef.xml", set)))
        imageIO_->Initialize(set, CLSID_QBImageIO_JPEG);
      set->Release();
    }
    // Named locals keep the c_str() pointers valid during the startup call; they end with the
    // constructor.
    const std::u16string program = Utf8ToUtf16(program_.string()), bin = Utf8ToUtf16((program_ / "Bin").string()),
                         data = Utf8ToUtf16(data_.string());
    shell::IconCacheStartup(program.c_str(), bin.c_str(), data.c_str(), imageIO_, 0x00F0E0D0,
                            shell::kThumbnailKindImages, 8, shell::kThumbnailKindBitmaps, 10);
  }
  ~Session() {
    // The cache was given imageIO_ at startup, so it is shut down before that reference is
    // dropped.
    shell::IconCacheShutdown();
    if (imageIO_) imageIO_->Release();
  }
  // A copy would shut the cache down and release imageIO_ a second time.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A new instance (one reference).
  static CQBIconCache* Make() {
    IQBIconCache* cache = nullptr;
    QBCreateInstance(CLSID_CQBIconCache, IID_IQBIconCache, reinterpret_cast<void**>(&cache));
    // The downcast rests on the class id requested just above. The caller owns the reference and
    // must release it.
    return static_cast<CQBIconCache*>(cache);
  }
  const fs::path& program() const { return program_; }
  const fs::path& data() const { return data_; }

 private:
  fs::path program_, data_;
  IQBImageIOManager* imageIO_ = nullptr;
};

inline std::u16string W(const fs::path& p) { return Utf8ToUtf16(p.string()); }

inline bool SavePng(const Gdiplus::Bitmap& bitmap, const fs::path& path) {
  unsigned count = 0;
  const Gdiplus::ImageCodecInfo* encoders = nullptr;
  Gdiplus::GetImageEncoders(&count, &encoders);
  const CLSID* png = nullptr;
  for (unsigned i = 0; i < count; ++i)
    if (std::u16string_view(encoders[i].MimeType) == u"image/png") png = &encoders[i].Clsid;
  IStream* stream = nullptr;
  // Without a PNG encoder the test stops before a stream exists, so nothing needs releasing. TRUE
  // ties the memory block to the stream, so the bytes must be written out before Release.
  if (!png || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return false;
  bool ok = bitmap.Save(stream, png) == Gdiplus::Ok;
  HGLOBAL block = nullptr;
  if (ok && SUCCEEDED(GetHGlobalFromStream(stream, &block))) {
    STATSTG stat{};
    // Flag 1 asks for no name, so there is no string to free. The size comes from the stream
    // because the memory block can be larger than the data in it.
    stream->Stat(&stat, 1);
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(GlobalLock(block)), static_cast<std::streamsize>(stat.cbSize.QuadPart));
    GlobalUnlock(block);
    ok = static_cast<bool>(out);
  }
  stream->Release();
  return ok;
}

// ImageMagick's PSNR of two pictures (dB; 1000 for identical ones).
inline double Psnr(const fs::path& a, const fs::path& b) {
  const fs::path err = a.string() + ".psnr";
  // compare prints the metric to stderr and also exits non-zero for pictures that merely differ,
  // so the captured text is used and the status ignored.
  plvtest::RunProgram({"compare", "-metric", "PSNR", a.string(), b.string(), "null:"}, "", err.string());
  const std::string text = plvtest::ReadWholeFile(err);
  if (text.rfind("inf", 0) == 0) return 1000.0;
  // No output gives -1, below any real match; atof stops at the first character that is not part
  // of the number.
  return text.empty() ? -1.0 : std::atof(text.c_str());
}

// The pixel at (x, y) as ARGB.
inline uint32_t Pixel(const Gdiplus::Bitmap& b, int x, int y) { return b.GetPixel(x, y) | 0xFF000000u; }

}  // namespace thumbtest
