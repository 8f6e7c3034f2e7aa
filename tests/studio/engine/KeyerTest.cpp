// Both keyer generations against references written from their definition
// (in doubles), their processor variants against the plain forms, the edge
// cases of the curves and grids, and refused calibration streams.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "platform/ipp/CpuFeatures.h"
#include "studio/engine/FileStreams.h"
#include "studio/engine/KeyMapProcessing.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/imaging/ImageIOManager.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

// 32-bit B, G, R, A pixels, top-down, packed rows.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  // The colour function is called row by row from the top and from left to right, so one that
  // draws random numbers gives the same picture again for the same seed. Its three values are
  // blue, green and red, and must already lie in 0..255: the cast would wrap others.
  Picture(uint32_t w, uint32_t h, const std::function<std::array<int, 3>(uint32_t, uint32_t)>& colour)
      : width(w), height(h), bytes(static_cast<size_t>(w) * h * 4) {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        auto c = colour(x, y);
        uint8_t* p = At(x, y);
        p[0] = static_cast<uint8_t>(c[0]);
        p[1] = static_cast<uint8_t>(c[1]);
        p[2] = static_cast<uint8_t>(c[2]);
        p[3] = 255;
      }
  }
  uint8_t* At(uint32_t x, uint32_t y) { return &bytes[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* Row(uint32_t y) const { return &bytes[static_cast<size_t>(y) * width * 4]; }
  int32_t Stride() const { return static_cast<int32_t>(width * 4); }
  // A borrowed X8R8G8B8 descriptor of the pixels.
  ImageBuffer Buffer() {
    // The descriptor points into bytes and takes no ownership, so the picture must outlive it and
    // keep its vector's size while it is in use.
    ImageBuffer b;
    b.width = width;
    b.height = height;
    b.format = PixelFormat::X8R8G8B8;
    b.bytesPerPixel = 4;
    b.stride[0] = Stride();
    b.plane[0] = bytes.data();
    b.flags = ImageBuffer::kNotOwned;
    return b;
  }
};

// A green backdrop with a gentle gradient and a little noise.
Picture Backdrop(uint32_t w, uint32_t h, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  return Picture(w, h, [&](uint32_t x, uint32_t y) {
    // The braces fix the order of the draws: blue, green, red. The integer ramps add 0 to 19, so
    // blue stays within 47..72, green within 167..192 and red within 57..63. No cell of a backdrop
    // is black, which Calibrate1 needs for its divisions.
    return std::array<int, 3>{50 + static_cast<int>(x * 20 / w) + noise(random), 170 + static_cast<int>(y * 20 / h) + noise(random),
                              60 + noise(random)};
  });
}

// The backdrop with a skin-coloured box, a grey bar and a dark corner.
Picture Scene(const Picture& plate) {
  Picture p = plate;
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      uint8_t* q = p.At(x, y);
      // The first branch that fits wins, so the box and the bar hide the shaded rows and the
      // corner cuts into row 3. For 72 x 56 the box covers columns 19 to 35 and rows 15 to 41, the
      // bar columns 37 to 71 and rows 43 to 55.
      if (x > p.width / 4 && x < p.width / 2 && y > p.height / 4 && y < p.height * 3 / 4) {
        q[0] = 110, q[1] = 140, q[2] = 200;
      } else if (y > p.height * 3 / 4 && x > p.width / 2) {
        q[0] = q[1] = q[2] = static_cast<uint8_t>(60 + x % 50);
      } else if (x < 6 && y < 6) {
        q[0] = q[1] = q[2] = 0;
      } else if (y % 7 == 3) {
        q[1] = static_cast<uint8_t>(q[1] - 40);  // a shade of the key
      }
    }
  return p;
}

