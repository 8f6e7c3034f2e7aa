/*
 * Runs the row converters of the colour space over ffmpeg frames, random rows and small hand-made
 * pixels, and checks the bytes they write. The usual path is BuildParams to fill a parameter
 * block, Make to get a converter of a chosen variant, then one operation call for each row with
 * source, destination, carry buffer and pixel count set in a copy of that block. Results are held
 * against formulas in doubles, against ffmpeg, or against the plain variant's output. BuildParams
 * changes the colour space it is called on, so a test that loops over variants either makes a new
 * ColorSpace for each or builds the block once and reuses it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "studio/imaging/PixelFormats.h"
#include "tests/studio/engine/ColorTestSupport.h"

namespace {

using colortest::ColorSpace;
using colortest::ForcedVariant;
using Op = void (IQBAVS1_CST::*)(QBAVS_CSTParams*);

// Each variant, and the SSE ones also with the byte-shuffle kernels and
// with the 256-bit ones (where the processor has AVX2).
struct Config {
  CstVariant variant;
  bool shuffles;
  // The default lets the entries without 256-bit kernels leave this value out.
  bool wide = false;
};
// The order matters: kVariants[0] must stay the plain class, because the comparison tests take it
// as their reference, and the last test picks entries 3 (SSE2 without shuffles) and 5 (SSE2 with
// them) by index.
constexpr Config kVariants[] = {{CstVariant::kPlain, false}, {CstVariant::kMMX, false},     {CstVariant::kSSE, false},
                                {CstVariant::kSSE2, false},  {CstVariant::kSSE, true},      {CstVariant::kSSE2, true},
                                {CstVariant::kSSE, false, true}, {CstVariant::kSSE2, true, true}};

// Creates a converter while the given variant is forced. The forcing object dies on return, so the
// choice of class has to be made inside CreateConverter; the operations run later without it. The
// caller owns the returned reference and must Release it.
IQBAVS1_CST* Make(ColorSpace& cs, uint32_t format, Config v) {
  ForcedVariant forced(v.variant, v.shuffles, v.wide);
  IQBAVS1_CST* c = nullptr;
  EXPECT_EQ(cs->CreateConverter(format, &c), S_OK);
  return c;
}

// Converts a whole frame, row by row, with a fresh carry buffer.
std::vector<uint8_t> ConvertFrame(IQBAVS1_CST* c, Op op, const QBAVS_CSTParams& block, const std::string& frame,
                                  uint32_t format, int w, int h, int outBytes, bool half = false) {
  const size_t stride = CstSourceRowBytes(format, w);
  // For an odd width the half forms drop the last pixel: 7 source pixels give 3.
  const int outW = half ? w / 2 : w;
  std::vector<uint8_t> out(static_cast<size_t>(outW) * h * outBytes);
  // Four carry values for each source pixel. The buffer is made once and not cleared between rows,
  // so a dithering operation hands its error from one row to the next, and the rows must run from
  // top to bottom.
  std::vector<int16_t> errors(static_cast<size_t>(w) * 4, 0);
  QBAVS_CSTParams p = block;
  p.errors = errors.data();
  // The count is in source pixels, also for the half forms, which write count / 2 pixels.
  p.count = w;
  for (int y = 0; y < h; ++y) {
    p.src = reinterpret_cast<const uint8_t*>(frame.data()) + stride * y;
    p.dest = out.data() + static_cast<size_t>(outW) * outBytes * y;
    (c->*op)(&p);
  }
  return out;
}

// Compares blue, green and red of two tightly packed 4-byte pictures and skips the alpha byte.
double Psnr(const std::vector<uint8_t>& a, const std::string& b, int w, int h) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
    for (int k = 0; k < 3; ++k, ++n) {
      double d = static_cast<double>(a[i * 4 + k]) - static_cast<uint8_t>(b[i * 4 + k]);
      sum += d * d;
    }
  // Equal pictures would divide by zero below; 99 stands in for infinity and passes the callers'
  // lower bound.
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

uint8_t Round255(double v) { return static_cast<uint8_t>(std::lround(v < 0 ? 0 : (v > 255 ? 255 : v))); }

// The BT.601 studio-range decoding of the defaults, in doubles.
void Yuv601(int y, int u, int v, uint8_t bgr[3]) {
  // Luma 16 with chroma 128 gives 0 in all three channels. Luma 235 gives 1.1689497 * 219, just
  // under 256, which Round255 holds at 255.
  const double Y = 1.1689497 * (y - 16), U = u - 128.0, V = v - 128.0;
  bgr[0] = Round255(Y + 2.0251417 * U);
  bgr[1] = Round255(Y - 0.3932979 * U - 0.7984156 * V);
  bgr[2] = Round255(Y + 1.6022861 * V);
}

// The frame's pixels as blue, green, red from the formulas.
std::vector<uint8_t> Reference(const std::string& f, uint32_t format, int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  const auto* s = reinterpret_cast<const uint8_t*>(f.data());
  for (int i = 0; i < w * h; ++i) {
    uint8_t* o = &out[static_cast<size_t>(i) * 3];
    // Two pixels share four bytes: pixel 3 reads the group at byte 4 and, in YUY2, its luma at
    // byte 4 + 2. Counting pixels across the whole frame works only because the width is even and
    // the rows have no padding.
    const uint8_t* pair = s + static_cast<size_t>(i / 2) * 4;
    const int odd = i & 1;
    switch (format) {
      case PixelFormat::YUY2: Yuv601(pair[odd ? 2 : 0], pair[1], pair[3], o); break;
      case PixelFormat::UYVY: Yuv601(pair[odd ? 3 : 1], pair[0], pair[2], o); break;
      case PixelFormat::YVYU: Yuv601(pair[odd ? 2 : 0], pair[3], pair[1], o); break;
      // Despite its name, this format has red in the first byte, so the bytes are exchanged here
      // and ffmpeg's rgb24 is its partner in kFrames.
      case PixelFormat::BGR8: o[0] = s[3 * i + 2], o[1] = s[3 * i + 1], o[2] = s[3 * i]; break;
      case PixelFormat::R8G8B8: std::memcpy(o, s + 3 * i, 3); break;
      case PixelFormat::A8R8G8B8: std::memcpy(o, s + 4 * i, 3); break;
      // Scales by 255 / 31 and 255 / 63, where bit replication can differ by one: a five-bit 3
      // gives 24.7, so 25, but (3 << 3) | (3 >> 2) = 24. The caller's tolerance of 1 covers that.
      case PixelFormat::R5G6B5: {
        const int v = s[2 * i] | (s[2 * i + 1] << 8);
        o[0] = Round255((v & 31) * 255.0 / 31);
        o[1] = Round255(((v >> 5) & 63) * 255.0 / 63);
        o[2] = Round255((v >> 11) * 255.0 / 31);
        break;
      }
    }
  }
  return out;
}

struct FrameCase {
  const char* ffmpegFormat;
  uint32_t format;
};
constexpr FrameCase kFrames[] = {
    {"yuyv422", PixelFormat::YUY2}, {"uyvy422", PixelFormat::UYVY},   {"yvyu422", PixelFormat::YVYU},
    {"rgb24", PixelFormat::BGR8},   {"bgr24", PixelFormat::R8G8B8},   {"bgra", PixelFormat::A8R8G8B8},
    {"rgb565le", PixelFormat::R5G6B5},
};

// A 70 x 24 test picture in the ffmpeg format and ffmpeg's own decoding of
// it to bgra.
bool MakeFrame(const char* fmt, std::string* frame, std::string* decoded) {
  // Works in two steps: the first command writes the picture in the wanted format, the second
  // decodes that very file, so both results describe the same bytes. If either command fails, the
  // outputs are left as they were.
  const std::string in = colortest::TempPath(std::string(fmt) + ".raw");
  const std::string out = colortest::TempPath(std::string(fmt) + ".bgra");
  if (colortest::Run({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "testsrc2=size=70x24:rate=1,format=yuv444p", "-frames:v", "1", "-pix_fmt", fmt, "-f", "rawvideo",
                      in}) != 0)
    return false;
  if (colortest::Run({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", fmt, "-s", "70x24", "-i",
                      in, "-pix_fmt", "bgra", "-f", "rawvideo", out}) != 0)
    return false;
  *frame = colortest::ReadFile(in);
  *decoded = colortest::ReadFile(out);
  return true;
}

TEST(ColorConverters, FfmpegFramesAgainstFormulasAndFfmpeg) {
  constexpr int w = 70, h = 24;
  for (const FrameCase& fc : kFrames) {
    std::string frame, decoded;
    ASSERT_TRUE(MakeFrame(fc.ffmpegFormat, &frame, &decoded)) << fc.ffmpegFormat;
    // Ties CstSourceRowBytes to ffmpeg's packed rows. Reference steps through the frame without a
    // stride, so a padded row size would make it and ConvertFrame read different pixels.
    ASSERT_EQ(frame.size(), CstSourceRowBytes(fc.format, w) * h) << fc.ffmpegFormat;
    ASSERT_EQ(decoded.size(), static_cast<size_t>(w) * h * 4);
    const std::vector<uint8_t> ref = Reference(frame, fc.format, w, h);
    for (const Config& v : kVariants) {
      // A new colour space for each variant, since a second BuildParams on the same one would
      // multiply the matrix again.
      ColorSpace cs;
      QBAVS_CSTParams block{};
      cs->BuildParams(fc.format, &block);
      IQBAVS1_CST* c = Make(cs, fc.format, v);
      std::vector<uint8_t> out = ConvertFrame(c, &IQBAVS1_CST::ToA8R8G8B8, block, frame, fc.format, w, h, 4);
      // The name is read before Release, which may destroy the converter.
      const char* name = ColorConverterClassName(c);
      c->Release();
      int worst = 0;
      for (int i = 0; i < w * h; ++i)
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(out[i * 4 + k] - ref[i * 3 + k]));
      // The formulas share the converter's coefficients, so only rounding may differ. ffmpeg
      // decodes with its own arithmetic and gets the looser bound below: 35 dB allows a mean
      // squared error of about 20.6.
      EXPECT_LE(worst, 1) << name;
      EXPECT_GE(Psnr(out, decoded, w, h), 35.0) << name;
      // Of the formats in kFrames, this one carries an alpha byte, and it must come through
      // exactly.
      if (fc.format == PixelFormat::A8R8G8B8) {
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[i * 4 + 3], static_cast<uint8_t>(frame[i * 4 + 3])) << name;
      }
    }
  }
}

// ffmpeg's own 32-bit to R5G6B5 packing (its unscaled path truncates, as
// ours does) gives the same words for every variant.
TEST(ColorConverters, PackingToR5G6B5MatchesFfmpeg) {
  constexpr int w = 70, h = 24;
  std::string frame, decoded;
  ASSERT_TRUE(MakeFrame("bgra", &frame, &decoded));
  const std::string in = colortest::TempPath("pack.bgra"), out = colortest::TempPath("pack.565");
  {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(in, std::ios::binary) << frame;
  }
  ASSERT_EQ(colortest::Run({"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "70x24",
                            "-i", in, "-sws_flags", "neighbor", "-pix_fmt", "rgb565le", "-f", "rawvideo", out}),
            0);
  const std::string theirs = colortest::ReadFile(out);
  ASSERT_EQ(theirs.size(), static_cast<size_t>(w) * h * 2);
  for (const Config& v : kVariants) {
    ColorSpace cs;
    QBAVS_CSTParams block{};
    cs->BuildParams(PixelFormat::A8R8G8B8, &block);
    IQBAVS1_CST* c = Make(cs, PixelFormat::A8R8G8B8, v);
    std::vector<uint8_t> ours = ConvertFrame(c, &IQBAVS1_CST::ToR5G6B5, block, frame, PixelFormat::A8R8G8B8, w, h, 2);
    const std::string name = ColorConverterClassName(c);
    c->Release();
    // The default block leaves the colours unchanged, so both sides only cut low bits (100 becomes
    // 100 >> 3 = 12 in blue) and the words have to be equal, with no tolerance.
    EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs) << name;
  }
}

TEST(ColorConverters, HalfWidthAveragesPairsSharingChroma) {
  // Two pairs: Y0 U Y1 V with Y0 + Y1 odd rounds up.
  const uint8_t src[8] = {100, 90, 131, 200, 16, 128, 16, 128};
  ColorSpace cs;
  QBAVS_CSTParams p{};
  // Built once, before the loop: the variants can share the block, while another call on this
  // colour space would change the matrix.
  cs->BuildParams(PixelFormat::YUY2, &p);
  for (const Config& v : kVariants) {
    IQBAVS1_CST* c = Make(cs, PixelFormat::YUY2, v);
    uint8_t out[8] = {};
    p.src = src;
    p.dest = out;
    // Four source pixels become two output pixels, which fill the 8 bytes of out.
    p.count = 4;
    c->ToA8R8G8B8Half(&p);
    c->Release();
    uint8_t bgr[3];
    // With luma 116, U 90 and V 200 the formulas give blue 40, green 74 and red 232.
    Yuv601(116, 90, 200, bgr);  // (100 + 131 + 1) / 2
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], bgr[k], 1);
    // The bytes are unsigned, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(out[4] + out[5] + out[6], 0);  // black
  }
}

TEST(ColorConverters, DitheredFlatAreaKeepsItsMean) {
  constexpr int w = 40, h = 64;
  // 100 lies between two five-bit levels: 12 widens to 99 and 13 to 107. One 13 to seven 12s
  // averages 100, which dithering can reach over the area but a single level cannot.
  const std::string flat(static_cast<size_t>(w) * h * 4, static_cast<char>(100));
  for (const Config& v : kVariants) {
    ColorSpace cs;
    QBAVS_CSTParams block{};
    cs->BuildParams(PixelFormat::A8R8G8B8, &block);
    IQBAVS1_CST* c = Make(cs, PixelFormat::A8R8G8B8, v);
    std::vector<uint8_t> d565 = ConvertFrame(c, &IQBAVS1_CST::ToR5G6B5Dither, block, flat, 21, w, h, 2);
    std::vector<uint8_t> plain = ConvertFrame(c, &IQBAVS1_CST::ToR5G6B5, block, flat, 21, w, h, 2);
    c->Release();
    double sumB = 0, sumG = 0, plainB = 0;
    for (int i = 0; i < w * h; ++i) {
      const int x = d565[2 * i] | (d565[2 * i + 1] << 8), y = plain[2 * i] | (plain[2 * i + 1] << 8);
      // Widens five bits to eight by replication, so the mean is taken on the 0 to 255 scale;
      // green does the same with six bits.
      sumB += ((x & 31) << 3) | ((x & 31) >> 2);
      sumG += (((x >> 5) & 63) << 2) | (((x >> 5) & 63) >> 4);
      plainB += ((y & 31) << 3) | ((y & 31) >> 2);
    }
    EXPECT_NEAR(sumB / (w * h), 100, 0.5);
    EXPECT_NEAR(sumG / (w * h), 100, 0.5);
    // Plain packing turns each blue 100 into 12, which widens to 99, so the mean is off by 1.
    EXPECT_GT(std::abs(plainB / (w * h) - 100), 0.5);  // without dithering the mean moves
  }
}

// Every operation of every variant against the plain class, on random rows
// of every length class and random colour corrections; the output guard
// bytes stay untouched.
TEST(ColorConverters, VariantsMatchThePlainClass) {
  struct OpCase {
    Op op;
    int bytes;  // output bytes a pixel
    bool half;
    const char* name;
  };
  // ToA4R4G4B4RawDither is left out because the plain class does not dither there, so the variants
  // differ from it by design; RawDitherOfTheProcessorVariants covers it.
  const OpCase ops[] = {
      {&IQBAVS1_CST::ToR5G6B5Out, 2, false, "ToR5G6B5Out"},
      {&IQBAVS1_CST::ToR5G6B5, 2, false, "ToR5G6B5"},
      {&IQBAVS1_CST::ToR5G6B5Half, 2, true, "ToR5G6B5Half"},
      {&IQBAVS1_CST::ToR5G6B5Dither, 2, false, "ToR5G6B5Dither"},
      {&IQBAVS1_CST::ToR5G6B5HalfDither, 2, true, "ToR5G6B5HalfDither"},
      {&IQBAVS1_CST::ToX8R8G8B8Raw, 4, false, "ToX8R8G8B8Raw"},
      {&IQBAVS1_CST::ToA8R8G8B8, 4, false, "ToA8R8G8B8"},
      {&IQBAVS1_CST::ToA8R8G8B8Half, 4, true, "ToA8R8G8B8Half"},
      {&IQBAVS1_CST::ToA4R4G4B4Raw, 2, false, "ToA4R4G4B4Raw"},
      {&IQBAVS1_CST::ToA4R4G4B4RawHalf, 2, true, "ToA4R4G4B4RawHalf"},
      {&IQBAVS1_CST::ToA4R4G4B4, 2, false, "ToA4R4G4B4"},
      {&IQBAVS1_CST::ToA4R4G4B4Half, 2, true, "ToA4R4G4B4Half"},
      {&IQBAVS1_CST::ToA4R4G4B4Dither, 2, false, "ToA4R4G4B4Dither"},
      {&IQBAVS1_CST::ToA4R4G4B4HalfDither, 2, true, "ToA4R4G4B4HalfDither"},
      {&IQBAVS1_CST::ToR8G8B8, 3, false, "ToR8G8B8"},
      {&IQBAVS1_CST::ToX8R8G8B8Copy, 4, false, "ToX8R8G8B8Copy"},
      {&IQBAVS1_CST::ToL8, 1, false, "ToL8"},
      {&IQBAVS1_CST::ToL8Half, 1, true, "ToL8Half"},
  };
  const uint32_t formats[] = {PixelFormat::R8G8B8, PixelFormat::BGR8, PixelFormat::A8R8G8B8, PixelFormat::X8R8G8B8,
                              PixelFormat::R5G6B5, PixelFormat::YUY2, PixelFormat::UYVY,     PixelFormat::YVYU,
                              PixelFormat::PBPR,   PixelFormat::Y444, PixelFormat::AY64};
  // The second record moves the matrix away from the defaults, with a negative offset and scales
  // above 1, so that the variants also have to agree when results leave the range and are clamped.
  QBAVS_BCCS warm = kDefaultBCCS;
  warm.hue = 25;
  warm.saturation = 1.6f;
  warm.contrast = 0.3f;
  warm.redoffset = -0.1f;
  warm.bluescale = 1.3f;
  const QBAVS_BCCS records[] = {kDefaultBCCS, warm};
  // Counts below, at and above multiples of 8, odd ones included, so that both whole blocks and
  // leftover pixels are converted.
  const int counts[] = {1, 2, 7, 8, 13, 16, 24, 33, 37, 70};
  // The fixed seed gives the same rows on each run, so a failure can be repeated.
  std::mt19937 rng(5);
  for (uint32_t format : formats)
    for (const QBAVS_BCCS& bccs : records)
      for (int n : counts) {
        std::vector<uint8_t> src(CstSourceRowBytes(format, n));
        for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
        std::vector<int16_t> carry(static_cast<size_t>(n) * 4);
        // Start errors from -7 to 7. The cast to int comes before the subtraction, since the
        // generator's unsigned result would wrap below zero.
        for (int16_t& e : carry) e = static_cast<int16_t>(static_cast<int>(rng() % 15) - 7);
        ColorSpace cs(&bccs);
        QBAVS_CSTParams block{};
        cs->BuildParams(format, &block);
        for (const OpCase& oc : ops) {
          std::vector<uint8_t> want;
          std::vector<int16_t> wantCarry;
          for (const Config& v : kVariants) {
            IQBAVS1_CST* c = Make(cs, format, v);
            // A half form with n = 1 has no output at all, so then every byte of out is a guard
            // byte.
            const size_t outBytes = static_cast<size_t>(oc.half ? n / 2 : n) * oc.bytes;
            // The 32 guard bytes are as long as one 256-bit store, so a kernel that writes a full
            // vector past the row's end shows up.
            std::vector<uint8_t> out(outBytes + 32, 0xCD);
            // Each variant starts from its own copy of the same carry, because the dithering
            // operations change it in place.
            std::vector<int16_t> errs = carry;
            QBAVS_CSTParams p = block;
            p.src = src.data();
            p.dest = out.data();
            p.errors = errs.data();
            p.count = n;
            (c->*oc.op)(&p);
            const std::string where = std::string(ColorConverterClassName(c)) + " " + oc.name + " n=" + std::to_string(n);
            c->Release();
            for (size_t i = outBytes; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCD) << where;
            // The plain class comes first in kVariants and fills the expected values that the
            // later variants are compared with.
            if (v.variant == CstVariant::kPlain) {
              want = out;
              wantCarry = errs;
              continue;
            }
            EXPECT_EQ(out, want) << where;
            // The carry left behind feeds the next row, so a difference here would spoil later
            // rows even where this row's pixels agree.
            EXPECT_EQ(errs, wantCarry) << where;
          }
        }
      }
}

// A8R8G8B8's raw dithered packing is dithered in the processor variants
// only; there it equals the colour-corrected dithering of the default block.
TEST(ColorConverters, RawDitherOfTheProcessorVariants) {
  constexpr int n = 45;
  std::vector<uint8_t> src(n * 4);
  std::mt19937 rng(9);
  for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
  ColorSpace cs;
  QBAVS_CSTParams block{};
  cs->BuildParams(PixelFormat::A8R8G8B8, &block);
  auto run = [&](Config v, Op op) {
    IQBAVS1_CST* c = Make(cs, PixelFormat::A8R8G8B8, v);
    std::vector<uint8_t> out(n * 2);
    // The carry starts at 3 instead of 0, so an operation that uses it has an error to add from
    // the first pixel on.
    std::vector<int16_t> errs(n * 4, 3);
    QBAVS_CSTParams p = block;
    p.src = src.data();
    p.dest = out.data();
    p.errors = errs.data();
    p.count = n;
    (c->*op)(&p);
    c->Release();
    return out;
  };
  const Config plain = kVariants[0];
  // In the plain class the name promises more than it does: the result equals the undithered
  // packing.
  EXPECT_EQ(run(plain, &IQBAVS1_CST::ToA4R4G4B4RawDither), run(plain, &IQBAVS1_CST::ToA4R4G4B4Raw));
  for (const Config& v : kVariants) {
    if (v.variant == CstVariant::kPlain) continue;
    EXPECT_EQ(run(v, &IQBAVS1_CST::ToA4R4G4B4RawDither), run(plain, &IQBAVS1_CST::ToA4R4G4B4Dither));
  }
}

TEST(ColorConverters, Ay64GroupsAndSourceAlpha) {
  // One group: V 4x, U 4x, Y 8x, alpha 8x.
  uint8_t g[24];
  // V runs 100, 120, 140, 160 and U runs 200, 170, 140, 110, so a swapped plane or a wrong pair
  // index changes the colours.
  for (int k = 0; k < 4; ++k) g[k] = static_cast<uint8_t>(100 + 20 * k), g[4 + k] = static_cast<uint8_t>(200 - 30 * k);
  for (int k = 0; k < 8; ++k) g[8 + k] = static_cast<uint8_t>(20 + 29 * k), g[16 + k] = static_cast<uint8_t>(k * 31);
  for (const Config& v : kVariants) {
    ColorSpace cs;
    QBAVS_CSTParams p{};
    cs->BuildParams(PixelFormat::AY64, &p);
    IQBAVS1_CST* c = Make(cs, PixelFormat::AY64, v);
    uint8_t out[32];
    p.src = g;
    p.dest = out;
    p.count = 8;
    c->ToA8R8G8B8(&p);
    c->Release();
    for (int i = 0; i < 8; ++i) {
      // Two neighbouring pixels share a chroma sample, and luma has no offset of 16 here. Pixel 0
      // has y = 20, u = 72 and vv = -28, which gives blue 148, green 15 and a red of -19 that is
      // clamped to 0.
      const double y = g[8 + i], u = g[4 + i / 2] - 128.0, vv = g[i / 2] - 128.0;
      EXPECT_NEAR(out[4 * i], Round255(y + 1.772 * u), 1) << i;
      EXPECT_NEAR(out[4 * i + 1], Round255(y - 0.344136 * u - 0.714136 * vv), 1) << i;
      EXPECT_NEAR(out[4 * i + 2], Round255(y + 1.402 * vv), 1) << i;
      EXPECT_EQ(out[4 * i + 3], g[16 + i]);
    }
  }
}

TEST(ColorConverters, RawFormsAndUnusableRows) {
  ColorSpace cs;
  // No BuildParams call precedes the first conversions, so the matrix is all zeros; the raw form
  // and the 24-bit form of R5G6B5 have to give their pixels without it.
  QBAVS_CSTParams p{};
  // "BGR8" raw reads its own byte order; R5G6B5 widens by replication.
  const uint8_t rgb[3] = {1, 2, 3};
  uint8_t out[8] = {};
  IQBAVS1_CST* c = Make(cs, PixelFormat::BGR8, kVariants[0]);
  p.src = rgb;
  p.dest = out;
  p.count = 1;
  c->ToX8R8G8B8Raw(&p);
  c->Release();
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{3, 2, 1, 255}));

  const uint8_t px565[2] = {0x1F, 0x84};  // red 16, green 32, blue 31
  c = Make(cs, PixelFormat::R5G6B5, kVariants[0]);
  p.src = px565;
  c->ToR8G8B8(&p);
  // Red 16 widens to (16 << 3) | (16 >> 2) = 132, green 32 to (32 << 2) | (32 >> 4) = 130 and blue
  // 31 to 255.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{255, 130, 132}));
  // Nothing is written for a null row, a zero count, or an operation the
  // class lacks.
  std::memset(out, 0xEE, sizeof(out));
  p.count = 0;
  c->ToA8R8G8B8(&p);
  p.count = 1;
  p.src = nullptr;
  c->ToA8R8G8B8(&p);
  c->ToA8R8G8B8(nullptr);
  // The row is made usable again, so the missing operation is the only reason left for writing
  // nothing.
  p.src = px565;
  c->ToX8R8G8B8Copy(&p);
  c->Release();
  for (uint8_t b : out) EXPECT_EQ(b, 0xEE);

  // Grey bytes, CMYK inks (cyan, half black) and luminance.
  const uint8_t grey[1] = {77};
  c = Make(cs, PixelFormat::L8, kVariants[0]);
  p.src = grey;
  c->ToX8R8G8B8Raw(&p);
  c->Release();
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{77, 77, 77, 255}));
  const uint8_t cmyk[4] = {255, 0, 0, 128};
  c = Make(cs, PixelFormat::CYMK, kVariants[0]);
  cs->BuildParams(PixelFormat::CYMK, &p);
  p.src = cmyk;
  c->ToA8R8G8B8(&p);
  c->Release();
  // Full cyan takes red to 0, and the black of 128 lowers the other two to 255 - 128 = 127.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{127, 127, 0, 255}));
  const uint8_t bgra[4] = {40, 120, 200, 9};
  c = Make(cs, PixelFormat::A8R8G8B8, kVariants[3]);
  cs->BuildParams(PixelFormat::A8R8G8B8, &p);
  p.src = bgra;
  c->ToL8(&p);
  c->Release();
  // The weights add up to 1024 and 512 rounds to nearest: (138000 + 512) >> 10 = 135.
  EXPECT_EQ(out[0], (200 * 306 + 120 * 601 + 40 * 117 + 512) >> 10);

  // A8R8G8B8 gives its 24-bit form too (back buffers read back).
  const uint8_t argb[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  c = Make(cs, PixelFormat::A8R8G8B8, kVariants[5]);
  p.src = argb;
  p.count = 2;
  c->ToR8G8B8(&p);
  c->Release();
  // The fourth byte of each pixel, 6 and 2, is dropped.
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{9, 8, 7, 5, 4, 3}));
}

}  // namespace
