/*
 * Tests the manager that picks an image module by content, MIME type, class id or file extension,
 * and that reads or writes a picture in one call. Each test builds its own manager and fills it
 * through Initialise from a property set of class ids; the last test uses the shared instance from
 * the class registry instead. Lookups see only the modules in that list, so a registered class can
 * still be refused. Probing works on the leading bytes of a stream and puts the stream position
 * back afterwards.
 */
#include "studio/imaging/ImageIOManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageModules.h"
#include "studio/imaging/ImageResults.h"
#include "studio/properties/PropertySet.h"
#include "studio/properties/StaticRegistrations.h"
#include "tests/studio/imaging/GifTestFiles.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

// The ten modules of the program's image defaults, in document order.
const CLSID* const kOffered[] = {&CLSID_QBImageIO_WMF, &CLSID_QBImageIO_EMF,    &CLSID_QBImageIO_PNG,
                                 &CLSID_QBImageIO_TGA, &CLSID_QBImageIO_BMP,    &CLSID_QBImageIO_JPEG,
                                 &CLSID_QBImageIO_GIF, &CLSID_QBImageIO_Folder, &CLSID_QBImageIO_QBV,
                                 &CLSID_QBImageIO_PSD};

// SetUp runs before every test in the same process, so the registration calls are repeated and
// must tolerate that. The manager starts with the one reference that TearDown releases.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 1);
    RegisterAllStatics();
    RegisterImagingStatics();
    manager = new CQBImageIOManager;
  }
  void TearDown() override { manager->Release(); }

  // A set like the image defaults: one GUID property per module.
  static IQBPropertySet* Defaults(bool withForeign = false) {
    // The caller owns the returned set and wraps it in a Ref.
    IQBPropertySet* set = nullptr;
    EXPECT_EQ(CreatePropertySet(&set), S_OK);
    const char* names[] = {"WMF", "EMF", "PNG", "TGA", "BMP", "JPEG", "GIF", "Folder", "QBV", "PSD"};
    for (int i = 0; i < 10; ++i) set->SetProp(QBATOM_GUID, 0, AtomFromName(names[i]), kOffered[i], 16);
    // Neither extra entry may reach the list: one is a GUID that names no image module, the other
    // is not a GUID at all.
    if (withForeign) {
      set->SetProp(QBATOM_GUID, 0, AtomFromName("PROPS"), &CLSID_CQBPropertySet, 16);
      const int32_t notAGuid = 3;
      set->SetProp(QBATOM_INT32, 0, AtomFromName("COUNT"), &notAGuid, 4);
    }
    return set;
  }
  static std::vector<uint8_t> PngBytes() {
    ImageBuffer b = NewBuffer(3, 2, A8R8G8B8);
    // Two rows of 3 * 4 = 12 bytes; the content hardly matters, since callers mainly need a valid
    // PNG header.
    std::memset(b.plane[0], 0x7F, b.stride[0] * 2);
    Ref<MemoryStream> s(MemoryStream::Create());
    EXPECT_EQ(PngWrite(s.get(), b, {A8R8G8B8, false, {}}), S_OK);
    return s->Data();
  }
  CQBImageIOManager* manager = nullptr;
};

