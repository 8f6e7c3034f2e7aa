// The graphic device over the Direct3D stand-in: creation from its
// settings, resets, callbacks, texture formats and read-back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/d3d9/D3dTesting.h"
#include "studio/engine/SceneInterfaces.h"
#include "studio/imaging/ImageBuffer.h"
#include "tests/studio/engine/EngineTestSupport.h"

using namespace enginetest;

namespace {

// Records what the device tells it.
class RecordingCallback final : public IQBGraphicDeviceCallback {
 public:
  // The log is borrowed and must outlive the callback. Two callbacks sharing one vector record the
  // order in which the device told them.
  RecordingCallback(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are constants because the object lives on the test's stack and must not delete
  // itself. Each test removes its callbacks before they go out of scope.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SetDevice(IDirect3DDevice9* device) override {
    // A recreated device shows up as "null" then "set", a reset one as "release" then "restore",
    // so the log tells the two apart.
    log_->push_back(name_ + (device ? " set" : " null"));
    return 0;
  }
  HRESULT ReleaseDeviceObjects() override {
    log_->push_back(name_ + " release");
    return 0;
  }
  HRESULT RestoreDeviceObjects() override {
    log_->push_back(name_ + " restore");
    return 0;
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

class GraphicDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterForTests();
    // The profile is shared by the whole process; this copy is put back in TearDown and also
    // supplies expected values.
    saved_ = GetD3dCapsProfile();
  }
  void TearDown() override {
    SetD3dCapsProfile(saved_);
    // A manager keeps the profile that was current when it first ran, so the shared instances are
    // dropped after the profile is restored, for the next test to start from it.
    ReleaseEngineSharedInstances();
  }
  D3dCapsProfile saved_;
};

TEST_F(GraphicDeviceTest, DefaultsGiveA640x480BackBufferInTheDesktopFormat) {
  Ref<IQBGraphicDeviceManager> manager = Make<IQBGraphicDeviceManager>(IID_IQBGraphicDeviceManager);
  ASSERT_EQ(0, manager->Initialize());
  Ref<IQBPropertySet> managerSet;
  ASSERT_EQ(0, manager->GetPropertySet(managerSet.out()));
  uint8_t monitor[536] = {};
  int32_t type = 0;
  // The length goes in as the buffer's size and comes back as the size of the record.
  uint32_t length = sizeof(monitor);
  ASSERT_EQ(0, managerSet->GetProp(&type, 0, AtomFromName("monitor"), monitor, &length));
  EXPECT_EQ(536u, length);
  uint32_t token = 0;
  std::memcpy(&token, monitor + 512, 4);
  EXPECT_NE(0u, token);

  Ref<IQBGraphicDevice> device;
  ASSERT_EQ(0, manager->CreateDevice(device.out()));
  ASSERT_EQ(0, device->Initialize(nullptr));
  EXPECT_EQ(QBAVS_S_ALREADY_INITIALIZED, device->Initialize(nullptr));
  Ref<IDirect3DDevice9> none;
  // Initialize alone makes no Direct3D device; until CreateDirect3DDevice has succeeded the getter
  // fails.
  EXPECT_EQ(E_FAIL, device->GetDirect3DDevice(none.out()));
  ASSERT_EQ(0, device->CreateDirect3DDevice());
  Ref<IQBPropertySet> set;
  device->GetPropertySet(set.out());
  // No renderSurface was written before creation, so these are the defaults, with format and
  // refresh rate taken from the caps profile.
  auto surface = ReadRecord<QBAVS1_RenderSurface>(set.get(), "renderSurface");
  EXPECT_EQ(640u, surface.width);
  EXPECT_EQ(480u, surface.height);
  EXPECT_EQ(static_cast<uint32_t>(saved_.desktopFormat), surface.format);
  EXPECT_EQ(saved_.refreshRate, surface.refreshRate);
  EXPECT_EQ(1, device->GetDeviceResetFlag());
  auto caps = ReadRecord<QBAVS1_Capabilities>(set.get(), "capabilities");
  EXPECT_EQ(saved_.maxTextureWidth, caps.maxTextureWidth);
  EXPECT_EQ(1, caps.dynamicTextures);
  EXPECT_EQ(2u, caps.mirror);
  float dir[3];
  device->GetViewDirection(dir);
  EXPECT_FLOAT_EQ(0, dir[0]);
  // tan(pi/8) is about 0.41421, so the expected z is 1 + 1.20711 = 2.20711.
  EXPECT_NEAR(1 + 0.5 / std::tan(3.14159265358979 / 8), dir[2], 1e-5);
  EXPECT_EQ(E_FAIL, device->Unused1(nullptr));
  EXPECT_EQ(E_FAIL, device->Unused2());
  EXPECT_EQ(E_FAIL, device->Unused3());
}

TEST_F(GraphicDeviceTest, SettingsChangesResetOrRecreateAndTellTheHoldersInReverseOrder) {
  Ref<IQBGraphicDevice> device = MakeDevice();
  std::vector<std::string> log;
  RecordingCallback a(&log, "a"), b(&log, "b");
  device->AddCallback(&a);
  device->AddCallback(&b);
  EXPECT_EQ((std::vector<std::string>{"a set", "b set"}), log);  // at once, with the existing device
  log.clear();
  EXPECT_EQ(0, device->Reset(FALSE));  // nothing differs
  EXPECT_TRUE(log.empty());

  Ref<IQBPropertySet> set;
  device->GetPropertySet(set.out());
  // Writing the property is enough to reset the device; no Reset call follows. The holder added
  // last is told first, in both the release and the restore round.
  WriteRecord(set.get(), "renderSurface", QBAVS1_RenderSurface{320, 240, 0, 0});
  EXPECT_EQ((std::vector<std::string>{"b release", "a release", "b restore", "a restore"}), log);
  Ref<IDirect3DDevice9> d3d;
  device->GetDirect3DDevice(d3d.out());
  Ref<IDirect3DSurface9> back;
  d3d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.out());
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  EXPECT_EQ(320u, desc.Width);
  EXPECT_EQ(240u, desc.Height);
  // Both references are dropped before the next write replaces the device, as they would keep the
  // old one alive.
  back.reset();
  d3d.reset();