// Shared steps for both generations: making a second generation keyer, giving it a key map, keying
// a whole picture line by line and comparing two results by channel.
class KeyerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterForTests(); }
  void TearDown() override { SetCpuFeaturesForTesting(nullptr); }

  // The keyer comes back with its settings but without a key map. BeginFrame refuses it until
  // LoadMap has been called.
  static Ref<IQBAVS2_Keyer> Second(KeyerVariant v, const QBAVS_CKS2& settings) {
    Ref<IQBAVS2_Keyer> k(NewKeyer2(v));
    EXPECT_EQ(0, k->Initialize());
    Ref<IQBPropertySet> set;
    k->GetPropertySet(set.out());
    EXPECT_EQ(0, WriteRecord(set.get(), "CKS", settings));
    return k;
  }
  // A key map read from a PNG stream (no cleaning on that path).
  static void LoadMap(IQBAVS2_Keyer* k, Picture& map) {
    // PNG is lossless, so the keyer gets the map's exact colours. A failed assertion here leaves
    // this helper but not the calling test, which has to check the calibration itself if it
    // depends on it.
    Ref<IStream> stream;
    ASSERT_EQ(0, CreateMemoryStream(stream.out()));
    IQBImageIOManager* io = nullptr;
    ASSERT_EQ(0, CQBImageIOManager::GetShared(&io));
    ImageBuffer b = map.Buffer();
    ASSERT_EQ(0, io->WriteImageByMime(stream.get(), &b, nullptr, "image/png"));
    io->Release();
    LARGE_INTEGER zero{};
    // Writing leaves the position at the end of the picture, and the keyer reads from the current
    // position.
    stream->Seek(zero, 0, nullptr);
    ASSERT_EQ(0, k->LoadKeyMap(stream.get()));
  }
  static Picture KeyAll2(IQBAVS2_Keyer* k, const Picture& frame) {
    Picture out(frame.width, frame.height, [](uint32_t, uint32_t) { return std::array<int, 3>{0, 0, 0}; });
    QBAVS_FrameSize size{frame.width, frame.height};
    // Second generation lines are keyed between BeginFrame and EndFrame, both on the same thread,
    // since the frame's lock belongs to the thread that opened it.
    EXPECT_EQ(0, k->BeginFrame(&size));
    for (uint32_t y = 0; y < frame.height; ++y) k->KeyLine(frame.Row(y), out.At(0, y), frame.width, y);
    EXPECT_EQ(0, k->EndFrame());
    return out;
  }
  // The first generation has no frame bracket: Calibrate or Load and then SetSettings with this
  // frame's size must come first, or the lines pass through unkeyed.
  static Picture KeyAll1(IQBAVS1_Keyer* k, const Picture& frame) {
    Picture out(frame.width, frame.height, [](uint32_t, uint32_t) { return std::array<int, 3>{0, 0, 0}; });
    for (uint32_t y = 0; y < frame.height; ++y) k->KeyLine(frame.Row(y), out.At(0, y), frame.width, y);
    return out;
  }
  // The channel is the byte's place in the pixel: 0 blue, 1 green, 2 red, 3 alpha. Both pictures
  // must have the same size, as b is indexed by a's length.
  static int MaxDiff(const Picture& a, const Picture& b, int channel) {
    int worst = 0;
    for (size_t i = static_cast<size_t>(channel); i < a.bytes.size(); i += 4)
      worst = std::max(worst, std::abs(a.bytes[i] - b.bytes[i]));
    return worst;
  }
};

// ---------------------------------------------------------------------------
// First generation, written out from its definition.

struct Grid1 {
  // Four doubles for each entry, entries row by row. The first is a mean brightness; the other
  // three are colour shares relative to brightness, so a shadow on the backdrop leaves them nearly
  // alone.
  int columns = 0, rows = 0, width = 0, height = 0;
  std::vector<double> e;  // luma, red, blue, green
};

// Finds the pixels that cell j averages along one axis. Inner cells are centred on multiples of 16
// (cell 1 covers 8 to 23, centre 16), so entry j stands for position 16 * j, which is what the
// interpolation in KeyLine1 assumes.
void Span1(int size, int j, int cells, int* start, int* length) {
  if (j == 0) {
    *start = 0, *length = 8;
  } else if (j < cells - 1) {
    *start = 8 + 16 * (j - 1), *length = 16;
  } else {
    // The last cell takes what is left after the whole cells, or the last pixel again if nothing
    // is left. Size 720: 712 % 16 = 8, so it covers 712 to 719. Size 72: 64 % 16 = 0, so it is
    // pixel 71 alone.
    int rem = (size - 8) % 16;
    *start = rem ? size - rem : size - 1;
    *length = rem ? rem : 1;
  }
}

Grid1 Calibrate1(const Picture& p) {
  Grid1 g;
  g.width = static_cast<int>(p.width);
  g.height = static_cast<int>(p.height);
  // One half cell, the whole cells and the last cell: a width of 720 gives 712 / 16 + 2 = 46
  // columns, a height of 480 gives 472 / 16 + 2 = 31 rows.
  g.columns = (g.width - 8) / 16 + 2;
  g.rows = (g.height - 8) / 16 + 2;
  g.e.resize(static_cast<size_t>(g.columns) * g.rows * 4);
  for (int i = 0; i < g.rows; ++i)
    for (int j = 0; j < g.columns; ++j) {
      int x0, bw, y0, bh;
      Span1(g.width, j, g.columns, &x0, &bw);
      Span1(g.height, i, g.rows, &y0, &bh);
      double b = 0, gr = 0, r = 0;
      for (int y = y0; y < y0 + bh; ++y)
        for (int x = x0; x < x0 + bw; ++x) {
          const uint8_t* q = &p.bytes[(static_cast<size_t>(y) * p.width + x) * 4];
          b += q[0], gr += q[1], r += q[2];
        }
      double Y = 0.299 * r + 0.587 * gr + 0.114 * b;
      double* e = &g.e[(static_cast<size_t>(i) * g.columns + j) * 4];
      // The shares are quotients of sums, not means of quotients for single pixels, so bright
      // pixels weigh more. A cell of blue 60, green 180, red 70 has Y = 133.43 per pixel and the
      // shares red 0.525, blue 0.450, green 1.349.
      e[0] = Y / (bw * bh), e[1] = r / Y, e[2] = b / Y, e[3] = gr / Y;
    }
  return g;
}

