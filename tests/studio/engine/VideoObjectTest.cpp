// The video object's operations, passes and the values it takes from its
// property set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/SurfaceGeometry.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "studio/engine/VideoSourceInterfaces.h"
#include "studio/imaging/PixelFormats.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

// Draws a small scene on a 64 x 48 device and judges the video object mostly by one pixel of the
// result. Setup chains device, scene, layer and object and hands the source a white frame, but
// leaves object and source unconnected, so a test calls SetVideoSource before it can expect 255.
// Tests then write into the property sets and render again, which makes the order of writes within
// a test matter. The registry test at the end uses no device and looks up geometry classes by
// name, id and property.
class VideoObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterForTests();
    device_ = MakeDevice(64, 48);
    scene_ = Make<IQBAVS1>(IID_IQBAVS1);
    scene_->Initialize(device_.get());
    layer_ = Make<IQBAVS1_VideoFX>(IID_IQBAVS1_VideoFX);
    layer_->Initialize(device_.get());
    scene_->AddEffect(layer_.get());
    object_ = Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
    ASSERT_EQ(0, object_->Initialize(device_.get()));
    EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, object_->Initialize(device_.get()));
    layer_->AddObject(object_.get());
    source_ = Make<IQBAVS1_VideoSource>(IID_IQBAVS1_VideoSource);
    source_->Initialize(nullptr, device_.get());
    object_->GetPropertySet(set_.out());
    // A white 64 x 48 frame.
    pixels_.assign(64 * 48, 0xFFFFFFFFu);
    frame_.width = 64;
    frame_.height = 48;
    frame_.format = PixelFormat::A8R8G8B8;
    frame_.bytesPerPixel = 4;
    frame_.stride[0] = 256;
    frame_.plane[0] = reinterpret_cast<uint8_t*>(pixels_.data());
    // The vector owns the pixels, so the buffer must not free them.
    frame_.flags = ImageBuffer::kNotOwned;
    source_->GetVideoNotification()->OnNewFrame(0, &frame_, 0, 0);
  }
  void TearDown() override {
    frame_.plane[0] = nullptr;
    // The object leaves the layer and drops its source while all of them still exist; the shared
    // engine instances are released last, after the device.
    layer_->RemoveObject(object_.get());
    object_->SetVideoSource(nullptr);
    source_.reset();
    object_.reset();
    layer_.reset();
    scene_.reset();
    device_.reset();
    ReleaseEngineSharedInstances();
  }
  // The green byte of the read-back pixel at (x, y), y from the top.
  int Drawn(uint32_t x = 32, uint32_t y = 24) {
    EXPECT_EQ(0, scene_->Render());
    ImageBuffer picture;
    EXPECT_EQ(0, device_->ReadBackBuffer(&picture));
    // Read-back rows are counted from the bottom, 3 bytes a pixel: the default (32, 24) reads
    // memory row 48 - 1 - 24 = 23 at byte 32 * 3 + 1 = 97.
    return picture.MemoryRow(picture.height - 1 - y)[x * 3 + 1];
  }
  void SetFloat(const char* name, float v) { WriteRecord(set_.get(), name, v, QBATOM_FLOAT32); }

  Ref<IQBGraphicDevice> device_;
  Ref<IQBAVS1> scene_;
  Ref<IQBAVS1_VideoFX> layer_;
  Ref<IQBAVS1_VideoObject> object_;
  Ref<IQBAVS1_VideoSource> source_;
  Ref<IQBPropertySet> set_;
  std::vector<uint32_t> pixels_;
  ImageBuffer frame_;
};

