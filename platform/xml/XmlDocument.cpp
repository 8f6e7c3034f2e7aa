/*
 * Parses a manifest with libxml2 and keeps a plain copy of its element tree, so no libxml2 object
 * outlives a load. LoadFile passes the bytes to LoadBytes, which parses them, lets Copy walk the
 * tree, frees the libxml2 document and puts the result in m_root. Both loads drop the earlier root
 * first, so pointers into the old tree end there even when the new load fails.
 */
#include "platform/xml/XmlDocument.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/InputFile.h"
#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"

namespace {

const char* Text(const xmlChar* text) { return reinterpret_cast<const char*>(text); }

// Copies the element tree; false when it is nested deeper than the limit.
bool Copy(xmlNode* node, XmlDocument::Element* out, int depth) {
  // The root is copied at depth 0, so 257 nested levels pass and one more fails the whole load.
  if (depth > XmlDocument::kMaxDepth) return false;
  out->name = Text(node->name);
  for (xmlAttr* a = node->properties; a; a = a->next) {
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    out->attributes.emplace_back(Text(a->name), Utf8ToUtf16(value ? Text(value) : ""));
    xmlFree(value);
  }
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      if (child->content) out->text += Utf8ToUtf16(Text(child->content));
      continue;
    }
    if (child->type != XML_ELEMENT_NODE) continue;
    // With "xy" before a child and "z" after it, the text ends as "xyz" and the child's offset is
    // 2.
    out->childAt.push_back(out->text.size());
    out->children.emplace_back();
    if (!Copy(child, &out->children.back(), depth + 1)) return false;
  }
  return true;
}

}  // namespace

const std::u16string* XmlDocument::Element::Attribute(const char* attribute) const {
  for (const auto& [name, value] : attributes) {
    if (name == attribute) return &value;
  }
  return nullptr;
}

namespace {

// Each pass adds the text before child i, then that child; the extra last pass adds the text after
// the last child. The limit counts the shared output, nested text included.
void AppendWholeText(const XmlDocument::Element& element, size_t most, std::u16string* out) {
  size_t from = 0;
  for (size_t i = 0; i <= element.children.size() && out->size() < most; ++i) {
    const size_t to = i < element.children.size() ? element.childAt[i] : element.text.size();
    out->append(element.text, from, std::min(to - from, most - out->size()));
    from = to;
    if (i < element.children.size()) AppendWholeText(element.children[i], most, out);
  }
}

}  // namespace

std::u16string XmlDocument::Element::WholeText(size_t most) const {
  std::u16string out;
  AppendWholeText(*this, most, &out);
  return out;
}

HRESULT XmlDocument::LoadFile(const std::string& path) {
  m_root.reset();
  std::string bytes;
  if (!plv::win32::ReadInputFile(path, kMaxBytes, &bytes)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  return LoadBytes(bytes.data(), bytes.size());
}

HRESULT XmlDocument::LoadBytes(const char* bytes, size_t count) {
  m_root.reset();
  if (!bytes || count > kMaxBytes) return E_FAIL;
  // No network, no entity substitution, no DTD loading, quiet.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDoc* doc = xmlReadMemory(bytes, static_cast<int>(count), "manifest.xml", nullptr, options);
  if (!doc) return E_FAIL;
  xmlNode* root = xmlDocGetRootElement(doc);
  auto element = std::make_unique<Element>();
  const bool ok = root && Copy(root, element.get(), 0);
  xmlFreeDoc(doc);
  if (!ok) return E_FAIL;
  m_root = std::move(element);
  return S_OK;
}
