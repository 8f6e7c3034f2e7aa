/*
 * Tests the image modules one by one: MIME types and extensions, probing, and the options each
 * format honours when reading or writing. A module is created through the class registry, attached
 * once to a stream, and then asked to read or write; before Attach those calls fail. Options go in
 * and texts, header values and the animation position come out through property sets, where a
 * value counts only if its stored type is right as well as its name. Round trips compare pixels to
 * show that nothing was lost.
 */
#include "studio/imaging/ImageModules.h"

#include <gtest/gtest.h>

#include <cstring>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageResults.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/imaging/GifTestFiles.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAllStatics();
    RegisterImagingStatics();
  }
  // Returns a reference that the caller must release, usually by wrapping it in a Ref. If creation
  // fails, the failure is recorded and the result is null.
  static IQBImageIO* Create(REFCLSID clsid) {
    IQBImageIO* module = nullptr;
    EXPECT_EQ(QBCreateInstance(clsid, IID_IQBImageIO, reinterpret_cast<void**>(&module)), S_OK);
    return module;
  }
  static IQBPropertySet* NewSet() {
    IQBPropertySet* set = nullptr;
    EXPECT_EQ(CreatePropertySet(&set), S_OK);
    return set;
  }
  static ImageBuffer Argb(uint32_t w, uint32_t h) {
    ImageBuffer b = NewBuffer(w, h, A8R8G8B8);
    // The factor 37 is odd, so any 256 consecutive bytes are all different and a shifted or
    // swapped byte is noticed. Alpha varies too. Running one index over the block relies on rows
    // without padding.
    for (uint32_t i = 0; i < w * h * 4; ++i) b.plane[0][i] = static_cast<uint8_t>(i * 37 + 11);
    return b;
  }
  static std::string GetString(IQBPropertySet* set, const char* name) {
    char buffer[2048] = {};
    int32_t type = 0;
    uint32_t length = sizeof(buffer) - 1;
    if (FAILED(set->GetProp(&type, 0, AtomFromName(name), buffer, &length)) || type != QBATOM_STRING) return "<none>";
    return std::string(buffer, length);
  }
  // The type must match exactly, so a number stored under the right name but as another type
  // counts as missing.
  template <typename T>
  static bool GetValue(IQBPropertySet* set, const char* name, int32_t wantedType, T* value) {
    int32_t type = 0;
    uint32_t length = sizeof(T);
    return SUCCEEDED(set->GetProp(&type, 0, AtomFromName(name), value, &length)) && type == wantedType;
  }
};

