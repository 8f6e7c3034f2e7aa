// Reading manifests: any bytes load into an element tree or are refused,
// without a fault, a network access or an entity expansion.
#include <cstddef>
#include <cstdint>

#include "platform/xml/XmlDocument.h"

namespace {

size_t Walk(const XmlDocument::Element& e) {
  size_t n = e.attributes.size() + (e.Attribute("NAME") ? 1 : 0);
  for (const XmlDocument::Element& child : e.children) n += Walk(child);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XmlDocument document;
  if (document.LoadBytes(reinterpret_cast<const char*>(data), size) == S_OK) {
    volatile size_t n = Walk(*document.Root());
    (void)n;
  }
  return 0;
}
