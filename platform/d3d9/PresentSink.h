// Where presented frames go. Present hands the finished back buffer to the
// registered sink; the ui layer registers one that shows frames in its
// windows. Without a registration frames are dropped.
#pragma once

#include <functional>
#include <string>

#include "platform/d3d9/D3dFormats.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"
#include "platform/win32/Window.h"

struct D3dFrame {
  HWND window;          // the present window (override, device window or focus window)
  const uint8_t* bits;  // top row first
  int32_t pitch;        // bytes from one row to the next
  uint32_t width, height;
  D3DFORMAT format;     // A8R8G8B8, X8R8G8B8, R5G6B5 or X1R5G5B5
  RECT sourceRect;      // part of the frame the caller asked to present
  const RECT* destRect; // part of the window's client area to fill (null: all of it)
};

class ID3dPresentSink {
 public:
  virtual ~ID3dPresentSink() = default;
  // Called on the presenting thread; the bits are valid only during the call.
  virtual HRESULT DeliverFrame(const D3dFrame& frame) = 0;
  // Client size of a window, used when a back buffer is asked for with width
  // or height 0. Returns false when the window is unknown.
  virtual bool GetClientSize(HWND window, uint32_t* width, uint32_t* height) { return false; }
};

// Registers the sink (not owned; null restores the dropping sink). Returns
// the previous one.
ID3dPresentSink* SetD3dPresentSink(ID3dPresentSink* sink);
ID3dPresentSink* GetD3dPresentSink();

// Hands every frame to a function.
class D3dCallbackSink : public ID3dPresentSink {
 public:
  explicit D3dCallbackSink(std::function<HRESULT(const D3dFrame&)> fn) : fn_(std::move(fn)) {}
  HRESULT DeliverFrame(const D3dFrame& frame) override { return fn_ ? fn_(frame) : S_OK; }

 private:
  std::function<HRESULT(const D3dFrame&)> fn_;
};

// Writes every frame as a PNG file: the path pattern may hold one %u for
// the frame number (counting from 0); without it each frame replaces the
// file. Files are written through a temporary name and renamed.
class D3dPngFileSink : public ID3dPresentSink {
 public:
  explicit D3dPngFileSink(std::string pattern) : pattern_(std::move(pattern)) {}
  HRESULT DeliverFrame(const D3dFrame& frame) override;
  uint32_t FrameCount() const { return count_; }

 private:
  std::string pattern_;
  uint32_t count_ = 0;
};