TEST_F(ModuleTest, TheCommonOperations) {
  struct Case {
    const CLSID* clsid;
    const char* mime;
    std::vector<const char*> extensions;
    uint32_t flag;
  } cases[] = {
      {&CLSID_QBImageIO_JPEG, "image/jpeg", {"jpg", "jpeg", "jfif"}, 1},
      {&CLSID_QBImageIO_PNG, "image/png", {"png"}, 0},
      {&CLSID_QBImageIO_BMP, "image/bmp", {"bmp", "bitmap"}, 0},
      {&CLSID_QBImageIO_TGA, "image/targa", {"tga", "targa"}, 0},
      {&CLSID_QBImageIO_GIF, "image/gif", {"gif"}, 0},
      {&CLSID_QBImageIO_TIFF, "image/tiff", {"tif", "tiff"}, 0},
      {&CLSID_QBImageIO_PPM, "image/ppm", {"ppm", "pgm", "pbm"}, 1},
      {&CLSID_QBImageIO_PSD, "image/psd", {"psd"}, 0},
  };
  for (const Case& c : cases) {
    Ref<IQBImageIO> m(Create(*c.clsid));
    ASSERT_NE(m.get(), nullptr);
    char mime[80];
    // Filling with 'x' first makes the zero at index 63 proof of padding, not of a buffer that was
    // clear anyway.
    std::memset(mime, 'x', sizeof(mime));
    EXPECT_EQ(m->GetMimeType(mime, 0), S_OK);
    EXPECT_STREQ(mime, c.mime);
    EXPECT_EQ(mime[63], 0);  // 0 means 64 bytes, zero-padded as strncpy does
    char cut[4];
    m->GetMimeType(cut, 3);
    // Cutting to three characters leaves no terminator, so the length is given explicitly.
    EXPECT_EQ(std::string(cut, 3), std::string(c.mime, 3));
    for (uint32_t i = 0; i < c.extensions.size(); ++i) EXPECT_STREQ(m->GetExtension(i), c.extensions[i]);
    EXPECT_EQ(m->GetExtension(static_cast<uint32_t>(c.extensions.size())), nullptr);
    EXPECT_EQ(m->GetFormatFlag(), c.flag);
    ImageBuffer b;
    EXPECT_EQ(m->ReadInfo(&b, nullptr), QBIMG_E_NOTATTACHED);
    EXPECT_EQ(m->Read(&b, nullptr), QBIMG_E_NOTATTACHED);
    ImageBuffer w = Argb(2, 2);
    EXPECT_EQ(m->Write(&w, nullptr), QBIMG_E_NOTATTACHED);
    // A refused null stream does not count as attached: the next Attach still succeeds.
    EXPECT_EQ(m->Attach(nullptr, nullptr), QBIMG_E_INVALID);
    // The GIF module parses its stream while attaching, so this shared stream has to be a valid
    // GIF; the other modules accept it without looking at the content.
    Ref<MemoryStream> s(MemoryStream::Create(GifTestFiles::Still()));
    EXPECT_EQ(m->Attach(s.get(), nullptr), S_OK);
    // One reference belongs to s and one to the module, which holds the stream for itself.
    EXPECT_EQ(s->RefCount(), 2u);
    EXPECT_EQ(m->Attach(s.get(), nullptr), QBIMG_E_ATTACHED);
    void* unknown = nullptr;
    EXPECT_EQ(m->QueryInterface(IID_IUnknown, &unknown), S_OK);
    static_cast<IUnknown*>(unknown)->Release();
  }
}

TEST_F(ModuleTest, FactoriesMakeOnlyImageModules) {
  IClassFactory* factory = GetClassRegistry().Find(CLSID_QBImageIO_PNG);
  ASSERT_NE(factory, nullptr);
  // Starting from a non-null value shows that the factory clears the output on failure, unlike the
  // manager's CreateByMime, which leaves it alone.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  Ref<MemoryStream> outer(MemoryStream::Create());
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IQBImageIO, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IQBImageIO, &object), S_OK);
  static_cast<IQBImageIO*>(object)->Release();
}

TEST_F(ModuleTest, Probes) {
  const uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
  const uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a'};
  // An 18-byte Targa header: type 2 for uncompressed true colour, 4 by 4 pixels, 24 bits each.
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
  Ref<IQBImageIO> j(Create(CLSID_QBImageIO_JPEG)), p(Create(CLSID_QBImageIO_PNG)), g(Create(CLSID_QBImageIO_GIF)),
      t(Create(CLSID_QBImageIO_TGA)), b(Create(CLSID_QBImageIO_BMP));
  // The first two bytes are right, but the JPEG probe wants a third, the FF that begins the next
  // marker.
  EXPECT_EQ(j->Probe(jpeg, 2), QBIMG_W_NOTFORMAT);
  EXPECT_EQ(j->Probe(jpeg, 3), S_OK);
  EXPECT_EQ(p->Probe(png, 7), QBIMG_W_NOTFORMAT);
  EXPECT_EQ(p->Probe(png, 8), S_OK);
  EXPECT_EQ(g->Probe(gif, 3), QBIMG_W_NOTFORMAT);  // four bytes are compared: fewer are not enough
  EXPECT_EQ(g->Probe(gif, 4), S_OK);
  // Targa has no signature at the start, so the probe judges the header's fields and needs all 18
  // bytes.
  EXPECT_EQ(t->Probe(tga.data(), 18), S_OK);
  EXPECT_EQ(t->Probe(tga.data(), 17), QBIMG_W_NOTFORMAT);
  // Bit 4 of the descriptor byte means columns stored right to left, which the probe does not
  // accept.
  tga[17] = 0x10;
  EXPECT_EQ(t->Probe(tga.data(), 18), QBIMG_W_NOTFORMAT);
  EXPECT_EQ(b->Probe(reinterpret_cast<const uint8_t*>("BM"), 2), S_OK);
  EXPECT_EQ(b->Probe(reinterpret_cast<const uint8_t*>("B"), 1), QBIMG_W_NOTFORMAT);
  // S_FALSE is a success code, so callers must compare with S_OK instead of using SUCCEEDED. It is
  // also not a ban: the GIF module does write an A8R8G8B8 buffer in a later test.
  EXPECT_EQ(g->CanWrite(A8R8G8B8), S_FALSE);
  EXPECT_EQ(p->CanWrite(L8), S_OK);
  EXPECT_EQ(j->CanWrite(PBPR), S_FALSE);
}

