// The EMF and WMF modules and metafile rendering, on metafiles built record
// by record: sizes, colours, alpha from the two backgrounds, text records,
// probes and failures.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gdi/Metafile.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "tests/studio/imaging/ImageTestSupport.h"
#include "tests/studio/imaging/MetafileFiles.h"

using namespace imgtest;

namespace {

// A COLORREF has red in its low byte, while the pixels below are listed blue first.
constexpr uint32_t kRed = 0x000000FF;  // COLORREF
const std::vector<int> kRedPixel{0, 0, 255, 255}, kBlackPixel{0, 0, 0, 255};

// B, G, R, A of a pixel of a 24- or 32-bit buffer (A 255 for 24 bits).
std::vector<int> Pixel(const ImageBuffer& b, uint32_t x, uint32_t y) {
  const uint8_t* p = b.PictureRow(y) + x * b.bytesPerPixel;
  return {p[0], p[1], p[2], b.bytesPerPixel == 4 ? p[3] : 255};
}

// Runs one module over the file, or over `stream` if one is given, in which case `file` is
// ignored. The module is released whether or not Attach and Read succeed.
template <typename Module>
HRESULT ReadWith(const std::vector<uint8_t>& file, ImageBuffer* b, MemoryStream* stream = nullptr) {
  Module* module = new Module;
  Ref<MemoryStream> s(stream ? stream : MemoryStream::Create(file));
  // Ref takes over one reference, as it does for a newly created stream. The extra one here leaves
  // the caller's own in place, to be released by the caller.
  if (stream) stream->AddRef();
  HRESULT hr = module->Attach(s.get(), nullptr);
  if (SUCCEEDED(hr)) hr = module->Read(b, nullptr);
  module->Release();
  return hr;
}

// Renders through a handle made from EMF bytes.
uint32_t Render(const std::vector<uint8_t>& emf, ImageBuffer* b, bool alpha, std::u16string* text = nullptr) {
  HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(emf.size()), emf.data());
  // Bytes that give no handle are reported as 0, the same value as a failed rendering; otherwise
  // the result is the height of the picture.
  if (!mf) return 0;
  const uint32_t h = b->RenderEnhMetaFile(mf, alpha, text);
  DeleteEnhMetaFile(mf);
  return h;
}

