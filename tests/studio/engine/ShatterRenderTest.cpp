// Shatter presets on the video object: the "shatter" record follows the
// shape code, and pictures rendered by plvtool engine render over a
// gradient made by ImageMagick are flat at "FXTime" 0, break apart as it
// grows and repeat exactly in two runs and at any thread count.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "studio/engine/VideoObjectInterfaces.h"
#include "tests/studio/engine/EngineTestSupport.h"
#include "tests/studio/engine/PictureSceneTest.h"

using enginetest::Ref;

namespace {

TEST(ShatterPresetTest, ShatterRecordFollowsTheShapeCode) {
  enginetest::RegisterForTests();
  Ref<IQBGraphicDevice> device = enginetest::MakeDevice(64, 48);
  Ref<IQBAVS1_VideoObject> object = enginetest::Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  ASSERT_EQ(0, object->Initialize(device.get()));
  Ref<IQBPropertySet> set;
  object->GetPropertySet(set.out());
  auto preset = [&] { return enginetest::ReadRecord<std::array<int32_t, 4>>(set.get(), "shatter")[0]; };
  EXPECT_EQ(0, preset());
  const struct {
    int32_t shape, preset;
  } cases[] = {{6, 1}, {9, 4}, {14, 5}, {16, 7}, {23, 14}, {256, -1}, {0, -1}, {7, 2}, {512, -1}, {-1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(0, object->SetShape(c.shape));
    EXPECT_EQ(c.preset, preset()) << c.shape;
    EXPECT_EQ(c.shape, enginetest::ReadRecord<int32_t>(set.get(), "shape"));
  }
}

class ShatterRenderTest : public PictureSceneTest {
 protected:
  bool Exact(const std::string& a, const std::string& b) { return Differing(a, b, "0") == 0; }
};

TEST_F(ShatterRenderTest, EveryPresetIsTheFlatPictureAtTimeZero) {
  Render("", "flat.png");
  for (int shape : {6, 7, 8, 9, 14, 15, 16, 256}) {
    Render("set O shape " + std::to_string(shape) + "\nset O FXTime 0\n", "zero.png");
    EXPECT_LT(Differing("flat.png", "zero.png"), kPixels / 200) << shape;
  }
}

TEST_F(ShatterRenderTest, SpiralPresetBreaksThePictureAndRepeatsAtAnyThreadCount) {
  Render("", "flat.png");
  const std::string scene = "set O shape 6\nanimate O FXTime 0 1\n";
  Render(scene, "a%02d.png", {"--frames", "30", "--threads", "1"});
  Render(scene, "b%02d.png", {"--frames", "30", "--threads", "4"});
  EXPECT_LT(kPixels - Differing("flat.png", "a29.png"), kPixels / 2);
  long middle = Differing("flat.png", "a10.png");
  EXPECT_GT(middle, 0);
  EXPECT_LT(middle, kPixels);
  for (const char* frame : {"00", "10", "29"})
    EXPECT_TRUE(Exact(std::string("a") + frame + ".png", std::string("b") + frame + ".png")) << frame;
}

}  // namespace
