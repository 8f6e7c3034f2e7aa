// The VP6 kit: its arithmetic coder against a reader written from the
// stream's definition, its transforms, its start-up checks and room rules,
// and whole streams decoded by ffmpeg's vp6f decoder, which must show
// exactly the kit's own reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/flv/ByteSink.h"
#include "platform/flv/FlvTags.h"
#include "platform/media/vp6/BoolEncoder.h"
#include "platform/media/vp6/Vp6Kit.h"
#include "platform/media/vp6/Vp6Motion.h"
#include "platform/media/vp6/Vp6Tables.h"
#include "platform/media/vp6/Vp6Transform.h"
#include "tests/common/RunProgram.h"
#include "tests/common/TempFolder.h"

namespace fs = std::filesystem;
using namespace plv::vp6;

namespace {

// The stream's range decoder, as a reader computes it.
class RangeReader {
 public:
  // The window is 16 bits wide and starts with two bytes, the first on top. Its high byte is the
  // part that gets compared with the split.
  RangeReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {
    code_ = unsigned(Next()) << 8;
    code_ |= Next();
  }
  // The probability is the weight of a zero out of 256. With high_ 255 and prob 128 the split is 1
  // + 254 * 128 / 256 = 128: a code below it gives 0 and keeps the lower part, any other gives 1
  // and keeps the rest. The added 1 keeps the lower part from being empty, even for the smallest
  // probability.
  int Get(int prob) {
    const unsigned low = 1 + (((high_ - 1) * unsigned(prob)) / 256);
    const unsigned lowShift = low << 8;
    const int bit = code_ >= lowShift;
    if (bit) {
      high_ -= low;
      code_ -= lowShift;
    } else {
      high_ = low;
    }
    // Doubling brings the range back to at least 128 so that the next split has enough precision.
    // After eight shifts the low byte of the window is empty and takes the next input byte.
    while (high_ < 128) {
      high_ <<= 1;
      code_ <<= 1;
      if (--bits_ == 0) {
        bits_ = 8;
        code_ |= Next();
      }
    }
    return bit;
  }
  // A positive val is the distance to the node for a one bit, and the node for a zero bit follows
  // directly. Leaves store the negated symbol, so symbol 0 is a val of 0 and the loop has to stop
  // there too.
  int Tree(const TreeNode* tree, const uint8_t* probs) {
    while (tree->val > 0) tree += Get(probs[tree->prob]) ? tree->val : 1;
    return -tree->val;
  }

 private:
  // Past the end the reader sees zeros, so it can look ahead of the last byte without leaving the
  // buffer.
  uint8_t Next() { return p_ < end_ ? *p_++ : 0; }
  const uint8_t* p_;
  const uint8_t* end_;
  unsigned high_ = 255, bits_ = 8, code_ = 0;
};

void PutWord(std::vector<uint8_t>& r, size_t offset, int32_t v) { std::memcpy(r.data() + offset, &v, 4); }

// Builds the settings record that StartEncoder reads, with fields that aren't set left at 0. The
// first word has the width in its upper half and the height in its lower: 320x240 is 320 * 65536 +
// 240 = 20971760. The key frame distance is stored twice, at 12 and at 44, and both have to agree
// with what a test expects.
std::vector<uint8_t> Record(int w16, int h16, int kbps, int fps, int maxKey, int worstQ = 63) {
  std::vector<uint8_t> r(kRecordSize, 0);
  PutWord(r, 0, w16 * 65536 + h16);
  PutWord(r, 4, kbps);
  PutWord(r, 8, fps);
  PutWord(r, 12, maxKey);
  PutWord(r, 20, worstQ);
  PutWord(r, 40, 4);
  PutWord(r, 44, maxKey);
  return r;
}

// A picture's planes owned by the test.
struct Picture {
  int w, h;
  std::vector<uint8_t> y, u, v;
  // Each chroma plane has half the width and half the height, hence a quarter of the samples. Both
  // dimensions must be even for the sizes to match Planes().
  Picture(int w_, int h_) : w(w_), h(h_), y(size_t(w_) * h_), u(size_t(w_) * h_ / 4), v(size_t(w_) * h_ / 4) {}
  // The set only borrows the vectors' memory, so the picture must outlive any use of it.
  PlaneSet Planes() {
    PlaneSet p;
    p.yWidth = w;
    p.yHeight = h;
    p.yStride = w;
    p.uvWidth = w / 2;
    p.uvHeight = h / 2;
    p.uvStride = w / 2;
    p.y = y.data();
    p.u = u.data();
    p.v = v.data();
    return p;
  }
};

// A textured picture moved by (dx, dy): gradients, a disc, fine stripes.
Picture Scene(int w, int h, int dx, int dy, uint32_t seed) {
  // The noise is drawn in pixel order from the seed and doesn't move with the picture. Equal
  // arguments give equal pictures, while a shift with the same seed leaves small differences for
  // the encoder to code.
  Picture p(w, h);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Subtracting the shift looks up the unmoved scene, so a positive dx moves the content to
      // the right. Masking with 255 makes the gradient jump from bright to dark, which adds hard
      // edges.
      const int sx = x - dx, sy = y - dy;
      int v = (sx * 3 + sy * 2) & 255;
      if ((sx - 20) * (sx - 20) + (sy - 14) * (sy - 14) < 100) v = 230;
      if (((sx >> 2) & 1) && sy > h / 2) v = 20;
      p.y[size_t(y) * w + x] = uint8_t(std::clamp(v + int(rng() % 5) - 2, 0, 255));
    }
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      // Chroma has half the resolution, so it moves by half the shift. Values beyond a byte wrap
      // around.
      p.u[size_t(y) * (w / 2) + x] = uint8_t((x - dx / 2) * 5 + 40);
      p.v[size_t(y) * (w / 2) + x] = uint8_t(200 - (y - dy / 2) * 4);
    }
  return p;
}