void KeyLine1(const Grid1& g, const QBAVS_CKS& s, uint32_t frameW, uint32_t frameH, const uint8_t* src, uint8_t* dst,
              uint32_t count, uint32_t y) {
  // The size in frame pixels of one 16-pixel step of the calibration, rounded down: a frame 719
  // wide on a plate 320 wide gives 719 * 16 / 320 = 35. It must not be 0, so this reference suits
  // no frame below a sixteenth of the plate's size.
  int bw = static_cast<int>(frameW * 16 / g.width), bh = static_cast<int>(frameH * 16 / g.height);
  int r = static_cast<int>(y) / bh;
  double f = static_cast<double>(static_cast<int>(y) % bh) / bh;
  auto entry = [&](int row, int col, int c) {
    // The interpolation asks for the next row and column, which can lie past the grid because the
    // block size was rounded down. The last entry is then used for both sides.
    row = std::min(row, g.rows - 1);
    col = std::min(col, g.columns - 1);
    return g.e[(static_cast<size_t>(row) * g.columns + col) * 4 + c];
  };
  auto table = [&](double slope, int i) {
    // The index holds a squared distance, so the root turns it back into a distance. The result is
    // 1 up to the tolerance and falls in a straight line to 0 over a further 1 / slope.
    double x = std::sqrt(i / 511.0);
    return 1 - std::clamp((x - s.Tolerance) * slope, 0.0, 1.0);
  };
  for (uint32_t x = 0; x < count; ++x) {
    int j = static_cast<int>(x) / bw;
    double t = static_cast<double>(static_cast<int>(x) % bw) / bw;
    double ref[4];
    for (int c = 0; c < 4; ++c) {
      // Bilinear: each of the two neighbouring columns is mixed between its rows first, then the
      // pair is mixed along the line.
      double a = entry(r, j, c) * (1 - f) + entry(r + 1, j, c) * f;
      double b = entry(r, j + 1, c) * (1 - f) + entry(r + 1, j + 1, c) * f;
      ref[c] = a + (b - a) * t;
    }
    const uint8_t* p = src + x * 4;
    uint8_t* d = dst + x * 4;
    double B = p[0], G = p[1], R = p[2];
    double Y = 0.299 * R + 0.587 * G + 0.114 * B;
    // Black has no brightness to divide by and so no colour to compare. It is kept opaque instead
    // of being keyed.
    if (Y == 0) {
      d[0] = d[1] = d[2] = 0, d[3] = 255;
      continue;
    }
    double dR = (R / Y - ref[1]) * s.RedWeight, dG = (G / Y - ref[3]) * s.GreenWeight, dB = (B / Y - ref[2]) * s.BlueWeight;
    // The squared distance is limited to 1 before it is scaled, which keeps the index within the
    // table's 0..511.
    int index = static_cast<int>(std::min(dR * dR + dG * dG + dB * dB, 1.0) * 511);
    double k = table(s.SpillSlope, index);
    double ratio = ref[0] / Y;
    // Folding the ratio to at most 1 makes a pixel more opaque whether it is darker or brighter
    // than the plate. At half the plate's brightness the ratio 2 becomes 0.5, so even a pixel of
    // the exact key colour gets alpha 255 - 127 = 128.
    if (ratio > 1) ratio = 1 / ratio;
    // Spill is removed by moving the pixel towards grey of its own brightness: k = 1 gives pure
    // grey, k = 0 leaves the colour alone.
    d[0] = static_cast<uint8_t>(B + k * (Y - B));
    d[1] = static_cast<uint8_t>(G + k * (Y - G));
    d[2] = static_cast<uint8_t>(R + k * (Y - R));
    d[3] = static_cast<uint8_t>(255 - static_cast<int>(table(s.TransparencySlope, index) * ratio * 255));
  }
}

TEST_F(KeyerTest, FirstGenerationMatchesItsDefinitionAndItsVariantsStayClose) {
  // Both sizes leave no remainder after the cells of 16, so the grid is 6 x 5 with a last column
  // and a last row made from a single pixel line.
  Picture plate = Backdrop(72, 56), frame = Scene(plate);
  QBAVS_CKS s = DefaultCKS();
  // The reference has no term for this weight, so it must be 0 for the two to be comparable.
  s.LumaWeight = 0;
  Grid1 grid = Calibrate1(plate);
  Picture expected(frame.width, frame.height, [](uint32_t, uint32_t) { return std::array<int, 3>{0, 0, 0}; });
  for (uint32_t y = 0; y < frame.height; ++y)
    KeyLine1(grid, s, frame.width, frame.height, frame.Row(y), expected.At(0, y), frame.width, y);
  // Only a placeholder, since Picture has no default constructor. The first pass of the loop
  // replaces it, so the plain variant has to stay first in the list.
  Picture plain(1, 1, [](uint32_t, uint32_t) { return std::array<int, 3>{0, 0, 0}; });
  for (KeyerVariant v : {KeyerVariant::kPlain, KeyerVariant::kSSE, KeyerVariant::k3DNow}) {
    Ref<IQBAVS1_Keyer> k(NewKeyer1(v));
    ASSERT_TRUE(k);
    EXPECT_EQ(0, k->Calibrate(plate.bytes.data(), plate.width, plate.height, plate.Stride()));
    EXPECT_EQ(0, k->SetSettings(&s, frame.width, frame.height));
    Picture out = KeyAll1(k.get(), frame);
    if (v == KeyerVariant::kPlain) {
      for (int c = 0; c < 4; ++c) EXPECT_LE(MaxDiff(out, expected, c), 3) << "channel " << c;
      plain = out;
    } else {
      // Variants are measured against the plain keyer and not the reference, so their distance
      // from the definition may add up to 3 + 4 levels.
      for (int c = 0; c < 4; ++c) EXPECT_LE(MaxDiff(out, plain, c), 4) << KeyerClassName(k.get()) << " channel " << c;
    }
    // Black stays black and opaque.
    EXPECT_EQ(0, out.At(2, 2)[0] + out.At(2, 2)[1] + out.At(2, 2)[2]);
    EXPECT_EQ(255, out.At(2, 2)[3]);
  }
  // The first generation has no SSE2 form, and asking for one by name gives null, not a
  // substitute.
  EXPECT_EQ(nullptr, NewKeyer1(KeyerVariant::kSSE2));
}

