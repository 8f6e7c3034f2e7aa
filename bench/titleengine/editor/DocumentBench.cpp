// Title documents and page exports on one core, a 1920 x 1080 page of 200
// characters with a picture of about 100 KB:
// - the run-length TGA coding of the rendered page against FFmpeg's targa
//   encoder (run-length, the same BGRA pixels); goal: peer / ours >= 1.0;
// - the PNG export against libpng's png_write_image of the same rows and
//   settings (RGBA, BGR order, default compression); goal >= 0.95;
// - LoadPage + Relayout (goal under 2 ms) and SavePage without the export
//   image (goal under 2 ms).
// Ratios are the counters of the last benchmark.
#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <chrono>
#include <cstring>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "titleengine/document/CGFontCache.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/editor/CGEditor.h"
#include "titleengine/graphics/CGGlyphCache.h"
#include "titleengine/graphics/CGRenderCache.h"
#include "titleengine/graphics/EngineConfig.h"
#include "titleengine/graphics/StartupTables.h"

namespace {

// Measures exports, saves and loads of one kind of page: four paragraphs over a noise picture,
// already laid out and drawn when the constructor returns. The TGA and PNG benchmarks read that
// page's bitmap and leave mean seconds in the variables below, which BM_Ratios divides, so it is
// registered last. Save and load go through the editor and report just the library's own timing.
// The picture and the output files share one temporary folder, made at first use.
const char16_t* kParagraphs[4] = {
    u"The quick brown fox jumps over the lazy dog again.",
    u"Pack my box with five dozen liquor jugs right now.",
    u"How vexingly quick daft zebras jump over the wall.",
    u"Sphinx of black quartz, judge my vow and be still.",
};

// A zero marks a benchmark that has not run. Repeated calls of a body overwrite its value, so the
// last call's mean is the one compared.
double tgaOurs = 0, tgaPeer = 0, pngOurs = 0, pngPeer = 0;

// The static initialiser runs once, so all benchmarks in the process share one folder and one
// picture. If the folder cannot be made, /tmp itself is used.
std::string Folder() {
  static std::string folder = [] {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/plv_docbench_XXXXXX";
    const char* made = mkdtemp(name);
    std::string f = made ? made : "/tmp";
    // Random noise hardly compresses: 180 * 180 pixels of 3 bytes are 97,200 bytes, which sets the
    // size of the PNG. A failed command prints a message and the run goes on.
    const std::string cmd = "convert -size 180x180 xc: +noise Random '" + f + "/pic.png' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "no ImageMagick picture\n");
    return f;
  }();
  return folder;
}

struct Page {
  Page() {
    Tables_Init();
    GlyphCache()->Init();
    PageRenderCache()->Init();
    TitlePictureIO::Install();
    const char* edit = "EDIT_MODE=0\r\n";
    // 13 is the byte length of the setting, 11 characters plus the carriage return and line feed,
    // and must change with the text. It is parsed before the editor is made.
    Ini_ParseConfig(edit, 13);
    editor = std::make_unique<CGEditor>(0, 1920, 1080, 16.0 / 9, 1.0, 1.0);
    for (int p = 0; p < 4; ++p) {
      if (p) editor->InsertParagraphBreak();
      for (const char16_t* c = kParagraphs[p]; *c; ++c) editor->InsertCharAtCursor(static_cast<uint16_t>(*c));
    }
    const std::string pic = Folder() + "/pic.png";
    editor->AddPictureObject(pic.c_str(), 300, 300, 1200, 600, 128, 0, 0, 0, true);
    editor->Relayout();
    // Drawing here means that the export benchmarks find finished pixels and time the coding
    // alone.
    editor->RenderPage(true);
  }
  ~Page() {
    editor.reset();
    PageRenderCache()->Flush();
    FontCache()->Clear();
    Tables_Free();
  }
  // The bitmap belongs to the editor's view: callers don't delete it, and their pointer is good
  // only while the Page lives.
  const CGBitmap* Bitmap() { return editor->View(0)->bitmap; }
  std::unique_ptr<CGEditor> editor;
};

double Mean(const benchmark::State& state, double seconds) {
  return state.iterations() ? seconds / static_cast<double>(state.iterations()) : 0;
}

void BM_TgaOurs(benchmark::State& state) {
  Page page;
  const CGBitmap* b = page.Bitmap();
  std::string out;
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Clearing normally keeps the string's capacity, so after the first iteration the rows are
    // appended without growing it.
    out.clear();
    // Rows go from the bottom up, the usual TGA order. Just the coded rows are collected, without
    // a file header, so the byte counter covers nothing else.
    for (int32_t y = b->height - 1; y >= 0; --y)
      TitlePictureIO::EncodeTgaRow(b->pixels + static_cast<int64_t>(y) * b->pitch, b->width, 4, &out);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
  tgaOurs = Mean(state, total);
}
BENCHMARK(BM_TgaOurs)->Name("TitleExport_1920x1080/tga_rle/ours")->Unit(benchmark::kMillisecond);

void BM_TgaPeer(benchmark::State& state) {
  Page page;
  const CGBitmap* b = page.Bitmap();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_TARGA);
  if (!codec) {
    state.SkipWithError("no targa encoder");
    return;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = b->width;
  ctx->height = b->height;
  ctx->pix_fmt = AV_PIX_FMT_BGRA;
  // FFmpeg requires a time base before a video encoder opens; its value does not change the coded
  // pixels of this single picture.
  ctx->time_base = {1, 25};
  ctx->thread_count = 1;
  AVDictionary* options = nullptr;
  // Opening the codec takes out the options it knows and leaves the others in the dictionary, so
  // the dictionary is freed on both the failing and the normal path.
  av_dict_set(&options, "rle", "1", 0);
  if (avcodec_open2(ctx, codec, &options) < 0) {
    av_dict_free(&options);
    avcodec_free_context(&ctx);
    state.SkipWithError("targa encoder does not open");
    return;
  }
  av_dict_free(&options);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_BGRA;
  frame->width = b->width;
  frame->height = b->height;
  // The 32-byte alignment can make a frame row longer than width * 4, and the page has its own
  // pitch, so the pixels are copied row by row. This happens once, outside the timing.
  av_frame_get_buffer(frame, 32);
  for (int32_t y = 0; y < b->height; ++y)
    std::memcpy(frame->data[0] + static_cast<int64_t>(y) * frame->linesize[0],
                b->pixels + static_cast<int64_t>(y) * b->pitch, static_cast<size_t>(b->width) * 4);
  AVPacket* packet = av_packet_alloc();
  double total = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    avcodec_send_frame(ctx, frame);
    // Receiving continues until the encoder has no packet ready, which leaves it able to take the
    // next frame. The size is read before unref drops the packet's data.
    while (avcodec_receive_packet(ctx, packet) == 0) {
      bytes = packet->size;
      av_packet_unref(packet);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  tgaPeer = Mean(state, total);
}
BENCHMARK(BM_TgaPeer)->Name("TitleExport_1920x1080/tga_rle/ffmpeg_targa")->Unit(benchmark::kMillisecond);

void BM_PngOurs(benchmark::State& state) {
  Page page;
  const CGBitmap* b = page.Bitmap();
  const std::string path = Folder() + "/ours.png";
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The time includes writing the file, as it does for the peer; each iteration overwrites the
    // same path.
    TitlePictureIO::SavePng(path.c_str(), b->width, b->height, b->pixels, b->pitch, 32);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  pngOurs = Mean(state, total);
}
BENCHMARK(BM_PngOurs)->Name("TitleExport_1920x1080/png/ours")->Unit(benchmark::kMillisecond);

// libpng reports errors by jumping back to the setjmp below. Keeping that in a function of its
// own, never inlined, holds the jump away from the caller's loop and its local variables.
__attribute__((noinline)) void WritePeerPng(const char* path, int32_t w, int32_t h, png_bytep* rows) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The file and both libpng structs are set before this point and not changed after it, so they
  // are still valid when an error jumps back. Both outcomes then reach the same cleanup.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The page holds blue first while PNG stores red first; the swap has to be set before the rows
    // are written.
    png_set_bgr(png);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void BM_PngPeer(benchmark::State& state) {
  Page page;
  const CGBitmap* b = page.Bitmap();
  const std::string path = Folder() + "/peer.png";
  // The array is allocated once, but its pointers are filled in each iteration because the copy
  // they point into is new each time.
  std::vector<png_bytep> rows(static_cast<size_t>(b->height));
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The same work as an export: the rows copied out of the page, then written.
    std::vector<uint8_t> copy(static_cast<size_t>(b->width) * 4 * b->height);
    // Source rows are pitch bytes apart, while the copy packs them at width * 4, or 7,680 bytes
    // for a width of 1920.
    for (int32_t y = 0; y < b->height; ++y) {
      std::memcpy(copy.data() + static_cast<size_t>(y) * b->width * 4, b->pixels + static_cast<int64_t>(y) * b->pitch,
                  static_cast<size_t>(b->width) * 4);
      rows[static_cast<size_t>(y)] = copy.data() + static_cast<size_t>(y) * b->width * 4;
    }
    WritePeerPng(path.c_str(), b->width, b->height, rows.data());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  pngPeer = Mean(state, total);
}
BENCHMARK(BM_PngPeer)->Name("TitleExport_1920x1080/png/libpng_write_image")->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  Page page;
  const std::string path = Folder() + "/page.pg";
  for (auto _ : state) page.editor->SavePage(path.c_str());
}
BENCHMARK(BM_Save)->Name("TitleDocument_200chars_100KB_picture/save/ours")->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  Page page;
  const std::string path = Folder() + "/page.pg";
  // Saved once before the loop, so the timing covers reading and layout alone. Each load replaces
  // the document of the same editor.
  page.editor->SavePage(path.c_str());
  for (auto _ : state) {
    page.editor->LoadPage(path.c_str());
    page.editor->Relayout();
  }
}
BENCHMARK(BM_Load)->Name("TitleDocument_200chars_100KB_picture/load_relayout/ours")->Unit(benchmark::kMillisecond);

void BM_Ratios(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tgaPeer);
  // Mean peer time over ours, so 1.0 is a tie and larger is better for us; a missing side gives 0.
  state.counters["tga_peer_over_ours"] = tgaOurs > 0 ? tgaPeer / tgaOurs : 0;
  state.counters["png_peer_over_ours"] = pngOurs > 0 ? pngPeer / pngOurs : 0;
}
BENCHMARK(BM_Ratios)->Name("TitleExport_1920x1080/ratios")->Iterations(1);

}  // namespace
