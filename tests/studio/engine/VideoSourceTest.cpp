// The video source: frames into textures (format changes, the sound forms
// of delivered descriptions, texture hand-over) and still pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/ImageFile.h"
#include "studio/engine/FileStreams.h"
#include "studio/engine/KeyerInterfaces.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/PixelFormats.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

// A frame of A8R8G8B8 pixels in memory; each pixel is `fill`, row y's first
// pixel carries y in its blue byte.
struct Frame {
  std::vector<uint32_t> pixels;
  ImageBuffer buffer;
  // A positive strideExtra widens the rows in memory as well; a negative one shortens only the
  // described stride. Width 48 with -1 describes 188 bytes a row while 192 are stored, so the
  // pixels themselves stay complete.
  Frame(uint32_t w, uint32_t h, uint32_t fill, int32_t strideExtra = 0) {
    uint32_t stridePixels = w + static_cast<uint32_t>(std::max(strideExtra, 0));
    pixels.assign(static_cast<size_t>(stridePixels) * h, fill);
    // The mark replaces the low byte of the fill: row 39 of 0xFF555500 starts with 0xFF555527.
    // Tests that want the plain fill read a column other than 0.
    for (uint32_t y = 0; y < h; ++y) pixels[static_cast<size_t>(y) * stridePixels] = (fill & 0xFFFFFF00u) | (y & 0xFF);
    buffer.width = w;
    buffer.height = h;
    buffer.format = PixelFormat::A8R8G8B8;
    buffer.bytesPerPixel = 4;
    buffer.stride[0] = static_cast<int32_t>(w * 4) + strideExtra * 4;
    buffer.plane[0] = reinterpret_cast<uint8_t*>(pixels.data());
    buffer.flags = ImageBuffer::kNotOwned;
  }
  ~Frame() { buffer.plane[0] = nullptr; }
};

// Tests call Start first: source, device and property set are null until then. The caps profile is
// global, so it is saved before a test and put back after it, once source and device are released.
class VideoSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterForTests();
    saved_ = GetD3dCapsProfile();
  }
  void TearDown() override {
    source_.reset();
    device_.reset();
    ReleaseEngineSharedInstances();
    SetD3dCapsProfile(saved_);
  }
  void Start(const D3dCapsProfile& profile) {
    // The profile has to be in force before the device is made, and shared instances left from an
    // earlier profile are dropped in between.
    SetD3dCapsProfile(profile);
    ReleaseEngineSharedInstances();
    device_ = MakeDevice(64, 48);
    source_ = Make<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
    // A failed ASSERT here only leaves Start; the test that called it goes on.
    ASSERT_EQ(0, source_->Initialize(nullptr, device_.get()));
    EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, source_->Initialize(nullptr, device_.get()));
    source_->GetPropertySet(set_.out());
  }
  QBAVS1_TextureDimension Dimension() { return ReadRecord<QBAVS1_TextureDimension>(set_.get(), "textureDimension"); }
  // The first pixel of texture row y of the shown texture.
  uint32_t ShownPixel(uint32_t y, uint32_t x = 0) {
    Ref<IDirect3DTexture9> t;
    if (source_->GetTexture(t.out()) != 0) return 0xDEADBEEF;
    return Pixel(t.get(), x, y);
  }
  static uint32_t Pixel(IDirect3DTexture9* t, uint32_t x, uint32_t y) {
    D3DLOCKED_RECT locked{};
    if (t->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) != 0) return 0xDEADBEEF;
    uint32_t v = 0;
    // Rows are Pitch bytes apart, which can be more than width * 4, so the offset must not be
    // worked out from the width.
    std::memcpy(&v, static_cast<uint8_t*>(locked.pBits) + static_cast<ptrdiff_t>(y) * locked.Pitch + x * 4, 4);
    t->UnlockRect(0);
    return v;
  }
  QBVideoNotification* Listener() { return source_->GetVideoNotification(); }

  D3dCapsProfile saved_;
  Ref<IQBGraphicDevice> device_;
  Ref<IQBAVS1_VideoSource> source_;
  Ref<IQBPropertySet> set_;
};

