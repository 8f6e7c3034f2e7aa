// Wipes and wipe particles rendered by plvtool engine render over a grey
// ramp made by ImageMagick (level = column): which columns the palette
// hides and shows for value, softness, reverse, posterisation, mirror at
// each mirror level of the device, and tint; palettised and refreshed wipe
// textures agree; particles repeat exactly and stop with "active" 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "studio/engine/ParticleSystem.h"
#include "tests/common/TempFolder.h"
#include "tests/studio/engine/EngineTestSupport.h"

namespace fs = std::filesystem;
using enginetest::Rgb;

namespace {

constexpr uint32_t kW = 256, kH = 192;

class WipeRenderTest : public plvtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (!fs::exists(tool_)) GTEST_SKIP() << "plvtool is not built";
    if (!enginetest::HaveTool("convert") || !enginetest::HaveTool("compare")) GTEST_SKIP() << "ImageMagick not installed";
    ASSERT_EQ(0, enginetest::Run({"convert", "-size", "256x1", "xc:", "-fx", "i/255", "-scale", "256x256!", "-depth", "8",
                                  "-colorspace", "Gray", "-type", "Grayscale", P("ramp.png")}));
    ASSERT_EQ(0, enginetest::Run({"convert", "-size", "256x256", "xc:white", "-depth", "8", "-type", "TrueColor",
                                  P("white.png")}));
    ASSERT_EQ(0, enginetest::Run({"convert", "-size", "256x256", "xc:gray50", "-depth", "8", "-type", "TrueColor",
                                  P("grey.png")}));
    ASSERT_EQ(0, enginetest::Run({"convert", "-size", "16x16", "xc:none", "-fill", "white", "-draw", "circle 8,8 8,2",
                                  P("spark.png")}));
  }
  std::string P(const std::string& name) const { return (dir_ / name).string(); }

  // A scene of one picture wiped through the ramp; `extra` lines follow.
  static std::string Scene(const std::string& picture, const std::string& config, const std::string& extra = "") {
    return "output 256 192\nlayer L\nobject O\nsource P image " + picture +
           "\nsource W image ramp.png 0x40\nuse O P\nwipe O W\n" + extra + "set O wipeConfig " + config + "\n";
  }
  // Value, colour, softness, reverse, mirror, the transform, count.
  static std::string Config(double value, const std::string& color = "0xFF000000", double softness = 8, int reverse = 0,
                            int mirror = 0, double scaleU = 1, int count = 0) {
    return std::to_string(value) + " " + color + " " + std::to_string(softness) + " " + std::to_string(reverse) + " " +
           std::to_string(mirror) + " " + std::to_string(scaleU) + " 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 " +
           std::to_string(count);
  }
  int Render(const std::string& scene, const std::string& out, const std::vector<std::string>& options = {}) {
    std::ofstream(P("scene.txt")) << scene;
    std::vector<std::string> args = {tool_.string(), "engine", "render", P("scene.txt"), P(out)};
    args.insert(args.end(), options.begin(), options.end());
    int status = enginetest::Run(args, P("stdout.txt"));
    EXPECT_EQ(0, status) << enginetest::ReadText(P("stdout.txt.err"));
    return status;
  }
  Rgb Picture(const std::string& scene, const std::vector<std::string>& options = {}) {
    if (Render(scene, "out.png", options) != 0) return {};
    return enginetest::DecodeWithMagick(P("out.png"), kW, kH);
  }
  // Columns whose middle pixel is black (hidden), white-ish (shown).
  static void ExpectColumns(const Rgb& rgb, uint32_t from, uint32_t to, bool shown, const std::string& what) {
    ASSERT_EQ(kW, rgb.width) << what;
    for (uint32_t x = from; x <= to; ++x) {
      const uint8_t* p = rgb.At(x, kH / 2);
      if (shown)
        EXPECT_GE(p[1], 250) << what << " column " << x;
      else
        EXPECT_LE(p[1], 2) << what << " column " << x;
    }
  }
  std::string AbsoluteError(const std::string& a, const std::string& b) {
    enginetest::Run({"compare", "-metric", "AE", P(a), P(b), "null:"}, P("ae.txt"));
    return enginetest::ReadText(P("ae.txt.err"));
  }

  fs::path tool_ = fs::path(PLV_BINARY_DIR) / "bin" / "plvtool";
};

