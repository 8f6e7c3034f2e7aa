/*
 * Shows Direct3D frames in windows and connects the window layer to the video renderer and filter
 * graphs. DeliverFrame wraps the frame's pixel decoding in a callback and hands it to
 * HandFrameToWindow, which picks the buffer it writes to. InstallWindowPresentSink makes the one
 * sink and registers it together with the two other hooks.
 */
#include "platform/present/D3dWindowSink.h"

#include <algorithm>
#include <mutex>

#include "platform/d3d9/D3dResults.h"
#include "platform/d3d9/PixelFormat.h"
#include "platform/dshow/GraphNotify.h"
#include "platform/dshow/VideoPresenter.h"
#include "platform/present/WindowHandOver.h"
#include "platform/ui/User.h"

HRESULT D3dWindowSink::DeliverFrame(const D3dFrame& frame) {
  if (!frame.window) return S_OK;  // a device without a window: nowhere to show it
  const int w = frame.sourceRect.right - frame.sourceRect.left;
  const int h = frame.sourceRect.bottom - frame.sourceRect.top;
  const uint32_t bpp = d3d9::BytesPerPixel(frame.format);
  // Rows as opaque BGRA: the window shows no alpha, and X8 formats leave
  // the byte undefined.
  auto fill = [&](uint32_t* pixels) {
    for (int y = 0; y < h; ++y) {
      uint32_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(w);
      // Starts at the source corner: with left 10, top 5 and 4 bytes a pixel, row 0 begins 5 *
      // pitch + 40 bytes past bits.
      d3d9::DecodeRow(frame.format,
                      frame.bits + static_cast<ptrdiff_t>(frame.sourceRect.top + y) * frame.pitch +
                          static_cast<ptrdiff_t>(frame.sourceRect.left) * bpp,
                      row, static_cast<uint32_t>(w), nullptr);
      for (int x = 0; x < w; ++x) row[x] |= 0xFF000000u;
    }
  };
  // fill reads the frame's bits by reference; HandFrameToWindow runs it before returning, so they
  // need to last only for this call.
  return HandFrameToWindow(frame.window, frame.destRect, w, h, fill) ? S_OK : D3DERR_INVALIDCALL;
}

bool D3dWindowSink::GetClientSize(HWND window, uint32_t* width, uint32_t* height) {
  RECT r;
  if (!window || !GetClientRect(window, &r)) return false;
  *width = static_cast<uint32_t>(std::max<LONG>(0, r.right - r.left));
  *height = static_cast<uint32_t>(std::max<LONG>(0, r.bottom - r.top));
  return true;
}

void InstallWindowPresentSink() {
  static std::once_flag once;
  std::call_once(once, [] {
    static D3dWindowSink sink;
    SetD3dPresentSink(&sink);
    SetVideoFramePresenter(HandBitsToWindow);
    SetGraphMessagePoster([](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
      return PostMessageW(window, message, wParam, lParam);
    });
  });
}
