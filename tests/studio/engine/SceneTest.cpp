// The scene's and the effect layer's lists, passes and device loss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/engine/VideoObjectInterfaces.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

// Checks the scene's effect list, its two-pass render with an overlay, its recovery from a lost
// device, and the object list inside one effect layer. The fixture builds a fresh 64x48 device and
// scene for each test. Layers makes initialized layers that the tests add themselves, and Order
// reads the list back as letters. Order can see only the front of the list, so it empties the
// scene and refills it; it must be given the layers the scene holds.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterForTests();
    device_ = MakeDevice(64, 48);
    scene_ = Make<IQBAVS1>(IID_IQBAVS1);
    ASSERT_EQ(0, scene_->Initialize(device_.get()));
  }
  void TearDown() override {
    // The scene goes before the device it was initialized with, and the engine's shared instances
    // go last, once the fixture holds neither.
    scene_.reset();
    device_.reset();
    ReleaseEngineSharedInstances();
  }
  std::vector<Ref<IQBAVS1_VideoFX>> Layers(int n) {
    std::vector<Ref<IQBAVS1_VideoFX>> layers;
    for (int i = 0; i < n; ++i) {
      layers.push_back(Make<IQBAVS1_VideoFX>(IID_IQBAVS1_VideoFX));
      layers.back()->Initialize(device_.get());
    }
    return layers;
  }
  // The order of the layers as their indexes in `layers`.
  std::string Order(const std::vector<Ref<IQBAVS1_VideoFX>>& layers) {
    std::string order;
    Ref<IQBAVS1_VideoFX> first;
    if (scene_->GetFirstEffect(first.out()) != 0) return order;
    // Walk by removing from the front and adding back at the end.
    size_t count = 0;
    // Each turn takes the front layer, notes its letter and removes it, so the next one comes to
    // the front. The loop stops early if the scene holds fewer layers than the vector.
    for (size_t i = 0; i < layers.size(); ++i) {
      Ref<IQBAVS1_VideoFX> f;
      if (scene_->GetFirstEffect(f.out()) != 0) break;
      for (size_t k = 0; k < layers.size(); ++k)
        if (layers[k].get() == f.get()) order += static_cast<char>('A' + k);
      scene_->RemoveEffect(f.get());
      ++count;
    }
    // Adding in the recorded order rebuilds the same list, so a test can call Order between moves
    // without disturbing them.
    for (char c : order) scene_->AddEffect(layers[static_cast<size_t>(c - 'A')].get());
    return order;
  }
  Ref<IQBGraphicDevice> device_;
  Ref<IQBAVS1> scene_;
};

TEST_F(SceneTest, MovesPlaceAnItemBeforeOrAfterItsReference) {
  auto l = Layers(4);
  for (auto& layer : l) scene_->AddEffect(layer.get());
  EXPECT_EQ("ABCD", Order(l));
  // The first argument is the reference and the second the layer that moves: D goes before B,
  // turning ABCD into ADBC.
  EXPECT_EQ(0, scene_->MoveEffectBefore(l[1].get(), l[3].get()));
  EXPECT_EQ("ADBC", Order(l));
  for (auto& layer : l) scene_->RemoveEffect(layer.get());
  for (auto& layer : l) scene_->AddEffect(layer.get());
  EXPECT_EQ(0, scene_->MoveEffectAfter(l[2].get(), l[0].get()));
  EXPECT_EQ("BCAD", Order(l));
  // A already stands directly before D in BCAD, so this move succeeds and changes nothing.
  EXPECT_EQ(0, scene_->MoveEffectBefore(l[3].get(), l[0].get()));
  EXPECT_EQ("BCAD", Order(l));
}

TEST_F(SceneTest, AbsentItemsAndAFullListLeaveTheListAsItWas) {
  auto l = Layers(17);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(0, scene_->AddEffect(l[static_cast<size_t>(i)].get()));
  // The list holds 16 layers; the seventeenth is refused and not stored.
  EXPECT_EQ(E_FAIL, scene_->AddEffect(l[16].get()));
  std::vector<Ref<IQBAVS1_VideoFX>> first16;
  for (int i = 0; i < 16; ++i) first16.push_back(std::move(l[static_cast<size_t>(i)]));
  Ref<IQBAVS1_VideoFX> outside = std::move(l[16]);
  std::string before = Order(first16);
  EXPECT_EQ(QBAVS_E_NOT_PRESENT, scene_->RemoveEffect(outside.get()));
  // Here the moving layer is absent, and in the next call the reference is. Both must fail before
  // the list is touched.
  EXPECT_EQ(QBAVS_E_NOT_PRESENT, scene_->MoveEffectBefore(first16[0].get(), outside.get()));
  EXPECT_EQ(QBAVS_E_NOT_PRESENT, scene_->MoveEffectAfter(outside.get(), first16[3].get()));
  EXPECT_EQ(before, Order(first16));
}

