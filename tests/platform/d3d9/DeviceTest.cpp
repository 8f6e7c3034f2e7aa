// The device around the rasteriser: caps profiles and what they refuse,
// device loss and Reset, pools and locks, swap chains and presentation,
// state blocks, palettes, and devices on several threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "platform/d3d9/D3dTesting.h"
#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PresentSink.h"
#include "tests/platform/d3d9/D3dTestUtil.h"

using namespace d3dtest;

namespace {

// The number is never used as a real window. It only has to come back unchanged, so tests can
// compare it.
HWND FakeWindow(uintptr_t n) { return reinterpret_cast<HWND>(n); }

// Installs a sink for the length of a scope and then restores the one before it. Declare it after
// the sink and before the device: locals are destroyed in reverse order, so the device goes first
// and the sink outlives its registration.
struct SinkScope {
  explicit SinkScope(ID3dPresentSink* s) : previous(SetD3dPresentSink(s)) {}
  ~SinkScope() { SetD3dPresentSink(previous); }
  ID3dPresentSink* previous;
};

}  // namespace

// ---------------------------------------------------------------------------
// Caps profiles

TEST(CapsProfile, TextureSizesFollowTheCard) {
  // `levels` is the count passed to CreateTexture, with 0 for a full chain. realW and realH are
  // the size the texture reports afterwards and are not looked at in cases that are refused.
  struct Case {
    const char* name;
    D3dCapsProfile profile;
    UINT w, h, levels;
    HRESULT hr;
    UINT realW, realH;
  };
  D3dCapsProfile pow2;
  // With the conditional support switched off too, even a texture with a single level must be
  // rounded up. The default profile keeps 720 x 480 in that case and rounds only when a chain is
  // asked for.
  pow2.pow2Only = true;
  pow2.nonPow2Conditional = false;
  D3dCapsProfile small;
  small.maxTextureWidth = small.maxTextureHeight = 2048;
  D3dCapsProfile aspect;
  // The ratio is the longer side over the shorter one: 1024 / 128 = 8 is still allowed, 1024 / 64
  // = 16 is not.
  aspect.maxTextureAspectRatio = 8;
  const Case cases[] = {
      {"npot kept with one level", D3dCapsProfile(), 720, 480, 1, D3D_OK, 720, 480},
      {"npot chain rounds up", D3dCapsProfile(), 720, 480, 0, D3D_OK, 1024, 512},
      {"pow2 rounds up", pow2, 720, 480, 1, D3D_OK, 1024, 512},
      {"pow2 rounds 320x240", pow2, 320, 240, 1, D3D_OK, 512, 256},
      {"max 2048 accepts 2048", small, 2048, 2048, 1, D3D_OK, 2048, 2048},
      {"max 2048 refuses 4096", small, 4096, 16, 1, D3DERR_INVALIDCALL, 0, 0},
      {"aspect 8 accepts 8:1", aspect, 1024, 128, 1, D3D_OK, 1024, 128},
      {"aspect 8 refuses 16:1", aspect, 1024, 64, 1, D3DERR_INVALIDCALL, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case gets its own device, because the profile is taken in when the device is created.
    Device d(16, 16, D3DFMT_X8R8G8B8, false, c.profile);
    ASSERT_EQ(D3D_OK, d.hr) << c.name;
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(c.hr, d.dev->CreateTexture(c.w, c.h, c.levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr))
        << c.name;
    if (t) {
      D3DSURFACE_DESC desc;
      t->GetLevelDesc(0, &desc);
      EXPECT_EQ(c.realW, desc.Width) << c.name;
      EXPECT_EQ(c.realH, desc.Height) << c.name;
      t->Release();
    }
  }
}

TEST(CapsProfile, CapsBitsAndRefusalsAgree) {
  // Each setting cleared here takes away one ability. The loop then checks that the caps bit is
  // gone and, for most of them, that the matching call is refused as well.
  D3dCapsProfile weak;
  weak.palettes = false;
  weak.dynamicTextures = false;
  weak.mirror = 0;
  weak.multiplyAdd = false;
  weak.hardwareTnL = false;
  for (bool strong : {true, false}) {
    Device d(16, 16, D3DFMT_X8R8G8B8, false, strong ? D3dCapsProfile() : weak);
    ASSERT_EQ(D3D_OK, d.hr);
    D3DCAPS9 caps;
    ASSERT_EQ(D3D_OK, d.dev->GetDeviceCaps(&caps));
    EXPECT_EQ(strong, (caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) != 0);
    EXPECT_EQ(strong, (caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES) != 0);
    EXPECT_EQ(strong, (caps.TextureAddressCaps & D3DPTADDRESSCAPS_MIRROR) != 0);
    // No setting of its own is changed for this bit; it is expected to go together with mirror
    // addressing.
    EXPECT_EQ(strong, (caps.TextureAddressCaps & D3DPTADDRESSCAPS_INDEPENDENTUV) != 0);
    EXPECT_EQ(strong, (caps.TextureOpCaps & D3DTEXOPCAPS_MULTIPLYADD) != 0);
    EXPECT_EQ(strong, (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0);
    EXPECT_GE(caps.MaxStreams, 4u);
    // The constructor has already restored the default profile, so a refusal here shows that the
    // Direct3D object keeps the profile it was created under.
    EXPECT_EQ(strong ? D3D_OK : D3DERR_NOTAVAILABLE,
              d.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8));
    IDirect3DTexture9* t = nullptr;
    // `t` starts as null and is released only if the call filled it in, so the same lines serve
    // both profiles.
    EXPECT_EQ(strong ? D3D_OK : D3DERR_INVALIDCALL,
              d.dev->CreateTexture(64, 64, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr));
    if (t) t->Release();
    EXPECT_EQ(strong ? D3D_OK : D3DERR_INVALIDCALL,
              d.dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR));
    // Hardware vertex processing needs transform and lighting on the card.
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(8, 8);
    IDirect3DDevice9* hw = nullptr;
    // The helper device uses software vertex processing, which is why it could be created under
    // the weak profile. The hardware flag is what makes this second request fail there.
    EXPECT_EQ(strong ? D3D_OK : D3DERR_NOTAVAILABLE,
              d.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                  D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE,
                                  &pp, &hw));
    if (hw) hw->Release();
  }
}