TEST_F(KeyerTest, FirstGenerationGridEdgesAndUncalibratedLines) {
  Ref<IQBAVS1_Keyer> k(NewKeyer1(KeyerVariant::kPlain));
  QBAVS_CKS s = DefaultCKS();
  Picture frame = Backdrop(40, 8);
  uint8_t out[40 * 4];
  // Not calibrated: lines pass unchanged; nothing to save.
  EXPECT_EQ(0, k->SetSettings(&s, 40, 8));
  EXPECT_EQ(0, k->KeyLine(frame.Row(0), out, 40, 0));
  EXPECT_EQ(0, std::memcmp(frame.Row(0), out, sizeof(out)));
  Ref<IStream> stream;
  CreateMemoryStream(stream.out());
  EXPECT_EQ(E_FAIL, k->Save(stream.get()));

  // A uniform plate: a frame of its colour is transparent everywhere, also
  // on a frame that is no multiple of the calibration (the last grid column
  // and row are used past the grid's end).
  auto green = [](uint32_t, uint32_t) { return std::array<int, 3>{60, 180, 70}; };
  Picture plate(320, 240, green);
  ASSERT_EQ(0, k->Calibrate(plate.bytes.data(), 320, 240, plate.Stride()));
  // By the reference's arithmetic a width of 719 has blocks of 35 pixels, so pixel 718 lies in
  // block 20, the last of the 21 columns, and its right neighbour 21 is past the grid. The same
  // happens at 333 x 250, in both directions.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{320, 240}, {719, 480}, {333, 250}}) {
    Picture f(w, h, green);
    ASSERT_EQ(0, k->SetSettings(&s, w, h));
    Picture keyed = KeyAll1(k.get(), f);
    int most = 0;
    for (size_t i = 3; i < keyed.bytes.size(); i += 4) most = std::max<int>(most, keyed.bytes[i]);
    // An exact check: a single pixel one level short of full transparency fails it.
    EXPECT_EQ(0, most) << w << "x" << h;
  }
  // A frame so small that its blocks hold no pixel is passed as it is.
  Picture tiny(10, 10, [](uint32_t x, uint32_t) { return std::array<int, 3>{static_cast<int>(x), 180, 70}; });
  ASSERT_EQ(0, k->SetSettings(&s, 10, 10));
  EXPECT_EQ(0, k->KeyLine(tiny.Row(3), out, 10, 3));
  EXPECT_EQ(0, std::memcmp(tiny.Row(3), out, 40));
}