TEST_F(VideoSourceTest, PowersOfTwoCardGetsRoundedTexturesWithTheUsedFraction) {
  D3dCapsProfile p = saved_;
  p.nonPow2Conditional = false;
  Start(p);
  // Both sides round up to the next power of two, 720 to 1024 and 480 to 512, and the scales give
  // the used part: 720 / 1024 = 0.703125 and 480 / 512 = 0.9375.
  Frame f(720, 480, 0xFF204060);
  ASSERT_EQ(0, Listener()->OnFormatChange(0, &f.buffer));
  QBAVS1_TextureDimension d = Dimension();
  EXPECT_EQ(1024u, d.textureWidth);
  EXPECT_EQ(512u, d.textureHeight);
  EXPECT_EQ(720u, d.pictureWidth);
  EXPECT_FLOAT_EQ(0.703125f, d.uScale);
  EXPECT_FLOAT_EQ(0.9375f, d.vScale);
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &f.buffer, 0, 0));
  EXPECT_EQ(0xFF204060u, ShownPixel(5, 719));
}

TEST_F(VideoSourceTest, SourcesWiderThanTheCardTakeHalfWidthUpToTwiceItsLimit) {
  D3dCapsProfile p = saved_;
  p.maxTextureWidth = p.maxTextureHeight = 256;
  Start(p);
  // Halving drops the odd pixel: 512 and 513 both give 256, the limit, but 514 gives 257 and is
  // refused. Height is not halved, so 257 rows already fail.
  for (uint32_t width : {512u, 513u}) {
    Frame f(width, 8, 0xFF000000);
    EXPECT_EQ(0, Listener()->OnFormatChange(0, &f.buffer)) << width;
    EXPECT_EQ(256u, Dimension().pictureWidth) << width;
  }
  Frame tooWide(514, 8, 0);
  EXPECT_EQ(E_FAIL, Listener()->OnFormatChange(0, &tooWide.buffer));
  Frame tooHigh(8, 257, 0);
  EXPECT_EQ(E_FAIL, Listener()->OnFormatChange(0, &tooHigh.buffer));
  Ref<IDirect3DTexture9> t;
  EXPECT_EQ(E_FAIL, source_->GetTexture(t.out()));
  // Half width averages each pair.
  Frame pairs(512, 2, 0xFF000000);
  // Even pixels are 0xFE and odd ones 0 in blue, so a pair averages to 254 / 2 = 127 = 0x7F. The
  // row marks sit at indexes 0 and 512, both even, and are overwritten here.
  for (size_t i = 0; i < pairs.pixels.size(); i += 2) pairs.pixels[i] = 0xFF0000FE;
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &pairs.buffer, 0, 0));
  EXPECT_EQ(256u, Dimension().pictureWidth);
  EXPECT_EQ(0xFF00007Fu, ShownPixel(1, 3));
}

// Descriptions come from media servers: a frame unlike the current format
// is a format change first; short strides and missing pixels are dropped;
// bottom-up frames leave the caller's description alone.
TEST_F(VideoSourceTest, DeliveredDescriptionsAreCheckedBeforeAnyRowIsWritten) {
  Start(saved_);
  Frame first(32, 16, 0xFF111111);
  ASSERT_EQ(0, Listener()->OnFormatChange(0, &first.buffer));
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &first.buffer, 0, 0));
  EXPECT_EQ(0xFF111111u, ShownPixel(3, 5));

  Frame larger(48, 40, 0xFF222222);
  // No OnFormatChange comes first: the frame's own size makes the source switch from 32 x 16 to 48
  // x 40.
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &larger.buffer, 0, 0));
  EXPECT_EQ(48u, Dimension().pictureWidth);
  EXPECT_EQ(40u, Dimension().pictureHeight);
  EXPECT_EQ(0xFF222222u, ShownPixel(39, 47));

  Frame shortRows(48, 40, 0xFF333333, -1);
  // A dropped frame still returns 0, so only the old 0xFF222222 pixels show that nothing was
  // written; a null description, by contrast, is reported as an error.
  EXPECT_EQ(0, Listener()->OnNewFrame(0, &shortRows.buffer, 0, 0));
  EXPECT_EQ(0xFF222222u, ShownPixel(39, 47));
  Frame noPixels(48, 40, 0xFF444444);
  noPixels.buffer.plane[0] = nullptr;
  EXPECT_EQ(0, Listener()->OnNewFrame(0, &noPixels.buffer, 0, 0));
  EXPECT_EQ(0xFF222222u, ShownPixel(39, 47));
  EXPECT_EQ(E_POINTER, Listener()->OnNewFrame(0, nullptr, 0, 0));

  Frame upsideDown(48, 40, 0xFF555500);
  upsideDown.buffer.flags |= ImageBuffer::kBottomUp;
  // Kept to compare with after the call: a source that walked the rows backwards by changing
  // stride or plane in place would hand the caller a broken description.
  ImageBuffer before = upsideDown.buffer;
  before.plane[0] = nullptr;
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &upsideDown.buffer, 0, 0));
  EXPECT_EQ(before.stride[0], upsideDown.buffer.stride[0]);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(upsideDown.pixels.data()), upsideDown.buffer.plane[0]);
  EXPECT_EQ(0xFF555500u | 39u, ShownPixel(0));  // memory row 39 is the picture's top
  EXPECT_EQ(0xFF555500u, ShownPixel(39));
  Frame wider(64, 40, 0xFF666666, 3);  // longer rows than needed are fine
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &wider.buffer, 0, 0));
  EXPECT_EQ(0xFF666666u, ShownPixel(10, 63));
}