TEST(CapsProfile, TeleprompterGlyphProbeTakesFirstAccepted) {
  D3dCapsProfile p;
  // A8 is refused and A4L4, next in the probe list, is not, so the search must stop at index 1.
  // The later refusal of A8L8 must make no difference.
  p.refusedTextureFormats = {D3DFMT_A8, D3DFMT_A8L8};
  SetD3dCapsProfile(p);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION_31);
  SetD3dCapsProfile(D3dCapsProfile());
  ASSERT_NE(nullptr, d3d);
  const D3DFORMAT probe[] = {D3DFMT_A8, D3DFMT_A4L4, D3DFMT_A8L8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2, D3DFMT_A8R8G8B8};
  // -1 stands for nothing found, and the loop ends as soon as an index is stored.
  int first = -1;
  for (int i = 0; i < 6 && first < 0; ++i)
    if (d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, probe[i]) == D3D_OK) first = i;
  EXPECT_EQ(1, first);
  d3d->Release();
  // An SDK version number of 30 is not accepted, and Direct3DCreate9 reports that with a null
  // pointer.
  EXPECT_EQ(nullptr, Direct3DCreate9(30));
}

TEST(CapsProfile, AdaptersModesAndDeviceTypes) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(1u, d3d->GetAdapterCount());
  D3DDISPLAYMODE desktop;
  ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &desktop));
  EXPECT_EQ(D3DFMT_X8R8G8B8, desktop.Format);
  for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_R5G6B5}) {
    // Modes are counted per format, and valid indices run from 0 to n - 1. Asking for index n
    // below must therefore fail.
    UINT n = d3d->GetAdapterModeCount(0, f);
    EXPECT_GE(n, 2u);
    D3DDISPLAYMODE m;
    for (UINT i = 0; i < n; ++i) {
      ASSERT_EQ(D3D_OK, d3d->EnumAdapterModes(0, f, i, &m));
      EXPECT_GE(m.Width, 640u);
      EXPECT_GE(m.Height, 400u);
      EXPECT_EQ(f, m.Format);
    }
    EXPECT_EQ(D3DERR_INVALIDCALL, d3d->EnumAdapterModes(0, f, n, &m));
    EXPECT_EQ(D3D_OK, d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, f, f, FALSE));
    EXPECT_EQ(D3D_OK, d3d->CheckDeviceType(0, D3DDEVTYPE_SW, f, f, FALSE));
  }
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, FALSE));
  // The last argument asks for full screen, where the back buffer format has to suit the display
  // format. The loop above passes the same format twice; this mix of 32 and 16 bits is refused.
  EXPECT_EQ(D3DERR_NOTAVAILABLE, d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE));
  EXPECT_NE(nullptr, d3d->GetAdapterMonitor(0));
  // There is one adapter, so index 1 is already out of range.
  EXPECT_EQ(nullptr, d3d->GetAdapterMonitor(1));
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(D3D_OK, d3d->GetAdapterIdentifier(0, 0, &id));
  EXPECT_NE(0x10DEu, id.VendorId);
  d3d->Release();
}

