// Arbitrary definition documents through the show wizard's lookups, element
// texts, the description markup split and the Bin-folder path rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include "studio/authoring/wizards/ShowWizardDefinition.h"

namespace {

// Runs one fixed list of paths against each element of the parsed document, starting at the root.
// The text found under a path goes on to the markup split and then to the path rule, and a result
// that breaks a checked bound traps.
void Walk(const wizard::Element& element, int depth) {
  std::u16string text;
  static const char* const kPaths[] = {"Navigation_Buttons\\Next", "Show_Page\\Style_Show\\Description",
                                       "\\\\Page_1\\Styles", "Page_2\\Prompts", "Page_3\\Prompts\\", "Shows\\",
                                       "PreviewPath", "\\", ""};
  for (const char* path : kPaths) {
    const wizard::Element* found = nullptr;
    if (wizard::FindChildByPath(&element, path, &found) && !found) __builtin_trap();
    wizard::GetChildText(&element, path, &text, 1023);
    if (text.size() > 1023) __builtin_trap();
    const wizard::DescriptionSections sections = wizard::SplitDescriptionMarkup(text);
    if (sections.title.size() > text.size() || sections.footer.size() > text.size()) __builtin_trap();
    // An empty result is accepted. Any other must begin with "/bin/" and contain no "/../".
    const std::string resolved = wizard::ResolveBinPath("/bin", text);
    if (!resolved.empty() && (resolved.rfind("/bin/", 0) != 0 || resolved.find("/../") != std::string::npos))
      __builtin_trap();
  }
  wizard::IsPackageElement(element);
  // The root is depth 0, so elements down to depth 8 are visited and deeper ones are not, which
  // bounds the recursion on nested input.
  if (depth < 8) {
    for (const wizard::Element& child : element.children) Walk(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  XmlDocument doc;
  if (FAILED(doc.LoadBytes(reinterpret_cast<const char*>(data), size)) || !doc.Root()) return 0;
  Walk(*doc.Root(), 0);
  return 0;
}
