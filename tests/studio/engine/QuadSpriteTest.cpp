// The quad sprite: texture sizes on weaker cards, the mesh and its moves,
// mirrored drawing and row uploads.
#include <gtest/gtest.h>

#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/ImageFile.h"
#include "studio/engine/QuadSprite.h"
#include "tests/common/TempFolder.h"
#include "studio/imaging/PixelFormats.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

// These tests run the quad sprite on a small device whose capabilities they choose. Start sets the
// capability profile and then makes the device, so it has to come before any sprite call. Pictures
// are written as PNG files for the sprite to load, and results are read back from the device's
// back buffer or through the sprite's own transparency test. The profile is shared beyond the
// fixture, so it is saved in SetUp and put back in TearDown.
class QuadSpriteTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    RegisterForTests();
    saved_ = GetD3dCapsProfile();
  }
  void TearDown() override {
    // The sprite lets go of its resources before the device references go, and the profile is
    // restored once the engine's shared instances are released.
    sprite_.Release();
    d3d_.reset();
    device_.reset();
    ReleaseEngineSharedInstances();
    SetD3dCapsProfile(saved_);
    TempFolderTest::TearDown();
  }
  void Start(bool pow2, uint32_t maxTexture = 4096) {
    D3dCapsProfile p = saved_;
    // With `pow2` set, the card takes power-of-two textures only.
    p.nonPow2Conditional = !pow2;
    p.maxTextureWidth = p.maxTextureHeight = maxTexture;
    // The profile has to be in place, and the shared instances gone, before MakeDevice, so that
    // the new device is made under the new capabilities.
    SetD3dCapsProfile(p);
    ReleaseEngineSharedInstances();
    device_ = MakeDevice(64, 48);
    device_->GetDirect3DDevice(d3d_.out());
  }
  std::string Picture(const std::string& name, uint32_t w, uint32_t h, uint32_t left, uint32_t right) {
    // The size is multiplied as size_t, so a large picture does not overflow 32 bits. The columns
    // left of w / 2 get `left`; with an odd width the middle column gets `right`.
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) pixels[static_cast<size_t>(y) * w + x] = x < w / 2 ? left : right;
    std::string path = (dir_ / name).string();
    EXPECT_TRUE(d3d9::WritePngFile(path, pixels.data(), w, h, false));
    return path;
  }
  uint32_t Drawn(uint32_t x, uint32_t y) {
    ImageBuffer picture;
    EXPECT_EQ(0, device_->ReadBackBuffer(&picture));
    // Rows are stored bottom up with three bytes per pixel in blue, green, red order. With 48
    // rows, y = 20 from the top is row 27 in memory; the result reads 0xRRGGBB.
    const uint8_t* p = picture.MemoryRow(picture.height - 1 - y) + x * 3;
    return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
  }

  D3dCapsProfile saved_;
  Ref<IQBGraphicDevice> device_;
  Ref<IDirect3DDevice9> d3d_;
  QBQuadSprite sprite_;
};

TEST_F(QuadSpriteTest, TexturesRoundUpAndBigPicturesAreHalvedToFit) {
  Start(true, 2048);
  ASSERT_EQ(0, sprite_.CreateTexture(d3d_.get(), 320, 240, D3DFMT_A8R8G8B8));
  // 320 rounds up to 512 and 240 to 256, so the picture fills 320 / 512 = 0.625 and 240 / 256 =
  // 0.9375 of the texture.
  EXPECT_EQ(512u, sprite_.TextureWidth());
  EXPECT_FLOAT_EQ(0.625f, sprite_.UScale());
  EXPECT_FLOAT_EQ(0.9375f, sprite_.VScale());
  ASSERT_EQ(0, sprite_.LoadImage(d3d_.get(), Picture("wide.png", 3000, 1000, 0xFF0000FF, 0xFFFF0000).c_str(),
                                 PixelFormat::A8R8G8B8));
  // Each side is halved on its own: 3000 exceeds the limit of 2048 and becomes 1500, while 1000
  // stays.
  EXPECT_EQ(1500u, sprite_.PictureWidth());
  EXPECT_EQ(1000u, sprite_.PictureHeight());
  EXPECT_EQ(2048u, sprite_.TextureWidth());
  EXPECT_EQ(1024u, sprite_.TextureHeight());
  EXPECT_FLOAT_EQ(1500.0f / 2048, sprite_.UScale());
  EXPECT_FLOAT_EQ(1000.0f / 1024, sprite_.VScale());
  ASSERT_EQ(0, sprite_.LoadImage(d3d_.get(), Picture("tall.png", 100, 5000, 0xFF00FF00, 0xFF00FF00).c_str(),
                                 PixelFormat::A8R8G8B8));
  EXPECT_EQ(100u, sprite_.PictureWidth());
  // One halving is not enough here: 5000 becomes 2500, still over 2048, and then 1250.
  EXPECT_EQ(1250u, sprite_.PictureHeight());
  EXPECT_EQ(-1, sprite_.LoadImage(d3d_.get(), (dir_ / "missing.png").string().c_str(), PixelFormat::A8R8G8B8));
  // A failed load does not keep the earlier picture: the sprite is no longer ready and Draw fails.
  EXPECT_FALSE(sprite_.IsReady());
  EXPECT_EQ(E_FAIL, sprite_.Draw(d3d_.get(), true, false, 0, 0));
}