// ---------------------------------------------------------------------------
// Loss and Reset

class ResetTest : public ::testing::Test {
 protected:
  // Two back buffers, a depth buffer and presentation on the vertical interval, so that Reset has
  // more to rebuild than the plain parameters the device was created with.
  D3DPRESENT_PARAMETERS Params(UINT w, UINT h) {
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(w, h, D3DFMT_X8R8G8B8, true);
    pp.BackBufferCount = 2;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    return pp;
  }
  // The fixture is built anew for each test, so a device lost or reset in one test does not reach
  // the next.
  Device d{32, 24, D3DFMT_X8R8G8B8, true};
};

TEST_F(ResetTest, LossThenResetOnceDefaultPoolIsReleased) {
  IDirect3DTexture9 *dynamic = nullptr, *managed = nullptr;
  // The two textures differ in what Reset demands of them: the default-pool one must be released
  // first, the managed one may stay.
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr));
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr));
  EXPECT_EQ(D3D_OK, d.dev->TestCooperativeLevel());
  D3dLoseDevice(d.dev);
  EXPECT_EQ(D3DERR_DEVICELOST, d.dev->TestCooperativeLevel());
  EXPECT_EQ(D3DERR_DEVICELOST, d.dev->Present(nullptr, nullptr, nullptr, nullptr));
  D3DPRESENT_PARAMETERS pp = Params(64, 48);
  // While the device is lost, Reset fails in the same way as Present. Only after
  // D3dAllowDeviceReset does the state move on to "not reset", where a Reset can succeed.
  EXPECT_EQ(D3DERR_DEVICELOST, d.dev->Reset(&pp));
  D3dAllowDeviceReset(d.dev);
  EXPECT_EQ(D3DERR_DEVICENOTRESET, d.dev->TestCooperativeLevel());
  // The default-pool texture still lives: Reset refuses and the device stays not reset.
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->Reset(&pp));
  EXPECT_EQ(D3DERR_DEVICENOTRESET, d.dev->TestCooperativeLevel());
  // This was the last reference to the default-pool texture, so the same Reset call that was just
  // refused now goes through.
  dynamic->Release();
  ASSERT_EQ(D3D_OK, d.dev->Reset(&pp));
  EXPECT_EQ(D3D_OK, d.dev->TestCooperativeLevel());
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb));
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  // The device began at 32 x 24, so 64 x 48 shows that the back buffers were rebuilt from the new
  // parameters.
  EXPECT_EQ(64u, desc.Width);
  EXPECT_EQ(48u, desc.Height);
  // A back buffer held by the caller blocks the next Reset.
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->Reset(&pp));
  bb->Release();
  EXPECT_EQ(D3D_OK, d.dev->Reset(&pp));
  // Managed resources survive.
  D3DLOCKED_RECT lr;
  EXPECT_EQ(D3D_OK, managed->LockRect(0, &lr, nullptr, 0));
  managed->UnlockRect(0);
  managed->Release();
}

TEST_F(ResetTest, ResetRestoresDefaultStatesAndRefusesHeldChildren) {
  // Lighting is on by default, so turning it off gives the later check a changed state to find
  // restored.
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->CreateStateBlock(D3DSBT_ALL, &block));
  IDirect3DSwapChain9* chain = nullptr;
  D3DPRESENT_PARAMETERS extra = Params(16, 16);
  // The extra chain gets its own parameters: copy presentation, one back buffer, no depth buffer
  // and no waiting for the vertical interval.
  extra.SwapEffect = D3DSWAPEFFECT_COPY;
  extra.BackBufferCount = 1;
  extra.EnableAutoDepthStencil = FALSE;
  extra.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  ASSERT_EQ(D3D_OK, d.dev->CreateAdditionalSwapChain(&extra, &chain));
  D3DPRESENT_PARAMETERS pp = Params(32, 24);
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->Reset(&pp));  // state block and swap chain held
  // The two objects are released one at a time, so the second refusal can be put down to the swap
  // chain alone.
  block->Release();
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->Reset(&pp));  // swap chain held
  chain->Release();
  ASSERT_EQ(D3D_OK, d.dev->Reset(&pp));
  DWORD v = 0;
  d.dev->GetRenderState(D3DRS_LIGHTING, &v);
  EXPECT_EQ(TRUE, static_cast<BOOL>(v));
  d.dev->GetRenderState(D3DRS_ZENABLE, &v);
  // The depth test is on after a Reset because the parameters ask for an automatic depth buffer.
  // Without one the Direct3D default would be D3DZB_FALSE.
  EXPECT_EQ(static_cast<DWORD>(D3DZB_TRUE), v);
}