// Drawing is queued: a texture a drawer took from GetTexture is never
// written while the drawer holds it, so queued draws read what they took.
TEST_F(VideoSourceTest, FramesNeverOverwriteATextureADrawerStillHolds) {
  Start(saved_);
  Frame a(16, 16, 0xFF0000A0), b(16, 16, 0xFF0000B0), c(16, 16, 0xFF0000C0), d(16, 16, 0xFF0000D0);
  Listener()->OnFormatChange(0, &a.buffer);
  Listener()->OnNewFrame(0, &a.buffer, 0, 0);
  Ref<IDirect3DTexture9> held;
  // The reference taken here stands for a queued draw. Three more frames arrive while it is held,
  // and none of them may land in this texture.
  ASSERT_EQ(0, source_->GetTexture(held.out()));
  Listener()->OnNewFrame(0, &b.buffer, 0, 0);
  Listener()->OnNewFrame(0, &c.buffer, 0, 0);
  Listener()->OnNewFrame(0, &d.buffer, 0, 0);
  EXPECT_EQ(0xFF0000A0u, Pixel(held.get(), 5, 5));
  EXPECT_EQ(0xFF0000D0u, ShownPixel(5, 5));
  held.reset();
  Listener()->OnNewFrame(0, &a.buffer, 0, 0);
  EXPECT_EQ(0xFF0000A0u, ShownPixel(5, 5));
}

// Encodes a picture of one colour into a new memory stream. The stream is not rewound after the
// write, so a reader cannot count on finding its position at the start.
Ref<IStream> PngStream(uint32_t w, uint32_t h, uint32_t color, bool alpha = false) {
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, color);
  std::vector<uint8_t> png;
  EXPECT_TRUE(d3d9::EncodePng(pixels.data(), w, h, alpha, &png));
  Ref<IStream> stream;
  CreateMemoryStream(stream.out());
  ULONG written = 0;
  stream->Write(png.data(), static_cast<ULONG>(png.size()), &written);
  return stream;
}

TEST_F(VideoSourceTest, StillPicturesAreFittedIntoAFourByThreeFrame) {
  Start(saved_);
  // Written before the pictures are assigned, so that it governs how they are fitted: 1600 x 1200
  // shrinks to 1024 x 768 and fills 768 / 1024 = 0.75 of the texture height.
  WriteRecord(set_.get(), "texturePreference", QBAVS1_TexturePreference{1024, 768, 0, 0, 0, 0});
  Ref<IStream> big = PngStream(1600, 1200, 0xFF336699);
  ASSERT_EQ(0, source_->AssignImage(big.get(), 0));
  QBAVS1_TextureDimension d = Dimension();
  EXPECT_EQ(1024u, d.textureWidth);
  EXPECT_EQ(1024u, d.textureHeight);
  EXPECT_EQ(1024u, d.pictureWidth);
  EXPECT_EQ(768u, d.pictureHeight);
  EXPECT_FLOAT_EQ(1.0f, d.uScale);
  EXPECT_FLOAT_EQ(0.75f, d.vScale);

  // Narrower than 1024, so it is not shrunk. The frame keeps the width 1000 and takes 1000 * 3 / 4
  // = 750 as its height, more than the 500 rows of the picture.
  Ref<IStream> wide = PngStream(1000, 500, 0xFF336699);
  ASSERT_EQ(0, source_->AssignImage(wide.get(), 0));
  d = Dimension();
  EXPECT_EQ(1000u, d.pictureWidth);
  EXPECT_EQ(750u, d.pictureHeight);
  EXPECT_EQ(1024u, d.textureWidth);
  EXPECT_EQ(1024u, d.textureHeight);

  Ref<IStream> notSquare = PngStream(40, 30, 0xFF808080);
  EXPECT_EQ(E_FAIL, source_->AssignImage(notSquare.get(), kAssignAlphaPicture));
  Ref<IStream> square = PngStream(32, 32, 0xFF808080);
  EXPECT_EQ(0, source_->AssignImage(square.get(), kAssignAlphaPicture));
  EXPECT_EQ(QBAVS_E_NO_VALID_INTERFACE, source_->AssignImage(nullptr, 0));
  Ref<IStream> junk;
  CreateMemoryStream(junk.out());
  ULONG written = 0;
  junk->Write("not a picture", 13, &written);
  EXPECT_EQ(QBAVS_E_CANT_LOAD_IMAGE, source_->AssignImage(junk.get(), 0));
}

