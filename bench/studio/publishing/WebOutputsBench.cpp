// What a publication writes beside its movie, in process:
//   - the web build with the shipped templates and 200 listed markers (goal
//     under 50 ms);
//   - the captions of a 2,000-line script, text and file bytes (goal under
//     20 ms);
//   - the three thumbnails of a 720 x 480 picture with the play overlay
//     (scale, blend, JPEG encode, file), against libswscale's area scaling,
//     the same blend and libjpeg-turbo's encoder at its default quality with
//     the same files; goal: ours >= 1.0x.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/common/JpegPeer.h"
#include "platform/com/HGlobalStream.h"
#include "platform/win32/WideChar.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageIO.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/publishing/MediaDescription.h"
#include "studio/publishing/SamiCaptions.h"
#include "studio/publishing/WebPages.h"
#include "studio/shell/StaticHooks.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Times three in-process jobs, two of them on one lazily built rig that holds the registrations, a
// reference to the shared image manager, a temp folder and two decoded pictures. The web build
// uses the rig's registrations and folder but not its pictures, so it does not look at the ok
// flag. The captions job needs no rig and works in memory only. The two thumbnail jobs start from
// the same picture and overlay and walk the same size table, so their times can be compared; they
// write to separate subfolders of the rig.
struct Rig {
  Rig() {
    InstallStaticRegistrationHooks();
    RegisterAllStatics();
    // The shared manager lives while the rig does; outside the program folder
    // it has no list of its own: every module.
    if (SUCCEEDED(CQBImageIOManager::GetShared(&manager)) && manager)
      manager->Initialise(nullptr, CLSID_QBImageIO_JPEG);
    // The chain stops at the first failure, so nothing is decoded unless both pictures were made.
    ok = plvtest::RunProgram({"convert", "-size", "720x480", "gradient:#D04020-#2040C0", "-swirl", "90",
                              P("pic.png")}) == 0 &&
         plvtest::RunProgram({"convert", "-size", "320x240", "xc:none", "-fill", "rgba(0,0,0,0.55)", "-draw",
                              "circle 160,120 160,70", "-fill", "rgba(255,255,255,0.9)", "-draw",
                              "polygon 142,92 142,148 192,120", "-depth", "8", P("overlay.png")}) == 0 &&
         Decode(P("pic.png"), &picture) && Decode(P("overlay.png"), &overlay);
  }
  std::string P(const std::string& name) const { return (folder.path() / name).string(); }
  // Reads the whole file into memory and decodes it through the shared manager, holding its own
  // reference for the call. A missing file reads as no bytes and gives false, as an empty one
  // does.
  static bool Decode(const std::string& path, ImageBuffer* out) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    IQBImageIOManager* manager = nullptr;
    if (bytes.empty() || FAILED(CQBImageIOManager::GetShared(&manager)) || !manager) return false;
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    ImageBuffer decoded;
    const HRESULT hr = manager->ReadImage(stream, &decoded, nullptr, nullptr);
    stream->Release();
    manager->Release();
    if (FAILED(hr)) return false;
    // The wanted format is set on the destination before the conversion and checked after it,
    // because the peer's scaling and blending count on four bytes a pixel with alpha last.
    out->format = PixelFormat::A8R8G8B8;
    out->bytesPerPixel = 4;
    return SUCCEEDED(out->AssignConverted(decoded)) && out->format == PixelFormat::A8R8G8B8;
  }
  ~Rig() {
    if (manager) manager->Release();
  }
  IQBImageIOManager* manager = nullptr;
  plvtest::TempFolder folder{"plv-bench-web"};
  ImageBuffer picture, overlay;
  bool ok = false;
};

// Built on the first call and destroyed at exit. Callers fetch it ahead of their timed loop, which
// keeps the picture making and decoding out of the measurement.
Rig& TheRig() {
  static Rig rig;
  return rig;
}

void WebBuild200Markers(benchmark::State& state) {
  Rig& rig = TheRig();
  const std::string base = std::string(PLV_BINARY_DIR) + "/WebPages";
  IQBPropertySet* settings = nullptr;
  CreatePropertySet(&settings);
  const std::string target = rig.P("site");
  psetf(settings, "WebTemplate%i WebResolution%i WhatIndex%i PublishType%i WebTitle1%S TargetFullname%S", 0, 2, 3, 5,
        u"A talk & its chapters", Utf8ToUtf16(target + "/talk.flv").c_str());
  for (uint32_t i = 0; i < 200; ++i) {
    IQBPropertySet* marker = nullptr;
    CreatePropertySet(&marker);
    const std::u16string name = u"Chapter " + Utf8ToUtf16(std::to_string(i + 1));
    // The 64-bit factor matters: the last marker's time is 199 x 50,000,000 = 9,950,000,000, and a
    // 32-bit int would already overflow at i = 43.
    psetf(marker, "TimeMarkerInt%i Time%L TimeMarkerName%S", 1, int64_t{50000000} * i, name.c_str());
    // The value passed is the interface pointer itself, hence its address and the size of a
    // pointer. The local reference is dropped right after, so the list relies on the set holding
    // one of its own.
    settings->SetProp(QBATOM_PROPERTYSET, i, AtomFromName("SyncMedia"), &marker, sizeof(marker));
    marker->Release();
  }
  size_t bytes = 0;
  // Constructing the build object is timed along with its run. Every pass writes to the same
  // target folder, so passes after the first find the earlier output there.
  for (auto _ : state) {
    CWebPageBuild build(settings, Utf8ToUtf16(base), Utf8ToUtf16(target));
    if (build.Run() != 0) state.SkipWithError("the web build failed");
    bytes = fs::file_size(target + "/index.htm");
  }
  state.counters["index_bytes"] = static_cast<double>(bytes);
  settings->Release();
}
BENCHMARK(WebBuild200Markers)->Unit(benchmark::kMillisecond);

