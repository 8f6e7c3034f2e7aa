/*
 * Keeps the process's current frame receiver in one atomic pointer and decodes presented frames
 * into PNG files. Registration swaps the pointer in one step; the file writer converts the source
 * rectangle row by row to 32-bit pixels before saving them.
 */
#include "platform/d3d9/PresentSink.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PixelFormat.h"

namespace {

class DroppingSink : public ID3dPresentSink {
 public:
  HRESULT DeliverFrame(const D3dFrame&) override { return S_OK; }
};

DroppingSink g_dropping;
std::atomic<ID3dPresentSink*> g_sink{&g_dropping};

}  // namespace

ID3dPresentSink* SetD3dPresentSink(ID3dPresentSink* sink) {
  // Null becomes the dropping sink, so the stored pointer is never null and the returned one can
  // be that sink.
  return g_sink.exchange(sink ? sink : &g_dropping);
}

ID3dPresentSink* GetD3dPresentSink() { return g_sink.load(); }

HRESULT D3dPngFileSink::DeliverFrame(const D3dFrame& frame) {
  std::string path = pattern_;
  size_t at = path.find("%u");
  if (at != std::string::npos) path.replace(at, 2, std::to_string(count_));
  uint32_t w = static_cast<uint32_t>(frame.sourceRect.right - frame.sourceRect.left);
  uint32_t h = static_cast<uint32_t>(frame.sourceRect.bottom - frame.sourceRect.top);
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  uint32_t bpp = d3d9::BytesPerPixel(frame.format);
  for (uint32_t y = 0; y < h; ++y)
    d3d9::DecodeRow(frame.format,
                    frame.bits + static_cast<ptrdiff_t>(frame.sourceRect.top + static_cast<LONG>(y)) * frame.pitch +
                        static_cast<ptrdiff_t>(frame.sourceRect.left) * bpp,
                    pixels.data() + static_cast<size_t>(y) * w, w, nullptr);
  bool alpha = frame.format == D3DFMT_A8R8G8B8;
  if (!d3d9::WritePngFile(path, pixels.data(), w, h, alpha)) return E_FAIL;
  // Counts successful writes only: if "shot%u.png" fails at 3, the next frame tries shot3.png
  // again.
  ++count_;
  return S_OK;
}
