// The splash window: the splash picture of the language module with the
// version line, the status line and two small texts drawn on it, in a popup
// window of the splash thread centred on the screen.
#include <memory>

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"
#include "platform/ui/Messages.h"
#include "platform/ui/User.h"
#include "studio/app/Splash.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/ImageModules.h"

namespace {

constexpr const WCHAR* kClassName = u"QB_SPLASH_CLASS_NAME";
// Also the right margin of the status line and the first small text: a picture 600 pixels wide
// leaves a status strip of 600 - 2 * 15 = 570.
constexpr int kTextLeft = 15;
constexpr int kVersionTop = 105;
constexpr int kStatusTop = 125;
constexpr int kFirstSmallTop = 150;

// The image module for PNG, JPEG or BMP bytes (by their first bytes), or null.
IQBImageIO* PictureModule(const uint8_t* bytes, DWORD size) {
  // The first module whose Probe returns S_OK is kept and the others are released, including those
  // after the match, which are not probed. The caller must release the result.
  IQBImageIO* candidates[] = {new CQBImageIO_PNG, new CQBImageIO_JPEG, new CQBImageIO_BMP};
  IQBImageIO* found = nullptr;
  for (IQBImageIO* candidate : candidates) {
    if (!found && candidate->Probe(bytes, size) == S_OK) {
      found = candidate;
    } else {
      candidate->Release();
    }
  }
  return found;
}

// Decodes the picture's bytes with the image module they name.
HRESULT DecodePicture(const uint8_t* bytes, DWORD size, ImageBuffer* picture) {
  IQBImageIO* module = PictureModule(bytes, size);
  if (!module) return E_FAIL;
  IStream* stream = SHCreateMemStream(bytes, size);
  HRESULT hr = stream ? module->Attach(stream, nullptr) : E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = module->Read(picture, nullptr);
  if (stream) stream->Release();
  module->Release();
  return hr;
}

// The picture's resource: "<type>/<name>" in the module.
HBITMAP LoadSplashPicture(HMODULE module, const std::u16string& resource, int* width, int* height) {
  // Splits at the first slash: "PNG/SPLASH" looks up type "PNG" and name "SPLASH". A string
  // without a slash gives null, and width and height are written only once the picture has been
  // decoded.
  const size_t slash = resource.find(u'/');
  if (slash == std::u16string::npos) return nullptr;
  const std::u16string type = resource.substr(0, slash);
  const std::u16string name = resource.substr(slash + 1);
  HRSRC found = FindResourceW(module, name.c_str(), type.c_str());
  if (!found) return nullptr;
  const void* bytes = LockResource(LoadResource(module, found));
  const DWORD size = SizeofResource(module, found);
  if (!bytes || size == 0) return nullptr;
  ImageBuffer picture;
  if (FAILED(DecodePicture(static_cast<const uint8_t*>(bytes), size, &picture))) return nullptr;
  *width = static_cast<int>(picture.width);
  *height = static_cast<int>(picture.height);
  return picture.ToDIBSection();
}

HBITMAP CreateImage(int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  return CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
}

HFONT Arial(int pixels) {
  // A negative height asks for the character height rather than the cell height, which would
  // include internal leading.
  return CreateFontW(-pixels, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_SWISS, u"Arial");
}

// Keeps the whole splash as one composed bitmap selected into m_dc, so painting is a plain copy to
// the screen. PostStatus and Quit only post messages, which leaves the drawing of a new status to
// the thread that runs the message loop.
class SplashWindow final : public ISplashPresenter {
 public:
  ~SplashWindow() override { Destroy(); }