TEST_F(KeyerTest, CalibrationStreamsAreCheckedBeforeTheyAreBelieved) {
  Picture plate = Backdrop(720, 480), frame = Scene(plate);
  Ref<IQBAVS1_Keyer> k(NewKeyer1(KeyerVariant::kPlain));
  QBAVS_CKS s = DefaultCKS();
  ASSERT_EQ(0, k->Calibrate(plate.bytes.data(), 720, 480, plate.Stride()));
  ASSERT_EQ(0, k->SetSettings(&s, 720, 480));
  Ref<IStream> saved;
  CreateMemoryStream(saved.out());
  ASSERT_EQ(0, k->Save(saved.get()));
  HGLOBAL block = nullptr;
  STATSTG stat{};
  // The flag 1 asks for no name, so there is no string to free afterwards.
  saved->Stat(&stat, 1);
  // 720 x 480: 46 x 31 entries of 16 bytes after the 20-byte header.
  ASSERT_EQ(20u + 22816u, stat.cbSize.QuadPart);
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  saved->Seek(zero, 0, nullptr);
  ULONG read = 0;
  saved->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  (void)block;
  int32_t header[5];
  std::memcpy(header, bytes.data(), 20);
  // The header's words are width, height, columns, rows and the grid's size in bytes: 46 * 31 * 16
  // = 22816.
  EXPECT_EQ((std::vector<int32_t>{720, 480, 46, 31, 22816}), std::vector<int32_t>(header, header + 5));
  Picture before = KeyAll1(k.get(), frame);

  // Offers the same bytes to a new keyer and to k, which is already calibrated, and returns both
  // results. The stream is rewound in between because the first Load has moved its position.
  auto load = [&](std::vector<uint8_t> data) {
    Ref<IStream> s2;
    CreateMemoryStream(s2.out());
    ULONG written = 0;
    s2->Write(data.data(), static_cast<ULONG>(data.size()), &written);
    s2->Seek(zero, 0, nullptr);
    Ref<IQBAVS1_Keyer> fresh(NewKeyer1(KeyerVariant::kPlain));
    HRESULT first = fresh->Load(s2.get());
    s2->Seek(zero, 0, nullptr);
    return std::make_pair(first, k->Load(s2.get()));
  };
  // A copy of the good stream with one header word replaced, counted from 0 for the width to 4 for
  // the grid's size.
  auto patched = [&](int word, int32_t value) {
    std::vector<uint8_t> b = bytes;
    std::memcpy(&b[static_cast<size_t>(word) * 4], &value, 4);
    return b;
  };
  // Refused: columns or rows that the size does not lay out, a grid size
  // other than columns x rows x 16, sizes past the picture limits, a grid
  // that ends early, a short header.
  for (const std::vector<uint8_t>& bad :
       {patched(2, 45), patched(3, 1000000), patched(4, 22800), patched(4, 0x7FFFFFF0),
        patched(0, 0), patched(0, -8), patched(1, 0x7FFFFFFF), std::vector<uint8_t>(bytes.begin(), bytes.end() - 1),
        std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)}) {
    auto [fresh, again] = load(bad);
    EXPECT_EQ(E_FAIL, fresh);
    EXPECT_EQ(E_FAIL, again);
  }
  // The keyer that refused them keys as before.
  Picture after = KeyAll1(k.get(), frame);
  // Equality to the byte shows that a refused Load leaves nothing behind, neither a new size nor
  // part of a grid.
  EXPECT_EQ(before.bytes, after.bytes);
  // The stream as written loads.
  EXPECT_EQ(std::make_pair(HRESULT{0}, HRESULT{0}), load(bytes));
}

// ---------------------------------------------------------------------------
// Second generation, written out from its definition.

struct Curves2 {
  // Colour and alpha are looked up by distance from the key colour, light by the difference in
  // brightness. In each, 1 means fully key and 0 means keep.
  double color[512], alpha[512], light[256];
};

void Curve2(double* c, double start2, double end, double gamma) {
  // Without this case the step below would still give 1 at entry 0, and pixels of exactly the key
  // colour would be changed although the curve is switched off.
  if (start2 == 0 && end == 0) {
    for (int i = 0; i < 512; ++i) c[i] = 0;
    return;
  }
  // The start is stored doubled, the end is not. An end at or before the halved start has no ramp;
  // the slope of 10000 makes it a step within one table entry.
  double start = start2 / 2, width = end - start, slope = width > 0 ? 1 / width : 10000;
  for (int i = 0; i < 512; ++i) {
    double J = std::clamp((i / 511.0 - start) * slope, 0.0, 1.0);
    // A gamma of 0.5 is a straight line. Above it the power holds the curve near 1 for longer,
    // below it the curve drops sooner; 0.75 gives the exponent 0.25 * 32 + 1 = 9.
    if (gamma > 0.5) J = std::pow(J, (gamma - 0.5) * 32 + 1);
    double K = 1 - J;
    if (gamma < 0.5) K = std::pow(K, (0.5 - gamma) * 32 + 1);
    c[i] = K;
  }
}

Curves2 MakeCurves2(const QBAVS_CKS2& s) {
  Curves2 c;
  Curve2(c.color, s.ColorStart, s.ColorEnd, s.ColorGamma);
  Curve2(c.alpha, s.AlphaStart, s.AlphaEnd, s.AlphaGamma);
  // Entries 127 and 128 are both 1, the pixel as bright as the reference. The curve falls away on
  // both sides: a retention of 0.25 reaches 0 just at the ends, 0.5 already at entry 63, and 0
  // keeps the curve flat at 1.
  for (int i = 0; i < 256; ++i)
    c.light[i] = i < 128 ? 1 - std::min((1 - i / 127.0) * 4 * s.ShadowRetention, 1.0)
                         : 1 - std::min(((i - 128) / 127.0) * 4 * s.HighlightRetention, 1.0);
  return c;
}