TEST_F(ModuleTest, JpegQualityAndFormatOptions) {
  ImageBuffer source = Argb(64, 48);
  // A module takes only one stream, so each write uses a new one. The size of the output stands in
  // for the quality. The source is captured by reference, so later changes to it take effect here.
  auto write = [&](IQBPropertySet* set) {
    Ref<IQBImageIO> m(Create(CLSID_QBImageIO_JPEG));
    Ref<MemoryStream> s(MemoryStream::Create());
    EXPECT_EQ(m->Attach(s.get(), nullptr), S_OK);
    HRESULT hr = m->Write(&source, set);
    return std::make_pair(hr, s->Data().size());
  };
  Ref<IQBPropertySet> set(NewSet());
  auto byDefault = write(nullptr);
  ASSERT_EQ(byDefault.first, S_OK);
  const int32_t asInteger = 20;
  set->SetProp(QBATOM_INT32, 0, AtomFromName("QUALITY"), &asInteger, 4);
  EXPECT_EQ(write(set.get()).second, byDefault.second);  // an INT32 quality is ignored
  const float low = 0.2f;
  set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("QUALITY"), &low, 4);
  EXPECT_LT(write(set.get()).second, byDefault.second);
  const float above = 1.5f, full = 1.0f;
  set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("QUALITY"), &above, 4);
  // Quality is limited to 1.0, so 1.5 gives a file of the same size as full quality.
  size_t clamped = write(set.get()).second;
  set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("QUALITY"), &full, 4);
  EXPECT_EQ(write(set.get()).second, clamped);
  const uint32_t other = L8;
  set->SetProp(QBATOM_UINT32, 0, AtomFromName("FORMAT"), &other, 4);
  // Only the labels change; the pixel block stays. Rows of 64 * 2 = 128 bytes fit easily in the
  // 256 allocated for each.
  source.format = L16;
  source.bytesPerPixel = 2;
  EXPECT_EQ(write(set.get()).first, QBIMG_E_FORMAT);  // FORMAT names another format than the buffer's
  EXPECT_EQ(write(nullptr).first, S_OK);             // the buffer's own format admits it
}