// ---------------------------------------------------------------------------
// Pools and locks

TEST(Pools, LockAndCopyRulesFollowThePools) {
  Device d(16, 16);
  IDirect3DTexture9 *def = nullptr, *dyn = nullptr, *sys = nullptr, *managed = nullptr, *scratch = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr));
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(16, 16, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dyn, nullptr));
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr));
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr));
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(16, 16, 1, 0, D3DFMT_L8, D3DPOOL_SCRATCH, &scratch, nullptr));
  D3DLOCKED_RECT lr;
  // Without dynamic usage a default-pool texture cannot be locked, whatever the flags. The dynamic
  // one beside it can, and also takes the discard flag.
  EXPECT_EQ(D3DERR_INVALIDCALL, def->LockRect(0, &lr, nullptr, D3DLOCK_NOSYSLOCK));
  ASSERT_EQ(D3D_OK, dyn->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD));
  EXPECT_EQ(D3DERR_INVALIDCALL, dyn->LockRect(0, &lr, nullptr, 0));  // already locked
  dyn->UnlockRect(0);
  // The right edge of 17 is one past the 16 texels of the level, and a rectangle is refused as a
  // whole, not clipped.
  RECT outside{0, 0, 17, 4};
  EXPECT_EQ(D3DERR_INVALIDCALL, managed->LockRect(0, &lr, &outside, 0));
  ASSERT_EQ(D3D_OK, sys->LockRect(0, &lr, nullptr, 0));
  static_cast<uint32_t*>(lr.pBits)[0] = 0x11223344;
  sys->UnlockRect(0);
  IDirect3DSurface9 *src = nullptr, *dst = nullptr, *man = nullptr;
  sys->GetSurfaceLevel(0, &src);
  def->GetSurfaceLevel(0, &dst);
  managed->GetSurfaceLevel(0, &man);
  // UpdateSurface copies from system memory to the default pool, the route for filling a texture
  // that cannot be locked.
  EXPECT_EQ(D3D_OK, d.dev->UpdateSurface(src, nullptr, dst, nullptr));
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->UpdateSurface(src, nullptr, man, nullptr));  // destination must be default pool
  // Scratch textures cannot be bound to a stage. They can still be locked, as the next check
  // shows.
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->SetTexture(0, scratch));
  EXPECT_EQ(D3D_OK, scratch->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
  scratch->UnlockRect(0);
  // GetSurfaceLevel hands out a reference of its own, so each surface is released in addition to
  // the texture it belongs to.
  for (IDirect3DSurface9* s : {src, dst, man}) s->Release();
  for (IDirect3DTexture9* t : {def, dyn, sys, managed, scratch}) t->Release();
}

TEST(Pools, BuffersRefuseLocksOutsideThem) {
  Device d(8, 8);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->CreateVertexBuffer(96, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr));
  ASSERT_EQ(D3D_OK, d.dev->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr));
  void* p;
  // Offset 0 with size 0 locks the whole buffer.
  EXPECT_EQ(D3D_OK, vb->Lock(0, 0, &p, D3DLOCK_DISCARD));
  vb->Unlock();
  // 90 + 12 = 102 goes past the 96 bytes, although the start lies inside. In the next check the
  // offset 14 is itself beyond the 12 bytes of the index buffer.
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Lock(90, 12, &p, 0));
  EXPECT_EQ(D3DERR_INVALIDCALL, ib->Lock(14, 0, &p, 0));
  // The earlier lock was already undone and the refused one left nothing locked, so there is
  // nothing to unlock.
  EXPECT_EQ(D3DERR_INVALIDCALL, vb->Unlock());
  IDirect3DIndexBuffer9* bad = nullptr;
  // Only the two index formats are valid here; a colour format must be refused.
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->CreateIndexBuffer(12, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &bad, nullptr));
  vb->Release();
  ib->Release();
}