// Copies the visible part of each row and leaves out the stride's padding, in the order Y, U, V.
// That is the layout of ffmpeg's raw yuv420p output, so the two can be compared byte by byte.
std::vector<uint8_t> ReconBytes(const Encoder* e, int w, int h) {
  std::vector<uint8_t> out;
  for (int plane = 0; plane < 3; ++plane) {
    const PlaneView v = Reconstruction(e, plane);
    const int pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
    for (int y = 0; y < ph; ++y) out.insert(out.end(), v.data + ptrdiff_t(y) * v.stride, v.data + ptrdiff_t(y) * v.stride + pw);
  }
  return out;
}

class Vp6KitTest : public ::testing::Test {
 protected:
  // Each test runs inside one start and one finish of the kit, so the user count is already above
  // zero when its body begins.
  void SetUp() override { KitStartup(); }
  void TearDown() override { KitFinish(); }
  plvtest::TempFolder dir{"vp6kit"};
};

TEST(Vp6BoolCoder, RoundTripsBitsAndTreesThroughTheStreamReader) {
  std::mt19937 rng(7);
  std::vector<std::pair<int, int>> bits;
  for (int i = 0; i < 200000; ++i) {
    // Probabilities run from 1 to 255, never 0. A bit is first drawn as 1 when a random byte
    // reaches prob, so a high probability means mostly zeros, the same sense as in the reader.
    const int prob = 1 + int(rng() % 255);
    // Bits mostly follow their probability, sometimes against it.
    const int bit = (int(rng() % 256) >= prob) ^ (rng() % 13 == 0);
    bits.emplace_back(bit, prob);
  }
  std::vector<int> symbols;
  for (int i = 0; i < 5000; ++i) symbols.push_back(int(rng() % 10));
  std::vector<uint8_t> out(1 << 20);
  BoolEncoder bc(out.data(), out.size());
  // The first half bit by bit, the rest as one run of codes through a
  // table of probabilities.
  const size_t half = bits.size() / 2;
  for (size_t i = 0; i < half; ++i) bc.Put(bits[i].first, bits[i].second);
  uint8_t identity[256];
  // PutCodes looks probabilities up by index. With this table the index is the probability itself,
  // so both halves of the bits can be read back in the same way.
  for (int p = 0; p < 256; ++p) identity[p] = uint8_t(p);
  std::vector<uint16_t> codes;
  // A code holds the index above its lowest bit and the bit value in it: probability 200 with bit
  // 1 is 401.
  for (size_t i = half; i < bits.size(); ++i) codes.push_back(uint16_t(bits[i].second << 1 | bits[i].first));
  bc.PutCodes(codes.data(), codes.size(), identity);
  const uint8_t probs[10] = {10, 200, 128, 50, 250, 90, 30, 180, 140, 60};
  for (int s : symbols) bc.PutTree(kPmbtTree, probs, s);
  bc.PutBits(0x5A, 7);
  // Flushing has to come before size() is used, since the last bits are still held in the coder
  // until then.
  bc.Flush();
  ASSERT_FALSE(bc.overflowed());
  // The reader must repeat the writer's order and probabilities exactly, because each split
  // depends on the range left by the one before. A single wrong bit would upset what follows.
  RangeReader rd(out.data(), bc.size());
  for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(rd.Get(bits[i].second), bits[i].first) << i;
  for (int s : symbols) ASSERT_EQ(rd.Tree(kPmbtTree, probs), s);
  int v = 0;
  // The seven bits come back highest first, each at the even probability 128.
  for (int i = 0; i < 7; ++i) v = (v << 1) | rd.Get(128);
  EXPECT_EQ(v, 0x5A);
}

