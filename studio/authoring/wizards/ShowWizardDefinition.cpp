#include "studio/authoring/wizards/ShowWizardDefinition.h"

#include <vector>

#include "platform/win32/WideChar.h"

namespace wizard {

bool FindChildByPath(const Element* start, std::string_view path, const Element** out) {
  *out = nullptr;
  if (!start) return false;
  const Element* current = start;
  bool found = false;
  size_t at = 0;
  while (at < path.size() && path[at] == '\\') ++at;
  while (at < path.size()) {
    size_t end = path.find('\\', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;  // "Page_3\Prompts\": a trailing separator
    const Element* next = nullptr;
    for (const Element& child : current->children) {
      if (child.name == name) {
        next = &child;
        break;
      }
    }
    if (!next) break;
    current = next;
    found = true;
  }
  if (found) *out = current;
  return found;
}

bool GetChildText(const Element* start, std::string_view path, std::u16string* text, size_t most) {
  text->clear();
  const Element* element = nullptr;
  if (!FindChildByPath(start, path, &element)) return false;
  *text = element->WholeText(most);
  return true;
}

bool IsPackageElement(const Element& element) { return element.Attribute("Package") != nullptr; }

namespace {

// The text between the first `open` and the first `close` after it; false
// when either is missing.
bool Section(std::u16string_view text, std::u16string_view open, std::u16string_view close, std::u16string* out) {
  const size_t start = text.find(open);
  if (start == std::u16string_view::npos) return false;
  const size_t from = start + open.size();
  const size_t end = text.find(close, from);
  if (end == std::u16string_view::npos) return false;
  *out = std::u16string(text.substr(from, end - from));
  return true;
}

}  // namespace

DescriptionSections SplitDescriptionMarkup(std::u16string_view text) {
  DescriptionSections sections;
  Section(text, u"[t]", u"[/t]", &sections.title);
  if (!Section(text, u"[b]", u"[/b]", &sections.body)) {
    // "[/b]" before "[b]" and no later closing tag: an empty body, not the whole text.
    if (text.find(u"[b]") != std::u16string_view::npos && text.find(u"[/b]") != std::u16string_view::npos)
      sections.body.clear();
    else
      sections.body = std::u16string(text);
  }
  Section(text, u"[f]", u"[/f]", &sections.footer);
  return sections;
}

std::string ResolveBinPath(const std::string& binFolder, std::u16string_view value) {
  if (value.empty()) return {};
  std::string relative = Utf16ToUtf8(std::u16string(value));
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= relative.size()) {
    size_t end = relative.find('/', at);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    if (part.find(':') != std::string::npos) return {};  // a drive letter
    parts.push_back(part);
  }
  if (parts.empty()) return {};
  std::string path = binFolder;
  while (!path.empty() && path.back() == '/') path.pop_back();
  for (const std::string& part : parts) path += "/" + part;
  return path;
}

}  // namespace wizard