TEST(Pools, IndexedDrawOutsideTheVerticesIsRefused) {
  Device d(8, 8);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  // Room for three positions of three floats, 12 bytes each, and below for three 16-bit indices,
  // which is exactly one triangle.
  d.dev->CreateVertexBuffer(3 * 12, 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
  d.dev->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
  uint16_t* idx;
  ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0);
  idx[0] = 0;
  idx[1] = 1;
  // The index values themselves are checked against the vertex buffer, so this one makes the draw
  // fail although the buffer sizes suit a single triangle.
  idx[2] = 7;  // only 3 vertices
  ib->Unlock();
  d.dev->SetFVF(D3DFVF_XYZ);
  d.dev->SetStreamSource(0, vb, 0, 12);
  d.dev->SetIndices(ib);
  d.dev->BeginScene();
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1));
  // Starting at index 1, a triangle needs the indices 1 to 3, but the buffer ends at index 2.
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 1, 1));  // past the indices
  d.dev->EndScene();
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1));  // outside a scene
  vb->Release();
  ib->Release();
}

// ---------------------------------------------------------------------------
// Presentation

TEST(Present, FramesReachTheSinkWithTheirWindow) {
  std::vector<std::pair<HWND, uint32_t>> seen;
  // The callback stores the window and the first pixel at once, so the test does not hold on to
  // the frame's bits after it returns.
  D3dCallbackSink sink([&](const D3dFrame& f) {
    seen.push_back({f.window, reinterpret_cast<const uint32_t*>(f.bits)[0]});
    EXPECT_EQ(12u, f.width);
    return S_OK;
  });
  SinkScope scope(&sink);
  Device d(12, 10);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1, 0);
  // The third argument overrides the destination window for this call, and the sink must be told
  // that window.
  ASSERT_EQ(D3D_OK, d.dev->Present(nullptr, nullptr, FakeWindow(0x1234), nullptr));
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(FakeWindow(0x1234), seen[0].first);
  EXPECT_EQ(0xFF336699u, seen[0].second);
}

TEST(Present, ZeroSizedBackBufferTakesTheWindowsClientSize) {
  // Stands in for the windowing side: it knows the client size of window 42 and returns false for
  // other handles, so the size can be found only if the right window is asked about.
  class Host : public ID3dPresentSink {
   public:
    HRESULT DeliverFrame(const D3dFrame&) override { return S_OK; }
    bool GetClientSize(HWND w, uint32_t* cw, uint32_t* ch) override {
      if (w != FakeWindow(42)) return false;
      *cw = 300;
      *ch = 170;
      return true;
    }
  } host;
  SinkScope scope(&host);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION_31);
  // Zero width and height ask the device to choose the size itself. CreateDevice writes the size
  // it chose back into `pp`, which is what the test reads.
  D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(0, 0);
  IDirect3DDevice9* dev = nullptr;
  ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(42), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev));
  EXPECT_EQ(300u, pp.BackBufferWidth);
  EXPECT_EQ(170u, pp.BackBufferHeight);
  dev->Release();
  d3d->Release();
}

TEST(Present, AdditionalSwapChainDrawsAndPresents) {
  std::vector<uint32_t> pixels;
  D3dCallbackSink sink([&](const D3dFrame& f) {
    // Keeps the first row only, which is enough to tell the painted half from the rest.
    pixels.assign(reinterpret_cast<const uint32_t*>(f.bits), reinterpret_cast<const uint32_t*>(f.bits) + f.width);
    EXPECT_EQ(FakeWindow(7), f.window);
    return S_OK;
  });
  SinkScope scope(&sink);
  Device d(16, 16);
  D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(8, 4);
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->CreateAdditionalSwapChain(&pp, &chain));
  IDirect3DSurface9* bb = nullptr;
  ASSERT_EQ(D3D_OK, chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &bb));
  IDirect3DSurface9* old = nullptr;
  // GetRenderTarget adds a reference. The old target is set again after the drawing, and only then
  // is that reference given up.
  d.dev->GetRenderTarget(0, &old);
  ASSERT_EQ(D3D_OK, d.dev->SetRenderTarget(0, bb));
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  // The second argument defaults to the current colour, which at stage 0 is the vertex colour. The
  // quad is thus drawn in plain red with no texture bound.
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  d.dev->BeginScene();
  d.Quad(0, 0, 4, 4, 0, 0, 1, 1, 0xFFFF0000);
  d.dev->EndScene();
  d.dev->SetRenderTarget(0, old);
  old->Release();
  // Presenting through the chain sends its own 8 x 4 back buffer, not the 16 x 16 one of the
  // device, so one row has 8 pixels.
  ASSERT_EQ(D3D_OK, chain->Present(nullptr, nullptr, FakeWindow(7), nullptr, 0));
  ASSERT_EQ(8u, pixels.size());
  // The quad covers columns 0 to 3, so pixel 3 is the last painted one and pixel 4 the first
  // outside it.
  EXPECT_EQ(0xFFFF0000u, pixels[3]);
  EXPECT_EQ(0u, pixels[4] & 0x00FFFFFFu);  // untouched (X8 byte undefined)
  bb->Release();
  chain->Release();
}