// A red 100 x 50 rectangle at (20, 10) on a 200 x 100 picture, read by each
// module from each kind of file: inside red, outside black.
TEST(MetafileTest, EveryKindOfFileRendersItsRectangleInPlace) {
  // The same rectangle goes through all four cases, so one set of expected pixels serves them all.
  // The last case shows that the WMF module also reads EMF data.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool wmfModule;
  } cases[] = {
      {"emf", EmfFile(200, 100).Brush(kRed).Rect(20, 10, 120, 60).Finish(), false},
      {"wmf", WmfFile(200, 100, false).Brush(kRed).Rect(20, 10, 120, 60).Finish(), true},
      {"placeable wmf", WmfFile(200, 100, true).Brush(kRed).Rect(20, 10, 120, 60).Finish(), true},
      {"emf bytes in the wmf module", EmfFile(200, 100).Brush(kRed).Rect(20, 10, 120, 60).Finish(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer b;
    ASSERT_EQ(c.wmfModule ? ReadWith<CQBImageIO_WMF>(c.file, &b) : ReadWith<CQBImageIO_EMF>(c.file, &b), S_OK);
    // These are assertions because the pixel checks below would read outside a smaller picture.
    ASSERT_EQ(b.width, 200u);
    ASSERT_EQ(b.height, 100u);
    EXPECT_EQ(b.format, PixelFormat::R8G8B8);
    EXPECT_EQ(b.bytesPerPixel, 3);
    EXPECT_EQ(b.stride[0], 600);
    EXPECT_FLOAT_EQ(b.aspect, 2.0f);
    // The points lie at least one pixel inside the edges, and those below at least two outside,
    // since edge pixels may be blended.
    for (auto [x, y] : {std::pair{21, 11}, {70, 35}, {118, 58}}) EXPECT_EQ(Pixel(b, x, y), kRedPixel) << x << "," << y;
    for (auto [x, y] : {std::pair{5, 5}, {18, 35}, {70, 62}, {150, 80}, {199, 99}})
      EXPECT_EQ(Pixel(b, x, y), kBlackPixel) << x << "," << y;
  }
}

// The smaller of the two ratios decides: 1000 x 2000 gives 0.8 and 0.3, so 300 x 600. 700 x 500
// already fits and is not enlarged. 801 x 1 must keep a height of 1, although 800 / 801 is below
// one.
TEST(MetafileTest, LargePicturesFitIn800By600KeepingTheirProportions) {
  const struct {
    int32_t w, h;
    uint32_t outW, outH;
  } cases[] = {{1600, 1200, 800, 600}, {1000, 2000, 300, 600}, {2000, 500, 800, 200},
               {700, 500, 700, 500},   {801, 1, 800, 1}};
  for (const auto& c : cases) {
    ImageBuffer b;
    EXPECT_EQ(Render(EmfFile(c.w, c.h).Finish(), &b, false), c.outH) << c.w << "x" << c.h;
    EXPECT_EQ(b.width, c.outW) << c.w << "x" << c.h;
    EXPECT_EQ(b.height, c.outH) << c.w << "x" << c.h;
  }
  // A placeable file at 1440 units per inch: 2880 x 1440 units are 192 x 96 pixels.
  std::vector<uint8_t> wmf = WmfFile(2880, 1440, true).Finish();
  // Bytes 14 and 15 hold the eighth word of the placeable header, the units per inch, low byte
  // first: 0x05A0 is 1440. The width is then 2880 / 1440 * 96 = 192.
  wmf[14] = 0xA0;  // inch = 1440
  wmf[15] = 0x05;
  // The changed word invalidates the checksum, so it is computed again over the first ten words
  // and stored in bytes 20 and 21.
  uint16_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= static_cast<uint16_t>(wmf[2 * i] | wmf[2 * i + 1] << 8);
  wmf[20] = static_cast<uint8_t>(sum);
  wmf[21] = static_cast<uint8_t>(sum >> 8);
  ImageBuffer b;
  ASSERT_EQ(ReadWith<CQBImageIO_WMF>(wmf, &b), S_OK);
  EXPECT_EQ(b.width, 192u);
  EXPECT_EQ(b.height, 96u);
}

TEST(MetafileTest, AlphaComesFromTheRenderingsOnBlackAndOnWhite) {
  ImageBuffer b;
  std::u16string text;
  ASSERT_EQ(Render(EmfFile(200, 100).Brush(kRed).Rect(20, 10, 120, 60).Text(30, 70, u"once").Finish(), &b, true,
                   &text),
            100u);
  EXPECT_EQ(b.format, PixelFormat::A8R8G8B8);
  EXPECT_EQ(b.bytesPerPixel, 4);
  EXPECT_EQ(b.stride[0], 800);
  EXPECT_EQ(Pixel(b, 70, 35), kRedPixel);
  // A point the metafile does not paint shows the background in both renderings, which gives alpha
  // 0 and no colour.
  EXPECT_EQ(Pixel(b, 5, 5), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(Pixel(b, 150, 20), (std::vector<int>{0, 0, 0, 0}));
  // Edge pixels are partly covered: some alpha, red in proportion.
  ImageBuffer flat;
  // The same rectangle without the text, rendered on black only. Row 35 is well above the text at
  // y 70, so the two pictures can be compared there.
  ASSERT_EQ(Render(EmfFile(200, 100).Brush(kRed).Rect(20, 10, 120, 60).Finish(), &flat, false), 100u);
  // These columns straddle the left edge at x 20 and so include unpainted, blended and fully
  // painted pixels.
  for (uint32_t x = 15; x < 25; ++x) {
    const std::vector<int> p = Pixel(b, x, 35), q = Pixel(flat, x, 35);
    EXPECT_EQ(p[2], q[2]) << x;  // the colour of the rendering on black
    EXPECT_NEAR(p[2], p[3], 2) << x;  // red 255 at coverage alpha
  }
  EXPECT_EQ(text, u"once ");  // collected from one rendering, not both
}

TEST(MetafileTest, TextRecordsAppendTheirTextWithASpace) {
  std::u16string text = u"before: ";
  ImageBuffer b;
  // The text must be added to what the string already holds. The ANSI record keeps the low bytes
  // C3 and B6, which have to come back as the single character U+00F6.
  ASSERT_EQ(Render(EmfFile(300, 100)
                       .Text(10, 10, u"Hello")
                       .Text(10, 30, u"W\u00c3\u00b6rld", false)  // UTF-8 bytes of "Wörld" in an ANSI record
                       .PolyText({u"A", u"BC"})
                       .Finish(),
                   &b, false, &text),
            100u);
  EXPECT_EQ(text, u"before: Hello W\u00f6rld A BC ");
  // A Windows metafile's text records come through its handle's enumeration.
  std::vector<uint8_t> wmf = WmfFile(200, 100, false).Text(10, 20, "Hi there").Text(10, 40, "odd").Finish();
  HENHMETAFILE mf = SetWinMetaFileBits(static_cast<UINT>(wmf.size()), wmf.data(), nullptr, nullptr);
  ASSERT_NE(mf, nullptr);
  std::u16string wmfText;
  EXPECT_EQ(b.RenderEnhMetaFile(mf, false, &wmfText), 100u);
  EXPECT_EQ(wmfText, u"Hi there odd ");
  DeleteEnhMetaFile(mf);
}

TEST(MetafileTest, ProbesFollowTheHeaders) {
  std::vector<uint8_t> emf = EmfFile(10, 10).Finish();
  std::vector<uint8_t> wmf = WmfFile(10, 10, false).Finish(), placeable = WmfFile(10, 10, true).Finish();
  std::vector<uint8_t> shortHeader = emf;
  // Lowers the low byte of the header's length from 108 to 100; the signature stays intact, so the
  // refusal comes from the length alone.
  shortHeader[4] = 100;  // header record of 100 bytes
  // The cuts sit at the limits of what each probe needs. The EMF signature occupies bytes 40 to
  // 43, so 44 bytes suffice and 43 do not. A plain WMF header has 18 bytes, while for a placeable
  // file the four bytes of its key are enough.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    HRESULT emf, wmf;
  } cases[] = {
      {"emf", emf, S_OK, QBIMG_W_NOTFORMAT},
      {"emf cut to 44 bytes", {emf.begin(), emf.begin() + 44}, S_OK, QBIMG_W_NOTFORMAT},
      {"emf cut to 43 bytes", {emf.begin(), emf.begin() + 43}, QBIMG_W_NOTFORMAT, QBIMG_W_NOTFORMAT},
      {"emf header of 100 bytes", shortHeader, QBIMG_W_NOTFORMAT, QBIMG_W_NOTFORMAT},
      {"wmf", wmf, QBIMG_W_NOTFORMAT, S_OK},
      {"wmf cut to 18 bytes", {wmf.begin(), wmf.begin() + 18}, QBIMG_W_NOTFORMAT, S_OK},
      {"wmf cut to 17 bytes", {wmf.begin(), wmf.begin() + 17}, QBIMG_W_NOTFORMAT, QBIMG_W_NOTFORMAT},
      {"placeable key alone", {placeable.begin(), placeable.begin() + 4}, QBIMG_W_NOTFORMAT, S_OK},
      {"png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1}, QBIMG_W_NOTFORMAT,
       QBIMG_W_NOTFORMAT},
  };
  CQBImageIO_EMF* e = new CQBImageIO_EMF;
  CQBImageIO_WMF* w = new CQBImageIO_WMF;
  for (const auto& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(e->Probe(c.bytes.data(), n), c.emf) << c.name;
    EXPECT_EQ(w->Probe(c.bytes.data(), n), c.wmf) << c.name;
  }
  char mime[64];
  ASSERT_EQ(e->GetMimeType(mime, sizeof(mime)), S_OK);
  EXPECT_STREQ(mime, "image/emf");
  ASSERT_EQ(w->GetMimeType(mime, sizeof(mime)), S_OK);
  EXPECT_STREQ(mime, "image/wmf");
  EXPECT_STREQ(e->GetExtension(0), "emf");
  EXPECT_STREQ(w->GetExtension(0), "wmf");
  // A null pointer ends the list of extensions.
  EXPECT_EQ(w->GetExtension(1), nullptr);
  EXPECT_EQ(e->GetFormatFlag(), 1u);
  EXPECT_EQ(w->GetFormatFlag(), 1u);
  EXPECT_EQ(e->CanWrite(PixelFormat::A8R8G8B8), E_NOTIMPL);
  EXPECT_EQ(w->CanWrite(PixelFormat::R8G8B8), E_NOTIMPL);
  e->Release();
  w->Release();
}

TEST(MetafileTest, FailuresAndWrites) {
  ImageBuffer b;
  std::vector<uint8_t> emf = EmfFile(200, 100).Brush(kRed).Rect(20, 10, 120, 60).Finish();
  std::vector<uint8_t> damaged = emf;
  // The record at offset 108 has its length at 112. It is 24 bytes long, and 0xF0 makes that 240,
  // while the whole file has only 200 bytes.
  damaged[108 + 4] = 0xF0;  // the first record's length runs past the file
  EXPECT_EQ(ReadWith<CQBImageIO_EMF>({}, &b), E_FAIL);
  EXPECT_EQ(ReadWith<CQBImageIO_WMF>({}, &b), E_FAIL);
  EXPECT_EQ(ReadWith<CQBImageIO_EMF>(damaged, &b), E_FAIL);
  EXPECT_EQ(ReadWith<CQBImageIO_WMF>(std::vector<uint8_t>(64, 0x5A), &b), E_FAIL);
  // None of the failed reads may leave a picture in the buffer.
  EXPECT_EQ(b.plane[0], nullptr);
  MemoryStream* failing = MemoryStream::Create(emf);
  // With a limit of 0 the very first read fails. The stream's own error code must come through,
  // not the general E_FAIL that bad data gives.
  failing->FailReadsAfter(0);
  const HRESULT hr = ReadWith<CQBImageIO_EMF>({}, &b, failing);
  EXPECT_EQ(hr, STG_E_READFAULT);
  failing->Release();

  for (int wmf = 0; wmf < 2; ++wmf) {
    // Both modules are driven through the EMF class, so the checks below hold for either one.
    CQBImageIO_EMF* m = wmf ? new CQBImageIO_WMF : new CQBImageIO_EMF;
    // Checked before Attach, as the result depends on no stream being there yet.
    EXPECT_EQ(m->Read(&b, nullptr), QBIMG_E_NOTATTACHED);
    Ref<MemoryStream> s(MemoryStream::Create());
    ASSERT_EQ(m->Attach(s.get(), nullptr), S_OK);
    ImageBuffer picture = NewBuffer(4, 4, PixelFormat::A8R8G8B8);
    // Writing fails with all bits set, and the next two checks show that the stream was neither
    // filled nor moved.
    EXPECT_EQ(m->Write(&picture, nullptr), static_cast<HRESULT>(0xFFFFFFFFu));
    EXPECT_TRUE(s->Data().empty());
    EXPECT_EQ(s->Position(), 0u);
    // ReadInfo succeeds even though the stream is empty, and sets the aspect to 1.
    EXPECT_EQ(m->ReadInfo(&b, nullptr), S_OK);
    EXPECT_FLOAT_EQ(b.aspect, 1.0f);
    m->Release();
  }
  EXPECT_EQ(GetEnhMetaFileHeader(nullptr, sizeof(ENHMETAHEADER), nullptr), 0u);
  EXPECT_EQ(b.RenderEnhMetaFile(nullptr, false, nullptr), 0u);
  EXPECT_EQ(DeleteEnhMetaFile(nullptr), FALSE);
}

// libwmf reads nothing without its Type 1 fonts; the reader then says so.
TEST(MetafileTest, MissingWmfFontsAreNamedAsTheCause) {
  EXPECT_TRUE(WmfFontsInstalled()) << "libwmf's fonts (fonts-urw-base35) are not installed";
  // The temporary folder stands for a place without the fonts, so the check must be able to fail
  // there. Results without a text of their own, such as E_FAIL, give a null pointer.
  EXPECT_FALSE(WmfFontsInstalled(::testing::TempDir().c_str()));
  EXPECT_STREQ(ImageResultText(QBIMG_E_NOFONTS), "no fonts for WMF text");
  EXPECT_EQ(ImageResultText(E_FAIL), nullptr);
}

}  // namespace