void KeyLine2(const ImageBuffer& ref, const QBAVS_CKS2& s, const Curves2& cv, const uint8_t* src, uint8_t* dst,
              uint32_t count, uint32_t y) {
  // Added to divisors so that a black pixel, or one equal to the reference, gives 0 instead of a
  // division by zero.
  const double tiny = 1.1754944e-38;
  uint32_t q = y / 4, q1 = std::min(q + 1, ref.height - 1);
  double w1 = (y % 4) / 4.0, w0 = 1 - w1;
  std::vector<std::array<double, 4>> Q(ref.width);
  for (uint32_t i = 0; i < ref.width; ++i) {
    const uint8_t* a = ref.plane[0] + q * ref.stride[0] + i * 4;
    const uint8_t* b = ref.plane[0] + q1 * ref.stride[0] + i * 4;
    // The rows are mixed as plain colours and then divided by their mean. Along the line it is the
    // divided values that are mixed, so the two directions cannot be swapped without changing the
    // result.
    double B = a[0] * w0 + b[0] * w1, G = a[1] * w0 + b[1] * w1, R = a[2] * w0 + b[2] * w1;
    double m = (R + G + B) / 3 + tiny;
    Q[i] = {B / m, G / m, R / m, m};
  }
  // Only whole groups of four have a reference column of their own. A width of 90 has 22 groups,
  // so pixels 84 to 89 all take column 21 unmixed. Below four pixels there is no group, and column
  // 0 serves without the subtraction wrapping.
  uint32_t groups = count / 4, last = groups ? groups - 1 : 0;
  for (uint32_t x = 0; x < count; ++x) {
    uint32_t i = x / 4;
    double k4 = (x % 4) / 4.0;
    std::array<double, 4> r = Q[last];
    if (i + 1 < groups)
      for (int n = 0; n < 4; ++n) r[n] = (1 - k4) * Q[i][n] + k4 * Q[i + 1][n];
    const uint8_t* p = src + x * 4;
    double C[3] = {static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2])};
    double m = (C[0] + C[1] + C[2]) / 3 + tiny;
    double d[3], dist = 0, refLen = 0;
    for (int n = 0; n < 3; ++n) {
      d[n] = C[n] / m - r[n];
      dist += d[n] * d[n];
      refLen += r[n] * r[n];
    }
    dist = std::sqrt(dist);
    refLen = std::sqrt(refLen);
    double u[3], dot = 0;
    for (int n = 0; n < 3; ++n) {
      u[n] = d[n] / (dist + tiny);
      dot += u[n] * r[n];
    }
    // Only the part of the difference that points the same way as the reference colour counts; a
    // difference pointing away from it gets no correction.
    double proj = std::max(0.0, dot / (refLen + tiny));
    // The correction shortens the distance of pixels that are a stronger shade of the key, so they
    // are keyed too. It can push the value below 0, which the clamp of the index takes up.
    double v = dist / (refLen + tiny) - 4 * s.ProjectionCorrection * proj * dist * dist;
    int index = std::clamp(static_cast<int>(v * 511), 0, 511);
    double kc = cv.color[index];
    uint8_t* o = dst + x * 4;
    for (int n = 0; n < 3; ++n) {
      // The push goes away from the key colour. For any pixel but black the parts of u add up to
      // about 0, as both colours were divided by their own mean, so it shifts the hue but keeps
      // the mean m. The next step draws the result towards grey.
      double c = C[n] + kc * 256 * s.SpillStrength * u[n];
      c = c + kc * (m - c);
      o[n] = static_cast<uint8_t>(std::clamp(static_cast<int>(c), 0, 255));
    }
    // The means differ by at most 255, so the index stays within 1..255. The cast cuts towards 0:
    // differences of less than 2 levels either way use entry 128.
    double light = cv.light[128 + static_cast<int>((m - r[3]) / 2)];
    o[3] = static_cast<uint8_t>(255 - static_cast<int>(cv.alpha[index] * light * 255));
  }
}

TEST_F(KeyerTest, SecondGenerationMatchesItsDefinitionAndItsVariantsStayClose) {
  Picture plate = Backdrop(90, 60, 3), frame = Scene(plate);
  for (bool flatLight : {false, true}) {
    QBAVS_CKS2 s = DefaultCKS2();
    if (flatLight) s.ShadowRetention = s.HighlightRetention = 0;
    Curves2 cv = MakeCurves2(s);
    Picture plain(1, 1, [](uint32_t, uint32_t) { return std::array<int, 3>{0, 0, 0}; });
    for (KeyerVariant v : {KeyerVariant::kPlain, KeyerVariant::kSSE, KeyerVariant::kSSE2}) {
      Ref<IQBAVS2_Keyer> k = Second(v, s);
      LoadMap(k.get(), plate);
      ASSERT_TRUE(k->IsCalibrated());
      Picture out = KeyAll2(k.get(), frame);
      if (v == KeyerVariant::kPlain) {
        ImageBuffer ref;
        ASSERT_EQ(0, k->GetReference(&ref));
        // Two halvings that round up: 90 to 45 to 23, and 60 to 30 to 15.
        EXPECT_EQ(23u, ref.width);
        EXPECT_EQ(15u, ref.height);
        // The copy just supplies the size; KeyLine2 overwrites all of its bytes.
        Picture expected = out;
        for (uint32_t y = 0; y < frame.height; ++y)
          KeyLine2(ref, s, cv, frame.Row(y), expected.At(0, y), frame.width, y);
        EXPECT_LE(MaxDiff(out, expected, 3), 3);
        for (int c = 0; c < 3; ++c) EXPECT_LE(MaxDiff(out, expected, c), 3) << c;
        // Lines shorter than four pixels and of no multiple of four.
        for (uint32_t n : {1u, 3u, 7u, 45u}) {
          // Lengths 1 and 3 have no whole group, 7 has one group and a tail, 45 has eleven groups
          // and one pixel over. The buffers hold 45 pixels, so a longer case needs larger ones.
          uint8_t a[45 * 4], b[45 * 4];
          QBAVS_FrameSize size{frame.width, frame.height};
          ASSERT_EQ(0, k->BeginFrame(&size));
          k->KeyLine(frame.Row(20), a, n, 20);
          k->EndFrame();
          KeyLine2(ref, s, cv, frame.Row(20), b, n, 20);
          for (uint32_t i = 0; i < n * 4; ++i) EXPECT_LE(std::abs(a[i] - b[i]), 3) << n << " " << i;
        }
        plain = out;
      } else if (flatLight) {
        // The variants round the light curve's index otherwise (one step is
        // about four levels): with a flat light curve they stay within 4.
        EXPECT_LE(MaxDiff(out, plain, 3), 4) << KeyerClassName(k.get());
      } else {
        // This leaves room for about three steps of the light curve on top of a flat result.
        EXPECT_LE(MaxDiff(out, plain, 3), 12) << KeyerClassName(k.get());
      }
    }
  }
  EXPECT_EQ(nullptr, NewKeyer2(KeyerVariant::k3DNow));
}