TEST_F(VideoObjectTest, SourcesGridAndShapeOperations) {
  IQBAVS1_VideoSource* got = nullptr;
  EXPECT_EQ(E_FAIL, object_->GetVideoSource(&got));
  object_->SetVideoSource(source_.get());
  EXPECT_EQ(0, object_->GetVideoSource(&got));
  EXPECT_EQ(source_.get(), got);
  object_->SetVideoSource(nullptr);
  EXPECT_EQ(E_FAIL, object_->GetVideoSource(&got));
  // A grid needs at least 2 points each way and no more than 65536 in all: 257 x 256 = 65792 is
  // refused, while 256 x 256 and 2 x 32768 hit the limit exactly and pass.
  for (auto [c, r] : {std::pair{1u, 5u}, {5u, 1u}, {0u, 0u}, {257u, 256u}, {65537u, 2u}})
    EXPECT_EQ(E_INVALIDARG, object_->SetGridSize(c, r)) << c << " x " << r;
  EXPECT_EQ(0, object_->SetGridSize(256, 256));
  EXPECT_EQ(0, object_->SetGridSize(2, 32768));
  EXPECT_EQ(0, object_->SetGridSize(2, 2));
  WriteRecord<int32_t>(set_.get(), "shape", 3, QBATOM_INT32);
  EXPECT_EQ(3, ReadRecord<int32_t>(set_.get(), "shape"));
  // SetShape and the "shape" property are one value, so the call replaces what the property write
  // left.
  EXPECT_EQ(0, object_->SetShape(0));
  EXPECT_EQ(0, ReadRecord<int32_t>(set_.get(), "shape"));
  object_->SetPosition(1, 2, 3);
  float p[3];
  object_->GetPosition(p);
  EXPECT_FLOAT_EQ(2, p[1]);
}

TEST_F(VideoObjectTest, PassesFollowTheRenderState) {
  object_->SetVideoSource(source_.get());
  EXPECT_EQ(255, Drawn());
  QBAVS1_RenderState state{};
  state.disabled = 1;
  WriteRecord(set_.get(), "renderState", state);
  EXPECT_EQ(0, Drawn());
  // An opaque object draws in pass 1 only and marks the depth buffer used.
  state = {};
  state.opaque = 1;
  WriteRecord(set_.get(), "renderState", state);
  // The Drawn calls above may have set the flag, so it is cleared before the single passes are
  // tried.
  device_->SetDepthInUse(FALSE);
  object_->Render(2);
  EXPECT_FALSE(device_->GetDepthInUse());
  object_->Render(1);
  EXPECT_TRUE(device_->GetDepthInUse());
  EXPECT_EQ(255, Drawn());
}

// Values from show files: NaN and huge values clamp, opacity and
// reflection clamp to 0..1 before the texture factor, and a crop that
// leaves nothing visible draws nothing.
TEST_F(VideoObjectTest, ShowFileValuesAreHeldToWhatTheDeviceCanDraw) {
  object_->SetVideoSource(source_.get());
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // NaN draws like opacity 1, whereas -3 clamps to 0 and blanks the picture.
  SetFloat("opacity", nan);
  EXPECT_EQ(255, Drawn());
  SetFloat("opacity", 7.5f);
  EXPECT_EQ(255, Drawn());
  SetFloat("opacity", -3);
  EXPECT_EQ(0, Drawn());
  // Back to 1, as the -3 before it would hide whatever reflection does.
  SetFloat("opacity", 1);
  SetFloat("reflection", inf);
  EXPECT_EQ(255, Drawn());
  const float hugeScale[3] = {nan, 1e30f, 1};
  set_->SetProp(QBATOM_VECTOR3, 0, AtomFromName("scale"), hugeScale, sizeof(hugeScale));
  // The pixel is ignored because the test fixes no picture for such a scale; Drawn itself still
  // checks that rendering and reading back succeed.
  Drawn();
  const float one[3] = {1, 1, 1};
  set_->SetProp(QBATOM_VECTOR3, 0, AtomFromName("scale"), one, sizeof(one));
  // This value stays in place to the end of the test, so the later 255 results also rely on a bad
  // quaternion leaving the centre covered.
  const float badTurn[4] = {nan, 0, 0, inf};
  set_->SetProp(QBATOM_QUATERNION, 0, AtomFromName("orientation"), badTurn, sizeof(badTurn));
  EXPECT_EQ(255, Drawn());
  const float layerFar[3] = {nan, 1e30f, -inf};
  Ref<IQBPropertySet> layerSet;
  layer_->GetPropertySet(layerSet.out());
  layerSet->SetProp(QBATOM_DATA, 0, AtomFromName("position"), layerFar, sizeof(layerFar));
  Drawn();
  const float home[3] = {0, 0, 0};
  layerSet->SetProp(QBATOM_DATA, 0, AtomFromName("position"), home, sizeof(home));
  EXPECT_EQ(255, Drawn());
  Ref<IQBPropertySet> sourceSet;
  source_->GetPropertySet(sourceSet.out());
  // The crop is in the source's set, not the object's. 40 + 30 = 70 is more than either side of
  // the 64 x 48 frame, so no strip is left.
  WriteRecord(sourceSet.get(), "alphaClip", QBAVS1_AlphaClip{40, 0, 30, 0});
  EXPECT_EQ(0, Drawn());
  WriteRecord(sourceSet.get(), "alphaClip", QBAVS1_AlphaClip{0, 0, 0, 0});
  EXPECT_EQ(255, Drawn());
}

