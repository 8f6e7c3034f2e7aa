// Keying a 720 x 480 YUY2 camera frame on one thread: the frame converted
// row by row and keyed by each keyer generation (the processor's variant),
// against libavfilter's chromakey and despill keying the same frame in
// process (its own format conversions included, one thread). Also the
// key-edge shaping and a key-map capture, without a peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include "studio/engine/ColorSpace.h"
#include "studio/engine/EngineFactory.h"
#include "studio/engine/KeyEdgeShaping.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"

namespace {

// Times green-screen keying on synthetic pictures that are built before the timed loops. Pixels
// draws an empty plate and the same plate with a subject; ToYuy2 turns the latter into the camera
// frame. The engine benchmarks send each row of that frame through Converter and hand the result
// to a keyer's KeyLine. Both keyers learn the background from the plate before the first frame,
// one through SetKeyMap and the other through Calibrate, while the libavfilter graph gets a fixed
// key colour instead.
constexpr int kW = 720, kH = 480;

// B, G, R pixels of the plate (a green gradient with noise) and of the frame
// (the plate with a skin-coloured subject).
std::vector<uint8_t> Pixels(bool subject) {
  // The seed is fixed and the noise is drawn for each pixel before the subject test, so the
  // frame's background matches the plate exactly, noise included.
  std::mt19937 random(11);
  std::uniform_int_distribution<int> noise(-4, 4);
  std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* q = &p[(static_cast<size_t>(y) * kW + x) * 4];
      // The gradients add 0 to 15 across the width to blue and down the height to green. With the
      // noise, blue stays within 46 to 69, green within 166 to 189 and red within 56 to 64, so the
      // casts below need no clamping.
      int b = 50 + x * 16 / kW + noise(random), g = 170 + y * 16 / kH + noise(random), r = 60 + noise(random);
      if (subject && x > 250 && x < 470 && y > 80 && y < 460) b = 110, g = 140, r = 200;
      q[0] = static_cast<uint8_t>(b), q[1] = static_cast<uint8_t>(g), q[2] = static_cast<uint8_t>(r), q[3] = 255;
    }
  return p;
}

// BT.601 studio-range YUY2 of B, G, R pixels.
std::vector<uint8_t> ToYuy2(const std::vector<uint8_t>& bgr) {
  // Each step turns two pixels into four bytes, Y0 U Y1 V. This relies on an even width: a pair
  // then never spans two rows.
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 2);
  // The weights are in 1/256 units and sum to 219.9, so black gives 16 and white (255, 255, 255)
  // gives 235 after truncation.
  auto y = [](const uint8_t* p) { return static_cast<uint8_t>(16 + (65.7 * p[2] + 129.1 * p[1] + 25.1 * p[0]) / 256); };
  for (size_t i = 0; i < static_cast<size_t>(kW) * kH; i += 2) {
    const uint8_t *a = &bgr[i * 4], *b = &bgr[i * 4 + 4];
    // A pair shares one U and one V, taken from the mean of its two pixels. Inside the subject (B
    // 110, G 140, R 200) this gives U 105 and V 156.
    double r = (a[2] + b[2]) / 2.0, g = (a[1] + b[1]) / 2.0, bl = (a[0] + b[0]) / 2.0;
    out[i * 2] = y(a);
    out[i * 2 + 1] = static_cast<uint8_t>(128 + (-37.9 * r - 74.5 * g + 112.4 * bl) / 256);
    out[i * 2 + 2] = y(b);
    out[i * 2 + 3] = static_cast<uint8_t>(128 + (112.4 * r - 94.1 * g - 18.3 * bl) / 256);
  }
  return out;
}

// Holds the YUY2 to A8R8G8B8 row converter and releases it before its colour space. Its
// constructor also registers the engine's classes, so the keying benchmarks create it ahead of
// their keyer.
struct Converter {
  IQBAVS1_ColorSpace* space = nullptr;
  IQBAVS1_CST* cst = nullptr;
  QBAVS_CSTParams params{};
  Converter() {
    RegisterAllStatics();
    RegisterEngineStatics();
    CreateColorSpace(&space);
    space->Initialize();
    space->CreateConverter(PixelFormat::YUY2, &cst);
    space->BuildParams(PixelFormat::YUY2, &params);
    params.count = kW;
  }
  ~Converter() {
    if (cst) cst->Release();
    if (space) space->Release();
  }
  // Reads 1440 bytes from src and writes 2880 to dst, which must have that room. Only the two
  // pointers change from row to row; the rest of params stays as the constructor set it.
  void Row(const uint8_t* src, uint8_t* dst) {
    params.src = src;
    params.dest = dst;
    cst->ToA8R8G8B8(&params);
  }
};