TEST_F(KeyerTest, SecondGenerationCurvesAndLightEdgeCases) {
  QBAVS_CKS2 s = DefaultCKS2();
  Ref<IQBAVS2_Keyer> k = Second(KeyerVariant::kPlain, s);
  Ref<IQBPropertySet> set;
  k->GetPropertySet(set.out());
  auto curve = [&](const char* name) {
    // The curve is read into zeros, so one shorter than 512 entries leaves a tail that passes the
    // range checks. The length goes in as the buffer's size in bytes.
    std::array<float, 512> c{};
    int32_t type = 0;
    uint32_t length = sizeof(c);
    EXPECT_EQ(0, set->GetProp(&type, 0, AtomFromName(name), c.data(), &length));
    return c;
  };
  auto color = curve("ColorCurve"), alpha = curve("AlphaCurve");
  EXPECT_FLOAT_EQ(1.0f, color[0]);
  // A straight line from 1 at distance 0 to 0 at 0.5 gives 1 - 2 * 255 / 511 = 1 / 511 here, and
  // would be below 0 at the next entry.
  EXPECT_NEAR(1.0 / 511, color[255], 1e-6);
  EXPECT_EQ(0.0f, color[256]);
  EXPECT_EQ(0.0f, alpha[511]);
  EXPECT_EQ(color, alpha);
  // Start and end 0: no colour change; an end at most half the start: a step.
  s.ColorStart = 0, s.ColorEnd = 0;
  s.AlphaStart = 0.6f, s.AlphaEnd = 0.3f;
  WriteRecord(set.get(), "CKS", s);
  color = curve("ColorCurve"), alpha = curve("AlphaCurve");
  for (float v : color) EXPECT_EQ(0.0f, v);
  EXPECT_EQ(1.0f, alpha[153]);  // x = 0.2994 below the start 0.3
  EXPECT_EQ(0.0f, alpha[154]);
  // Settings from a damaged show: every curve stays within 0..1.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf, -5.0f, 1e30f}) {
    QBAVS_CKS2 d = DefaultCKS2();
    d.ColorStart = d.AlphaEnd = bad;
    d.ColorGamma = d.AlphaGamma = bad;
    d.ShadowRetention = d.HighlightRetention = bad;
    d.SpillStrength = d.ProjectionCorrection = bad;
    WriteRecord(set.get(), "CKS", d);
    // Curves are read back after each write, so this covers their recalculation. The comparison is
    // also false for NaN, which therefore cannot slip through.
    for (const char* name : {"ColorCurve", "AlphaCurve", "LightCurve"})
      for (float v : curve(name)) EXPECT_TRUE(v >= 0 && v <= 1) << name << " " << bad;
  }
  WriteRecord(set.get(), "CKS", DefaultCKS2());

  // A grey reference: a pixel equal to it is transparent and grey; darker
  // pixels of the same colour are kept by the light curve from 130 below.
  Picture grey(16, 16, [](uint32_t, uint32_t) { return std::array<int, 3>{200, 200, 200}; });
  Ref<IQBAVS2_Keyer> g = Second(KeyerVariant::kPlain, DefaultCKS2());
  QBAVS_FrameSize size{16, 16};
  EXPECT_EQ(E_FAIL, g->BeginFrame(&size));
  EXPECT_FALSE(g->IsCalibrated());
  ImageBuffer none;
  EXPECT_EQ(E_FAIL, g->GetReference(&none));
  LoadMap(g.get(), grey);
  ASSERT_EQ(0, g->BeginFrame(&size));
  // Brightness 71 is 129 below the reference: -129 / 2 is cut to -64, entry 64. With a shadow
  // retention of 0.5 that is 0.0079, or 2 levels of 255, hence alpha 253. Brightness 70 gives
  // entry 63, which is 0, hence 255.
  const uint8_t pixels[12] = {200, 200, 200, 255, 71, 71, 71, 255, 70, 70, 70, 255};
  uint8_t out[12];
  g->KeyLine(pixels, out, 3, 8);
  EXPECT_EQ(0, out[3]);
  EXPECT_EQ(200, out[0]);
  EXPECT_EQ(253, out[7]);
  EXPECT_EQ(255, out[11]);
  // The frame's lock belongs to the thread that opened it.
  HRESULT elsewhere = 0;
  // The join makes the result readable here. The refused call must leave the frame open, as the
  // next EndFrame on this thread still succeeds and the one after it fails.
  std::thread([&] { elsewhere = g->EndFrame(); }).join();
  EXPECT_EQ(E_FAIL, elsewhere);
  EXPECT_EQ(0, g->EndFrame());
  EXPECT_EQ(E_FAIL, g->EndFrame());
}