TEST_F(SceneTest, EmptySceneClearsAndCallsTheOverlayAfterEachPass) {
  struct Overlay : IQBAVS1_Overlay {
    std::vector<int32_t> passes;
    HRESULT DrawOverlay(int32_t pass) override {
      passes.push_back(pass);
      // The failure is deliberate: Render must still return 0 and go on to call the overlay for
      // pass 2.
      return E_FAIL;
    }
  } overlay;
  scene_->SetOverlay(&overlay);
  EXPECT_EQ(0, scene_->Render());
  EXPECT_EQ((std::vector<int32_t>{1, 2}), overlay.passes);
  Ref<IQBAVS1_VideoFX> none;
  EXPECT_EQ(E_FAIL, scene_->GetFirstEffect(none.out()));
  ImageBuffer picture;
  ASSERT_EQ(0, device_->ReadBackBuffer(&picture));
  for (uint32_t i = 0; i < 64 * 3; ++i) EXPECT_EQ(0, picture.MemoryRow(20)[i]);
  // A null argument also detaches the overlay, so the next Render leaves the count at 2.
  scene_->ClearOverlay(nullptr);
  EXPECT_EQ(0, scene_->Render());
  EXPECT_EQ(2u, overlay.passes.size());
}

TEST_F(SceneTest, LostDeviceEndsTheFrameBeforeAnythingIsDrawn) {
  struct Overlay : IQBAVS1_Overlay {
    int calls = 0;
    HRESULT DrawOverlay(int32_t) override { return ++calls, 0; }
  } overlay;
  scene_->SetOverlay(&overlay);
  Ref<IDirect3DDevice9> d3d;
  device_->GetDirect3DDevice(d3d.out());
  D3dLoseDevice(d3d.get());
  EXPECT_EQ(D3DERR_DEVICELOST, scene_->Render());
  EXPECT_EQ(0, overlay.calls);
  D3dAllowDeviceReset(d3d.get());
  // Nothing here resets the device, so Render itself has to recover once a reset is allowed, then
  // draw both passes in the same call.
  EXPECT_EQ(0, scene_->Render());
  EXPECT_EQ(2, overlay.calls);
  // The overlay is a local that dies before TearDown releases the scene, so it is detached first.
  scene_->ClearOverlay(&overlay);
}

TEST_F(SceneTest, LayerObjectsKeepTheirPlacesThroughReplaceAndBadMoves) {
  auto l = Layers(1);
  IQBAVS1_VideoFX* layer = l[0].get();
  EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, layer->Initialize(device_.get()));
  Ref<IQBAVS1_VideoObject> a = Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  Ref<IQBAVS1_VideoObject> b = Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  Ref<IQBAVS1_VideoObject> c = Make<IQBAVS1_VideoObject>(IID_IQBAVS1_VideoObject);
  EXPECT_EQ(QBAVS_E_NOT_PRESENT, layer->RemoveObject(a.get()));
  layer->AddObject(a.get());
  layer->AddObject(b.get());
  EXPECT_EQ(QBAVS_E_NOT_PRESENT, layer->ReplaceObject(c.get(), a.get()));
  EXPECT_EQ(QBAVS_E_NOT_PRESENT, layer->MoveObjectAfter(c.get(), a.get()));
  Ref<IQBAVS1_VideoObject> first, last;
  layer->GetFirstObject(first.out());
  layer->GetLastObject(last.out());
  EXPECT_EQ(a.get(), first.get());
  EXPECT_EQ(b.get(), last.get());
  EXPECT_GE(layer->ReplaceObject(a.get(), c.get()), 0);
  layer->GetFirstObject(first.out());
  EXPECT_EQ(c.get(), first.get());
  // The layer holds c and b, so 14 more entries fill it to 16. The same object may be added
  // repeatedly, and each time takes a place.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(0, layer->AddObject(a.get()));
  EXPECT_EQ(E_FAIL, layer->AddObject(a.get()));
}

}  // namespace
