/*
 * Keeps each pane's page as UTF-8 text in a table keyed by window handle, and shows it in a
 * browser widget laid over the pane's own widget. HtmlPaneNavigate and the document object both
 * write through SetPage, which stores the text, raises its revision and calls SyncBrowser.
 * SyncBrowser compares revisions and reloads the widget only when they differ. One mutex guards
 * the table, and it has to be released before SyncBrowser runs, because that function takes it
 * again.
 */
#include "platform/ui/HtmlPane.h"

#include <QTextBrowser>
#include <QUrl>

#include <map>
#include <mutex>
#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/ShellApi.h"
#include "platform/ui/UiCore.h"
#include "platform/ui/UiQt.h"
#include "platform/win32/WideChar.h"

namespace {

constexpr const char* kBrowserName = "plvHtmlPaneBrowser";

// The stored page, and a count of its changes that tells a browser whether it is showing the
// latest one.
struct PaneState {
  std::string html;
  unsigned revision = 0;
};

std::mutex& StatesMutex() {
  static std::mutex m;
  return m;
}
// Hold StatesMutex while using the map or an iterator into it. An entry exists from WM_CREATE to
// WM_NCDESTROY, and its presence is what makes a handle a pane.
std::map<HWND, PaneState>& States() {
  static std::map<HWND, PaneState> states;
  return states;
}

// An allow list: a colon, slash, backslash, percent sign, space or non-ASCII byte makes the part
// fail, as does an empty part.
bool PartAllowed(const std::string& part) {
  if (part.empty() || part == "." || part == "..") return false;
  for (char c : part) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '#' ||
                    c == '_' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// A QTextBrowser whose resources come from the language pack only.
class PaneBrowser final : public QTextBrowser {
 public:
  explicit PaneBrowser(QWidget* parent) : QTextBrowser(parent) {
    setObjectName(kBrowserName);
    // With link opening off, a click does not replace the page in the browser; it only raises
    // anchorClicked, handled below.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    QObject::connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
      const std::string text = url.toString().toStdString();
      if (!plvui::IsExternalLink(text)) return;
      ShellExecuteW(nullptr, u"open", Utf8ToUtf16(text).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    });
  }
  // Starts at a value different from the 0 of a new PaneState, so the first sync sets the page
  // even if nothing has been loaded.
  unsigned revision = ~0u;

 protected:
  // Qt calls this for each picture or style sheet the page names. An empty QVariant means not
  // found, and the base class is not asked, so its own file lookup is never used.
  QVariant loadResource(int type, const QUrl& name) override {
    (void)type;
    std::u16string resType, resName;
    if (!plvui::ResolveHtmlPaneResource(name.toString().toStdString(), &resType, &resName)) return QVariant();
    HMODULE pack = GetResourcePackModule();
    HRSRC found = pack ? FindResourceW(pack, resName.c_str(), resType.c_str()) : nullptr;
    if (!found) return QVariant();
    const void* bytes = LockResource(LoadResource(pack, found));
    const DWORD size = SizeofResource(pack, found);
    if (!bytes || size == 0) return QVariant();
    // This QByteArray constructor copies the bytes, so the result does not depend on the pack's
    // memory.
    return QByteArray(static_cast<const char*>(bytes), static_cast<qsizetype>(size));
  }
};

// Makes the browser over the pane's widget (GUI thread) and brings it up to date.
void SyncBrowser(HWND pane) {
  // On another thread the text stays in the table with its new revision, and a later size, show or
  // position message brings the widget up to date.
  if (!plvui::IsGuiThread()) return;
  QWidget* widget = WidgetFromWindow(pane);
  if (!widget) return;
  auto* browser = widget->findChild<PaneBrowser*>(kBrowserName, Qt::FindDirectChildrenOnly);
  if (!browser) {
    browser = new PaneBrowser(widget);
    browser->show();
  }
  browser->setGeometry(widget->rect());
  std::string html;
  unsigned revision = 0;
  {
    // The text is copied out under the lock so that setHtml, which can call back into
    // loadResource, runs without it.
    std::lock_guard<std::mutex> lock(StatesMutex());
    auto it = States().find(pane);
    if (it == States().end()) return;
    html = it->second.html;
    revision = it->second.revision;
  }
  if (browser->revision != revision) {
    browser->revision = revision;
    browser->setHtml(QString::fromStdString(html));
  }
}

// Does nothing when the pane has no entry. The inner block ends the lock before SyncBrowser, since
// std::mutex cannot be locked twice by one thread.
void SetPage(HWND pane, std::string html) {
  {
    std::lock_guard<std::mutex> lock(StatesMutex());
    auto it = States().find(pane);
    if (it == States().end()) return;
    it->second.html = std::move(html);
    ++it->second.revision;
  }
  SyncBrowser(pane);
}

bool IsPane(HWND pane) {
  std::lock_guard<std::mutex> lock(StatesMutex());
  return States().count(pane) != 0;
}

// Holds only the window handle, not the pane's state, so it may outlive the window; Load and
// InitNew look the handle up on each call. It is created with one reference, which belongs to the
// caller, and the private destructor leaves Release as the way to destroy it.
class PaneDocument final : public IPersistStreamInit {
 public:
  explicit PaneDocument(HWND pane) : pane_(pane) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPersistStreamInit) {
      *object = static_cast<IPersistStreamInit*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID{};
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  // The page is replaced only after the whole stream has been read, so a read error or an
  // oversized document leaves the old one showing. A read of zero bytes marks the end.
  HRESULT Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    if (!IsPane(pane_)) return E_FAIL;
    std::string bytes;
    char chunk[8192];
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
      if (FAILED(hr)) return hr;
      if (got == 0) break;
      // Tested before appending: exactly 4194304 bytes are accepted, one more is refused.
      if (bytes.size() + got > kHtmlPaneMaxDocument) return E_OUTOFMEMORY;
      bytes.append(chunk, got);
    }
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
      // Little-endian pairs follow the two mark bytes: FF FE 41 00 gives one unit, 0x0041. The
      // division drops an odd last byte.
      std::u16string wide((bytes.size() - 2) / 2, u'\0');
      for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                        (static_cast<uint8_t>(bytes[3 + 2 * i]) << 8));
      bytes = Utf16ToUtf8(wide);
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      bytes.erase(0, 3);
    }
    SetPage(pane_, std::move(bytes));
    return S_OK;
  }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT InitNew() override {
    if (!IsPane(pane_)) return E_FAIL;
    SetPage(pane_, std::string());
    return S_OK;
  }

 private:
  ~PaneDocument() = default;
  HWND pane_;
  ULONG refs_ = 1;
};