TEST_F(VideoSourceTest, SnapshotNeedsAStreamAndAShownTexture) {
  Start(saved_);
  Ref<IStream> out;
  CreateMemoryStream(out.out());
  // No frame has come yet, so there is no texture to lock; the null stream is reported with its
  // own code even in that state.
  EXPECT_EQ(QBAVS_E_LOCK_TEXTURE, source_->Snapshot(out.get(), nullptr));
  EXPECT_EQ(QBAVS_E_NO_VALID_INTERFACE, source_->Snapshot(nullptr, nullptr));
  Frame f(16, 8, 0xFF102030);
  Listener()->OnNewFrame(0, &f.buffer, 0, 0);
  EXPECT_EQ(0, source_->Snapshot(out.get(), nullptr));
  STATSTG stat{};
  out->Stat(&stat, 0);
  EXPECT_GT(stat.cbSize.QuadPart, 0u);
}

// Frames delivered on one thread, frames rendered on another and property
// writes on a third.
TEST_F(VideoSourceTest, DeliveryRenderingAndPropertyWritesRunTogether) {
  Start(saved_);
  Ref<IQBAVS1> scene = Make<IQBAVS1>(IID_IQBAVS1);
  scene->Initialize(device_.get());
  Ref<IQBAVS1_VideoFX> layer = Make<IQBAVS1_VideoFX>(IID_IQBAVS1_VideoFX);
  layer->Initialize(device_.get());
  scene->AddEffect(layer.get());
  Ref<IQBAVS1_VideoObject> object = Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  object->Initialize(device_.get());
  layer->AddObject(object.get());
  object->SetVideoSource(source_.get());
  // A still picture drawn by a second object and assigned again meanwhile.
  Ref<IQBAVS1_VideoSource> still = Make<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
  still->Initialize(nullptr, device_.get());
  Ref<IStream> picture = PngStream(40, 30, 0x80FF0000, true);
  ASSERT_EQ(0, still->AssignImage(picture.get(), 0));
  Ref<IQBAVS1_VideoObject> second = Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  second->Initialize(device_.get());
  layer->AddObject(second.get());
  second->SetVideoSource(still.get());
  Ref<IQBPropertySet> objectSet, layerSet;
  object->GetPropertySet(objectSet.out());
  layer->GetPropertySet(layerSet.out());
  std::atomic<bool> stop{false};
  std::thread delivery([&] {
    Frame f(64, 48, 0xFF808080);
    for (int i = 0; !stop; ++i) {
      f.pixels[0] = 0xFF000000u | static_cast<uint32_t>(i);
      Listener()->OnNewFrame(0, &f.buffer, 0, 0);
    }
  });
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      float opacity = static_cast<float>(i % 10) / 10;
      objectSet->SetProp(QBATOM_FLOAT32, 0, AtomFromName("opacity"), &opacity, 4);
      const float position[3] = {static_cast<float>(i % 3) / 10, 0, 0};
      layerSet->SetProp(QBATOM_DATA, 0, AtomFromName("position"), position, 12);
      WriteRecord(set_.get(), "alphaClip", QBAVS1_AlphaClip{i % 4, 0, 0, i % 3});
      // Reassigning one round in 16 replaces the second object's picture while the main thread may
      // be drawing it, and reads the same stream again.
      if (i % 16 == 0) still->AssignImage(picture.get(), 0);
    }
  });
  for (int frame = 0; frame < 40; ++frame) {
    // Only success is checked, as the pixels depend on timing. EXPECT is used and not ASSERT:
    // leaving the test before the joins would destroy running threads and end the process.
    EXPECT_EQ(0, scene->Render());
    ImageBuffer picture;
    EXPECT_EQ(0, device_->ReadBackBuffer(&picture));
  }
  // Both threads use locals of this test by reference, so they must have ended before anything is
  // taken apart.
  stop = true;
  delivery.join();
  writer.join();
  layer->RemoveObject(object.get());
  layer->RemoveObject(second.get());
  second->SetVideoSource(nullptr);
}

