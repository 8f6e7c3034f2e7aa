// Direct3D presents shown in windows through the window sink, from a draw
// thread other than the GUI thread.
#include <gtest/gtest.h>

#include <QImage>

#include <thread>

#include "platform/d3d9/D3d9.h"
#include "platform/d3d9/D3dTesting.h"
#include "platform/ui/UiQt.h"
#include "tests/platform/present/PresentWindow.h"

namespace {

// Drops the alpha byte, so that colours compare as 0xRRGGBB whatever alpha the picture holds.
QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

class WindowPresentTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a window.
  void SetUp() override { ASSERT_TRUE(window.hwnd()); }
  QImage Shot() { return window.Shown(); }
  uitest::PresentWindow window;
};

// ---------------------------------------------------------------------------
// Direct3D

struct D3dWindowDevice {
  D3dWindowDevice(HWND hwnd, D3DFORMAT format) {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = WindowedPresentParameters(0, 0, format);  // the window's client size
    hr = d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev);
    // Copied after CreateDevice, which replaces the zero width and height with the size it chose;
    // the tests read that size from here.
    params = pp;
  }
  ~D3dWindowDevice() {
    // The device goes before the interface that created it. Either may be null if its creation
    // failed.
    if (dev) dev->Release();
    if (d3d) d3d->Release();
  }
  // Clears and presents on a thread other than the GUI thread.
  HRESULT ClearAndPresent(D3DCOLOR color, const RECT* dest = nullptr) {
    // The thread writes the result through a reference, so it is read only after the join.
    HRESULT result = E_FAIL;
    std::thread draw([&] {
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
      result = dev->Present(nullptr, dest, nullptr, nullptr);
    });
    draw.join();
    return result;
  }
  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* dev = nullptr;
  D3DPRESENT_PARAMETERS params{};
  HRESULT hr = E_FAIL;
};

TEST_F(WindowPresentTest, PresentShowsTheBackBufferInTheWindow) {
  struct Case {
    D3DFORMAT format;
    D3DCOLOR color;  // exact in the format; the X/alpha byte 0 must still show opaque
    QRgb shown;
  };
  // The colours use channels that are full or empty where the format has few bits: in R5G6B5 red
  // 0xFF is stored as 31 of 31 and widens back to 0xFF, so the comparison can be exact.
  const Case cases[] = {
      {D3DFMT_X8R8G8B8, 0x003366CC, 0x3366CC},
      {D3DFMT_A8R8G8B8, 0x00FF8040, 0xFF8040},
      {D3DFMT_R5G6B5, 0xFFFF0000, 0xFF0000},
      {D3DFMT_X1R5G5B5, 0xFF0000FF, 0x0000FF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // Each pass makes its own device for the same window and releases it at the end of the pass,
    // before the next format is tried.
    D3dWindowDevice d(window.hwnd(), c.format);
    ASSERT_EQ(d.hr, D3D_OK);
    EXPECT_EQ(d.params.BackBufferWidth, 64u) << "the size of the window's client area";
    EXPECT_EQ(d.params.BackBufferHeight, 48u);
    ASSERT_EQ(d.ClearAndPresent(c.color), D3D_OK);
    // Both corners are read from one picture, so they belong to the same moment.
    const QImage shot = Shot();
    EXPECT_EQ(At(shot, 0, 0), c.shown);
    EXPECT_EQ(At(shot, 63, 47), c.shown);
  }
}

TEST_F(WindowPresentTest, PresentFillsTheDestinationRectangle) {
  D3dWindowDevice d(window.hwnd(), D3DFMT_X8R8G8B8);
  ASSERT_EQ(d.hr, D3D_OK);
  // A black frame over the whole window first gives the pixels outside the rectangle a known
  // value.
  ASSERT_EQ(d.ClearAndPresent(0x00000000), D3D_OK);
  // The last two numbers are the right and bottom edges, not a size: the rectangle covers x 32 to
  // 63 and y 24 to 47, the lower right quarter.
  const RECT dest{32, 24, 64, 48};
  ASSERT_EQ(d.ClearAndPresent(0x0000FF00, &dest), D3D_OK);
  const QImage shot = Shot();
  EXPECT_EQ(At(shot, 10, 10), 0x000000u) << "outside the rectangle the earlier frame stays";
  EXPECT_EQ(At(shot, 40, 30), 0x00FF00u) << "the whole frame, scaled into the rectangle";
  EXPECT_EQ(At(shot, 63, 47), 0x00FF00u);
}

TEST_F(WindowPresentTest, PresentToADestroyedWindowFails) {
  D3dWindowDevice d(window.hwnd(), D3DFMT_X8R8G8B8);
  ASSERT_EQ(d.hr, D3D_OK);
  // The device outlives its window here. The fixture's destructor later finds the window gone and
  // does not destroy it twice.
  DestroyWindow(window.hwnd());
  EXPECT_EQ(d.ClearAndPresent(0x00FFFFFF), D3DERR_INVALIDCALL);
}

}  // namespace