TEST_F(ManagerTest, InitialiseFillsTheList) {
  EXPECT_EQ(manager->GetCount(), 0u);
  ASSERT_EQ(manager->Initialise(nullptr, CLSID_QBImageIO_JPEG), S_OK);
  // Without a set the manager lists 13 modules, more than the ten that the defaults offer.
  EXPECT_EQ(manager->GetCount(), 13u);
  Ref<IQBPropertySet> set(Defaults(true));
  ASSERT_EQ(manager->Initialise(set.get(), CLSID_QBImageIO_JPEG), S_OK);
  EXPECT_EQ(manager->GetCount(), 10u);  // a class id that is no image module is not offered
  // Initialise replaces the list, so a second call leaves 10 entries, not 20.
  ASSERT_EQ(manager->Initialise(set.get(), CLSID_QBImageIO_JPEG), S_OK);
  EXPECT_EQ(manager->GetCount(), 10u);
  // Sorted by the class ids' bytes: probing runs WMF, TGA, Folder, JPEG, GIF, BMP, QBV, EMF, PNG, PSD.
  const CLSID* order[] = {&CLSID_QBImageIO_PSD, &CLSID_QBImageIO_PNG,    &CLSID_QBImageIO_EMF, &CLSID_QBImageIO_QBV,
                          &CLSID_QBImageIO_BMP, &CLSID_QBImageIO_GIF,    &CLSID_QBImageIO_JPEG,
                          &CLSID_QBImageIO_Folder, &CLSID_QBImageIO_TGA, &CLSID_QBImageIO_WMF};
  // Entries are stored in the reverse of the probing order: index 0 is PSD, which is probed last.
  for (uint32_t i = 0; i < 10; ++i) {
    CLSID c;
    ASSERT_EQ(manager->GetEntry(i, nullptr, &c), S_OK);
    EXPECT_EQ(c, *order[i]) << i;
  }
  // The index is checked before the output pointers, so 10 gives E_INVALIDARG even with both null.
  // A valid index needs at least one place to write to.
  EXPECT_EQ(manager->GetEntry(10, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(manager->GetEntry(0, nullptr, nullptr), E_POINTER);
  IQBImageIO* module = nullptr;
  // GetEntry makes a module that the caller must release.
  ASSERT_EQ(manager->GetEntry(1, &module, nullptr), S_OK);  // PNG
  char mime[64];
  module->GetMimeType(mime, sizeof(mime));
  EXPECT_STREQ(mime, "image/png");
  module->Release();
}

TEST_F(ManagerTest, FindsModulesByHeaderStreamAndMime) {
  Ref<IQBPropertySet> set(Defaults());
  ASSERT_EQ(manager->Initialise(set.get(), CLSID_QBImageIO_JPEG), S_OK);
  // 0x42 is 'B', so this block shares its first byte with a BMP file but lacks the 'M' that the
  // BMP probe also wants.
  std::vector<uint8_t> unknown(256, 0x42);
  CLSID c;
  EXPECT_EQ(manager->ClsidFromHeader(unknown.data(), 256, &c), QBIMG_E_UNKNOWN);
  std::vector<uint8_t> png = PngBytes();
  ASSERT_EQ(manager->ClsidFromHeader(png.data(), static_cast<uint32_t>(png.size()), &c), S_OK);
  EXPECT_EQ(c, CLSID_QBImageIO_PNG);

  // The stream is left where it was, also when it is shorter than 256 bytes.
  std::vector<uint8_t> gif = GifTestFiles::Still();
  ASSERT_LT(gif.size(), 256u);
  // Three filler bytes put the GIF at offset 3. The probe must therefore start at the current
  // position, and must return to 3 and not to the beginning.
  std::vector<uint8_t> padded(gif.size() + 3, 9);
  for (size_t i = 0; i < gif.size(); ++i) padded[i + 3] = gif[i];
  Ref<MemoryStream> s(MemoryStream::Create(padded));
  LARGE_INTEGER three;
  three.QuadPart = 3;
  s->Seek(three, STREAM_SEEK_SET, nullptr);
  char mime[16];
  ASSERT_EQ(manager->ProbeMimeType(s.get(), mime, sizeof(mime)), S_OK);
  EXPECT_STREQ(mime, "image/gif");
  EXPECT_EQ(s->Position(), 3u);

  IQBImageIO* module = nullptr;
  // MIME types are matched without regard to case.
  ASSERT_EQ(manager->CreateByMime(IID_IQBImageIO, "IMAGE/PNG", reinterpret_cast<void**>(&module)), S_OK);
  module->GetMimeType(mime, sizeof(mime));
  EXPECT_STREQ(mime, "image/png");
  module->Release();
  module = reinterpret_cast<IQBImageIO*>(1);
  EXPECT_EQ(manager->CreateByMime(IID_IQBImageIO, "image/tiff", reinterpret_cast<void**>(&module)), E_NOINTERFACE);
  EXPECT_EQ(module, reinterpret_cast<IQBImageIO*>(1));  // written only on success
  // TIFF is a registered class, but the set does not offer it, so the manager refuses it.
  EXPECT_EQ(manager->CreateByClsid(IID_IQBImageIO, CLSID_QBImageIO_TIFF, reinterpret_cast<void**>(&module)),
            E_NOINTERFACE);

  Ref<IQBImageIO> created;
  Ref<MemoryStream> ps(MemoryStream::Create(png));
  ASSERT_EQ(manager->CreateModuleForStream(ps.get(), created.out()), S_OK);
  ASSERT_NE(created.get(), nullptr);
}

TEST_F(ManagerTest, PathsFallBackToTheExtension) {
  Ref<IQBPropertySet> set(Defaults());
  ASSERT_EQ(manager->Initialise(set.get(), CLSID_QBImageIO_JPEG), S_OK);
  TempDir dir;
  // No probe accepts a run of 0x11, so only the name can decide. The upper-case extension must
  // match as well.
  WriteFile(dir.Path("picture.JPG"), std::vector<uint8_t>(300, 0x11));
  WriteFile(dir.Path("nodot"), std::vector<uint8_t>(300, 0x11));
  WriteFile(dir.Path("real.dat"), PngBytes());
  CLSID c;
  ASSERT_EQ(manager->ClsidFromPathA(dir.Path("picture.JPG").c_str(), &c), S_OK);
  EXPECT_EQ(c, CLSID_QBImageIO_JPEG);
  EXPECT_EQ(manager->ClsidFromPathA(dir.Path("nodot").c_str(), &c), QBIMG_E_UNKNOWN);
  ASSERT_EQ(manager->ClsidFromPathA(dir.Path("real.dat").c_str(), &c), S_OK);  // the content decides first
  EXPECT_EQ(c, CLSID_QBImageIO_PNG);
  char mime[64];
  std::u16string wide = Utf8ToUtf16(dir.Path("picture.JPG"));
  // Size 0 is passed with a 64-byte buffer, the length that a module's GetMimeType takes 0 to
  // mean.
  ASSERT_EQ(manager->MimeFromPath(wide.c_str(), mime, 0), S_OK);
  EXPECT_STREQ(mime, "image/jpeg");
  // The extension is consulted only after the file could be opened; a missing .png file is an
  // error, not a PNG.
  EXPECT_EQ(manager->ClsidFromPathA(dir.Path("missing.png").c_str(), &c), E_FAIL);  // the open's failure
  // An overlong path is turned down as an argument before any open is tried, hence a different
  // code from the line above.
  EXPECT_EQ(manager->ClsidFromPathA(std::string(300, 'a').c_str(), &c), E_INVALIDARG);
}

TEST_F(ManagerTest, ReadAndWriteInOneCall) {
  Ref<IQBPropertySet> set(Defaults());
  ASSERT_EQ(manager->Initialise(set.get(), CLSID_QBImageIO_JPEG), S_OK);
  ImageBuffer b = NewBuffer(16, 8, R8G8B8);
  std::memset(b.plane[0], 200, b.stride[0] * 8);
  Ref<MemoryStream> out(MemoryStream::Create());
  ASSERT_EQ(manager->WriteImageByMime(out.get(), &b, nullptr, nullptr), S_OK);  // the default: JPEG
  // FF D8 is the marker that starts a JPEG file.
  EXPECT_EQ(out->Data()[0], 0xFF);
  EXPECT_EQ(out->Data()[1], 0xD8);
  // Writing leaves the position at the end, so the stream must be rewound before ReadImage can
  // probe it.
  out->Seek({}, STREAM_SEEK_SET, nullptr);
  ImageBuffer back;
  CLSID found;
  ASSERT_EQ(manager->ReadImage(out.get(), &back, nullptr, &found), S_OK);
  EXPECT_EQ(found, CLSID_QBImageIO_JPEG);
  EXPECT_EQ(back.format, BGR8);
  EXPECT_EQ(back.width, 16u);

  Ref<MemoryStream> png(MemoryStream::Create());
  ASSERT_EQ(manager->WriteImageByClsid(png.get(), &b, nullptr, &CLSID_QBImageIO_PNG), S_OK);
  png->Seek({}, STREAM_SEEK_SET, nullptr);
  // The buffer still holds the JPEG picture; ReadImage replaces it. The result has the format of
  // the reading module, not that of the picture once written: BGR8 for JPEG, A8R8G8B8 for PNG.
  ASSERT_EQ(manager->ReadImage(png.get(), &back, nullptr, nullptr), S_OK);
  EXPECT_EQ(back.format, A8R8G8B8);
  Ref<MemoryStream> gif(MemoryStream::Create());
  ASSERT_EQ(manager->WriteImageByMime(gif.get(), &b, nullptr, "image/gif"), S_OK);
  EXPECT_EQ(gif->Data()[0], 'G');
  Ref<MemoryStream> junk(MemoryStream::Create(std::vector<uint8_t>(64, 1)));
  EXPECT_EQ(manager->ReadImage(junk.get(), &back, nullptr, nullptr), QBIMG_E_UNKNOWN);
}

TEST_F(ManagerTest, TheSharedManagerComesFromTheProgramsResource) {
  IQBImageIOManager* shared = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&shared)), S_OK);
  // Both calls yield the same object but each adds a reference, so two releases follow.
  IQBImageIOManager* again = nullptr;
  ASSERT_EQ(QBCreateInstance(CLSID_CQBImageIOManager, IID_IQBImageIOManager, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(shared, again);
  void* unknown = reinterpret_cast<void*>(1);
  // The class answers only to its own interface here; even IUnknown is refused.
  EXPECT_EQ(QBCreateInstance(CLSID_CQBImageIOManager, IID_IUnknown, &unknown), E_NOINTERFACE);
  // The program's image defaults: the ten offered modules.
  EXPECT_EQ(shared->GetCount(), 10u);
  again->Release();
  shared->Release();
}

}  // namespace