TEST(Present, PngSinkWritesTheFrame) {
  // The sink puts the frame number in place of %u, starting at 0, so the first frame ends up in
  // the file whose name is built below.
  std::string path = std::string(PLV_BINARY_DIR) + "/d3d_present_%u.png";
  D3dPngFileSink sink(path);
  SinkScope scope(&sink);
  Device d(5, 3);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
  ASSERT_EQ(D3D_OK, d.dev->Present(nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(1u, sink.FrameCount());
  std::string file = std::string(PLV_BINARY_DIR) + "/d3d_present_0.png";
  d3d9::Image image;
  ASSERT_TRUE(d3d9::ReadImageFile(file, &image));
  EXPECT_EQ(5u, image.width);
  EXPECT_EQ(3u, image.height);
  // In a picture 5 pixels wide, index 7 is the third pixel of the second row, so this also depends
  // on the rows being written in full.
  EXPECT_EQ(0xFF102030u, image.pixels[7]);
  std::remove(file.c_str());
}

TEST(Present, ReadBackOfA720x480Frame) {
  Device d(720, 480);
  d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0A0B0C, 1, 0);
  IDirect3DSurface9 *bb = nullptr, *sys = nullptr, *wrong = nullptr;
  d.dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  ASSERT_EQ(D3D_OK, d.dev->CreateOffscreenPlainSurface(720, 480, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr));
  ASSERT_EQ(D3D_OK, d.dev->CreateOffscreenPlainSurface(720, 480, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &wrong, nullptr));
  // The copy does not convert formats: a 16-bit destination is refused although its size matches.
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->GetRenderTargetData(bb, wrong));
  ASSERT_EQ(D3D_OK, d.dev->GetRenderTargetData(bb, sys));
  D3DLOCKED_RECT lr;
  ASSERT_EQ(D3D_OK, sys->LockRect(&lr, nullptr, D3DLOCK_NOSYSLOCK));
  // The pitch may include padding, so only its lower bound of 2880 bytes is fixed. Index 719 is
  // the last pixel of the first row.
  EXPECT_GE(lr.Pitch, 720 * 4);
  EXPECT_EQ(0xFF0A0B0Cu, static_cast<uint32_t*>(lr.pBits)[719]);
  sys->UnlockRect();
  for (IDirect3DSurface9* s : {bb, sys, wrong}) s->Release();
}

// ---------------------------------------------------------------------------
// State blocks and palettes

TEST(StateBlocks, RecordedBlockAppliesOnlyWhatWasSet) {
  Device d(8, 8);
  ASSERT_EQ(D3D_OK, d.dev->BeginStateBlock());
  d.dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  d.dev->SetRenderState(D3DRS_ALPHAREF, 1);
  d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->EndStateBlock(&block));
  // Starts at a value the state cannot have, so a getter that wrote nothing would be noticed.
  DWORD v = 7;
  d.dev->GetRenderState(D3DRS_ALPHATESTENABLE, &v);
  EXPECT_EQ(0u, v);  // recording does not change the device
  // Set after recording has ended, so it is not part of the block and Apply must leave it alone.
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(D3D_OK, block->Apply());
  d.dev->GetRenderState(D3DRS_ALPHATESTENABLE, &v);
  EXPECT_EQ(1u, v);
  d.dev->GetRenderState(D3DRS_ALPHAREF, &v);
  EXPECT_EQ(1u, v);
  d.dev->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(static_cast<DWORD>(D3DCULL_NONE), v);  // not recorded, untouched
  block->Release();

  IDirect3DStateBlock9* all = nullptr;
  // Unlike the recorded block, this one captures all current states at creation. It therefore
  // holds D3DCULL_NONE, and Apply undoes the change made after it.
  ASSERT_EQ(D3D_OK, d.dev->CreateStateBlock(D3DSBT_ALL, &all));
  d.dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  all->Apply();
  d.dev->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(static_cast<DWORD>(D3DCULL_NONE), v);
  all->Release();
}

