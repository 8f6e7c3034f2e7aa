// The page peel's strip: counts from the record, a flat page at "FXTime" 0,
// records without a geometry refused, the device buffers and their strip
// indices; on the video object, presets drawn by plvtool engine render are
// flat at 0 and peel the picture away as "FXTime" reaches 1.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "studio/engine/PagePeel.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "tests/studio/engine/EngineTestSupport.h"
#include "tests/studio/engine/PictureSceneTest.h"

using enginetest::Ref;

namespace {

// The strip is first tested without a device: Configure takes the page's width, height and record
// and fixes the counts, and Build fills in the vertices for a given time. Update then puts the
// strip into device buffers, which can be dropped and made again without a new Configure. The
// later tests go through a video object, where the shape code picks a preset or the object's own
// record, and compare rendered pictures. Equal pictures are checked with a fuzz of "0", flat ones
// with the fixture's 1% and a small allowance of pixels.
TEST(PagePeelTest, CountsFollowTheRecord) {
  Qb_PagePeel peel;
  ASSERT_EQ(0, peel.Configure(4.0f / 3, 1, QBAVS1_PagePeel{}));
  EXPECT_EQ(5u, peel.TipStrips());
  EXPECT_EQ(96u, peel.VertexCount());
  // The strip is stored as a triangle list: 96 vertices make 94 triangles, and 3 x 94 = 282
  // indices.
  EXPECT_EQ(282u, peel.IndexCount());
  QBAVS1_PagePeel one;
  ASSERT_TRUE(PagePresetRecord(1, &one));
  // Configuring the same object again replaces the earlier counts.
  ASSERT_EQ(0, peel.Configure(4.0f / 3, 1, one));
  EXPECT_EQ(1u, peel.TipStrips());
  std::vector<PagePeelVertex> v;
  peel.Build(0.5f, &v);
  ASSERT_EQ(peel.VertexCount(), v.size());
  // A NaN or infinite coordinate would not show in the counts, so each vertex is checked.
  for (const PagePeelVertex& p : v) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  // Presets run from 1 to 4; the numbers on either side are refused.
  EXPECT_FALSE(PagePresetRecord(5, &one));
  EXPECT_FALSE(PagePresetRecord(0, &one));
}

TEST(PagePeelTest, TimeZeroIsTheFlatPageAndOnePeelsTowardTheCamera) {
  for (int preset = 1; preset <= 4; ++preset) {
    QBAVS1_PagePeel r;
    ASSERT_TRUE(PagePresetRecord(preset, &r));
    Qb_PagePeel peel;
    ASSERT_EQ(0, peel.Configure(4.0f / 3, 1, r));
    std::vector<PagePeelVertex> flat, peeled;
    peel.Build(0, &flat);
    for (const PagePeelVertex& p : flat) {
      EXPECT_EQ(0, p.z);
      // The page is centred on the origin, 4/3 wide and 1 high, with v running down: u = 0, v = 0
      // lies at x = -0.667, y = 0.5.
      EXPECT_NEAR(p.x, (p.u - 0.5f) * 4 / 3, 1e-4f) << preset;
      EXPECT_NEAR(p.y, 0.5f - p.v, 1e-4f) << preset;
    }
    peel.Build(0.5f, &peeled);
    // Toward the camera is negative z. Starting from 0 means that a sheet which stays flat or
    // bends the other way fails the check below.
    float lowest = 0;
    for (const PagePeelVertex& p : peeled) lowest = std::min(lowest, p.z);
    EXPECT_LT(lowest, -0.05f) << preset;
  }
}

TEST(PagePeelTest, RecordsWithoutAGeometryAreRefused) {
  // Each record made here differs from the default one in a single field, so a refusal can be
  // traced to that field.
  auto with = [](auto change) {
    QBAVS1_PagePeel r;
    change(r);
    return r;
  };
  // NaN compares false with everything, so a plain "less than or equal to zero" test would let it
  // through. A polyDensity of 40000 would need more than 80000 vertices, beyond the reach of the
  // strip's 16-bit indices.
  const QBAVS1_PagePeel bad[] = {
      QBAVS1_PagePeel{0, 0, 0, 0, {}, 0, 0, 0, 0, 0},  // the video object's own record at start
      with([](QBAVS1_PagePeel& r) { r.bendRadiusWidth = -0.1f; }),
      with([](QBAVS1_PagePeel& r) { r.bendAngleMain = NAN; }),
      with([](QBAVS1_PagePeel& r) { r.bendRadiusSmall = 0; }),
      with([](QBAVS1_PagePeel& r) { r.bendAngleSmall = INFINITY; }),
      with([](QBAVS1_PagePeel& r) { r.peelDirAngle = NAN; }),
      with([](QBAVS1_PagePeel& r) { r.polyDensity = 1; }),
      with([](QBAVS1_PagePeel& r) { r.polyDensity = -40; }),
      with([](QBAVS1_PagePeel& r) { r.polyDensity = 40000; }),
      with([](QBAVS1_PagePeel& r) { r.radiusShrinkFactor = 0; }),
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    Qb_PagePeel peel;
    EXPECT_EQ(E_INVALIDARG, peel.Configure(4.0f / 3, 1, bad[i])) << i;
    // A refused record leaves no count behind that a caller could size a buffer by.
    EXPECT_EQ(0u, peel.VertexCount()) << i;
  }
  QBAVS1_PagePeel two;
  // Two is the smallest density accepted, as 1 is refused above.
  two.polyDensity = 2;
  Qb_PagePeel peel;
  EXPECT_EQ(0, peel.Configure(4.0f / 3, 1, two));
}

TEST(PagePeelTest, BuffersHoldTheStripAndSurviveADroppedDevice) {
  enginetest::RegisterForTests();
  Ref<IQBGraphicDevice> device = enginetest::MakeDevice(64, 48);
  Ref<IDirect3DDevice9> d3d;
  ASSERT_EQ(0, device->GetDirect3DDevice(d3d.out()));
  Qb_PagePeel peel;
  ASSERT_EQ(0, peel.Configure(4.0f / 3, 1, QBAVS1_PagePeel{}));
  EXPECT_EQ(E_FAIL, peel.Update(nullptr, 0));
  // The second round has to make the buffers anew from the same configuration, because Configure
  // is not called again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(0, peel.Update(d3d.get(), 0.3f));
    void* data = nullptr;
    ASSERT_GE(peel.Indices()->Lock(0, 0, &data, D3DLOCK_READONLY), 0);
    const uint16_t* idx = static_cast<const uint16_t*>(data);
    // Odd triangles swap their first two corners (2, 1, 3 instead of 1, 2, 3), so that both
    // triangles wind the same way.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 1, 3}), std::vector<uint16_t>(idx, idx + 6));
    // The last of the 282 indices names the last of the 96 vertices, so the list neither stops
    // short nor runs past the end.
    EXPECT_EQ(95, idx[281]);
    peel.Indices()->Unlock();
    peel.ReleaseBuffers();  // as after a lost device
  }
}