TEST_F(ModuleTest, PngTextsTitleAndInterlace) {
  ImageBuffer source = Argb(9, 7);
  Ref<IQBPropertySet> set(NewSet());
  const char title[] = "the title", name[] = "the name", when[] = "today";
  // sizeof counts the terminator, which is not part of the stored string, hence the - 1.
  set->SetProp(QBATOM_STRING, 0, AtomFromName("TITLE"), title, sizeof(title) - 1);
  set->SetProp(QBATOM_STRING, 0, AtomFromName("CREATION_TIME"), when, sizeof(when) - 1);
  const char adam7[] = "ADAM7";
  set->SetProp(QBATOM_STRING, 0, AtomFromName("INTERLACE"), adam7, sizeof(adam7) - 1);
  // Writes the picture with the options in the outer set, reads it back into out with a second
  // module, and returns the interlace byte of the file.
  auto roundTrip = [&](IQBPropertySet* out) {
    Ref<IQBImageIO> w(Create(CLSID_QBImageIO_PNG));
    Ref<MemoryStream> s(MemoryStream::Create());
    EXPECT_EQ(w->Attach(s.get(), nullptr), S_OK);
    EXPECT_EQ(w->Write(&source, set.get()), S_OK);
    EXPECT_EQ(s->Seek({}, STREAM_SEEK_SET, nullptr), S_OK);
    Ref<IQBImageIO> r(Create(CLSID_QBImageIO_PNG));
    EXPECT_EQ(r->Attach(s.get(), nullptr), S_OK);
    ImageBuffer back;
    EXPECT_EQ(r->Read(&back, out), S_OK);
    EXPECT_EQ(ToRgba(back), ToRgba(source));
    // Offset 28 is 8 bytes of signature, 4 of chunk length, 4 of chunk type and the first 12 of
    // the 13 IHDR data bytes.
    return s->Data()[28];  // IHDR interlace byte
  };
  Ref<IQBPropertySet> read1(NewSet());
  EXPECT_EQ(roundTrip(read1.get()), 1);
  EXPECT_EQ(GetString(read1.get(), "TITLE"), "the title");
  EXPECT_EQ(GetString(read1.get(), "CREATION_TIME"), "today");
  // A non-empty NAME becomes the Title chunk.
  set->SetProp(QBATOM_STRING, 0, QBATOM_NAME, name, sizeof(name) - 1);
  const char other[] = "A";
  set->SetProp(QBATOM_STRING, 0, AtomFromName("INTERLACE"), other, 1);
  Ref<IQBPropertySet> read2(NewSet());
  EXPECT_EQ(roundTrip(read2.get()), 0);  // only "ADAM7" interlaces
  EXPECT_EQ(GetString(read2.get(), "TITLE"), "the name");

  Ref<IQBImageIO> info(Create(CLSID_QBImageIO_PNG));
  // These bytes are no PNG, yet ReadInfo below returns S_OK: it only empties the buffer and clears
  // the set. Its success says nothing about the stream.
  Ref<MemoryStream> s(MemoryStream::Create({1, 2, 3}));
  ASSERT_EQ(info->Attach(s.get(), nullptr), S_OK);
  ImageBuffer b = Argb(3, 3);
  EXPECT_EQ(info->ReadInfo(&b, read2.get()), S_OK);
  EXPECT_EQ(b.width, 0u);
  EXPECT_EQ(b.plane[0], nullptr);
  EXPECT_EQ(GetString(read2.get(), "TITLE"), "<none>");  // the set was cleared
}

TEST_F(ModuleTest, TargaDescription) {
  // Byte 0 gives the length of the text after the 18-byte header, here 5 for "Hello". Type 3 is
  // uncompressed grey; the single pixel, 42, comes last.
  std::vector<uint8_t> file = {5, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 8, 0, 'H', 'e', 'l', 'l', 'o', 42};
  Ref<IQBImageIO> m(Create(CLSID_QBImageIO_TGA));
  Ref<MemoryStream> s(MemoryStream::Create(file));
  ASSERT_EQ(m->Attach(s.get(), nullptr), S_OK);
  Ref<IQBPropertySet> set(NewSet());
  ImageBuffer b;
  ASSERT_EQ(m->ReadInfo(&b, set.get()), S_OK);
  EXPECT_EQ(b.format, L8);
  // Read follows ReadInfo on the same stream without a rewind in between, so the module has to
  // find the start of the file itself.
  ASSERT_EQ(m->Read(&b, set.get()), S_OK);
  EXPECT_EQ(GetString(set.get(), "DESCRIPTION"), "Hello");
}

class GifModuleTest : public ModuleTest {
 protected:
  // Parsing happens inside Attach, so a broken file already fails here and expected names the
  // result. The local stream reference ends with this function; an attached module keeps its own.
  IQBImageIO* Attach(const std::vector<uint8_t>& file, IQBPropertySet* options, HRESULT expected = S_OK) {
    IQBImageIO* m = Create(CLSID_QBImageIO_GIF);
    Ref<MemoryStream> s(MemoryStream::Create(file));
    EXPECT_EQ(m->Attach(s.get(), options), expected);
    return m;
  }
  int32_t Current(IQBPropertySet* set) {
    // The start value -999 marks a missing entry; -1 would not do, since it is a valid position.
    int32_t v = -999;
    GetValue(set, "CURRENT_FRAME", QBATOM_INT32, &v);
    return v;
  }
};

