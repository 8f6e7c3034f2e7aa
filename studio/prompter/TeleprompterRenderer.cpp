// The teleprompter's Direct3D device and one frame of it: background, ruler
// labels, script text with selection and caret.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/ThreadPool.h"
#include "platform/ui/UserWindows.h"
#include "studio/prompter/D3DTeleprompter.h"
#include "studio/prompter/Timecode.h"

namespace Quelbrook {

// Returns the first format the adapter accepts as a texture for this display mode, so the list
// order is the order of preference. D3DFMT_UNKNOWN tells CreateDevice to build the fonts for
// measuring only.
D3DFORMAT CD3DTeleprompter::ChooseGlyphFormat(D3DFORMAT display) const {
  if (!d3d_) return D3DFMT_UNKNOWN;
  for (D3DFORMAT f : {D3DFMT_A8, D3DFMT_A4L4, D3DFMT_A8L8, D3DFMT_A4R4G4B4, D3DFMT_A8R3G3B2})
    if (d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, display, 0, D3DRTYPE_TEXTURE, f) == 0) return f;
  return D3DFMT_UNKNOWN;
}

// Gives up what hangs on the device before the device itself. d3d_ stays, so CreateDevice can make
// a new device from it, and the fonts keep their metrics.
void CD3DTeleprompter::ReleaseDevice() {
  ReleaseSkin();
  if (font_) font_->DeleteDeviceObjects();
  if (labelFont_) labelFont_->DeleteDeviceObjects();
  if (readBack_) readBack_->Release();
  readBack_ = nullptr;
  if (device_) device_->Release();
  device_ = nullptr;
  created_ = ready_ = false;
}

// Builds everything from scratch: the old device goes first, then come device, fonts, line breaks
// and skin. created_ and ready_ are set at the very end, so a failure on the way leaves
// RenderFrame without a ready device.
HRESULT CD3DTeleprompter::CreateDevice(HWND window) {
  if (!window) return E_FAIL;
  window_ = window;
  if (!d3d_) d3d_ = Direct3DCreate9(D3D_SDK_VERSION_31);
  if (!d3d_) return E_FAIL;
  ReleaseDevice();
  D3DDISPLAYMODE mode{};
  HRESULT hr = d3d_->GetAdapterDisplayMode(0, &mode);
  if (hr) return hr;
  present_ = D3DPRESENT_PARAMETERS{};
  present_.BackBufferFormat = mode.Format;
  present_.BackBufferCount = 1;
  present_.SwapEffect = D3DSWAPEFFECT_DISCARD;
  present_.Windowed = TRUE;
  // In a window the size stays zero, which lets Direct3D take the client area; the real size is
  // read back from the back buffer further down.
  if (fullScreen_) {
    present_.BackBufferWidth = static_cast<UINT>(fullRect_.right - fullRect_.left);
    present_.BackBufferHeight = static_cast<UINT>(fullRect_.bottom - fullRect_.top);
  }
  hr = d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &present_, &device_);
  if (hr) {
    device_ = nullptr;
    return hr;
  }
  skinFormat_ = D3DFMT_UNKNOWN;
  for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4})
    if (skinFormat_ == D3DFMT_UNKNOWN && d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, 0, D3DRTYPE_TEXTURE, f) == 0)
      skinFormat_ = f;
  // Without an accepted glyph format the fonts measure but draw nothing.
  format_ = ChooseGlyphFormat(mode.Format);
  IDirect3DDevice9* glyphDevice = format_ == D3DFMT_UNKNOWN ? nullptr : device_;
  for (TeleprompterGlyphFont* f : {font_.get(), labelFont_.get()}) {
    if (!f) continue;
    f->Build(glyphDevice, format_);
    if (glyphDevice && (hr = f->RestoreDeviceObjects()) != 0) {
      ReleaseDevice();
      return hr;
    }
  }
  // Build has just replaced the glyph metrics, so the line breaks are worked out again from the
  // start of the text.
  RewrapFrom(0);
  IDirect3DSurface9* back = nullptr;
  if (device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == 0) {
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    present_.BackBufferWidth = desc.Width;
    present_.BackBufferHeight = desc.Height;
    back->Release();
  }
  if ((hr = LoadSkin()) != 0) {
    ReleaseDevice();
    return hr;
  }
  created_ = ready_ = true;
  return 0;
}

