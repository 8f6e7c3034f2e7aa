/*
 * Copies an HTML resource into a pane's document through a memory stream. The pane is blanked
 * first, so an early failure leaves an empty page instead of the previous one. Each later step
 * depends on the one before, and the function reports true only when the document accepted the
 * stream.
 */
#include "studio/shell/HtmlPage.h"

#include <string>

#include "platform/com/HGlobalStream.h"
#include "platform/resources/Resources.h"
#include "platform/ui/HtmlPane.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win32/WideChar.h"

namespace shell {

bool LoadHtmlPage(HWND pane, const WCHAR* resource) {
  if (FAILED(HtmlPaneNavigate(pane, u"about:blank")) || !resource) return false;
  std::u16string type, name;
  if (!plvui::ResolveHtmlPaneResource(Utf16ToUtf8(resource), &type, &name)) return false;
  HMODULE pack = AppModule().GetResourceInstance();
  // The application's own resource module goes first; the resource pack serves only when none is
  // set.
  if (!pack) pack = GetResourcePackModule();
  HRSRC found = pack ? FindResourceW(pack, name.c_str(), type.c_str()) : nullptr;
  const void* bytes = found ? LockResource(LoadResource(pack, found)) : nullptr;
  if (!bytes) return false;
  IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(pack, found));
  IPersistStreamInit* document = nullptr;
  bool loaded = false;
  if (stream && SUCCEEDED(HtmlPaneGetDocument(pane, &document))) {
    loaded = SUCCEEDED(document->InitNew()) && SUCCEEDED(document->Load(stream));
    document->Release();
  }
  if (stream) stream->Release();
  return loaded;
}

}  // namespace shell
