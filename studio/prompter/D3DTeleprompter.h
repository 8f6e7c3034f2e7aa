// CD3DTeleprompter: the presenter's script. One UTF-16 text wrapped into
// lines at a fixed edge, the mapping between positions, points, script
// pixels and show time, the scroll position and the script font. Positions
// are character indices into the text (the anchor and caret stay valid when
// the buffer grows). Logical pixels of the script plane: x from the window's
// left edge, y downwards; a script y minus the scroll position is a window y.
// Lifecycle: one per teleprompter window, made with it; usable without a
// device (text, wrap and measuring). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "studio/prompter/TeleprompterGlyphFont.h"

namespace Quelbrook {

class CD3DTeleprompter {
 public:
  static constexpr float kWrapEdge = 371.0f;
  static constexpr int32_t kInitialCapacity = 640;

  CD3DTeleprompter();
  virtual ~CD3DTeleprompter();
  CD3DTeleprompter(const CD3DTeleprompter&) = delete;
  CD3DTeleprompter& operator=(const CD3DTeleprompter&) = delete;

  // The one teleprompter of the process (null when none exists).
  static CD3DTeleprompter* Current();

  // Overridden by the window.
  virtual void UpdateScrollBar(float totalHeight, float viewHeight);
  virtual void SetScrollBarPos(float position, bool notify);
  virtual void OnScriptChanged() {}
  // The controller's SetScriptHeight and the show's "Length" (100 ns), routed
  // by the window; nothing and 0 without a controller.
  virtual void TellScriptHeight(float height) { (void)height; }
  virtual int64_t ShowLength() { return 0; }
  // Posts the redraw message; counted here for windowless use.
  virtual void SendRefresh() { ++refreshes_; }

  // Layout.
  void SetLayout(float left, float top, float textAreaWidth, float viewHeight);
  void SetClientWidth(int32_t width) { clientWidth_ = width; }
  int32_t GetTextAreaRight() const { return clientWidth_ - 250; }
  int32_t GetTileColumnX() const { return GetTextAreaRight() + 35; }
  float Left() const { return left_; }
  float Top() const { return top_; }
  float ViewHeight() const { return viewHeight_; }
  void SetMouseFactors(float fx, float fy) { factorX_ = fx, factorY_ = fy; }
  void ToModelPoint(float* x, float* y) const {
    *x *= factorX_;
    *y *= factorY_;
  }
  int32_t TitleLine1X() const { return titleLine1X_; }
  int32_t TitleLine2X() const { return titleLine2X_; }
  void SetTitleLineWidths(int32_t image1, int32_t image2) { titleImage1_ = image1, titleImage2_ = image2; }

  // Font.
  HRESULT SetScriptFont(const std::u16string& face, int32_t height, uint32_t flags);
  TeleprompterGlyphFont* ScriptFont() { return font_.get(); }
  TeleprompterGlyphFont* LabelFont() { return labelFont_.get(); }
  int32_t LineHeight() const { return font_ ? font_->LineHeight() : 0; }

  // Text.
  std::u16string_view Text() const { return {block_.data(), static_cast<size_t>(end_)}; }
  int32_t TextLength() const { return end_; }
  void SetTextEnd(int32_t newEnd);
  int32_t Capacity() const { return static_cast<int32_t>(block_.size()); }
  char16_t* Begin() { return block_.data(); }
  void ClearScript();
  // Replaces the selection with `text` (undo items come with editing).
  void InsertText(std::u16string_view text, bool redraw);
  bool IsLoading() const { return loading_; }
  void SetLoading(bool on) { loading_ = on; }
  bool IsReadOnly() const { return readOnly_; }
  void SetReadOnly(bool on) { readOnly_ = on; }

  // Lines.
  const std::vector<int32_t>& LineIndex() const { return lines_; }
  int32_t FindLineEnd(int32_t lineStart);
  void RewrapFrom(int32_t charIndex);
  int32_t LineFromChar(int32_t index) const;
  void PointFromChar(int32_t p, float* x, float* y);
  void GetCaretBottomPoint(float* x, float* y);
  int32_t CharFromPoint(float x, float y);
  // Width from the start of line `line` (index entry) up to `p`.
  float MeasureSpan(int32_t from, int32_t to);