TEST_F(GifModuleTest, HeaderValuesAndPositions) {
  // Delays 10, 20, 10: four positions, frames 0, 1, 1, 2; a comment.
  Ref<IQBPropertySet> options(NewSet());
  Ref<IQBImageIO> m(Attach(GifTestFiles::Timed(), options.get()));
  Ref<IQBPropertySet> info(NewSet());
  ImageBuffer b;
  ASSERT_EQ(m->ReadInfo(&b, info.get()), S_OK);
  EXPECT_EQ(b.width, 8u);
  EXPECT_EQ(b.format, A8R8G8B8);
  IQBPropertySet* header = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(header);
  ASSERT_EQ(info->GetProp(&type, 0, AtomFromName("HEADER"), &header, &length), S_OK);
  ASSERT_EQ(type, QBATOM_PROPERTYSET);
  // GetProp hands out a reference to the child set, which held releases at the end.
  Ref<IQBPropertySet> held(header);
  uint32_t frames = 0;
  float rate = 0, aspect = 0;
  EXPECT_TRUE(GetValue(header, "FRAMES", QBATOM_UINT32, &frames));
  // FRAMES counts time steps, not pictures. The delays 10, 20 and 10, in hundredths of a second,
  // have the common step 10: 40 / 10 = 4 steps, at 100 / 10 = 10 per second.
  EXPECT_EQ(frames, 4u);
  EXPECT_TRUE(GetValue(header, "RATE", QBATOM_FLOAT32, &rate));
  EXPECT_FLOAT_EQ(rate, 10.0f);
  EXPECT_TRUE(GetValue(header, "ASPECT_RATIO", QBATOM_FLOAT32, &aspect));
  EXPECT_FLOAT_EQ(aspect, 1.0f);
  EXPECT_EQ(GetString(header, "COPYRIGHT"), "frames");

  // Reading plays forward and stays on the last position.
  Ref<IQBPropertySet> play(NewSet());
  const uint32_t expected[] = {GifTestFiles::kFrame0, GifTestFiles::kFrame1, GifTestFiles::kFrame1,
                               GifTestFiles::kFrame2, GifTestFiles::kFrame2};
  // The position is kept in the caller's set. The first Read finds none, shows position 0 and
  // stores 1; from position 3 on there is nothing further, so 3 is stored again.
  const int32_t stored[] = {1, 2, 3, 3, 3};
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(m->Read(&b, play.get()), S_OK) << i;
    uint32_t v;
    std::memcpy(&v, b.plane[0], 4);
    EXPECT_EQ(v, expected[i]) << i;
    EXPECT_EQ(Current(play.get()), stored[i]) << i;
  }
  // -1 shows the last position; AUTO_INCREMENT 0 stays.
  Ref<IQBPropertySet> last(NewSet());
  const int32_t minusOne = -1, zero = 0;
  last->SetProp(QBATOM_INT32, 0, AtomFromName("CURRENT_FRAME"), &minusOne, 4);
  last->SetProp(QBATOM_INT32, 0, AtomFromName("AUTO_INCREMENT"), &zero, 4);
  ASSERT_EQ(m->Read(&b, last.get()), S_OK);
  uint32_t v;
  std::memcpy(&v, b.plane[0], 4);
  EXPECT_EQ(v, GifTestFiles::kFrame2);
  // The -1 is not replaced by the position it stands for, so a later Read with this set would
  // again show the last one.
  EXPECT_EQ(Current(last.get()), -1);
  // Outside the animation, and of the wrong type.
  const int32_t nine = 9;
  last->SetProp(QBATOM_INT32, 0, AtomFromName("CURRENT_FRAME"), &nine, 4);
  EXPECT_EQ(m->Read(&b, last.get()), QBIMG_E_RANGE);
  const float f = 1.0f;
  // Storing under the same name replaces the integer. A position of the wrong type is an error,
  // whereas the JPEG module simply ignores a QUALITY of the wrong type.
  last->SetProp(QBATOM_FLOAT32, 0, AtomFromName("CURRENT_FRAME"), &f, 4);
  EXPECT_EQ(m->Read(&b, last.get()), static_cast<HRESULT>(0xC6670009));
}

