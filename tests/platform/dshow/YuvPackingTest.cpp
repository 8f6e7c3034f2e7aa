// 4:2:0 planes packed into YUY2 match swscale's conversion with the
// decoder's options byte for byte, and the vector kernels their scalar twins
// at widths that leave vector tails.
#include <gtest/gtest.h>

#include <random>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/dshow/YuvPacking.h"

namespace {

// A picture of random bytes in three planes. The seed fixes the content, so a failing size fails
// again with the same data.
struct Frame420 {
  int width, height;
  std::vector<uint8_t> plane[3];
  int stride[3];
  Frame420(int w, int h, unsigned seed) : width(w), height(h) {
    // Padded strides, as decoders leave them.
    stride[0] = w + 32;
    // Chroma has half the width, rounded up: 350 luma pixels give 175 bytes plus 16 of padding.
    // The rows below are rounded the same way, so a height of 1 still has one chroma row.
    stride[1] = stride[2] = (w + 1) / 2 + 16;
    std::mt19937 random(seed);
    for (int p = 0; p < 3; ++p) {
      plane[p].resize(static_cast<size_t>(stride[p]) * (p ? (h + 1) / 2 : h));
      for (uint8_t& b : plane[p]) b = static_cast<uint8_t>(random());
    }
  }
};

// The reference conversion. Source and destination have the same size, so the only resampling is
// of the chroma, from half height to full height.
std::vector<uint8_t> SwscaleYuy2(const Frame420& f) {
  SwsContext* sws = sws_alloc_context();
  // The options have to be set before sws_init_context, which builds the conversion from them.
  av_opt_set_int(sws, "srcw", f.width, 0);
  av_opt_set_int(sws, "srch", f.height, 0);
  av_opt_set_pixel_fmt(sws, "src_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(sws, "dstw", f.width, 0);
  av_opt_set_int(sws, "dsth", f.height, 0);
  av_opt_set_pixel_fmt(sws, "dst_format", AV_PIX_FMT_YUYV422, 0);
  av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
  // Limited range on both sides, so no range conversion alters the values.
  av_opt_set_int(sws, "src_range", 0, 0);
  av_opt_set_int(sws, "dst_range", 0, 0);
  // YUY2 takes 2 bytes a pixel; the rows are packed without padding.
  std::vector<uint8_t> out(static_cast<size_t>(f.width) * 2 * f.height);
  EXPECT_GE(sws_init_context(sws, nullptr, nullptr), 0);
  const uint8_t* src[4] = {f.plane[0].data(), f.plane[1].data(), f.plane[2].data(), nullptr};
  const int srcStride[4] = {f.stride[0], f.stride[1], f.stride[2], 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {f.width * 2, 0, 0, 0};
  // sws_scale returns the number of rows written, so a full frame gives the height.
  EXPECT_EQ(sws_scale(sws, src, srcStride, 0, f.height, dst, dstStride), f.height);
  sws_freeContext(sws);
  return out;
}

TEST(YuvPacking, FramesMatchSwscaleAtEverySize) {
  // The sizes mix widths that divide by 16 with others such as 34, 46, 350 and 718. All are even,
  // as two neighbouring pixels share one chroma pair.
  const struct {
    int width, height;
  } sizes[] = {{720, 480}, {1920, 1080}, {640, 360}, {320, 240}, {720, 576}, {352, 288}, {160, 120}, {16, 16}, {64, 48}, {2080, 16}, {48, 34}, {34, 16}, {350, 240}, {718, 480}, {46, 20}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const Frame420 f(s.width, s.height, static_cast<unsigned>(s.width * 131 + s.height));
    const std::vector<uint8_t> want = SwscaleYuy2(f);
    // Filled with a marker so that bytes the packer leaves out tend to show as differences.
    std::vector<uint8_t> got(want.size(), 0xEE);
    const Yuv420Planes planes{{f.plane[0].data(), f.plane[1].data(), f.plane[2].data()},
                              {f.stride[0], f.stride[1], f.stride[2]}};
    PackYuy2Frame(planes, got.data(), s.width * 2, s.width, s.height);
    // Finds the first difference so that a failure names one row and byte instead of printing two
    // whole frames. The message is built only on failure, when the index lies inside both buffers.
    size_t first = 0;
    while (first < want.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, want.size()) << "row " << first / (s.width * 2) << " byte " << first % (s.width * 2) << ": "
                                  << int(got[first]) << " for " << int(want[first]);
  }
}

TEST(YuvPacking, VectorRowsEqualScalarRowsAndStayInTheirRow) {
  // 2 and 14 are narrower than 16 pixels; 18, 30 and 718 leave a rest after whole groups of 16
  // (718 = 44 * 16 + 14); 16, 32, 48 and 720 leave none.
  for (int width : {2, 14, 16, 18, 30, 32, 48, 718, 720}) {
    SCOPED_TRACE(width);
    const Frame420 f(width, 1, static_cast<unsigned>(width));
    // One guard byte past the row: neither kernel writes there.
    std::vector<uint8_t> scalar(static_cast<size_t>(width) * 2 + 1, 0x5A), vector(scalar);
    PackYuy2RowScalar(f.plane[0].data(), f.plane[1].data(), f.plane[2].data(), scalar.data(), width);
    PackYuy2RowSse2(f.plane[0].data(), f.plane[1].data(), f.plane[2].data(), vector.data(), width);
    EXPECT_EQ(vector, scalar);
    // The comparison above would also pass if both kernels wrote the same value into the guard, so
    // the guard is checked by itself.
    EXPECT_EQ(vector.back(), 0x5A);
    std::vector<uint8_t> meanScalar(static_cast<size_t>(width), 0), meanVector(meanScalar);
    for (int up : {0, 1}) {
      MeanRowScalar(f.plane[0].data(), f.plane[0].data() + width, meanScalar.data(), width, up);
      MeanRowSse2(f.plane[0].data(), f.plane[0].data() + width, meanVector.data(), width, up);
      EXPECT_EQ(meanVector, meanScalar);
      // up decides how halves round: bytes 3 and 4 give 7 >> 1 = 3 with 0 and 8 >> 1 = 4 with 1.
      EXPECT_EQ(meanScalar[0], (f.plane[0][0] + f.plane[0][static_cast<size_t>(width)] + up) >> 1);
    }
    // Pins the byte order to known inputs, since two kernels with the same mistake would still
    // agree: luma first, then U at byte 1 and V at byte 3.
    EXPECT_EQ(scalar[0], f.plane[0][0]);
    EXPECT_EQ(scalar[1], f.plane[1][0]);
    EXPECT_EQ(scalar[3], f.plane[2][0]);
  }
}

}  // namespace