TEST(PagePresetTest, PageRecordFollowsTheShapeCode) {
  enginetest::RegisterForTests();
  Ref<IQBGraphicDevice> device = enginetest::MakeDevice(64, 48);
  Ref<IQBAVS1_VideoObject> object = enginetest::Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  ASSERT_EQ(0, object->Initialize(device.get()));
  Ref<IQBPropertySet> set;
  object->GetPropertySet(set.out());
  // The preset number is the first of the four integers in the "page" record, read afresh on each
  // call.
  auto preset = [&] { return enginetest::ReadRecord<std::array<int32_t, 4>>(set.get(), "page")[0]; };
  // The order matters: 6 and 0 follow shapes with a preset, so they show that an old preset is
  // replaced by -1 and does not linger.
  const struct {
    int32_t shape, preset;
  } cases[] = {{10, 1}, {13, 4}, {6, -1}, {11, 2}, {0, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(0, object->SetShape(c.shape));
    EXPECT_EQ(c.preset, preset()) << c.shape;
  }
}

class PagePeelRenderTest : public PictureSceneTest {};

TEST_F(PagePeelRenderTest, PresetsAreFlatAtZeroAndPeelAwayRepeatably) {
  Render("", "flat.png");
  for (int shape : {10, 11, 12, 13}) {
    Render("set O shape " + std::to_string(shape) + "\nset O FXTime 0\n", "zero.png");
    EXPECT_LT(Differing("flat.png", "zero.png"), kPixels / 200) << shape;
  }
  // The same animation is rendered with one thread and with four; the frames compared at the end
  // must match exactly.
  Render("set O shape 10\nanimate O FXTime 0 1\n", "a%02d.png", {"--frames", "30", "--threads", "1"});
  Render("set O shape 10\nanimate O FXTime 0 1\n", "b%02d.png", {"--frames", "30", "--threads", "4"});
  // The difference counts changed pixels, so subtracting it leaves those that still look like the
  // flat page: fewer than 19660 of 49152 at the last frame.
  EXPECT_LT(kPixels - Differing("flat.png", "a29.png"), kPixels * 4 / 10);
  EXPECT_GT(Differing("flat.png", "a10.png"), 0);
  for (const char* f : {"05", "10", "29"})
    EXPECT_EQ(0, Differing(std::string("a") + f + ".png", std::string("b") + f + ".png", "0")) << f;
}

}  // namespace

namespace {

TEST_F(PagePeelRenderTest, OwnRecordPeelsLikeItsPresetAndAZeroRecordDrawsTheGrid) {
  Render("", "flat.png");
  // A record of zeros has no geometry, so the object falls back to its plain grid and stays flat
  // even at "FXTime" 0.5.
  Render("set O shape 512\nset O FXTime 0.5\n", "zero.png");  // the own record starts all zero
  EXPECT_LT(Differing("flat.png", "zero.png"), kPixels / 200);
  // bendRadiusHeight is not set and so stays 0; the record is accepted all the same and gives the
  // picture of preset 1.
  const std::string own =
      "set O shape 512\nset O.pagePeel bendRadiusWidth 0.1\nset O.pagePeel bendAngleMain 16\n"
      "set O.pagePeel bendRadiusSmall 0.03\nset O.pagePeel bendAngleSmall 1.5707964\n"
      "set O.pagePeel peelDirAngle 1\nset O.pagePeel polyDensity 40\nset O.pagePeel radiusShrinkFactor 0.95\n";
  Render(own + "set O FXTime 0.5\n", "own.png");
  Render("set O shape 10\nset O FXTime 0.5\n", "preset.png");
  EXPECT_EQ(0, Differing("own.png", "preset.png", "0"));
  EXPECT_GT(Differing("flat.png", "own.png"), kPixels / 10);
  // An edit of the record between frames makes a new page peel.
  Render(own + "set O FXTime 0.5\nat 1 set O.pagePeel peelDirAngle 2.5\n", "edit%d.png", {"--frames", "2"});
  // Frame 0 comes before the edit and must still equal the preset; frame 1 must differ in more
  // than 2457 pixels.
  EXPECT_EQ(0, Differing("edit0.png", "preset.png", "0"));
  EXPECT_GT(Differing("edit0.png", "edit1.png"), kPixels / 20);
}

}  // namespace