TEST(Palettes, P8TexturesSampleThroughTheCurrentPalette) {
  Device d(2, 1);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->CreateTexture(2, 1, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &t, nullptr));
  D3DLOCKED_RECT lr;
  t->LockRect(0, &lr, nullptr, 0);
  // The texels hold palette indices, not colours. One low and one high index are used, so a table
  // cut short would show.
  static_cast<uint8_t*>(lr.pBits)[0] = 3;
  static_cast<uint8_t*>(lr.pBits)[1] = 200;
  t->UnlockRect(0);
  PALETTEENTRY a[256] = {}, b[256] = {};
  a[3] = {10, 20, 30, 255};
  // A palette entry lists red, green, blue and then a byte used as alpha, so 200, 100, 50 becomes
  // C86432.
  a[200] = {200, 100, 50, 128};
  b[3] = {1, 2, 3, 255};
  b[200] = {4, 5, 6, 255};
  ASSERT_EQ(D3D_OK, d.dev->SetPaletteEntries(0, a));
  ASSERT_EQ(D3D_OK, d.dev->SetPaletteEntries(1, b));
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetTexture(0, t);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // ONE and ZERO write the source colour unscaled, so the alpha of 128 in entry 200 must not
  // darken the pixel even though blending is on.
  d.dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  d.dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  // Going back to palette 0 at the end checks that the colours follow the current palette again
  // and do not stay with those of the draw before.
  for (UINT p : {0u, 1u, 0u}) {
    d.dev->SetCurrentTexturePalette(p);
    d.dev->BeginScene();
    d.Quad(0, 0, 2, 1);
    d.dev->EndScene();
    std::vector<uint32_t> px = d.Read();
    if (p == 0) {
      EXPECT_EQ(0xFF0A141Eu, px[0]);
      EXPECT_EQ(0xFFC86432u, px[1]);  // X8R8G8B8 target: alpha reads 255
    } else {
      EXPECT_EQ(0xFF010203u, px[0]);
      EXPECT_EQ(0xFF040506u, px[1]);
    }
  }
  t->Release();
}

// ---------------------------------------------------------------------------
// Threads