// Resets the device to the current window or full-screen size and restores what the reset costs.
// ready_ stays false until each step has succeeded.
HRESULT CD3DTeleprompter::ResetDevice() {
  if (!window_ || !device_) return E_FAIL;
  for (TeleprompterGlyphFont* f : {font_.get(), labelFont_.get()})
    if (f) f->InvalidateDeviceObjects();
  ready_ = false;
  RECT client{};
  GetClientRect(window_, &client);
  RECT use = client;
  if (fullScreen_) {
    const int32_t cw = client.right - client.left, ch = client.bottom - client.top;
    const int32_t fw = fullRect_.right - fullRect_.left, fh = fullRect_.bottom - fullRect_.top;
    if (cw > 0 && ch > 0 && fw > 0 && fh > 0) {
      const float clientAspect = static_cast<float>(cw) / static_cast<float>(ch);
      if (static_cast<float>(fw) / static_cast<float>(fh) != clientAspect) {
        // The height is raised to at least 540 and the width follows the window's aspect ratio. A
        // 1600 by 900 client with a full rectangle of 1024 by 500 gives 960 by 540, and both
        // factors become 0.6.
        if (fullRect_.bottom <= 540) fullRect_.bottom = 540;
        fullRect_.right = static_cast<LONG>(clientAspect * static_cast<float>(fullRect_.bottom));
      }
      factorX_ = static_cast<float>(fullRect_.right - fullRect_.left) / static_cast<float>(cw);
      factorY_ = static_cast<float>(fullRect_.bottom - fullRect_.top) / static_cast<float>(ch);
    }
    use = fullRect_;
  } else {
    factorX_ = factorY_ = 1;
  }
  clientRect_ = use;
  // A zero would make Direct3D use the window's size, so an empty rectangle still asks for 1 by 2
  // pixels.
  present_.BackBufferWidth = static_cast<UINT>(std::max<LONG>(1, use.right - use.left));
  present_.BackBufferHeight = static_cast<UINT>(use.bottom - use.top > 0 ? use.bottom - use.top : 2);
  // If Reset fails, the device is replaced altogether, and CreateDevice's result stands for the
  // whole call.
  if (device_->Reset(&present_) != 0) return CreateDevice(window_);
  HRESULT hr = 0;
  for (TeleprompterGlyphFont* f : {font_.get(), labelFont_.get()})
    if (f && f->PageWidth() && hr == 0 && format_ != D3DFMT_UNKNOWN) hr = f->RestoreDeviceObjects();
  if (hr == 0) hr = LoadSkin();
  if (hr == 0) ready_ = true;
  return hr;
}

void CD3DTeleprompter::SuspendRendering() {
  ReleaseDevice();
  suspended_ = true;
}

void CD3DTeleprompter::ResumeRendering() {
  suspended_ = false;
  SendRefresh();
  // The result is not needed here: if this fails, device_ is null and RenderFrame tries again.
  CreateDevice(window_);
}

// Creates a missing device, checks that it can be used, then draws and presents. While suspended
// it succeeds without drawing.
HRESULT CD3DTeleprompter::RenderFrame() {
  if (suspended_) return 0;
  if (!device_) {
    const HRESULT hr = CreateDevice(window_);
    if (hr) return hr;
  }
  if (!device_ || !ready_) return E_FAIL;
  HRESULT hr = device_->TestCooperativeLevel();
  // A lost device cannot be reset yet. The frame is skipped as a success, and later calls test
  // again until a reset is allowed.
  if (hr == D3DERR_DEVICELOST) return 0;
  if (hr == D3DERR_DEVICENOTRESET) {
    if ((hr = ResetDevice()) != 0) return hr;
  } else if (hr) {
    return hr;
  }
  if ((hr = DrawScene()) != 0) return hr;
  return device_->Present(nullptr, nullptr, nullptr, nullptr);
}

