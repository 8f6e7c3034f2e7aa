/*
 * Keeps one table of effect texts for the whole program, filled from XML by either loader through
 * Fill and read by key. Loading adds to what is already there, so entries stay until
 * ClearEffectNameMap.
 */
#include "studio/authoring/pages/EffectDescriptions.h"

#include <map>

#include "platform/win32/WideChar.h"
#include "platform/xml/XmlDocument.h"

namespace authoring {
namespace {

std::map<std::u16string, std::u16string>& Map() {
  static std::map<std::u16string, std::u16string> map;
  return map;
}

bool Fill(const XmlDocument& document) {
  const XmlDocument::Element* root = document.Root();
  if (!root) return false;
  for (const XmlDocument::Element& child : root->children) {
    if (child.attributes.size() < 2) break;
    const std::u16string& key = child.attributes[0].second;
    // An overlong key skips just its own element; the attribute check above ends the whole walk.
    if (key.size() > kMaxEffectKeyChars) continue;
    Map()[key] = child.attributes[1].second;
  }
  return true;
}

}  // namespace

bool LoadEffectNameMap(const std::u16string& path) {
  XmlDocument document;
  if (FAILED(document.LoadFile(Utf16ToUtf8(path)))) return false;
  return Fill(document);
}

bool LoadEffectNameMapBytes(const char* bytes, size_t count) {
  XmlDocument document;
  if (FAILED(document.LoadBytes(bytes, count))) return false;
  return Fill(document);
}

// The index operator inserts a missing key, so a lookup can raise EffectNameMapSize.
std::u16string LookupEffectDescription(const std::u16string& key) { return Map()[key]; }

void ClearEffectNameMap() { Map().clear(); }

size_t EffectNameMapSize() { return Map().size(); }

}  // namespace authoring