TEST_F(WipeRenderTest, ValueSoftnessReverseAndPosterisationPickTheColumns) {
  // value 0.5, softness 8: levels up to 112 hidden, from 145 shown.
  Rgb half = Picture(Scene("white.png", Config(0.5)));
  ExpectColumns(half, 0, 112, false, "0.5");
  ExpectColumns(half, 145, 255, true, "0.5");
  for (uint32_t x = 114; x < 144; ++x) EXPECT_LE(half.At(x, kH / 2)[1], half.At(x + 1, kH / 2)[1]) << x;  // the ramp
  // Softness 2: offset -64.25, hidden to 64, shown from 192.
  Rgb soft = Picture(Scene("white.png", Config(0.5, "0xFF000000", 2)));
  ExpectColumns(soft, 0, 64, false, "soft");
  ExpectColumns(soft, 192, 255, true, "soft");
  EXPECT_GT(soft.At(128, kH / 2)[1], 60);
  EXPECT_LT(soft.At(128, kH / 2)[1], 200);
  // Reverse: the bright levels vanish first.
  Rgb reverse = Picture(Scene("white.png", Config(0.5, "0xFF000000", 8, 1)));
  ExpectColumns(reverse, 143, 255, false, "reverse");
  ExpectColumns(reverse, 0, 110, true, "reverse");
  // Four bands ending at 63, 127, 191, 255; value 0.4 hides only the first.
  Rgb bands = Picture(Scene("white.png", Config(0.4, "0xFF000000", 8, 0, 0, 1, 3)));
  ExpectColumns(bands, 0, 63, false, "bands");
  ExpectColumns(bands, 64, 255, true, "bands");
  // The ends of the wipe: 1 hides every level, 0 shows every one.
  ExpectColumns(Picture(Scene("white.png", Config(1))), 0, 255, false, "1");
  ExpectColumns(Picture(Scene("white.png", Config(0))), 0, 255, true, "0");
}

TEST_F(WipeRenderTest, MirrorFollowsTheDeviceMirrorLevel) {
  // The pattern twice across (u scaled by 2): column 250 reads level ~245
  // when wrapped, ~10 when mirrored; column 60 reads ~120 either way.
  struct Case {
    const char* caps;
    int mirror;
    bool mirrored;
  } cases[] = {{"", 1, true},  {"", 2, false},        {"", 3, true},        {"mirror1", 2, true},
               {"mirror1", 0, false}, {"nomirror", 3, false}};
  for (const Case& c : cases) {
    std::vector<std::string> options;
    if (*c.caps) options = {"--caps", c.caps};
    Rgb rgb = Picture(Scene("white.png", Config(0.5, "0xFF000000", 8, 0, c.mirror, 2)), options);
    std::string what = std::string(c.caps) + " mirror " + std::to_string(c.mirror);
    ExpectColumns(rgb, 240, 252, !c.mirrored, what);
    ExpectColumns(rgb, 130, 135, c.mirrored, what);
    ExpectColumns(rgb, 0, 50, false, what);
  }
}

TEST_F(WipeRenderTest, TintColoursTheRampAndPalettedAndRefreshedWipesAgree) {
  Rgb tinted = Picture(Scene("grey.png", Config(0.5, "0xFFFF0000")));
  ASSERT_EQ(kW, tinted.width);
  const uint8_t* ramp = tinted.At(125, kH / 2);
  EXPECT_GT(ramp[0], ramp[1] + 20);  // leans red
  EXPECT_NEAR(ramp[1], ramp[2], 2);
  const uint8_t* opaque = tinted.At(200, kH / 2);
  EXPECT_NEAR(opaque[0], opaque[1], 2);  // no tint where the picture is shown
  EXPECT_NEAR(128, opaque[1], 3);
  // The ramp as a palettised texture used directly, and as a scratch copy
  // refreshed through the palette into a texture of the object's own.
  for (const std::string& config : {Config(0.5, "0xFF30C0FF", 5, 1, 1, 2), Config(0.3, "0xFF000000", 8, 0, 0, 1, 7)}) {
    std::string scene = Scene("white.png", config);
    ASSERT_EQ(0, Render(scene, "p8.png"));
    ASSERT_EQ(0, Render(scene, "argb.png", {"--caps", "nopalette"}));
    EXPECT_EQ("0", AbsoluteError("p8.png", "argb.png")) << config;
  }
}