TEST_F(VideoObjectTest, AnOutsidePlaneGeometryDrawsTheFrame) {
  object_->SetVideoSource(source_.get());
  IQBAVS1_SurfaceGeometry* plane = CreateGeometryByName("PlaneGeometry");
  ASSERT_NE(nullptr, plane);
  plane->Initialize(device_.get());
  object_->SetSurfaceGeometry(plane);
  // Shape -1 makes the object draw with the geometry handed in; once that is cleared there is
  // nothing to draw with, and the pixel reads 0.
  WriteRecord<int32_t>(set_.get(), "shape", -1, QBATOM_INT32);
  EXPECT_EQ(255, Drawn(1, 1));
  object_->SetSurfaceGeometry(nullptr);
  EXPECT_EQ(0, Drawn());
  // CreateGeometryByName gave this test a reference of its own, which SetSurfaceGeometry(nullptr)
  // does not give back.
  plane->Release();
}

TEST(GeometryRegistryTest, NamesMatchExactlyAndIdsMakeRegisteredClassesOnly) {
  RegisterForTests();
  IQBAVS1_SurfaceGeometry* g = CreateGeometryByName("PlaneGeometry");
  ASSERT_NE(nullptr, g);
  Ref<IUnknown> same;
  EXPECT_EQ(0, g->QueryInterface(IID_IQBAVS1_SurfaceGeometry, same.outVoid()));
  EXPECT_EQ(E_FAIL, g->QueryInterface(IID_IQBAVS1, same.outVoid()));
  g->Release();
  EXPECT_EQ(nullptr, CreateGeometryByName("planegeometry"));
  EXPECT_EQ(nullptr, CreateGeometryByName(""));
  EXPECT_EQ(nullptr, CreateGeometryByName(nullptr));
  Ref<IQBPropertySet> set;
  CreatePropertySet(set.out());
  EXPECT_EQ(nullptr, CreateGeometryFromProperty(set.get()));
  // The size counts the terminating zero: 13 letters and 1 make 14. The wide form below is 28
  // bytes for the same reason.
  set->SetProp(QBATOM_STRING, 0, AtomFromName("Geometry"), "PlaneGeometry", 14);
  IQBAVS1_SurfaceGeometry* named = CreateGeometryFromProperty(set.get());
  EXPECT_NE(nullptr, named);
  if (named) named->Release();
  const char16_t wide[] = u"PlaneGeometry";
  set->SetProp(QBATOM_WCSTRING, 0, AtomFromName("Geometry"), wide, sizeof(wide));
  named = CreateGeometryFromProperty(set.get());
  EXPECT_NE(nullptr, named);
  if (named) named->Release();
  const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  set->SetProp(QBATOM_GUID, 0, AtomFromName("Geometry"), &unknown, sizeof(unknown));
  EXPECT_EQ(nullptr, CreateGeometryFromProperty(set.get()));
  float number = 1;
  // A property that is neither text nor an id yields null too, though it has the right name.
  set->SetProp(QBATOM_FLOAT32, 0, AtomFromName("Geometry"), &number, 4);
  EXPECT_EQ(nullptr, CreateGeometryFromProperty(set.get()));
}

}  // namespace
