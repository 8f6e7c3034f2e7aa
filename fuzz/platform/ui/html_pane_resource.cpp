// The HTML pane's resource resolver: a page's reference (image source, link)
// as arbitrary text; what resolves names a pack resource and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/HtmlPane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reference(reinterpret_cast<const char*>(data), size);
  std::u16string type, name;
  if (plvui::ResolveHtmlPaneResource(reference, &type, &name)) {
    for (const std::u16string* part : {&type, &name}) {
      if (part->empty() || *part == u"." || *part == u"..") __builtin_trap();
      for (char16_t c : *part)
        if (c == u'/' || c == u'\\' || c == u':' || c < 0x20 || c > 0x7E) __builtin_trap();
    }
  }
  plvui::IsExternalLink(reference);
  return 0;
}
