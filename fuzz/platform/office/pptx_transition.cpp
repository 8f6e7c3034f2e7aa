// The transition mapping: a slide's transition element (any XML) to the
// object model's entry-effect code, and relationship targets resolved
// against a source part.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/office/Presentation.h"
#include "platform/win32/WideChar.h"

namespace {

void Walk(const XmlDocument::Element& e, int depth) {
  plvoffice::EntryEffectOfElement(&e);
  if (depth > 8) return;
  for (const XmlDocument::Element& c : e.children) Walk(c, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\n');
  if (split != std::string::npos) {
    const std::string resolved =
        plvoffice::ResolvePartName(text.substr(0, split), Utf8ToUtf16(text.substr(split + 1, 512)));
    // A resolved name never climbs: no ".." segment, no leading slash.
    const std::string framed = "/" + resolved + "/";
    if (framed.find("/../") != std::string::npos || (!resolved.empty() && resolved[0] == '/')) __builtin_trap();
  }
  XmlDocument doc;
  if (doc.LoadBytes(text.data(), text.size()) == S_OK && doc.Root()) Walk(*doc.Root(), 0);
  return 0;
}