LRESULT PaneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      {
        std::lock_guard<std::mutex> lock(StatesMutex());
        // The entry has to exist before SyncBrowser, which finds the page text through it.
        States()[hwnd] = PaneState{};
      }
      SyncBrowser(hwnd);
      return 0;
    }
    // The browser is refitted to the pane here, and the message still goes on to DefWindowProcW.
    case WM_SIZE:
    case WM_SHOWWINDOW:
    case WM_WINDOWPOSCHANGED:
      SyncBrowser(hwnd);
      break;
    case WM_NCDESTROY: {
      std::lock_guard<std::mutex> lock(StatesMutex());
      States().erase(hwnd);
      break;
    }
    default: break;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

BOOL RegisterHtmlPaneClass() {
  // The static initializer runs once, even with several threads calling, and later calls return
  // the same result, success or failure.
  static const BOOL registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = PaneProc;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    wc.lpszClassName = WC_HTMLPANEW;
    return RegisterClassW(&wc) != 0 ? TRUE : FALSE;
  }();
  return registered;
}

HRESULT HtmlPaneNavigate(HWND pane, const WCHAR* address) {
  if (!IsPane(pane)) return E_HANDLE;
  // The comparison is exact, including case.
  if (!address || std::u16string(address) != u"about:blank") return E_INVALIDARG;
  SetPage(pane, std::string());
  return S_OK;
}

HRESULT HtmlPaneGetDocument(HWND pane, IPersistStreamInit** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  if (!IsPane(pane)) return E_HANDLE;
  *document = new PaneDocument(pane);
  return S_OK;
}

// Returns a copy. The result is empty both for a cleared page and for a handle that is not a pane.
std::string HtmlPaneSource(HWND pane) {
  std::lock_guard<std::mutex> lock(StatesMutex());
  auto it = States().find(pane);
  return it == States().end() ? std::string() : it->second.html;
}

namespace plvui {

// "res:GIF/logo" gives type "GIF" and name "logo", while "a/b/c" fails for its second slash. The
// outputs are written only on success.
bool ResolveHtmlPaneResource(const std::string& reference, std::u16string* type, std::u16string* name) {
  std::string text = reference;
  if (text.rfind("res:", 0) == 0) text.erase(0, 4);
  const size_t slash = text.find('/');
  if (slash == std::string::npos || text.find('/', slash + 1) != std::string::npos) return false;
  const std::string t = text.substr(0, slash), n = text.substr(slash + 1);
  if (!PartAllowed(t) || !PartAllowed(n)) return false;
  *type = Utf8ToUtf16(t);
  *name = Utf8ToUtf16(n);
  return true;
}

bool IsExternalLink(const std::string& url) {
  const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
  // The host is required, so "http:page" is not external although its scheme matches.
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace plvui