// With shaped false the keyer writes straight into out. With shaped true it writes into rows lent
// by the shaper, and out is filled only by Finish after the last row.
void KeySecond(benchmark::State& state, bool shaped) {
  Converter convert;
  std::vector<uint8_t> plate = Pixels(false), frame = ToYuy2(Pixels(true));
  std::vector<uint8_t> row(kW * 4), out(static_cast<size_t>(kW) * kH * 4);
  IQBAVS2_Keyer* keyer = NewKeyer2(PickKeyer2Variant());
  keyer->Initialize();
  IQBPropertySet* set = nullptr;
  keyer->GetPropertySet(&set);
  QBAVS_CKS2 cks = DefaultCKS2();
  set->SetProp(QBATOM_DATA, 0, AtomFromName("CKS"), &cks, sizeof(cks));
  set->Release();
  ImageBuffer map;
  map.width = kW, map.height = kH, map.format = PixelFormat::X8R8G8B8, map.bytesPerPixel = 4;
  // The map borrows the plate's pixels, as kNotOwned marks, so plate must live on while the map
  // points to it.
  map.stride[0] = kW * 4, map.plane[0] = plate.data(), map.flags = ImageBuffer::kNotOwned;
  keyer->SetKeyMap(&map, 0);
  // The borrowed pointer is dropped, so map no longer refers to the plate's memory when it is
  // destroyed.
  map.plane[0] = nullptr;
  KeyEdgeShaper shaper;
  const KeyEdgeShape shape{0.5f, 0.5f, 0, 0.5f};
  QBAVS_FrameSize size{kW, kH};
  for (auto _ : state) {
    // BeginFrame and EndFrame enclose the rows of each frame, and the rows are keyed from top to
    // bottom.
    keyer->BeginFrame(&size);
    if (shaped) shaper.Begin(kW, kH);
    for (int y = 0; y < kH; ++y) {
      convert.Row(&frame[static_cast<size_t>(y) * kW * 2], row.data());
      uint8_t* dst = shaped ? shaper.Row(static_cast<uint32_t>(y)) : &out[static_cast<size_t>(y) * kW * 4];
      keyer->KeyLine(row.data(), dst, kW, static_cast<uint32_t>(y));
    }
    keyer->EndFrame();
    if (shaped) shaper.Finish(shape, out.data(), kW * 4);
    benchmark::DoNotOptimize(out.data());
  }
  keyer->Release();
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// This keyer is calibrated on the plate and then given its settings, both once before timing. Its
// frames consist of KeyLine calls alone, without calls to begin or end a frame.
void KeyFirst(benchmark::State& state) {
  Converter convert;
  std::vector<uint8_t> plate = Pixels(false), frame = ToYuy2(Pixels(true));
  std::vector<uint8_t> row(kW * 4), out(static_cast<size_t>(kW) * kH * 4);
  IQBAVS1_Keyer* keyer = NewKeyer1(PickKeyer1Variant());
  QBAVS_CKS cks = DefaultCKS();
  keyer->Calibrate(plate.data(), kW, kH, kW * 4);
  keyer->SetSettings(&cks, kW, kH);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) {
      convert.Row(&frame[static_cast<size_t>(y) * kW * 2], row.data());
      keyer->KeyLine(row.data(), &out[static_cast<size_t>(y) * kW * 4], kW, static_cast<uint32_t>(y));
    }
    benchmark::DoNotOptimize(out.data());
  }
  keyer->Release();
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

