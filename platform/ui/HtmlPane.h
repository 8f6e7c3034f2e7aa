// The HTML pane: the hosted browser control of the dialog templates, a child
// window of class WC_HTMLPANEW drawn by a QTextBrowser. It is navigated to
// "about:blank" only and gets its document through IPersistStreamInit
// (InitNew, then Load from a stream). Nothing is fetched from the network or
// the file system: pictures and style sheets the page names come from the
// language pack ("TYPE/NAME", optionally "res:TYPE/NAME"); a clicked http or
// https link opens with xdg-open (ShellExecuteW, an argument vector).
//
// Lifecycle: RegisterHtmlPaneClass once (idempotent); a pane lives as its
// window; the document object it hands out holds a reference of its own and
// fails once the window is gone.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/Stream.h"
#include "platform/com/Unknown.h"
#include "platform/ui/User.h"

constexpr const WCHAR* WC_HTMLPANEW = u"PlvHtmlPane";

// {7FD52380-4E07-101B-AE2D-08002B2EC713}
inline constexpr IID IID_IPersistStreamInit = {0x7FD52380, 0x4E07, 0x101B, {0xAE, 0x2D, 0x08, 0x00, 0x2B, 0x2E, 0xC7, 0x13}};

struct IPersistStreamInit : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
  virtual HRESULT IsDirty() = 0;
  // Reads the whole stream (at most kHtmlPaneMaxDocument bytes) as the page:
  // UTF-8, or UTF-16 after its byte-order mark.
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistStreamInit() = default;
};

constexpr size_t kHtmlPaneMaxDocument = 4u << 20;

BOOL RegisterHtmlPaneClass();
// "about:blank" clears the page; any other address is refused (E_INVALIDARG).
HRESULT HtmlPaneNavigate(HWND pane, const WCHAR* address);
// The document's IPersistStreamInit, one reference for the caller.
HRESULT HtmlPaneGetDocument(HWND pane, IPersistStreamInit** document);
// The page as loaded (UTF-8), for probes and tests.
std::string HtmlPaneSource(HWND pane);

namespace plvui {

// Where a page's reference points in the pack: "TYPE/NAME" or
// "res:TYPE/NAME", each part letters, digits, '#', '_', '-' or '.', and
// neither "." nor "..". False for anything else (schemes, absolute and
// relative paths, queries).
bool ResolveHtmlPaneResource(const std::string& reference, std::u16string* type, std::u16string* name);
// Whether a clicked link is one the pane opens outside (http, https).
bool IsExternalLink(const std::string& url);

}  // namespace plvui