TEST_F(QuadSpriteTest, MovedQuadsDrawMirroredWithoutChangingTheMesh) {
  Start(false);
  ASSERT_EQ(0, sprite_.LoadImage(d3d_.get(), Picture("halves.png", 8, 4, 0xFFFF0000, 0xFF0000FF).c_str(),
                                 PixelFormat::A8R8G8B8));
  sprite_.BuildMesh(d3d_.get(), 8, 4, 1, 1, 1, 1, 0, 0);
  sprite_.Move(10, 20, 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(6u, sprite_.Vertices().size());
  // Positions are moved back by half a pixel, so 10 becomes 9.5; Direct3D 9 has its pixel centres
  // at whole coordinates, and this lines texels up with pixels.
  EXPECT_FLOAT_EQ(9.5f, sprite_.Vertices()[0].x);
  EXPECT_FLOAT_EQ(19.5f, sprite_.Vertices()[0].y);
  std::vector<QBQuadSprite::Vertex> before = sprite_.Vertices();
  d3d_->BeginScene();
  d3d_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
  EXPECT_EQ(0, sprite_.Draw(d3d_.get(), true, false, 0, 0));
  d3d_->EndScene();
  EXPECT_EQ(0xFF0000u, Drawn(10, 20));
  EXPECT_EQ(0x0000FFu, Drawn(17, 23));
  d3d_->BeginScene();
  // The last argument, 2, swaps left and right. There is no Clear this time, since the quad covers
  // the same pixels again.
  EXPECT_EQ(0, sprite_.Draw(d3d_.get(), true, false, 0, 2));
  d3d_->EndScene();
  EXPECT_EQ(0x0000FFu, Drawn(10, 20));
  EXPECT_EQ(0xFF0000u, Drawn(17, 23));
  // Mirroring must not touch the stored texture coordinates, or the next plain draw would come out
  // mirrored too.
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].u, sprite_.Vertices()[i].u);
    EXPECT_EQ(before[i].v, sprite_.Vertices()[i].v);
  }
  // A point outside the picture counts as transparent.
  EXPECT_TRUE(sprite_.IsTransparentAt(100000, 2));
  EXPECT_FALSE(sprite_.IsTransparentAt(1, 1));
}

TEST_F(QuadSpriteTest, UploadedRowsGetTransparentBordersAndStayInsideTheTexture) {
  Start(false);
  ASSERT_EQ(0, sprite_.CreateTexture(d3d_.get(), 16, 8, D3DFMT_A8R8G8B8));
  // Two rows of 4 pixels, bottom row first: blue then green.
  const uint8_t rows[] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0,
                          0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0};
  sprite_.UploadRgbRows(rows, 4, 2, 1, 2);
  EXPECT_TRUE(sprite_.IsTransparentAt(1, 2));   // border above
  EXPECT_FALSE(sprite_.IsTransparentAt(1, 3));  // green (the top row)
  EXPECT_FALSE(sprite_.IsTransparentAt(4, 4));  // blue
  EXPECT_TRUE(sprite_.IsTransparentAt(1, 5));   // border below
  // Rows that would run past the texture's last line or column are cut.
  sprite_.UploadRgbRows(rows, 4, 2, 14, 6);
  sprite_.UploadRgbRows(rows, 4, 2, 20, 0);
  EXPECT_FALSE(sprite_.IsTransparentAt(15, 7));
}

}  // namespace
