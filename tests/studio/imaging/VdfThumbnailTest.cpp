/*
 * Stores a picture as the thumbnail of a VDF object, looks at the raw THUMBNAIL property and reads
 * the picture back. The statics have to be registered before the object can be created by its
 * class id.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "studio/core/ClassRegistry.h"
#include "studio/imaging/ImageModules.h"
#include "studio/properties/StaticRegistrations.h"
#include "studio/properties/VDF.h"
#include "tests/studio/imaging/ImageTestSupport.h"

using namespace PixelFormat;
using namespace imgtest;

namespace {

std::vector<uint8_t> StoredThumbnail(IQBVDFStandard* part) {
  Ref<IQBPropertySet> set;
  part->GetPropertySet(set.out());
  int32_t type = 0;
  uint32_t length = 0;
  // The first call has no buffer and only asks for the length; a nonzero result counts as no
  // thumbnail and gives an empty vector.
  if (set->GetProp(&type, 0, AtomFromName("THUMBNAIL"), nullptr, &length)) return {};
  std::vector<uint8_t> bytes(length);
  set->GetProp(&type, 0, AtomFromName("THUMBNAIL"), bytes.data(), &length);
  return bytes;
}

TEST(VdfThumbnail, StoresAJpegAndReadsItBack) {
  setenv("PLOVORA_PACK_PATH", (std::string(PLV_BINARY_DIR) + "/bin").c_str(), 1);
  RegisterAllStatics();
  RegisterImagingStatics();
  Ref<IQBVDF> vdf;
  ASSERT_EQ(QBCreateInstance(CLSID_QBVDF, IID_IQBVDF, vdf.outVoid()), S_OK);
  vdf->CreateStandard();
  Ref<IQBVDFStandard> part;
  ASSERT_EQ(vdf->QueryInterface(IID_IQBVDFStandard, part.outVoid()), S_OK);

  ImageBuffer none;
  EXPECT_NE(part->GetThumbnail(&none), S_OK);  // no THUMBNAIL yet

  ImageBuffer picture = NewBuffer(32, 16, R8G8B8);
  for (uint32_t y = 0; y < 16; ++y) {
    // x counts bytes, not pixels: 48 bytes are 16 pixels, so the left half is 40 and the right
    // half 200.
    for (uint32_t x = 0; x < 32 * 3; ++x) picture.plane[0][y * picture.stride[0] + x] = x < 48 ? 40 : 200;
  }
  ASSERT_EQ(part->SetThumbnail(&picture), S_OK);
  const std::vector<uint8_t> stored = StoredThumbnail(part.get());
  ASSERT_GT(stored.size(), 4u);
  // FF D8 opens every JPEG stream.
  EXPECT_EQ(stored[0], 0xFF);
  EXPECT_EQ(stored[1], 0xD8);
  if (HaveTool("/usr/bin/djpeg")) {
    TempDir dir;
    WriteFile(dir.Path("t.jpg"), stored);
    std::string out;
    EXPECT_EQ(RunTool({"/usr/bin/djpeg", "-outfile", dir.Path("t.ppm"), dir.Path("t.jpg")}, &out), 0) << out;
  }

  ImageBuffer back;
  ASSERT_EQ(part->GetThumbnail(&back), S_OK);
  EXPECT_EQ(back.width, 32u);
  EXPECT_EQ(back.height, 16u);
  const std::vector<uint8_t> a = ToRgba(picture), b = ToRgba(back);
  ASSERT_EQ(a.size(), b.size());
  // JPEG is lossy, so closeness is asked for, not equality.
  EXPECT_GT(Psnr(a.data(), b.data(), a.size()), 30.0);

  // A picture that cannot be encoded leaves the stored one whole.
  ImageBuffer empty;
  EXPECT_NE(part->SetThumbnail(&empty), S_OK);
  // Compared byte for byte, so encoding must succeed before the old property is replaced.
  EXPECT_EQ(StoredThumbnail(part.get()), stored);
  part->Clear();
  EXPECT_TRUE(StoredThumbnail(part.get()).empty());
}

}  // namespace
