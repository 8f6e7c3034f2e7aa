// A read-only XML document on libxml2 for the system's manifests: loaded
// from a file by the input-file rule, never from the network, without
// entity expansion and without loading any DTD.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/Types.h"

class XmlDocument {
 public:
  // One element: its name, attributes and child elements in document order.
  struct Element {
    std::string name;
    std::vector<std::pair<std::string, std::u16string>> attributes;
    std::vector<Element> children;
    // The element's own text nodes joined, and for each child the offset in
    // that text where it stands.
    std::u16string text;
    std::vector<size_t> childAt;
    // The element's whole text (its own and its descendants' in document
    // order), cut at most characters.
    std::u16string WholeText(size_t most = SIZE_MAX) const;
    // The attribute's value, null when the element has none (names compare
    // case-sensitively).
    const std::u16string* Attribute(const char* attribute) const;
  };

  // S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a path that cannot be
  // read by the rule, E_FAIL for text that is not well-formed XML.
  HRESULT LoadFile(const std::string& path);
  HRESULT LoadBytes(const char* bytes, size_t count);
  // Null until a load succeeded.
  const Element* Root() const { return m_root.get(); }

  static constexpr size_t kMaxBytes = 16u << 20;
  static constexpr int kMaxDepth = 256;

 private:
  std::unique_ptr<Element> m_root;
};