TEST(Threads, FourDevicesOnFourThreadsDrawTheSame) {
  auto render = [](std::vector<uint32_t>* out) {
    Device d(96, 64);
    std::vector<uint32_t> tex(16 * 16);
    // Each texel gets a different colour, so sampling the wrong one changes the picture. For the
    // last, i = 255, the product is 0x010100FD, whose top bit disappears under the alpha of FF.
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = 0xFF000000u | static_cast<uint32_t>(i * 0x010203u);
    IDirect3DTexture9* t = d.Texture(16, 16, tex);
    d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    d.dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d.dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d.dev->SetTexture(0, t);
    // Many frames per device keep the threads busy long enough to overlap.
    for (int frame = 0; frame < 20; ++frame) {
      d.dev->BeginScene();
      d.dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
      // The fractional edges and texture coordinates, with v running past 1, bring filtering and
      // wrapping into the picture, where a small difference between runs would show.
      d.Quad(1.25f, 2.5f, 90.75f, 61.0f, 0.1f, 0.2f, 0.9f, 1.3f, 0xC0FFFFFF);
      d.dev->EndScene();
      d.dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    *out = d.Read();
    t->Release();
  };
  std::vector<uint32_t> reference;
  // The reference is drawn before any of the threads starts, with no other device at work in this
  // test.
  render(&reference);
  std::vector<uint32_t> results[4];
  std::vector<std::thread> threads;
  // Each thread writes to its own vector in a fixed array, so no lock is needed and the pointers
  // stay valid. The results are read only after all threads have been joined.
  for (auto& r : results) threads.emplace_back(render, &r);
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_EQ(reference, r);
}

TEST(Queue, DrawsSeeTexturesAsTheyWereWhenQueued) {
  // Drawing is queued: a texture written between two draws of one frame
  // shows its old content in the first and its new content in the second,
  // also for a decoded (16-bit) texture and a palette changed in between.
  Device d(3, 1);
  IDirect3DTexture9 *t32 = nullptr, *t16 = nullptr, *p8 = nullptr;
  d.dev->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t32, nullptr);
  d.dev->CreateTexture(1, 1, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &t16, nullptr);
  d.dev->CreateTexture(1, 1, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &p8, nullptr);
  // Copies the lowest `bytes` bytes of the value, which on a little-endian machine is the whole
  // texel for sizes of 4, 2 and 1.
  auto write = [](IDirect3DTexture9* t, uint32_t v, int bytes) {
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    std::memcpy(lr.pBits, &v, static_cast<size_t>(bytes));
    t->UnlockRect(0);
  };
  PALETTEENTRY pal[256] = {};
  pal[0] = {255, 0, 0, 255};
  d.dev->SetPaletteEntries(0, pal);
  write(t32, 0xFFFF0000, 4);
  // F800 is full red in 5-6-5, and 07E0 further down is full green. Both widen to exactly 255, so
  // all three textures can be held to one colour.
  write(t16, 0xF800, 2);
  write(p8, 0, 1);
  d.dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  d.dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d.dev->BeginScene();
  d.dev->SetTexture(0, t32);
  d.Quad(0, 0, 1, 1);
  d.dev->SetTexture(0, t16);
  d.Quad(1, 0, 2, 1);
  d.dev->SetTexture(0, p8);
  d.Quad(2, 0, 3, 1);
  // The three quads above have been issued but nothing has been read back yet. These writes must
  // not show in them.
  write(t32, 0xFF00FF00, 4);
  write(t16, 0x07E0, 2);
  // The P8 texel keeps its index 0; only the colour behind it changes, so the palette has to be
  // captured with each draw just as the texels are.
  pal[0] = {0, 255, 0, 255};
  d.dev->SetPaletteEntries(0, pal);
  // Reading back inside the scene forces the queued draws to finish, and the result must be the
  // old red in all three columns.
  std::vector<uint32_t> first = d.Read();
  for (uint32_t p : first) EXPECT_EQ(0xFFFF0000u, p);
  // The same three quads are drawn again with no further writes, so this time the new green must
  // appear.
  d.dev->SetTexture(0, t32);
  d.Quad(0, 0, 1, 1);
  d.dev->SetTexture(0, t16);
  d.Quad(1, 0, 2, 1);
  d.dev->SetTexture(0, p8);
  d.Quad(2, 0, 3, 1);
  d.dev->EndScene();
  for (uint32_t p : d.Read()) EXPECT_EQ(0xFF00FF00u, p);
  // Unbinds the last texture, so that the device holds no reference when the textures are
  // released.
  d.dev->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : {t32, t16, p8}) t->Release();
}

TEST(StateBlocks, RecordsBindingsAndTransformsAndRefusesBadOnes) {
  Device d(8, 8);
  IDirect3DTexture9* t = nullptr;
  d.dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
  D3DMATRIX view{};
  // A diagonal of 2 differs from the identity that the view transform starts with, so the later
  // comparison can tell whether the block was applied.
  view._11 = view._22 = view._33 = view._44 = 2;
  ASSERT_EQ(D3D_OK, d.dev->BeginStateBlock());
  EXPECT_EQ(D3D_OK, d.dev->SetTransform(D3DTS_VIEW, &view));
  // 5 is not a transform state: view and projection are 2 and 3, and the texture matrices start at
  // 16. It is refused at once, even while recording, and the block stays usable.
  EXPECT_EQ(D3DERR_INVALIDCALL, d.dev->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(5), &view));
  EXPECT_EQ(D3D_OK, d.dev->SetTexture(0, t));
  EXPECT_EQ(D3D_OK, d.dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1));
  IDirect3DStateBlock9* block = nullptr;
  ASSERT_EQ(D3D_OK, d.dev->EndStateBlock(&block));
  t->Release();  // the block keeps what it recorded
  IDirect3DBaseTexture9* bound = nullptr;
  d.dev->GetTexture(0, &bound);
  // Recording has not bound the texture, so the stage is still empty until Apply.
  EXPECT_EQ(nullptr, bound);
  ASSERT_EQ(D3D_OK, block->Apply());
  d.dev->GetTexture(0, &bound);
  EXPECT_NE(nullptr, bound);
  // GetTexture adds a reference for the caller, which has to be given back.
  if (bound) bound->Release();
  D3DMATRIX got;
  d.dev->GetTransform(D3DTS_VIEW, &got);
  EXPECT_EQ(2.0f, got._11);
  DWORD fvf = 0;
  d.dev->GetFVF(&fvf);
  EXPECT_EQ(D3DFVF_XYZRHW | D3DFVF_TEX1, fvf);
  // Apply bound the texture to the device as well as the block, so the stage is cleared before the
  // block lets go of its own reference.
  d.dev->SetTexture(0, nullptr);
  block->Release();
}