// buffer (YUY2) -> chromakey -> BGRA -> despill -> sink, one thread.
void KeyPeer(benchmark::State& state) {
  std::vector<uint8_t> frameBytes = ToYuy2(Pixels(true));
  AVFilterGraph* graph = avfilter_graph_alloc();
  // The thread count has to be set before any filter is added to the graph.
  graph->nb_threads = 1;
  AVFilterContext *src = nullptr, *sink = nullptr;
  char args[160];
  std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=1/30:pixel_aspect=1/1", kW, kH,
                static_cast<int>(AV_PIX_FMT_YUYV422));
  bool ok = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph) >= 0 &&
            avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) >= 0;
  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  // The names are seen from the parsed chain: the buffer source's output feeds the chain's open
  // input, labelled "in" by default, and the chain's open output, "out", feeds the sink.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = src;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink;
  // The key colour is red 60, green 174, blue 55, close to the plate's green. The format step in
  // the middle is needed because chromakey works on YUV pictures and despill on packed RGB.
  ok = ok && avfilter_graph_parse_ptr(graph, "chromakey=color=0x3CAE37:similarity=0.12:blend=0.08,format=bgra,"
                                             "despill=type=green", &inputs, &outputs, nullptr) >= 0 &&
       avfilter_graph_config(graph, nullptr) >= 0;
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  AVFrame* in = av_frame_alloc();
  AVFrame* out = av_frame_alloc();
  in->width = kW, in->height = kH, in->format = AV_PIX_FMT_YUYV422;
  ok = ok && av_frame_get_buffer(in, 32) >= 0;
  if (!ok) {
    state.SkipWithError("no chromakey graph");
  } else {
    // Copied row by row because the frame's linesize may be larger than the 1440 bytes of a packed
    // row.
    for (int y = 0; y < kH; ++y)
      std::copy_n(&frameBytes[static_cast<size_t>(y) * kW * 2], kW * 2, in->data[0] + static_cast<ptrdiff_t>(y) * in->linesize[0]);
    int64_t pts = 0;
    for (auto _ : state) {
      in->pts = pts++;
      // KEEP_REF makes the graph take its own reference and leaves in intact, so the same frame
      // can be sent on each pass. Without it the first call would empty the frame.
      if (av_buffersrc_add_frame_flags(src, in, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        state.SkipWithError("frame refused");
        break;
      }
      if (av_buffersink_get_frame(sink, out) >= 0) {
        benchmark::DoNotOptimize(out->data[0]);
        // Gives the picture's buffer back before out is filled again.
        av_frame_unref(out);
      }
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
  }
  av_frame_free(&in);
  av_frame_free(&out);
  // Frees the filters in the graph too, so src and sink need no release of their own.
  avfilter_graph_free(&graph);
}

// Registers the classes itself because it uses no Converter. The loop hands over the same plate
// each time, so from the second pass on it times replacing a map that is already set.
void SetKeyMapBench(benchmark::State& state) {
  RegisterAllStatics();
  RegisterEngineStatics();
  std::vector<uint8_t> plate = Pixels(false);
  IQBAVS2_Keyer* keyer = NewKeyer2(PickKeyer2Variant());
  keyer->Initialize();
  ImageBuffer map;
  map.width = kW, map.height = kH, map.format = PixelFormat::X8R8G8B8, map.bytesPerPixel = 4;
  map.stride[0] = kW * 4, map.plane[0] = plate.data(), map.flags = ImageBuffer::kNotOwned;
  for (auto _ : state) keyer->SetKeyMap(&map, 0);
  map.plane[0] = nullptr;
  keyer->Release();
}

void BM_KeySecond(benchmark::State& state) { KeySecond(state, false); }
void BM_KeySecondShaped(benchmark::State& state) { KeySecond(state, true); }

}  // namespace

BENCHMARK(BM_KeySecond)->Name("key2_720x480_yuy2/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(KeyPeer)->Name("key2_720x480_yuy2/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(KeyFirst)->Name("key1_720x480_yuy2/ours")->Unit(benchmark::kMillisecond);
// The peer is registered a second time under the key1 name, so each keyer generation has a result
// to compare with under its own prefix.
BENCHMARK(KeyPeer)->Name("key1_720x480_yuy2/peer")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySecondShaped)->Name("key2_shaped_720x480_yuy2")->Unit(benchmark::kMillisecond);
BENCHMARK(SetKeyMapBench)->Name("keymap_capture_720x480")->Unit(benchmark::kMillisecond);