  log.clear();
  QBAVS1_DeviceRecord record = ReadRecord<QBAVS1_DeviceRecord>(set.get(), "device");
  // Even an unchanged device record recreates the device: every holder gets null before any of
  // them gets the new device.
  WriteRecord(set.get(), "device", record);
  EXPECT_EQ((std::vector<std::string>{"b null", "a null", "b set", "a set"}), log);
  log.clear();
  device->RemoveCallback(&a);
  EXPECT_EQ((std::vector<std::string>{"a null"}), log);
  device->RemoveCallback(&b);
}

TEST_F(GraphicDeviceTest, LostDeviceIsReportedUntilItCanBeReset) {
  Ref<IQBGraphicDevice> device = MakeDevice();
  std::vector<std::string> log;
  RecordingCallback a(&log, "a");
  device->AddCallback(&a);
  log.clear();
  Ref<IDirect3DDevice9> d3d;
  device->GetDirect3DDevice(d3d.out());
  D3dLoseDevice(d3d.get());
  EXPECT_EQ(D3DERR_DEVICELOST, device->TestDevice());
  D3dAllowDeviceReset(d3d.get());
  // Clearing the flag first proves that the 1 read at the end was set by the reset inside
  // TestDevice.
  device->SetDeviceResetFlag(0);
  EXPECT_EQ(0, device->TestDevice());
  EXPECT_EQ((std::vector<std::string>{"a release", "a restore"}), log);
  EXPECT_EQ(1, device->GetDeviceResetFlag());
  device->RemoveCallback(&a);
}

TEST_F(GraphicDeviceTest, FindTextureFormatWritesTheIndexOfTheFirstAccepted) {
  D3dCapsProfile p = saved_;
  p.refusedTextureFormats = {D3DFMT_A8R8G8B8};
  SetD3dCapsProfile(p);
  // Without this a manager left from before could still go by the old profile and accept the
  // refused format.
  ReleaseEngineSharedInstances();
  Ref<IQBGraphicDevice> device = MakeDevice();
  const D3DFORMAT list[2] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
  // The count goes in as the length of the list and comes back as an index: 2 goes in, and 1 comes
  // back because entry 0 is refused.
  uint32_t count = 2;
  EXPECT_EQ(0, device->FindTextureFormat(list, &count));
  EXPECT_EQ(1u, count);
  count = 1;
  EXPECT_EQ(QBAVS_E_NO_TEXTURE_FORMAT, device->FindTextureFormat(list, &count));
}

// 720 x 480 read back as bottom-up R8G8B8 rows, from both 32-bit formats.
TEST_F(GraphicDeviceTest, ReadBackBufferGivesBottomUpRgbRows) {
  for (uint32_t format : {uint32_t{D3DFMT_X8R8G8B8}, uint32_t{D3DFMT_A8R8G8B8}}) {
    Ref<IQBGraphicDevice> device = MakeDevice(720, 480, format);
    Ref<IDirect3DDevice9> d3d;
    device->GetDirect3DDevice(d3d.out());
    Ref<IDirect3DSurface9> back;
    d3d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.out());
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    EXPECT_EQ(format, static_cast<uint32_t>(desc.Format));
    D3DRECT top{0, 0, 720, 1};
    d3d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
    d3d->Clear(1, &top, D3DCLEAR_TARGET, 0xFFA0B0C0, 1, 0);
    ImageBuffer picture;
    picture.flags = ImageBuffer::kBottomUp;
    ASSERT_EQ(0, device->ReadBackBuffer(&picture));
    EXPECT_EQ(720u, picture.width);
    EXPECT_EQ(480u, picture.height);
    EXPECT_EQ(20u, picture.format);
    // 720 x 3 = 2160 is already a multiple of 4, so there is no padding. The stride stays
    // positive; only the flag tells that the rows are bottom-up.
    EXPECT_EQ(2160, picture.stride[0]);
    EXPECT_EQ(ImageBuffer::kBottomUp, picture.flags);
    const uint8_t* last = picture.MemoryRow(479);  // the top line
    // The clear colour is 0xAARRGGBB while the bytes lie in the order B, G, R, so 0xFFA0B0C0 reads
    // back as C0, B0, A0.
    EXPECT_EQ(0xC0, last[0]);
    EXPECT_EQ(0xB0, last[1]);
    EXPECT_EQ(0xA0, last[2]);
    const uint8_t* first = picture.MemoryRow(0);
    EXPECT_EQ(0x30, first[719 * 3]);
    EXPECT_EQ(0x10, first[719 * 3 + 2]);
  }
}

TEST_F(GraphicDeviceTest, SceneRenderClearsTheDepthInUseMarkOfTheLastFrame) {
  Ref<IQBGraphicDevice> device = MakeDevice();
  Ref<IQBAVS1> scene = Make<IQBAVS1>(IID_IQBAVS1);
  scene->Initialize(device.get());
  // The mark is set by hand in place of an earlier frame that used depth.
  device->SetDepthInUse(TRUE);
  EXPECT_TRUE(device->GetDepthInUse());
  EXPECT_EQ(0, scene->Render());
  EXPECT_FALSE(device->GetDepthInUse());
}

}  // namespace
