/*
 * Tests the frame codecs (three JPEG variants and RAW) by compressing generated pictures, decoding
 * them again and measuring the loss as PSNR. The fixture's helpers form the path: Make creates and
 * initialises a codec, Picture draws the source, Compress checks the size bound, and Decompress
 * lets the codec settle the output format before pixels are allocated. A second fixture wraps the
 * compressed segments in standard JPEG headers and has djpeg decode them, which checks the bit
 * stream against an independent decoder. The last test compares the vector colour conversion with
 * the plain one, byte for byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/FrameCodecColour.h"
#include "studio/imaging/FrameCodecTables.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

constexpr uint32_t kAY32 = MakeFourCC('A', 'Y', '3', '2');

class FrameCodecs : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllStatics();
    RegisterImagingStatics();
  }

  // A negative quality leaves the property unset, so the codec uses its own default. The caller
  // owns the returned codec and puts it in a Ref; null comes back when creation failed.
  static IQBCodec* Make(REFCLSID clsid, float quality = -1) {
    IQBCodec* codec = nullptr;
    EXPECT_EQ(CreateFrameCodec(clsid, &codec), S_OK);
    if (!codec) return nullptr;
    IQBPropertySet* set = nullptr;
    CreatePropertySet(&set);
    if (quality >= 0) set->SetProp(QBATOM_FLOAT32, 0, GetImageAtoms().quality, &quality, 4);
    EXPECT_EQ(codec->Init(set), S_OK);
    set->Release();
    return codec;
  }

  // Smooth gradients with a few edges; alpha a ramp from 128; `noise` adds uniform noise of that spread.
  static ImageBuffer Picture(uint32_t w, uint32_t h, uint32_t format, int noise = 0, uint16_t flags = 0) {
    ImageBuffer b = NewBuffer(w, h, format, 4, flags);
    // Seeding from the size gives the same noise for a size on each run, so the PSNR limits do not
    // vary from run to run.
    std::mt19937 rng(w * 31 + h);
    const uint32_t bpp = b.bytesPerPixel;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // The four values go to memory in the order B, G, R, A: blue rises from left to right,
        // green falls from top to bottom, red is a checkerboard of 16-pixel squares and alpha
        // rises from 128. A one-byte format such as L8 takes just the first.
        int v[4] = {static_cast<int>(40 + 150 * x / w), static_cast<int>(200 - 120 * y / h),
                    ((x / 16 + y / 16) & 1) ? 190 : 70, static_cast<int>(128 + 127 * x / w)};
        // Rows are filled in memory order, so a bottom-up buffer holds the same bytes but shows
        // the picture upside down.
        uint8_t* p = b.MemoryRow(y) + x * bpp;
        for (uint32_t c = 0; c < bpp; ++c) {
          // The remainder covers 0 to 2 * noise, so n runs from -noise to +noise; with 255 a
          // sample can be pushed from one end of the range to the other.
          const int n = noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0;
          p[c] = static_cast<uint8_t>(std::clamp(v[c] + n, 0, 255));
        }
      }
    return b;
  }

  static std::vector<uint8_t> Compress(IQBCodec* codec, const ImageBuffer& picture, HRESULT expect = S_OK) {
    uint32_t capacity = 0;
    EXPECT_EQ(codec->GetMaxCompressedSize(&picture, &capacity), S_OK);
    // The 64 bytes of 0xEE behind the bound are a guard: the codec is told about `capacity` bytes,
    // and a changed guard byte shows it wrote further.
    std::vector<uint8_t> data(capacity + 64, 0xEE);
    // `size` goes in as the room available and comes back as the bytes used.
    uint32_t size = capacity;
    EXPECT_EQ(codec->Compress(&picture, data.data(), &size, nullptr), expect);
    EXPECT_LE(size, capacity);
    for (size_t i = capacity; i < data.size(); ++i) EXPECT_EQ(data[i], 0xEE) << "written past the bound";
    data.resize(size);
    return data;
  }

  // Decodes into a fresh buffer of the size, in the format PrepareOutput picks (else `format`).
  static HRESULT Decompress(IQBCodec* codec, const std::vector<uint8_t>& data, uint32_t w, uint32_t h, uint32_t format,
                            ImageBuffer* out) {
    out->FreePixels();
    out->Init();
    out->width = w;
    out->height = h;
    out->format = format;
    // PrepareOutput may replace the format, as YUVA does with AY64, so the bytes per pixel, the
    // stride and the allocation have to follow it.
    if (HRESULT hr = codec->PrepareOutput(out); FAILED(hr)) return hr;
    out->bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(out->format));
    out->SetStrideAlignment(4);
    if (HRESULT hr = out->AllocatePixels(); FAILED(hr)) return hr;
    return codec->Decompress(out, data.data(), static_cast<uint32_t>(data.size()), nullptr);
  }

  // Colour channels (R, G, B) of two pictures in picture order.
  static double ColourPsnr(const ImageBuffer& a, const ImageBuffer& b) {
    std::vector<uint8_t> ra = ToRgba(a), rb = ToRgba(b);
    std::vector<uint8_t> ca, cb;
    for (size_t i = 0; i < ra.size(); i += 4) {
      ca.insert(ca.end(), ra.begin() + i, ra.begin() + i + 3);
      cb.insert(cb.end(), rb.begin() + i, rb.begin() + i + 3);
    }
    return Psnr(ca.data(), cb.data(), ca.size());
  }
};

// Y, Cb, Cr and alpha samples of "AY64" pixel (x, y).
void Ay64Samples(const ImageBuffer& b, uint32_t x, uint32_t y, uint8_t* s) {
  const uint8_t* g = b.MemoryRow(y) + (x / 8) * 24;
  const uint32_t j = x % 8;
  s[0] = g[8 + j];
  s[1] = g[4 + j / 2];
  s[2] = g[j / 2];
  s[3] = g[16 + j];
}

// The limits are in dB and lower for sizes that leave partly filled edge MCUs. At 33 x 17 the 16 x
// 8 MCUs of YUV leave one column and one row over, the smallest remainder possible.
TEST_F(FrameCodecs, PicturesRoundTripWithinTheQualityOfEachVariant) {
  struct Case {
    const CLSID* clsid;
    uint32_t w, h, format;
    double minPsnr;
  } cases[] = {
      // Three MCUs wide, two high; the edge MCUs code their few pixels packed in front of zeros,
      // which costs quality at the edges.
      {&CLSID_QBCodec_JPEG_RGBA, 17, 9, A8R8G8B8, 19},
      {&CLSID_QBCodec_JPEG_RGBA, 64, 48, A8R8G8B8, 34},
      {&CLSID_QBCodec_JPEG_YUV, 64, 48, A8R8G8B8, 34},
      {&CLSID_QBCodec_JPEG_YUV, 37, 21, X8R8G8B8, 30},  // edge MCUs on both sides
      {&CLSID_QBCodec_JPEG_YUV, 32, 16, R8G8B8, 34},
      {&CLSID_QBCodec_JPEG_YUV, 33, 17, BGR8, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " format " << c.format);
    Ref<IQBCodec> codec(Make(*c.clsid));
    ImageBuffer source = Picture(c.w, c.h, c.format);
    std::vector<uint8_t> data = Compress(codec.get(), source);
    ASSERT_GT(data.size(), 1u);
    // Byte 0 is the codec's flag byte; 0 marks a top-down picture.
    EXPECT_EQ(data[0], 0);
    ImageBuffer out;
    ASSERT_EQ(Decompress(codec.get(), data, c.w, c.h, c.format, &out), S_OK);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_GE(ColourPsnr(source, out), c.minPsnr);
    if (*c.clsid == CLSID_QBCodec_JPEG_RGBA) {
      std::vector<uint8_t> a = ToRgba(source), b = ToRgba(out);
      std::vector<uint8_t> aa, ab;
      for (size_t i = 3; i < a.size(); i += 4) aa.push_back(a[i]), ab.push_back(b[i]);
      EXPECT_GE(Psnr(aa.data(), ab.data(), aa.size()), c.minPsnr) << "alpha";
    }
  }
}

TEST_F(FrameCodecs, YuvaDecodesToAy64WithAlpha) {
  Ref<IQBCodec> codec(Make(CLSID_QBCodec_JPEG_YUVA));
  // 16 rows fill two rows of MCUs exactly; 13 leave 5 rows in the second.
  for (uint32_t h : {16u, 13u}) {
    ImageBuffer source = Picture(40, h, A8R8G8B8);  // the last MCU of each row is 8 wide
    std::vector<uint8_t> data = Compress(codec.get(), source);
    ImageBuffer out;
    // A8R8G8B8 is only a request here: the check below shows that PrepareOutput turned it into
    // AY64.
    ASSERT_EQ(Decompress(codec.get(), data, 40, h, A8R8G8B8, &out), S_OK);
    ASSERT_EQ(out.format, AY64);
    ASSERT_EQ(out.bytesPerPixel, 3);
    std::vector<uint8_t> ySource, yOut, aSource, aOut;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < 40; ++x) {
        const uint8_t* p = source.MemoryRow(y) + 4 * x;
        // Luma in 16-bit fixed point with truncation. The weights add up to 65535, not 65536, so
        // white gives 255 * 65535 >> 16 = 254.
        ySource.push_back(static_cast<uint8_t>((19595 * p[2] + 38469 * p[1] + 7471 * p[0]) >> 16));
        aSource.push_back(p[3]);
        uint8_t s[4];
        Ay64Samples(out, x, y, s);
        yOut.push_back(s[0]);
        aOut.push_back(s[3]);
      }
    EXPECT_GE(Psnr(ySource.data(), yOut.data(), ySource.size()), 36) << h;
    EXPECT_GE(Psnr(aSource.data(), aOut.data(), aSource.size()), 36) << h;
  }
}

TEST_F(FrameCodecs, BottomUpPicturesKeepTheirOrientation) {
  for (const CLSID* clsid : {&CLSID_QBCodec_JPEG_RGBA, &CLSID_QBCodec_JPEG_YUV}) {
    Ref<IQBCodec> codec(Make(*clsid));
    ImageBuffer source = Picture(32, 16, A8R8G8B8, 0, ImageBuffer::kBottomUp);
    std::vector<uint8_t> data = Compress(codec.get(), source);
    // The JPEG variants keep the rows in memory order and record the orientation as 1 in the flag
    // byte, from which the decoder sets the buffer's flag again.
    EXPECT_EQ(data[0], 1);
    ImageBuffer out;
    ASSERT_EQ(Decompress(codec.get(), data, 32, 16, A8R8G8B8, &out), S_OK);
    EXPECT_TRUE(out.IsBottomUp());
    EXPECT_GE(ColourPsnr(source, out), 27) << (*clsid == CLSID_QBCodec_JPEG_RGBA ? "RGBA" : "YUV");
  }
  // RAW stores picture order and clears the flag.
  Ref<IQBCodec> raw(Make(CLSID_QBCodec_RAW));
  ImageBuffer source = Picture(5, 3, A8R8G8B8, 0, ImageBuffer::kBottomUp);
  std::vector<uint8_t> data = Compress(raw.get(), source);
  ASSERT_EQ(data.size(), 5u * 3 * 4);
  // 20 bytes are one row of 5 pixels at 4 bytes. RAW has no flag byte, so the data starts directly
  // with the top row of the picture.
  EXPECT_EQ(0, std::memcmp(data.data(), source.PictureRow(0), 20));
  ImageBuffer out;
  ASSERT_EQ(Decompress(raw.get(), data, 5, 3, A8R8G8B8, &out), S_OK);
  EXPECT_FALSE(out.IsBottomUp());
  EXPECT_EQ(ToRgba(out), ToRgba(source));
}

// Strong noise leaves little for the entropy coder to save, so full quality brings the output
// close to its largest size, where a bound that is too small would show.
TEST_F(FrameCodecs, TheSizeBoundHoldsForNoiseAtFullQuality) {
  for (const CLSID* clsid : {&CLSID_QBCodec_JPEG_RGBA, &CLSID_QBCodec_JPEG_YUVA, &CLSID_QBCodec_JPEG_YUV}) {
    Ref<IQBCodec> codec(Make(*clsid, 1.0f));
    for (uint32_t size : {8u, 64u, 200u}) {
      ImageBuffer noise = Picture(size, size, A8R8G8B8, 255);
      std::vector<uint8_t> data = Compress(codec.get(), noise);  // checks the bound and the bytes behind it
      EXPECT_GT(data.size(), size_t{size} * size) << "noise should not compress";
    }
  }
}

TEST_F(FrameCodecs, RefusalsOfTheFormatCheckAndTheArguments) {
  Ref<IQBCodec> rgba(Make(CLSID_QBCodec_JPEG_RGBA));
  Ref<IQBCodec> yuva(Make(CLSID_QBCodec_JPEG_YUVA));
  Ref<IQBCodec> yuv(Make(CLSID_QBCodec_JPEG_YUV));
  Ref<IQBCodec> raw(Make(CLSID_QBCodec_RAW));
  ImageBuffer picture = Picture(16, 8, A8R8G8B8);
  std::vector<uint8_t> room(4096);
  // Less room than the codec demands is refused before anything is written to `size`, which keeps
  // the value passed in.
  uint32_t size = 1023;
  EXPECT_EQ(rgba->Compress(&picture, room.data(), &size, nullptr), QBIMG_E_INVALID);
  EXPECT_EQ(size, 1023u);
  ImageBuffer grey = Picture(16, 8, L8);
  size = 4096;
  // The JPEG codecs and RAW report an unsupported format with different codes, so callers cannot
  // test for just one of them.
  EXPECT_EQ(rgba->Compress(&grey, room.data(), &size, nullptr), QBIMG_E_FORMAT);
  EXPECT_EQ(raw->Compress(&grey, room.data(), &size, nullptr), QBCODEC_E_FORMAT);
  // One byte short of the 512 that 16 x 8 pixels of 4 bytes need.
  size = 16 * 8 * 4 - 1;
  EXPECT_EQ(raw->Compress(&picture, room.data(), &size, nullptr), QBCODEC_E_SIZE);

  ImageBuffer wide;
  // AY64 stores pixels in groups of eight: 100 is 12 groups and 4 pixels over, while 128 is
  // exactly 16 groups.
  wide.width = 100;
  EXPECT_EQ(yuva->PrepareOutput(&wide), QBIMG_E_SIZE);
  wide.width = 128;
  EXPECT_EQ(yuva->PrepareOutput(&wide), S_OK);
  EXPECT_EQ(wide.format, AY64);

  std::vector<uint8_t> data = Compress(rgba.get(), picture);
  IQBPropertySet* set = nullptr;
  CreatePropertySet(&set);
  const QBAtom divisor = AtomFromName("DIVISOR");
  ImageBuffer out = Picture(16, 8, A8R8G8B8);
  // The data and the output buffer are valid here, so the refusal can come only from the divisor.
  for (uint32_t d : {2u, 3u}) {
    set->SetProp(QBATOM_UINT32, 0, divisor, &d, 4);
    EXPECT_EQ(rgba->Decompress(&out, data.data(), static_cast<uint32_t>(data.size()), set), QBIMG_E_FORMAT) << d;
  }
  // Half size is the YUVA codec's only, into "AY32".
  const uint32_t two = 2;
  set->SetProp(QBATOM_UINT32, 0, divisor, &two, 4);
  std::vector<uint8_t> yuvaData = Compress(yuva.get(), picture);
  ImageBuffer half;
  // The output is described by the full picture size, not the halved one, and is passed without
  // pixels allocated by the test.
  half.width = 16;
  half.height = 8;
  half.format = kAY32;
  EXPECT_EQ(yuva->Decompress(&half, yuvaData.data(), static_cast<uint32_t>(yuvaData.size()), set), S_OK);
  set->Release();
  // A single byte is just the flag byte with no coded data behind it.
  EXPECT_EQ(rgba->Decompress(&out, data.data(), 1, nullptr), QBIMG_E_INVALID);
  EXPECT_EQ(raw->Decompress(&out, data.data(), 16 * 8 * 4 - 1, nullptr), QBCODEC_E_SIZE);

  // Damaged data: a clear error, the picture within its buffer.
  std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<ptrdiff_t>(data.size() / 2));
  EXPECT_EQ(rgba->Decompress(&out, cut.data(), static_cast<uint32_t>(cut.size()), nullptr), QBIMG_E_BADDATA);
  std::vector<uint8_t> junk(200, 0xFF);
  // A valid flag byte sends the decoder on into the 0xFF bytes, so the error has to come from the
  // coded data.
  junk[0] = 0;
  EXPECT_EQ(yuv->Decompress(&out, junk.data(), static_cast<uint32_t>(junk.size()), nullptr), QBIMG_E_BADDATA);

  // Only the four frame codecs are made by CreateFrameCodec.
  IQBCodec* other = nullptr;
  EXPECT_EQ(CreateFrameCodec(CLSID_QBImageIO_PNG, &other), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(other, nullptr);
}

// ---- standard JPEG files made of our segments, decoded by djpeg ------------------------------------------

void Put16(std::vector<uint8_t>& f, uint32_t v) {
  f.push_back(static_cast<uint8_t>(v >> 8));
  f.push_back(static_cast<uint8_t>(v));
}

// Vertical sampling is always 1 in these files, so it has no field.
struct Component {
  uint8_t h;       // horizontal sampling
  bool chroma;     // chrominance tables
};

// SOI, [Adobe], DQT, SOF0, DHT, SOS, the segment, EOI.
std::vector<uint8_t> WrapSegment(const std::vector<uint8_t>& data, uint32_t w, uint32_t h, int quality,
                                 const std::vector<Component>& components, bool adobeRgb) {
  std::vector<uint8_t> f = {0xFF, 0xD8};
  // Without this marker libjpeg would take components numbered 1, 2, 3 as YCbCr and convert them
  // to RGB.
  if (adobeRgb) {  // Adobe marker with transform 0: the components are taken as they are
    const uint8_t adobe[] = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    f.insert(f.end(), adobe, adobe + sizeof(adobe));
  }
  bool chroma = false;
  for (const Component& c : components) chroma |= c.chroma;
  const uint8_t* quant[2] = {kLuminanceQuant, kChrominanceQuant};
  for (int t = 0; t < (chroma ? 2 : 1); ++t) {
    uint8_t table[64];
    ScaledQuantTable(quant[t], quality, table);
    f.insert(f.end(), {0xFF, 0xDB});
    // Segment lengths count their own two bytes but not the marker: 2 + 1 for the table number +
    // 64 entries = 67.
    Put16(f, 67);
    f.push_back(static_cast<uint8_t>(t));
    // A DQT segment lists its entries in zigzag order and the table is copied unchanged, so
    // ScaledQuantTable has to deliver that order.
    f.insert(f.end(), table, table + 64);
  }
  f.insert(f.end(), {0xFF, 0xC0});
  Put16(f, static_cast<uint32_t>(8 + 3 * components.size()));
  f.push_back(8);
  // The frame header takes the height before the width.
  Put16(f, h);
  Put16(f, w);
  f.push_back(static_cast<uint8_t>(components.size()));
  for (size_t i = 0; i < components.size(); ++i)
    f.insert(f.end(), {static_cast<uint8_t>(i + 1), static_cast<uint8_t>((components[i].h << 4) | 1),
                       static_cast<uint8_t>(components[i].chroma)});
  const HuffmanTable* tables[4] = {&kDcLuminance, &kAcLuminance, &kDcChrominance, &kAcChrominance};
  for (int t = 0; t < (chroma ? 4 : 2); ++t) {
    f.insert(f.end(), {0xFF, 0xC4});
    Put16(f, static_cast<uint32_t>(2 + 1 + 16 + tables[t]->count));
    // The high half is the class (0 for DC, 1 for AC), the low half the table number. The four
    // tables in turn get 0x00, 0x10, 0x01 and 0x11.
    f.push_back(static_cast<uint8_t>(((t % 2) << 4) | (t / 2)));
    f.insert(f.end(), tables[t]->bits, tables[t]->bits + 16);
    f.insert(f.end(), tables[t]->values, tables[t]->values + tables[t]->count);
  }
  f.insert(f.end(), {0xFF, 0xDA});
  Put16(f, static_cast<uint32_t>(6 + 2 * components.size()));
  f.push_back(static_cast<uint8_t>(components.size()));
  for (size_t i = 0; i < components.size(); ++i)
    f.insert(f.end(), {static_cast<uint8_t>(i + 1), static_cast<uint8_t>(components[i].chroma ? 0x11 : 0x00)});
  // The values of a baseline scan: coefficients 0 to 63 in one pass, with no successive
  // approximation.
  f.insert(f.end(), {0, 63, 0});
  f.insert(f.end(), data.begin() + 1, data.end());  // byte 0 is the codec's flag byte
  f.insert(f.end(), {0xFF, 0xD9});
  return f;
}

class FrameCodecsAndDjpeg : public FrameCodecs {
 protected:
  void SetUp() override {
    // The base SetUp registers the classes that Make depends on, so it has to run as well.
    FrameCodecs::SetUp();
    if (!HaveTool("/usr/bin/djpeg")) GTEST_SKIP() << "djpeg missing";
  }
  // djpeg's RGB pixels of the file; replicated chroma (-nosmooth) as our decoders do.
  std::vector<uint8_t> Djpeg(const std::vector<uint8_t>& file, const char* name) {
    const std::string in = dir.Path(name), out = in + ".ppm";
    WriteFile(in, file);
    EXPECT_EQ(RunTool({"/usr/bin/djpeg", "-nosmooth", "-outfile", out, in}), 0);
    uint32_t w = 0, h = 0;
    return PnmPixels(ReadFile(out), &w, &h);
  }
  // libjpeg's CMYK to RGB for a four-component file: round(c x k / 255).
  static uint8_t Cmyk(int c, int k) { return static_cast<uint8_t>(std::lround(c * k / 255.0)); }
  TempDir dir;
};

TEST_F(FrameCodecsAndDjpeg, SegmentsInStandardHeadersDecodeToTheSamePicture) {
  constexpr uint32_t w = 64, h = 32;
  // Has to match the 90 passed to WrapSegment below, since the file's quantisation tables are
  // scaled from that number.
  constexpr float quality = 0.9f;
  ImageBuffer source = Picture(w, h, A8R8G8B8, 6);
  std::vector<uint8_t> srcRgb;  // R, G, B of the source
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = source.MemoryRow(y) + 4 * x;
      srcRgb.insert(srcRgb.end(), {p[2], p[1], p[0]});
    }

  {  // YUV: three components, Y sampled 2 x 1, taken as they are; the test converts them with the codec's formula.
    Ref<IQBCodec> codec(Make(CLSID_QBCodec_JPEG_YUV, quality));
    std::vector<uint8_t> data = Compress(codec.get(), source);
    ImageBuffer ours;
    ASSERT_EQ(Decompress(codec.get(), data, w, h, A8R8G8B8, &ours), S_OK);
    // djpeg's three output bytes are Y, Cb and Cr here, not a colour, because the Adobe marker
    // switches its conversion off.
    std::vector<uint8_t> ycc = Djpeg(WrapSegment(data, w, h, 90, {{2, false}, {1, true}, {1, true}}, true), "yuv.jpg");
    ASSERT_EQ(ycc.size(), size_t{w} * h * 3);
    std::vector<uint8_t> theirs, mine;
    for (size_t i = 0; i < ycc.size(); i += 3) {
      // Fixed point with 16 fraction bits. For Y = 100 and Cr = 200, red is (6553600 + 91881 * 72)
      // / 65536 = 200. The constant 8877312 is 128 * (22553 + 46801), which removes the offset of
      // both chroma values at once.
      const int y16 = ycc[i] * 65536, cb = ycc[i + 1], cr = ycc[i + 2];
      theirs.push_back(static_cast<uint8_t>(std::clamp((y16 + 91881 * (cr - 128)) / 65536, 0, 255)));
      theirs.push_back(static_cast<uint8_t>(std::clamp((y16 + 8877312 - 22553 * cb - 46801 * cr) / 65536, 0, 255)));
      theirs.push_back(static_cast<uint8_t>(std::clamp((y16 + 116129 * (cb - 128)) / 65536, 0, 255)));
    }
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = ours.MemoryRow(y) + 4 * x;
        mine.insert(mine.end(), {p[2], p[1], p[0]});
      }
    // Both decoders start from the same coefficients, so they may differ by little more than
    // rounding. The comparison with the source also contains the compression loss and gets a lower
    // limit.
    EXPECT_GE(Psnr(theirs.data(), mine.data(), mine.size()), 50) << "YUV against our decoder";
    EXPECT_GE(Psnr(theirs.data(), srcRgb.data(), mine.size()), 34) << "YUV against the source";
  }
  {  // RGBA: four components of one block each, read by libjpeg as CMYK.
    Ref<IQBCodec> codec(Make(CLSID_QBCodec_JPEG_RGBA, quality));
    std::vector<uint8_t> data = Compress(codec.get(), source);
    ImageBuffer ours;
    ASSERT_EQ(Decompress(codec.get(), data, w, h, A8R8G8B8, &ours), S_OK);
    std::vector<uint8_t> theirs = Djpeg(WrapSegment(data, w, h, 90, {{1, false}, {1, false}, {1, false}, {1, false}}, false), "rgba.jpg");
    ASSERT_EQ(theirs.size(), size_t{w} * h * 3);
    std::vector<uint8_t> mine, expectedSource;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = ours.MemoryRow(y) + 4 * x;
        const uint8_t* s = source.MemoryRow(y) + 4 * x;
        for (int c = 0; c < 3; ++c) {
          // The components are B, G, R and A in memory order, so djpeg reads blue as C and alpha
          // as K, and its first output byte is blue times alpha. Both sides therefore stay in
          // memory order, without the swap used for YUV.
          mine.push_back(Cmyk(p[c], p[3]));
          expectedSource.push_back(Cmyk(s[c], s[3]));
        }
      }
    EXPECT_GE(Psnr(theirs.data(), mine.data(), mine.size()), 50) << "RGBA against our decoder";
    EXPECT_GE(Psnr(theirs.data(), expectedSource.data(), mine.size()), 34) << "RGBA against the source";
  }
  {  // YUVA: Y and alpha sampled 2 x 1 with the chroma between them, read as CMYK.
    Ref<IQBCodec> codec(Make(CLSID_QBCodec_JPEG_YUVA, quality));
    std::vector<uint8_t> data = Compress(codec.get(), source);
    ImageBuffer ours;
    ASSERT_EQ(Decompress(codec.get(), data, w, h, A8R8G8B8, &ours), S_OK);
    // An MCU covers 16 x 8 pixels with six blocks: two of Y, one each of Cb and Cr, two of alpha.
    // The list has to name the components in that order.
    std::vector<uint8_t> theirs =
        Djpeg(WrapSegment(data, w, h, 90, {{2, false}, {1, true}, {1, true}, {2, false}}, false), "yuva.jpg");
    ASSERT_EQ(theirs.size(), size_t{w} * h * 3);
    std::vector<uint8_t> mine;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t s[4];
        Ay64Samples(ours, x, y, s);
        // Alpha again takes the place of K, so Y, Cb and Cr are each multiplied by it before the
        // comparison.
        for (int c = 0; c < 3; ++c) mine.push_back(Cmyk(s[c], s[3]));
      }
    EXPECT_GE(Psnr(theirs.data(), mine.data(), mine.size()), 50) << "YUVA against our decoder";
  }
}

}  // namespace

namespace {

TEST(FrameCodecColour, VectorRowsAgreeWithThePlainRows) {
  const YccRowKernels& vector = GetYccRowKernels();
  const YccRowKernels& plain = GetPlainYccRowKernels();
  std::mt19937 rng(21);
  for (int trial = 0; trial < 2000; ++trial) {
    uint8_t bgrx[64];
    // The first eight trials alternate between all 0 and all 255 to reach the ends of the range;
    // the rest are random. One call takes 16 pixels of 4 bytes.
    for (auto& b : bgrx) b = static_cast<uint8_t>(trial < 8 ? (trial & 1 ? 255 : 0) : rng());
    int16_t a[4][8], b[4][8];
    plain.toYcc(bgrx, a[0], a[1], a[2], a[3]);
    vector.toYcc(bgrx, b[0], b[1], b[2], b[3]);
    ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << trial;
    // The 32 samples are 16 Y in two halves of 8, then 8 Cb and 8 Cr.
    uint8_t samples[32], outA[64], outB[64];
    for (auto& s : samples) s = static_cast<uint8_t>(rng());
    plain.toBgrx(samples, samples + 8, samples + 16, samples + 24, outA);
    vector.toBgrx(samples, samples + 8, samples + 16, samples + 24, outB);
    // All 64 bytes are compared, so the unused fourth byte of each pixel has to agree too.
    ASSERT_EQ(0, std::memcmp(outA, outB, 64)) << trial;
    // The plain rows are the codec's formulas.
    for (int x = 0; x < 16; ++x) {
      // Two pixels share one chroma pair: x = 5 uses samples[18] for Cb and samples[26] for Cr.
      const int y = samples[x], cb = samples[16 + x / 2], cr = samples[24 + x / 2];
      const int r = std::clamp((y * 65536 + 91881 * (cr - 128)) / 65536, 0, 255);
      const int g = std::clamp((y * 65536 + 8877312 - 22553 * cb - 46801 * cr) / 65536, 0, 255);
      const int bl = std::clamp((y * 65536 + 116129 * (cb - 128)) / 65536, 0, 255);
      ASSERT_EQ(outA[4 * x], bl);
      ASSERT_EQ(outA[4 * x + 1], g);
      ASSERT_EQ(outA[4 * x + 2], r);
    }
  }
}

}  // namespace