TEST_F(KeyerTest, FactoryPicksTheVariantOfTheProcessor) {
  // The rows fix the order of choice: SSE comes before 3DNow when both are there, and each
  // generation falls back to the best form it has, so SSE2 brings the first one its SSE form and
  // 3DNow alone leaves the second one plain.
  struct Case {
    bool sse2, sse, prefetch3dnow;
    const char* first;
    const char* second;
  } cases[] = {
      {true, true, false, "QBAVS1_Keyer_SSE", "QBAVS_Keyer_SSE2"},
      {false, true, true, "QBAVS1_Keyer_SSE", "QBAVS_Keyer_SSE"},
      {false, false, true, "QBAVS1_Keyer_3DNOW", "QBAVS_Keyer"},
      {false, false, false, "QBAVS1_Keyer", "QBAVS_Keyer"},
  };
  for (const Case& c : cases) {
    CpuFeatureFlags f = MakeCpuFeatureFlags(0, 0, false);
    f.sse2 = c.sse2;
    f.sse = c.sse;
    f.prefetch3DNow = c.prefetch3dnow;
    SetCpuFeaturesForTesting(&f);
    Ref<IUnknown> one, two;
    // One factory class makes both generations; the interface asked for decides which.
    ASSERT_EQ(0, QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAVS1_Keyer, one.outVoid()));
    ASSERT_EQ(0, QBCreateInstance(CLSID_QBAVS1Factory, IID_IQBAVS2_Keyer, two.outVoid()));
    EXPECT_STREQ(c.first, KeyerClassName(one.get()));
    EXPECT_STREQ(c.second, KeyerClassName(two.get()));
    // Each is its own instance and answers only its own interface.
    Ref<IUnknown> other;
    EXPECT_EQ(E_NOINTERFACE, one->QueryInterface(IID_IQBAVS2_Keyer, other.outVoid()));
    EXPECT_EQ(E_NOINTERFACE, two->QueryInterface(IID_IQBAVS1_Keyer, other.outVoid()));
  }
}

TEST_F(KeyerTest, HalvingUsesTheKeyersWeights) {
  // 5 x 5 of one channel: rows 0-1 boxed, row 1 centred on row 2, the odd
  // last row boxed from rows 3-4; the odd last column of rows 0 and 2 is a
  // vertical average, of row 1 the 3 1 weights.
  const int v[5][5] = {{0, 16, 32, 48, 64}, {8, 24, 40, 56, 72}, {16, 32, 48, 64, 80}, {24, 40, 56, 72, 88},
                       {32, 48, 64, 80, 255}};
  std::vector<uint8_t> src(5 * 5 * 4, 0), out;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) src[(y * 5 + x) * 4] = static_cast<uint8_t>(v[y][x]);
  // An odd size rounds up, so 5 x 5 becomes 3 x 3. The stride of 20 is five pixels of four bytes,
  // and the three other channels stay 0.
  HalveKeyMap(src.data(), 5, 5, 20, &out);
  ASSERT_EQ(3u * 3 * 4, out.size());
  auto at = [&](int x, int y) { return out[(y * 3 + x) * 4]; };
  EXPECT_EQ((0 + 16 + 8 + 24 + 2) >> 2, at(0, 0));
  EXPECT_EQ((64 + 72 + 1) >> 1, at(2, 0));
  EXPECT_EQ((3 * 16 + 32 + 8 + 24 + 24 + 40 + 4) >> 3, at(0, 1));
  // Weights 1 2 1, 2 4 2, 1 2 1 around row 2, column 2, with 8 added to round: 776 >> 4 = 48, the
  // centre's own value, as it should be on an even slope.
  EXPECT_EQ((24 + 2 * 40 + 56 + 2 * 32 + 4 * 48 + 2 * 64 + 40 + 2 * 56 + 72 + 8) >> 4, at(1, 1));
  EXPECT_EQ((3 * 80 + 64 + 72 + 56 + 88 + 72 + 4) >> 3, at(2, 1));
  EXPECT_EQ((24 + 40 + 32 + 48 + 2) >> 2, at(0, 2));
  EXPECT_EQ((88 + 255 + 1) >> 1, at(2, 2));
}

}  // namespace
