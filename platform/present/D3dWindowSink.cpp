#include "platform/present/D3dWindowSink.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/d3d9/D3dResults.h"
#include "platform/d3d9/PixelFormat.h"
#include "platform/dshow/VideoPresenter.h"
#include "platform/ui/User.h"

HRESULT D3dWindowSink::DeliverFrame(const D3dFrame& frame) {
  if (!frame.window) return S_OK;  // a device without a window: nowhere to show it
  if (!IsWindow(frame.window)) return D3DERR_INVALIDCALL;
  if (frame.destRect && (frame.destRect->right <= frame.destRect->left || frame.destRect->bottom <= frame.destRect->top))
    return S_OK;
  const uint32_t w = static_cast<uint32_t>(frame.sourceRect.right - frame.sourceRect.left);
  const uint32_t h = static_cast<uint32_t>(frame.sourceRect.bottom - frame.sourceRect.top);
  // Rows as opaque BGRA: the window shows no alpha, and X8 formats leave
  // the byte undefined.
  thread_local std::vector<uint32_t> pixels;
  pixels.resize(static_cast<size_t>(w) * h);
  const uint32_t bpp = d3d9::BytesPerPixel(frame.format);
  for (uint32_t y = 0; y < h; ++y) {
    uint32_t* row = pixels.data() + static_cast<size_t>(y) * w;
    d3d9::DecodeRow(frame.format,
                    frame.bits + static_cast<ptrdiff_t>(frame.sourceRect.top + static_cast<LONG>(y)) * frame.pitch +
                        static_cast<ptrdiff_t>(frame.sourceRect.left) * bpp,
                    row, w, nullptr);
    for (uint32_t x = 0; x < w; ++x) row[x] |= 0xFF000000u;
  }
  if (!PresentBitsToWindow(frame.window, frame.destRect, pixels.data(), static_cast<int>(w), static_cast<int>(h),
                           static_cast<int>(w * 4)))
    return D3DERR_INVALIDCALL;
  return S_OK;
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
    SetVideoFramePresenter(PresentBitsToWindow);
  });
}