  // Selection.
  int32_t Anchor() const { return anchor_; }
  int32_t Caret() const { return caret_; }
  void SetSelectionByIndex(int32_t anchor, int32_t caret);
  void SetCaretPhase(bool on);
  void OnFocusGained();
  void OnFocusLost();

  // Scrolling and height.
  float ScrollPosition() const { return scroll_; }
  void SetScrollPosition(float position, bool notify);
  void RefreshScrollRange();
  float GetTotalHeight();
  float GetScriptHeight() const;
  void ScrollCharIntoView(int32_t p);
  // Largest tile bottom in script pixels (0 without tiles); the tile column adds it.
  virtual float TileBottom() { return 0; }

  // Show time: milliseconds per script pixel from the process speed.
  static double MillisecondsPerPixel();
  static float TicksToPixels(int64_t ticks);
  static int64_t PixelsToTicks(float pixels);

  // Renderer: the device of the window, frames drawn into it.
  HRESULT CreateDevice(HWND window);
  HRESULT ResetDevice();
  HRESULT RenderFrame();
  HRESULT DrawScene();
  void SuspendRendering();
  void ResumeRendering();
  void ReleaseDevice();
  IDirect3DDevice9* Device() const { return device_; }
  D3DCOLOR GetTextColor() const { return reverse_ ? 0xFFFFFFFFu : 0xFF000000u; }
  D3DCOLOR GetOtherColor() const { return reverse_ ? 0xFF000000u : 0xFFFFFFFFu; }
  // Full screen: the client rectangle in use and the mouse factors.
  void SetFullScreenRect(int32_t width, int32_t height) { fullRect_ = {0, 0, width, height}; }
  void SetFullScreen(bool on) { fullScreen_ = on; }
  bool IsFullScreen() const { return fullScreen_; }
  float FactorX() const { return factorX_; }
  float FactorY() const { return factorY_; }
  UINT BackBufferWidth() const { return present_.BackBufferWidth; }
  UINT BackBufferHeight() const { return present_.BackBufferHeight; }
  // The back buffer as X8R8G8B8 rows (tools and tests).
  bool ReadBackBuffer(std::vector<uint32_t>* pixels, UINT* width, UINT* height);

  bool IsPal() const { return pal_; }
  void SetPal(bool on) { pal_ = on; }
  bool IsReverse() const { return reverse_; }
  void SetReverse(bool on) { reverse_ = on; }
  int32_t Refreshes() const { return refreshes_; }

 protected:
  int32_t refreshes_ = 0;

 private:
  std::vector<char16_t> block_;
  int32_t end_ = 0;
  int32_t anchor_ = 0, caret_ = 0;
  std::vector<int32_t> lines_{0};
  bool loading_ = false;
  bool readOnly_ = false;
  bool focused_ = false;
  bool caretPhase_ = true;
  bool pal_ = false;
  bool reverse_ = false;

  float left_ = 20, top_ = 59, viewHeight_ = 300;
  int32_t clientWidth_ = 640;
  int32_t titleImage1_ = 0, titleImage2_ = 0;
  int32_t titleLine1X_ = 0, titleLine2X_ = 0;
  float factorX_ = 1, factorY_ = 1;
  float scroll_ = 0;

  std::u16string face_;
  int32_t height_ = 22;
  uint32_t flags_ = 0;
  std::unique_ptr<TeleprompterGlyphFont> font_;
  std::unique_ptr<TeleprompterGlyphFont> labelFont_;
  IDirect3DDevice9* device_ = nullptr;
  D3DFORMAT format_ = D3DFMT_UNKNOWN;

  IDirect3D9* d3d_ = nullptr;
  HWND window_ = nullptr;
  D3DPRESENT_PARAMETERS present_{};
  D3DFORMAT skinFormat_ = D3DFMT_UNKNOWN;
  bool created_ = false, ready_ = false, suspended_ = false;
  bool fullScreen_ = false;
  RECT fullRect_{0, 0, 0, 0};
  RECT clientRect_{0, 0, 0, 0};

  void DrawRulerLabels(float width);
  void DrawScript();
  D3DFORMAT ChooseGlyphFormat(D3DFORMAT display) const;
};

}  // namespace Quelbrook