TEST_F(VideoSourceTest, KeyCapturesAreCountedAndSettingsWaitForTheirKeyer) {
  Start(saved_);
  Frame f(64, 48, 0xFF30B040);
  QBAVS_CKS2 cks2 = DefaultCKS2();
  cks2.Enabled = 1;
  cks2.CaptureCount = 3;
  ASSERT_EQ(0, WriteRecord(set_.get(), "CKS2", cks2));
  ASSERT_EQ(0, Listener()->OnFormatChange(0, &f.buffer));
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &f.buffer, 0, 0));
  // No keyer yet: the frame is shown as it is and the request waits.
  EXPECT_EQ(0xFF30B040u, ShownPixel(10, 10));
  EXPECT_EQ(3, ReadRecord<QBAVS_CKS2>(set_.get(), "CKS2").CaptureCount);

  Ref<IQBAVS2_Keyer> second = Make<IQBAVS2_Keyer>(IID_IQBAVS2_Keyer);
  ASSERT_EQ(0, second->Initialize());
  ASSERT_EQ(0, source_->SetKeyer(second.get()));
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &f.buffer, 0, 0));
  // The settings reached the keyer, which counted its copy down; the
  // source's own request is done.
  Ref<IQBPropertySet> keyerSet;
  second->GetPropertySet(keyerSet.out());
  // The names differ: the source keeps this record under "CKS2", the keyer under "CKS". One frame
  // takes the keyer's copy from 3 to 2, while the source's goes straight to 0.
  EXPECT_EQ(2, ReadRecord<QBAVS_CKS2>(keyerSet.get(), "CKS").CaptureCount);
  EXPECT_EQ(0, ReadRecord<QBAVS_CKS2>(set_.get(), "CKS2").CaptureCount);
  EXPECT_TRUE(second->IsCalibrated());
  // The frame is one solid colour, which the capture takes as the key, so its alpha must end up
  // near 0 of 255.
  EXPECT_LE(ShownPixel(10, 10) >> 24, 8u);
  // The keyer's frame was closed: its lock is free for another thread.
  std::thread([&] { EXPECT_EQ(0, keyerSet->SetProp(QBATOM_DATA, 0, AtomFromName("CKS"), &cks2, sizeof(cks2))); }).join();

  // The first generation calibrates on each asked frame and counts down.
  Ref<IQBAVS1_Keyer> first = Make<IQBAVS1_Keyer>(IID_IQBAVS1_Keyer);
  ASSERT_EQ(0, source_->SetKeyer(first.get()));
  QBAVS_CKS cks = DefaultCKS();
  cks.Enabled = 1;
  cks.CalibrateCount = 2;
  ASSERT_EQ(0, WriteRecord(set_.get(), "CKS", cks));
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &f.buffer, 0, 0));
  // Here the source's own "CKS" record counts down, 2 to 1 to 0 over two frames, unlike the
  // hand-over above.
  EXPECT_EQ(1, ReadRecord<QBAVS_CKS>(set_.get(), "CKS").CalibrateCount);
  EXPECT_LE(ShownPixel(10, 10) >> 24, 4u);
  ASSERT_EQ(0, Listener()->OnNewFrame(0, &f.buffer, 0, 0));
  EXPECT_EQ(0, ReadRecord<QBAVS_CKS>(set_.get(), "CKS").CalibrateCount);
  Ref<IUnknown> held;
  ASSERT_EQ(0, source_->GetKeyer(held.out()));
  EXPECT_EQ(static_cast<IUnknown*>(first.get()), held.get());
}

}  // namespace