  // Each early false leaves what was made so far in the members, for Destroy to free. Only the
  // local picture and source context have to be freed here.
  bool Create(HMODULE module, const Texts& texts, COLORREF textColour) override {
    m_module = module;
    m_colour = textColour;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_CLASSDC | CS_DBLCLKS;
    wc.lpfnWndProc = &SplashWindow::Procedure;
    wc.cbWndExtra = 4;
    wc.hInstance = module;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    // Fails when the module has already registered this class name. m_registered then stays false,
    // so Destroy does not unregister a class that this object did not register.
    if (!RegisterClassExW(&wc)) return false;
    m_registered = true;

    HBITMAP picture = LoadSplashPicture(module, texts.imageName, &m_width, &m_height);
    if (!picture) return false;
    m_composed = CreateImage(m_width, m_height);
    m_dc = CreateCompatibleDC(nullptr);
    HDC source = CreateCompatibleDC(nullptr);
    if (!m_composed || !m_dc || !source) {
      DeleteObject(picture);
      if (source) DeleteDC(source);
      return false;
    }
    m_oldBitmap = SelectObject(m_dc, m_composed);
    HGDIOBJ oldSource = SelectObject(source, picture);
    BitBlt(m_dc, 0, 0, m_width, m_height, source, 0, 0, SRCCOPY);
    SelectObject(source, oldSource);
    DeleteDC(source);
    DeleteObject(picture);

    m_statusFont = Arial(12);
    m_smallFont = Arial(10);
    m_oldFont = SelectObject(m_dc, m_statusFont);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(m_dc, &metrics);
    // Room for one line with some air: a height of 15 and a descent of 3 give (15 + 3) * 3 / 2 + 1
    // = 28 pixels.
    m_statusHeight = (metrics.tmHeight + metrics.tmDescent) * 3 / 2 + 1;
    SetBkMode(m_dc, TRANSPARENT);
    SetTextColor(m_dc, m_colour);

    // The strip under the status line, to draw each new status over.
    m_strip = CreateImage(m_width - 2 * kTextLeft, m_statusHeight);
    m_stripDc = CreateCompatibleDC(nullptr);
    if (!m_strip || !m_stripDc) return false;
    m_oldStrip = SelectObject(m_stripDc, m_strip);
    // Taken while the composed image holds nothing but the picture. Copied any later, the strip
    // could contain the texts drawn below.
    BitBlt(m_stripDc, 0, 0, m_width - 2 * kTextLeft, m_statusHeight, m_dc, kTextLeft, kStatusTop, SRCCOPY);

    RECT version = {kTextLeft, kVersionTop, m_width, kVersionTop + m_statusHeight};
    DrawTextW(m_dc, texts.versionLine.c_str(), -1, &version, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(m_dc, m_smallFont);
    RECT first = {kTextLeft, kFirstSmallTop, m_width - kTextLeft, kFirstSmallTop + 75};
    DrawTextW(m_dc, texts.firstSmall.c_str(), -1, &first, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
    RECT second = {50, 215, 550, 255};
    DrawTextW(m_dc, texts.secondSmall.c_str(), -1, &second, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
    // DrawStatus selects no font of its own, so the status font must be current again before the
    // first status arrives.
    SelectObject(m_dc, m_statusFont);

    // On a screen 1920 pixels wide, a picture of 600 starts at (1920 - 600) / 2 = 660.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - m_width) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - m_height) / 2;
    m_hwnd = CreateWindowExW(WS_EX_APPWINDOW, kClassName, u"Tamrin Splash", WS_POPUP, x, y, m_width, m_height,
                             nullptr, nullptr, module, this);
    if (!m_hwnd) return false;
    // Procedure finds the object through the user data, not the creation parameter, so messages
    // sent during CreateWindowExW see null. The pointer must be in place before UpdateWindow,
    // which sends WM_PAINT at once.
    SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(m_hwnd, SW_SHOWNORMAL);
    UpdateWindow(m_hwnd);
    SetWindowPos(m_hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    return true;
  }

  void PostStatus(const std::u16string& text) override {
    // The text is handled later on another thread, so the message carries a heap copy of its own.
    // Once posted, the copy belongs to Procedure; without a window, or when posting fails, it is
    // deleted here.
    auto* copy = new std::u16string(text);
    if (!m_hwnd || !PostMessageW(m_hwnd, WM_QB_SPLASH_STATUS, reinterpret_cast<WPARAM>(copy), 0)) delete copy;
  }

  HWND SetOwner(HWND owner) override { return m_hwnd ? SetParent(m_hwnd, owner) : nullptr; }

  void Run() override {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void Quit() override {
    // Posted rather than calling PostQuitMessage here, because that call ends the loop of the
    // calling thread, which may not be the splash thread.
    if (m_hwnd) PostMessageW(m_hwnd, WM_QB_SPLASH_CLOSE, 0, 0);
  }

  void Destroy() override {
    if (m_hwnd) {
      // Cleared first, so that messages sent while the window goes down no longer reach this
      // object.
      SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
      DestroyWindow(m_hwnd);
      m_hwnd = nullptr;
    }
    // A GDI object must not be deleted while a context has it selected, so the old objects go back
    // and the contexts go before the bitmaps and fonts. Handles are nulled on the way, which makes
    // a second call, such as the destructor's, do nothing.
    if (m_stripDc) {
      SelectObject(m_stripDc, m_oldStrip);
      DeleteDC(m_stripDc);
      m_stripDc = nullptr;
    }
    if (m_dc) {
      if (m_oldFont) SelectObject(m_dc, m_oldFont);
      SelectObject(m_dc, m_oldBitmap);
      DeleteDC(m_dc);
      m_dc = nullptr;
    }
    for (HGDIOBJ* object : {reinterpret_cast<HGDIOBJ*>(&m_strip), reinterpret_cast<HGDIOBJ*>(&m_composed),
                            reinterpret_cast<HGDIOBJ*>(&m_statusFont), reinterpret_cast<HGDIOBJ*>(&m_smallFont)}) {
      if (*object) DeleteObject(*object);
      *object = nullptr;
    }
    // A class can be unregistered only when no window of it is left, so this follows
    // DestroyWindow.
    if (m_registered) UnregisterClassW(kClassName, m_module);
    m_registered = false;
  }

  HWND GetWindow() const override { return m_hwnd; }

 private:
  static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<SplashWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (self && self->m_dc) BitBlt(dc, 0, 0, self->m_width, self->m_height, self->m_dc, 0, 0, SRCCOPY);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_QB_SPLASH_STATUS: {
        // Takes over the copy made by PostStatus, so it is freed even when self is null.
        std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(wParam));
        if (text && self) self->DrawStatus(*text);
        return 0;
      }
      case WM_QB_SPLASH_CLOSE:
      // Makes GetMessageW return 0, which ends Run. After a close message the window still exists
      // until Destroy.
      case WM_DESTROY: PostQuitMessage(0); return 0;
      default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
  }

  void DrawStatus(const std::u16string& text) {
    if (!m_dc) return;
    // Puts the bare picture back first; the text background is transparent, so a new status would
    // otherwise be drawn over the old one.
    BitBlt(m_dc, kTextLeft, kStatusTop, m_width - 2 * kTextLeft, m_statusHeight, m_stripDc, 0, 0, SRCCOPY);
    RECT line = {kTextLeft, kStatusTop, m_width - kTextLeft, kStatusTop + m_statusHeight};
    DrawTextW(m_dc, text.c_str(), -1, &line, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE | DT_END_ELLIPSIS);
    // No background erase is needed, since WM_PAINT covers the area with the composed image.
    InvalidateRect(m_hwnd, &line, FALSE);
  }

  HMODULE m_module = nullptr;
  COLORREF m_colour = 0;
  bool m_registered = false;
  HWND m_hwnd = nullptr;
  int m_width = 0, m_height = 0, m_statusHeight = 0;
  HBITMAP m_composed = nullptr, m_strip = nullptr;
  HDC m_dc = nullptr, m_stripDc = nullptr;
  HGDIOBJ m_oldBitmap = nullptr, m_oldStrip = nullptr, m_oldFont = nullptr;
  HFONT m_statusFont = nullptr, m_smallFont = nullptr;
};

}  // namespace

ISplashPresenter* CreateSplashWindow() { return new SplashWindow(); }