void Captions2000Lines(benchmark::State& state) {
  std::vector<ScriptLine> lines;
  for (int i = 0; i < 2000; ++i) {
    std::u16string text = i % 7 == 0   ? u"[Speaker " + Utf8ToUtf16(std::to_string(i)) + u"] says\n"
                          : i % 5 == 0 ? u"\n"
                                       : u"A line of the presenter's script & its words <" +
                                             Utf8ToUtf16(std::to_string(i)) + u">\n";
    lines.push_back({std::move(text), static_cast<float>(i) * 1.5f});
  }
  size_t size = 0;
  for (auto _ : state) {
    const std::u16string text = BuildSamiText(lines, u"The talk", u"(c) us", u"talk.flv");
    const std::string file = EncodeCaptionFile(text);
    size = file.size();
    // Marks the encoded bytes as used, so the compiler can't drop the work that made them.
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(Captions2000Lines)->Unit(benchmark::kMillisecond);

void ThumbnailsOurs(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("no fixture pictures (ImageMagick)");
    return;
  }
  // The movie name only serves as the base from which each thumbnail's path is derived; this
  // benchmark writes no movie.
  const std::u16string target = Utf8ToUtf16(rig.P("ours/talk.flv"));
  fs::create_directories(rig.P("ours"));
  for (auto _ : state) {
    for (const ThumbnailSize& size : kThumbnailSizes)
      if (FAILED(WriteThumbnail(rig.picture, rig.overlay, ThumbnailPath(target, size.suffix), size.width,
                                size.height)))
        state.SkipWithError("a thumbnail failed");
  }
}
BENCHMARK(ThumbnailsOurs)->Unit(benchmark::kMillisecond);

// Scales a BGRA picture with libswscale's area filter.
std::vector<uint8_t> Scale(const ImageBuffer& from, int width, int height) {
  // Rows are packed without padding, width * 4 bytes each, which the blend and PeerJpeg rely on.
  // The cast comes first so that the whole product is computed in size_t.
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  // At equal size nothing is scaled, but the copy still goes row by row: the source steps by its
  // own stride, which may be more than width * 4.
  if (static_cast<int>(from.width) == width && static_cast<int>(from.height) == height) {
    for (int y = 0; y < height; ++y)
      std::memcpy(out.data() + static_cast<size_t>(y) * width * 4, from.plane[0] + static_cast<size_t>(y) * from.stride[0],
                  static_cast<size_t>(width) * 4);
    return out;
  }
  // The context is made and freed on each call, so its set-up counts in the peer's time.
  SwsContext* context = sws_getContext(static_cast<int>(from.width), static_cast<int>(from.height), AV_PIX_FMT_BGRA,
                                       width, height, AV_PIX_FMT_BGRA, SWS_AREA, nullptr, nullptr, nullptr);
  const uint8_t* src[1] = {from.plane[0]};
  const int srcStride[1] = {from.stride[0]};
  uint8_t* dst[1] = {out.data()};
  const int dstStride[1] = {width * 4};
  sws_scale(context, src, srcStride, 0, static_cast<int>(from.height), dst, dstStride);
  sws_freeContext(context);
  return out;
}

// Compresses into a memory buffer first, then writes the file in one go. Returns false when
// libjpeg reports an error or the file can't be opened.
bool PeerJpeg(const std::vector<uint8_t>& bgra, int width, int height, const std::string& path) {
  jpeg_compress_struct cinfo;
  benchpeer::JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  // libjpeg's default error_exit ends the process. The replacement works with the setjmp below,
  // which has to be in place before the first call that can raise an error.
  err.pub.error_exit = benchpeer::JpegErrorExit;
  unsigned char* out = nullptr;
  unsigned long size = 0;  // NOLINT: the library's type
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // With out null and size 0 the library allocates the buffer and grows it as needed; the caller
  // releases it with free.
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 4;
  // Four bytes are read for each pixel and the last is ignored, so the alpha left in the picture
  // has no effect. The colour space must be set before jpeg_set_defaults, which derives its
  // choices from it.
  cinfo.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bgra.data() + static_cast<size_t>(cinfo.next_scanline) * width * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // out and size are final only after this call, since finishing flushes the last bytes and
  // updates both.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
  std::free(out);
  return static_cast<bool>(file);
}

void ThumbnailsPeer(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.ok) {
    state.SkipWithError("no fixture pictures (ImageMagick)");
    return;
  }
  fs::create_directories(rig.P("peer"));
  for (auto _ : state) {
    for (const ThumbnailSize& size : kThumbnailSizes) {
      const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
      std::vector<uint8_t> picture = Scale(rig.picture, w, h);
      const std::vector<uint8_t> symbol = Scale(rig.overlay, w, h);
      // Blends with straight alpha in whole numbers, rounding down: picture 200 under symbol 0
      // with a = 140 gives (115 * 200 + 140 * 0) / 255 = 90. The weights add up to 255, so the
      // result can't exceed a byte. The picture's own alpha stays as it was.
      for (size_t i = 0; i < picture.size(); i += 4) {
        const unsigned a = symbol[i + 3];
        for (size_t c = 0; c < 3; ++c)
          picture[i + c] = static_cast<uint8_t>(((255 - a) * picture[i + c] + a * symbol[i + c]) / 255);
      }
      if (!PeerJpeg(picture, w, h, rig.P("peer/talk") + Utf16ToUtf8(size.suffix) + ".jpg"))
        state.SkipWithError("libjpeg-turbo failed");
    }
  }
}
BENCHMARK(ThumbnailsPeer)->Unit(benchmark::kMillisecond);

}  // namespace