TEST(Vp6BoolCoder, StopsAtItsRoomAndSaysSo) {
  std::vector<uint8_t> out(64, 0xEE);
  // The coder is told of 16 bytes out of 64. 4000 bits at even odds need about 500 bytes, so it
  // runs out early and the 0xEE bytes behind its room show any stray write.
  BoolEncoder bc(out.data(), 16);
  for (int i = 0; i < 4000; ++i) bc.Put(i & 1, 128);
  bc.Flush();
  EXPECT_TRUE(bc.overflowed());
  // The size goes on counting beyond the room, so it must not be used as a length to read once
  // overflowed() is true.
  EXPECT_GT(bc.size(), 16u);
  for (size_t i = 16; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

TEST(Vp6Transform, ForwardThenInverseGivesThePictureBack) {
  std::mt19937 rng(3);
  for (int n = 0; n < 2000; ++n) {
    int16_t in[64];
    uint8_t px[64];
    const int kind = n % 3;
    for (int i = 0; i < 64; ++i) {
      const int x = i & 7, y = i >> 3;
      // Three kinds of block take turns: noise, a smooth ramp from 40 to 215, and a checkerboard
      // of 0 and 255 that puts the most energy into high frequencies.
      int v = kind == 0 ? int(rng() % 256) : kind == 1 ? 40 + x * 20 + y * 5 : ((x + y) & 1) * 255;
      px[i] = uint8_t(v);
      // Samples are centred on zero before the transform, and InversePut adds the 128 back.
      in[i] = int16_t(v - 128);
    }
    float f[64], g[64];
    ForwardDct(in, f);
    ForwardDctScalar(in, g);
#if defined(__SSE2__)
    // The AVX2 and SSE2 forms agree bit for bit: the encoder's choices do
    // not depend on the machine.
    float h[64];
    ForwardDctSse2(in, h);
    ASSERT_EQ(std::memcmp(f, h, sizeof f), 0) << n;
#endif
    int16_t c[64];
    for (int i = 0; i < 64; ++i) {
      ASSERT_NEAR(f[i], g[i], 0.01f);
      // The coefficients are rounded but not quantised, so only rounding separates the result from
      // the source, and two levels of error are enough.
      c[i] = int16_t(std::lrint(f[i]));
    }
    int16_t q1[64], q2[64];
    // Step sizes run from 4 to 93. Both quantisers get the same input f, so a difference can only
    // come from the quantisers themselves.
    const float inv = 1.0f / float(4 + n % 90);
    Quantise(f, inv, 0.3f, q1);
    QuantiseScalar(f, inv, 0.3f, q2);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(q1[i], q2[i]) << i;
    uint8_t put[64], add[64];
    InversePut(c, put, 8);
    // Adding onto a flat 128 must give the same as InversePut, which ties the two inverse forms
    // together.
    std::memset(add, 128, sizeof add);
    InverseAdd(c, add, 8);
    for (int i = 0; i < 64; ++i) {
      ASSERT_NEAR(put[i], px[i], 2) << n << " " << i;
      ASSERT_EQ(put[i], add[i]) << n << " " << i;
    }
  }
}

TEST(Vp6Transform, IntegerInverseFollowsTheExactInverseDct) {
  std::mt19937 rng(11);
  for (int n = 0; n < 500; ++n) {
    int16_t c[64] = {};
    const int count = 1 + int(rng() % 12);
    // Positions may repeat, so count is the most coefficients a block can have, not the exact
    // number.
    for (int k = 0; k < count; ++k) c[rng() % 64] = int16_t(int(rng() % 801) - 400);
    uint8_t out[64];
    InversePut(c, out, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double s = 0;
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            const double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
            s += cu * cv * c[8 * v + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        // The divisor is 16 where a plain 8x8 inverse has 4, as the coefficients are on a scale
        // four times larger. A lone DC of 160 gives 0.5 * 160 / 16 = 5, so every pixel is 133.
        const double want = std::clamp(128.0 + s / 16.0, 0.0, 255.0);
        ASSERT_NEAR(out[8 * y + x], want, 1.01) << n;
      }
  }
}

TEST(Vp6Transform, VectorInverseEqualsTheScalarOneBitForBit) {
  // Sparse and dense blocks, small levels and ones that wrap the 16-bit
  // intermediates and saturate the pixels.
  std::mt19937 rng(13);
  for (const int range : {3, 60, 800, 4000, 32767}) {
    for (int n = 0; n < 400; ++n) {
      int16_t c[64] = {};
      const int count = n % 2 ? 64 : 1 + int(rng() % 6);
      for (int k = 0; k < count; ++k) c[rng() % 64] = int16_t(int(rng() % (2 * range + 1)) - range);
      uint8_t pred[64];
      for (uint8_t& p : pred) p = uint8_t(rng());
      uint8_t a[64], b[64], d[64], e[64];
      InversePut(c, a, 8);
      InversePutScalar(c, b, 8);
      ASSERT_EQ(std::memcmp(a, b, 64), 0) << range << " " << n;
      // The add form changes its target in place, so each version gets its own copy of the
      // prediction.
      std::memcpy(d, pred, 64);
      std::memcpy(e, pred, 64);
      InverseAdd(c, d, 8);
      InverseAddScalar(c, e, 8);
      ASSERT_EQ(std::memcmp(d, e, 64), 0) << range << " " << n;
    }
  }
}

TEST(Vp6Motion, SimdTwinsMatchTheirScalarForms) {
  std::mt19937 rng(5);
  std::vector<uint8_t> plane(40 * 40);
  for (uint8_t& p : plane) p = uint8_t(rng());
  for (int fy = 0; fy < 8; ++fy)
    for (int fx = 0; fx < 8; ++fx) {
      uint8_t a[64], b[64];
      // Offset 41 is row 1, column 1 of the 40-wide plane, and 83 below is row 2, column 3. Both
      // leave samples above and to the left for a filter that reaches outside the block.
      Predict8(plane.data() + 41, 40, fx, fy, a, 8);
      Predict8Scalar(plane.data() + 41, 40, fx, fy, b, 8);
      ASSERT_EQ(std::memcmp(a, b, 64), 0) << fx << "," << fy;
      uint8_t c[256], d[256];
      Predict16(plane.data() + 83, 40, fx, fy, c, 16);
      Predict16Scalar(plane.data() + 83, 40, fx, fy, d, 16);
      ASSERT_EQ(std::memcmp(c, d, 256), 0) << fx << "," << fy;
      ASSERT_EQ(PredictSad16(plane.data() + 83, 40, fx, fy, plane.data() + 7, 40),
                PredictSad16Scalar(plane.data() + 83, 40, fx, fy, plane.data() + 7, 40))
          << fx << "," << fy;
    }
  EXPECT_EQ(Sad16(plane.data(), 40, plane.data() + 3, 40), Sad16Scalar(plane.data(), 40, plane.data() + 3, 40));
  int16_t r1[64], r2[64];
  // Both the returned figure and the 64 differences have to match, as one could be right without
  // the other.
  EXPECT_EQ(Residual8(plane.data(), 40, plane.data() + 81, 40, r1), Residual8Scalar(plane.data(), 40, plane.data() + 81, 40, r2));
  EXPECT_EQ(std::memcmp(r1, r2, sizeof r1), 0);
  EXPECT_EQ(Deviation8(plane.data() + 5, 40), Deviation8Scalar(plane.data() + 5, 40));
}

TEST_F(Vp6KitTest, RefusesRecordsItCannotHonour) {
  struct Case {
    const char* what;
    int w, h, kbps, fps, worst;
  };
  // Most cases spoil one setting of an otherwise good record. 328 is 20.5 macroblocks, and 4096 is
  // 256 of them, one above the limit; the 4080 used further down is exactly 255.
  const Case cases[] = {
      {"size 0", 0, 0, 300, 30, 63},       {"width not a multiple of 16", 328, 240, 300, 30, 63},
      {"above 255 macroblocks", 4096, 240, 300, 30, 63}, {"rate 0", 320, 240, 0, 30, 63},
      {"fps 0", 320, 240, 300, 0, 63},     {"quantiser above 63", 320, 240, 300, 30, 64},
  };
  for (const Case& c : cases) {
    // A pointer that is not null and must never be followed: only a refusal that clears the output
    // can turn it into null.
    Encoder* e = reinterpret_cast<Encoder*>(1);
    const std::vector<uint8_t> r = Record(c.w, c.h, c.kbps, c.fps, 60, c.worst);
    EXPECT_EQ(StartEncoder(r.data(), r.size(), &e), kKitParamErr) << c.what;
    EXPECT_EQ(e, nullptr) << c.what;
  }
  Encoder* e = nullptr;
  const std::vector<uint8_t> r = Record(4080, 16, 300, 30, 60);
  EXPECT_EQ(StartEncoder(r.data(), 100, &e), kKitParamErr) << "a short record";
  ASSERT_EQ(StartEncoder(r.data(), r.size(), &e), 0) << "255 macroblocks";
  StopEncoder(e);
}

TEST_F(Vp6KitTest, CountsItsUsersAcrossTwoEncoders) {
  // The count is compared with its value at this point, since the fixture has already added a
  // user.
  const int32_t before = KitUsers();
  KitStartup();
  EXPECT_EQ(KitUsers(), before + 1);
  const std::vector<uint8_t> r = Record(32, 32, 100, 30, 30);
  Encoder *a = nullptr, *b = nullptr;
  ASSERT_EQ(StartEncoder(r.data(), r.size(), &a), 0);
  ASSERT_EQ(StartEncoder(r.data(), r.size(), &b), 0);
  Picture p = Scene(32, 32, 0, 0, 1);
  std::vector<uint8_t> out(20000);
  FrameResult fa, fb;
  EXPECT_GT(EncodeFrame(a, p.Planes(), out.data(), out.size(), 20, &fa), 0);
  EXPECT_GT(EncodeFrame(b, p.Planes(), out.data(), out.size(), 20, &fb), 0);
  // Two encoders fed the same picture and settings must agree, which would fail if one's state
  // leaked into the other.
  EXPECT_EQ(fa.bytes, fb.bytes);
  StopEncoder(a);
  StopEncoder(b);
  KitFinish();
  EXPECT_EQ(KitUsers(), before);
  // The first finish takes back the fixture's own start and the second is one too many. If the
  // count went below zero, the start after them would not bring it up to 1. That start also leaves
  // a user for TearDown to release.
  KitFinish();
  KitFinish();
  KitStartup();
  EXPECT_GE(KitUsers(), 1);
}

TEST_F(Vp6KitTest, NeverWritesPastTheRoomItIsGiven) {
  const std::vector<uint8_t> r = Record(64, 48, 2000, 30, 30);
  Encoder* e = nullptr;
  ASSERT_EQ(StartEncoder(r.data(), r.size(), &e), 0);
  Picture p = Scene(64, 48, 0, 0, 5);
  std::vector<uint8_t> out(65536, 0xA5);
  FrameResult fine;
  const int32_t full = EncodeFrame(e, p.Planes(), out.data(), out.size(), 0, &fine);
  ASSERT_GT(full, 0);
  StopEncoder(e);
  // The same frame with less room than it took: coded coarser, in the room.
  ASSERT_EQ(StartEncoder(r.data(), r.size(), &e), 0);
  std::fill(out.begin(), out.end(), 0xA5);
  const size_t room = size_t(full) / 2;
  FrameResult coarse;
  const int32_t bytes = EncodeFrame(e, p.Planes(), out.data(), room, 0, &coarse);
  ASSERT_GT(bytes, 0);
  EXPECT_LE(size_t(bytes), room);
  EXPECT_GT(coarse.quantiser, fine.quantiser);
  // The buffer is really 65536 bytes, so a write past the stated room lands on the 0xA5 filling
  // and shows up here.
  for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << i;
  // No room for even the coarsest frame.
  std::fill(out.begin(), out.end(), 0xA5);
  FrameResult none;
  EXPECT_EQ(EncodeFrame(e, p.Planes(), out.data(), 8, -1, &none), kKitMemFullErr);
  for (size_t i = 8; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << i;
  StopEncoder(e);
}

TEST_F(Vp6KitTest, KeyFramesAtTheLongestDistanceAndWhenForced) {
  const std::vector<uint8_t> r = Record(32, 32, 200, 30, 5);
  Encoder* e = nullptr;
  ASSERT_EQ(StartEncoder(r.data(), r.size(), &e), 0);
  std::vector<uint8_t> out(30000);
  std::vector<int> keys;
  for (int n = 0; n < 16; ++n) {
    // The request applies to the frame encoded next. It also restarts the distance: with at most 5
    // frames between key frames they fall at 0 and 5, then the forced 7, then 12, and the next
    // would be 17, after the loop's end.
    if (n == 7) ForceKeyFrame(e);
    Picture p = Scene(32, 32, n, 0, uint32_t(n));
    FrameResult f;
    ASSERT_GT(EncodeFrame(e, p.Planes(), out.data(), out.size(), -1, &f), 0);
    if (f.key) keys.push_back(n);
    // The top bit of a VP6 frame's first byte is clear for a key frame, so the reported flag must
    // match the stream itself.
    EXPECT_EQ(f.key, (out[0] & 0x80) == 0);
  }
  EXPECT_EQ(keys, (std::vector<int>{0, 5, 7, 12}));
  StopEncoder(e);
}

// Streams of small pictures (edge blocks everywhere, DC prediction with
// every neighbour case, vectors, intra blocks in inter frames) through
// ffmpeg's decoder.
TEST_F(Vp6KitTest, DecoderShowsTheReconstructionFrameForFrame) {
  struct Size {
    int w, h;
  };
  // 16x16 is a single macroblock, with every side on the picture's edge; the larger sizes add
  // neighbours to predict from.
  for (const Size s : {Size{48, 32}, Size{16, 16}, Size{80, 64}}) {
    const std::vector<uint8_t> r = Record(s.w, s.h, 400, 30, 8);
    Encoder* e = nullptr;
    ASSERT_EQ(StartEncoder(r.data(), r.size(), &e), 0);
    plv::flv::MemorySink sink;
    plv::flv::StreamState state;
    state.hasVideo = 1;
    plv::flv::WriteFlvHeader(sink, state);
    std::vector<uint8_t> out(100000), recon;
    const int frames = 20;
    for (int n = 0; n < frames; ++n) {
      // Moves, a still stretch, then a cut to another picture.
      Picture p = n < 12 ? Scene(s.w, s.h, n * 3 - 10, n % 5 - 2, 1) : Scene(s.w, s.h, 40, 9, 2);
      FrameResult f;
      // Every third frame passes -1 and the others a set quantiser from 12 at frame 1 up to 48 at
      // frame 19, so coarse and fine frames predict from each other.
      const int32_t q = n % 3 == 0 ? -1 : 10 + n * 2;
      const int32_t bytes = EncodeFrame(e, p.Planes(), out.data(), out.size(), q, &f);
      ASSERT_GT(bytes, 0);
      ASSERT_EQ(plv::flv::WriteVideoFrameTag(plv::flv::kVp6Kind, sink, state, f.key, out.data(), uint32_t(bytes),
                                             uint32_t(n * 33), s.w, s.h, false),
                0u);
      // The reconstruction must be copied before the next EncodeFrame call replaces it.
      const std::vector<uint8_t> one = ReconBytes(e, s.w, s.h);
      recon.insert(recon.end(), one.begin(), one.end());
    }
    StopEncoder(e);
    const fs::path flv = dir.path() / "s.flv", yuv = dir.path() / "s.yuv";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(flv, std::ios::binary)
        .write(reinterpret_cast<const char*>(sink.bytes().data()), std::streamsize(sink.bytes().size()));
    ASSERT_EQ(plvtest::RunProgram({"ffmpeg", "-v", "error", "-y", "-i", flv.string(), "-f", "rawvideo", "-pix_fmt",
                                   "yuv420p", yuv.string()}),
              0);
    const std::string decoded = plvtest::ReadWholeFile(yuv);
    // Equal sizes come first: they keep the comparison below within both buffers and reveal a
    // dropped or repeated frame. At 48x32 a frame has 2304 bytes, so 20 of them make 46080.
    ASSERT_EQ(decoded.size(), recon.size()) << s.w << "x" << s.h;
    EXPECT_TRUE(std::memcmp(decoded.data(), recon.data(), recon.size()) == 0) << s.w << "x" << s.h;
  }
}

}  // namespace