void CD3DTeleprompter::DrawRulerLabels(float width) {
  TeleprompterGlyphFont* f = labelFont_.get();
  if (!f) return;
  const double d = MillisecondsPerPixel();
  // Pixels per second; the labels stand five seconds apart.
  const float p = static_cast<float>(1000.0 / d);
  const float step = 5 * p;
  // Puts the first label at or just above the top once the ruler's start has scrolled off. With 50
  // pixels a second and scroll 335, y is -50 and t is 5 seconds; at scroll 0 the label for zero
  // stands at 35.
  float y = -std::fmod(scroll_ - 35, step);
  float t = (y + scroll_ - 35) / p;
  f->BeginText();
  // The guard ends the loop even if the step is too small to move y.
  for (int32_t guard = 0; y < viewHeight_ && guard < 100000; ++guard) {
    const std::u16string text = FormatTimecode(t, pal_ ? 1 : 0);
    float x = width - 218;
    // The last three characters of the timecode are left out. x is set anew for each label because
    // DrawText moves it.
    f->DrawText(&x, y + 13, GetTextColor(), 0, text.c_str(), static_cast<int32_t>(text.size()) - 3, 4);
    y += step;
    t += 5;
  }
  f->EndText();
}

// Draws the lines in view, each in up to three runs: before, inside and after the selection. The
// runs share x, so each goes on where the one before it ended.
void CD3DTeleprompter::DrawScript() {
  TeleprompterGlyphFont* f = font_.get();
  if (!f) return;
  const float lh = static_cast<float>(f->LineHeight());
  if (!(lh > 0)) return;
  const float limit = viewHeight_ + top_ + lh;
  // A read-only script gets an empty selection, so each line is drawn in one piece.
  const int32_t selFrom = readOnly_ ? 0 : std::min(anchor_, caret_);
  const int32_t selTo = readOnly_ ? 0 : std::max(anchor_, caret_);
  int32_t k = std::max(0, static_cast<int32_t>((scroll_ - top_) / lh));
  const int32_t n = static_cast<int32_t>(lines_.size());
  if (k >= n) return;
  float y = lh * static_cast<float>(k) - (scroll_ - top_);
  const char16_t* t = block_.data();
  const D3DCOLOR text = GetTextColor(), other = GetOtherColor();
  f->BeginText();
  // Stopping at end_ also keeps s below e for the clamps that follow.
  for (; k < n && lines_[static_cast<size_t>(k)] < end_ && y < limit; ++k, y += lh) {
    const int32_t s = lines_[static_cast<size_t>(k)];
    const int32_t e = k + 1 < n ? std::min(lines_[static_cast<size_t>(k) + 1], end_) : end_;
    float x = left_;
    // For a line from 10 to 30 and a selection from 15 to 20 the runs are 10-15, 15-20 and 20-30.
    // A selection elsewhere collapses to one end of the line and leaves a single run.
    const int32_t a = std::clamp(selFrom, s, e), b = std::clamp(selTo, s, e);
    if (a > s) f->DrawText(&x, y, text, 0, t + s, a - s, 4);
    // A composition is underlined, a selection inverted.
    if (b > a) composing_ ? f->DrawText(&x, y, text, text, t + a, b - a, 4 | 8) : f->DrawText(&x, y, other, text, t + a, b - a, 4);
    if (e > b) f->DrawText(&x, y, text, 0, t + b, e - b, 4);
  }
  f->EndText();
  // The caret is drawn after the text batch is closed, and only in its visible phase, in an
  // editable script that has the focus.
  if (caretPhase_ && !readOnly_ && focused_) {
    float cx = 0, cy = 0;
    PointFromChar(caret_, &cx, &cy);
    if (cy >= -lh && cy < limit) f->FillRect(cx, cy, 2, text);
  }
}