TEST_F(WipeRenderTest, ParticlesRepeatExactlyAndStopWithActiveZero) {
  const std::string animate =
      "particles O spark.png\nset O.wipeParticle sizeMin 0.01\n"
      "animate O wipeConfig " + Config(1) + " " + Config(0.4) + "\n";
  std::string scene = Scene("white.png", Config(1), animate);
  std::vector<std::string> frames = {"--frames", "6"};
  auto with = [&](std::vector<std::string> o, const std::string& threads) {
    o.insert(o.end(), {"--threads", threads});
    return o;
  };
  ASSERT_EQ(0, Render(scene, "a%d.png", with(frames, "1")));
  ASSERT_EQ(0, Render(scene, "b%d.png", with(frames, "4")));
  ASSERT_EQ(0, Render(scene, "c%d.png", with(frames, "4")));
  for (int k = 0; k < 6; ++k) {
    std::string n = std::to_string(k) + ".png";
    EXPECT_EQ("0", AbsoluteError("a" + n, "b" + n)) << k;
    EXPECT_EQ("0", AbsoluteError("b" + n, "c" + n)) << k;
  }
  // Particles of a clear image (drawn, never seen), and particles that are
  // never born.
  ASSERT_EQ(0, enginetest::Run({"convert", "-size", "16x16", "xc:none", P("clear.png")}));
  std::string clear = scene;
  clear.replace(clear.find("spark.png"), 9, "clear.png");
  ASSERT_EQ(0, Render(clear, "d%d.png", frames));
  std::string idle = Scene("white.png", Config(1), animate + "set O.wipeParticle active 0\n");
  ASSERT_EQ(0, Render(idle, "e%d.png", frames));
  for (int k = 0; k < 6; ++k) {
    std::string n = std::to_string(k) + ".png";
    EXPECT_EQ("0", AbsoluteError("d" + n, "e" + n)) << k;
  }
  EXPECT_NE("0", AbsoluteError("d5.png", "a5.png"));  // the particles show
}

TEST_F(WipeRenderTest, TheDropShadowIsMaskedByTheWipe) {
  // A grey backdrop, then the wiped picture casting its shadow over it.
  const std::string backdrop = "output 256 192\nlayer L\nobject B\nsource G image grey.png\nuse B G\n";
  auto scene = [&](double value) {
    return backdrop + "object O\nsource P image white.png\nsource W image ramp.png 0x40\nuse O P\nwipe O W\n"
                      "set O renderState 0 0 1\nset O shadow 0 0.8 0.1 0.5 -0.3 0.3 -1\nset O scale 0.5 0.5 1\n"
                      "set O wipeConfig " + Config(value) + "\n";
  };
  ASSERT_EQ(0, Render(backdrop, "backdrop.png"));
  ASSERT_EQ(0, Render(scene(1), "hidden.png"));
  EXPECT_EQ("0", AbsoluteError("backdrop.png", "hidden.png"));  // no picture, no shadow
  ASSERT_EQ(0, Render(scene(0), "shown.png"));
  Rgb shown = enginetest::DecodeWithMagick(P("shown.png"), kW, kH), back = enginetest::DecodeWithMagick(P("backdrop.png"), kW, kH);
  ASSERT_EQ(kW, shown.width);
  int darker = 0;
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) darker += shown.At(x, y)[1] + 20 < back.At(x, y)[1];
  EXPECT_GT(darker, 200);  // the shadow shows where the wipe shows the picture
}

TEST_F(WipeRenderTest, ParticleTexturesAreCachedByName) {
  enginetest::RegisterForTests();
  enginetest::Ref<IQBGraphicDevice> device = enginetest::MakeDevice(64, 48);
  IDirect3DDevice9* d3d = nullptr;
  ASSERT_EQ(0, device->GetDirect3DDevice(&d3d));
  IDirect3D9* object = nullptr;
  d3d->GetDirect3D(&object);
  {
    ParticleMgr m;
    ASSERT_TRUE(m.Init({640, 480, object, d3d}));
    ParticleTexture* t = m.GetTexture(P("spark.png"), false);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(16u, t->width);
    EXPECT_EQ(16u, t->height);
    EXPECT_EQ(16u, t->bitsPerPixel);
    D3DSURFACE_DESC desc{};
    t->texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(D3DFMT_A4R4G4B4, desc.Format);
    EXPECT_EQ(1u, t->texture->GetLevelCount());
    EXPECT_EQ(t, m.GetTexture(P("spark.png"), true));
    EXPECT_EQ(2, t->refCount);
    m.ReleaseTexture(t);
    EXPECT_EQ(1, t->refCount);
    EXPECT_EQ(nullptr, m.GetTexture(P("missing.png"), true));
    EXPECT_EQ(nullptr, m.GetTexture(P("missing.png"), false));  // a failed load leaves no entry
    // A manual system draws nothing until split and sorted, and then only the alive.
    SP_ManualDescriptor descriptor;
    descriptor.count = 4;
    descriptor.texture = m.GetTexture(P("spark.png"), true);
    auto* system = new SP_ManualSystem(&m, &descriptor);
    m.AddSystem(system);
    EXPECT_EQ(4u, system->Particles().size());
    m.Update(0.01f);
    EXPECT_EQ(4u, system->FrontList().size());  // split off: every alive particle in front
    EXPECT_TRUE(system->BackList().empty());
    EXPECT_TRUE(m.ReleaseDeviceObjects());
    EXPECT_TRUE(m.RestoreDeviceObjects());
    EXPECT_NE(nullptr, t->texture);
  }
  object->Release();
  d3d->Release();
}

}  // namespace