TEST_F(GifModuleTest, CallersHeaderSetAndSetRatio) {
  Ref<IQBPropertySet> options(NewSet());
  Ref<IQBPropertySet> mine(NewSet());
  // A child set is passed as the address of its pointer, with the size of the pointer.
  IQBPropertySet* child = mine.get();
  ASSERT_EQ(options->SetProp(QBATOM_PROPERTYSET, 0, AtomFromName("HEADER"), &child, sizeof(child)), S_OK);
  const float ratio = 1.7777778f;
  options->SetProp(QBATOM_FLOAT32, 0, AtomFromName("SET_RATIO"), &ratio, 4);
  Ref<IQBImageIO> m(Attach(GifTestFiles::Sized(320, 240), options.get()));
  uint32_t frames = 0;
  // The values are there straight after Attach, without a call to ReadInfo.
  EXPECT_TRUE(GetValue(mine.get(), "FRAMES", QBATOM_UINT32, &frames));  // the caller's own header set
  EXPECT_EQ(frames, 1u);
  ImageBuffer b;
  ASSERT_EQ(m->Read(&b, nullptr), S_OK);
  // The height is kept and the width grows to fit the ratio: 240 * 1.7777778 is about 426.67,
  // rounded to 427.
  EXPECT_EQ(b.width, 427u);
  EXPECT_EQ(b.height, 240u);
  uint32_t inside, padding;
  // Column 319 is the last of the picture and 320 the first of the added ones.
  std::memcpy(&inside, b.MemoryRow(100) + 4 * 319, 4);
  std::memcpy(&padding, b.MemoryRow(100) + 4 * 320, 4);
  EXPECT_EQ(inside >> 24, 0xFFu);
  EXPECT_EQ(padding, 0u);  // the 107 added columns are transparent

  // A HEADER that is not a child set is not taken for one.
  Ref<IQBPropertySet> odd(NewSet());
  const int32_t number = 5;
  odd->SetProp(QBATOM_INT32, 0, AtomFromName("HEADER"), &number, 4);
  Ref<IQBImageIO> m2(Attach(GifTestFiles::Sized(4, 4), odd.get()));
  EXPECT_EQ(m2->Read(&b, nullptr), S_OK);
}

TEST_F(GifModuleTest, AttachFailuresAndWriting) {
  // "GIF8" would satisfy the probe, which compares four bytes, but "87b" is no GIF version, so
  // Attach refuses the file.
  Ref<IQBImageIO> bad(Attach({'G', 'I', 'F', '8', '7', 'b', 0, 0, 0, 0, 0, 0, 0}, nullptr, QBIMG_E_UNKNOWN));
  ImageBuffer b;
  EXPECT_EQ(bad->Read(&b, nullptr), QBIMG_E_NOTATTACHED);  // nothing was kept

  ImageBuffer source = Argb(5, 3);
  // GIF pixels are either opaque or fully transparent, so the varied alpha of Argb could not
  // survive. With 15 pixels, each colour fits in a palette of 256 and the round trip can be exact.
  for (uint32_t i = 0; i < 15; ++i) source.plane[0][4 * i + 3] = 255;
  Ref<IQBImageIO> w(Create(CLSID_QBImageIO_GIF));
  Ref<MemoryStream> s(MemoryStream::Create());
  ASSERT_EQ(w->Attach(s.get(), nullptr), S_OK);
  ASSERT_EQ(w->Write(&source, nullptr), S_OK);
  // Attaching a new stream made from the written bytes avoids having to rewind s.
  Ref<IQBImageIO> r(Attach(s->Data(), nullptr));
  ASSERT_EQ(r->Read(&b, nullptr), S_OK);
  EXPECT_EQ(ToRgba(b), ToRgba(source));
}

}  // namespace