// Paints back to front with the depth test off, so the order of the calls decides what covers
// what: the tracker image lies under the script, the skin layer, tiles and title lines over it.
HRESULT CD3DTeleprompter::DrawScene() {
  if (!device_) return E_FAIL;
  device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  HRESULT hr = device_->BeginScene();
  if (hr) return hr;
  const float width = static_cast<float>(fullScreen_ ? fullRect_.right - fullRect_.left : clientWidth_);
  device_->SetRenderState(D3DRS_CLIPPING, FALSE);
  device_->SetRenderState(D3DRS_LIGHTING, FALSE);
  device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  if (IsSkinLoaded(kSkinBackground)) {
    // The tiles move with the script.
    QBQuadSprite& bg = *skin_[kSkinBackground];
    const float h = static_cast<float>(bg.PictureHeight());
    // fmod keeps the sign of -scroll_, so scrolling down puts the first tile at or above the top
    // edge: scroll 600 with a picture 256 high gives -88.
    bg.Move(0, std::fmod(-scroll_, h), 0, 0, 0, 0, 0, 0);
    // The picture is opaque: blending it gives the same pixels on the fast path.
    SpriteStates();
    bg.Draw(device_, true, false, 0, 0);
  } else {
    // No background picture: the plain background in the colour the text is not.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, GetOtherColor(), 1.0f, 0);
  }
  DrawRulerLabels(width);
  DrawSkinImage(kSkinTracker, 0, 20, width, 77, 0);
  DrawScript();
  DrawSkinLayer(width);
  DrawTiles(width);
  DrawTitleLines();
  // A bound texture keeps a reference held by the device, so it is unbound before the frame ends.
  device_->SetTexture(0, nullptr);
  device_->EndScene();
  return 0;
}

// Copies the back buffer into tightly packed 32-bit pixels. Other formats are refused, and width
// and height are written only on success.
bool CD3DTeleprompter::ReadBackBuffer(std::vector<uint32_t>* pixels, UINT* width, UINT* height) {
  if (!device_ || !pixels) return false;
  IDirect3DSurface9* back = nullptr;
  if (device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != 0) return false;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  bool ok = desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8;
  // The copy made for an earlier frame serves while the back buffer keeps its size and format.
  if (ok && readBack_) {
    D3DSURFACE_DESC had{};
    readBack_->GetDesc(&had);
    if (had.Width != desc.Width || had.Height != desc.Height || had.Format != desc.Format) {
      readBack_->Release();
      readBack_ = nullptr;
    }
  }
  ok = ok &&
       (readBack_ || device_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                          &readBack_, nullptr) == 0) &&
       device_->GetRenderTargetData(back, readBack_) == 0;
  D3DLOCKED_RECT lr{};
  if (ok && readBack_->LockRect(&lr, nullptr, D3DLOCK_READONLY) == 0) {
    pixels->resize(static_cast<size_t>(desc.Width) * desc.Height);
    const auto* bits = static_cast<const uint8_t*>(lr.pBits);
    uint32_t* out = pixels->data();
    auto copyRows = [&](UINT y0, UINT y1) {
      for (UINT y = y0; y < y1; ++y)
        std::memcpy(out + static_cast<size_t>(y) * desc.Width, bits + static_cast<ptrdiff_t>(y) * lr.Pitch,
                    static_cast<size_t>(desc.Width) * 4);
    };
    // Blocks of rows on the rasteriser's threads.
    constexpr UINT kBlockRows = 64;
    // Rounded up so that a short last block counts: 1080 rows make 17 blocks, the last from 1024
    // to 1080. No two blocks write the same row.
    const UINT blocks = (desc.Height + kBlockRows - 1) / kBlockRows;
    d3d9::ParallelFor(blocks, d3d9::GetThreadCount(),
                      [&](uint32_t b) { copyRows(b * kBlockRows, std::min<UINT>(desc.Height, (b + 1) * kBlockRows)); });
    readBack_->UnlockRect();
    if (width) *width = desc.Width;
    if (height) *height = desc.Height;
  } else {
    ok = false;
  }
  // GetBackBuffer added a reference. It is dropped on success and failure alike, since one left
  // over would make a later Reset fail.
  back->Release();
  return ok;
}

}  // namespace Quelbrook
