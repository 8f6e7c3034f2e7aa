// plvtool props convert IN OUT: converts a property-set file between the
// binary form and the XML form, each chosen by its file's extension (".xml"
// is the XML form). The output is replaced only once it is complete.
//
// A binary file converted to XML and back gives the same bytes, apart from
// the time of writing in each block header. Names that are not load-time
// atoms get their ids in the order a reader meets them, and the binary form
// lists a set's properties by id; so before an XML file is read its names
// are interned in the order a reader of the binary form would meet them.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/HGlobalStream.h"
#include "platform/win32/InputFile.h"
#include "platform/win32/WideChar.h"
#include "studio/properties/Nesting.h"
#include "studio/properties/PropertySetCast.h"
#include "studio/properties/PropertySetFile.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// Larger documents are refused before they are read.
constexpr size_t kMaxXmlBytes = size_t{256} << 20;

bool IsXmlName(const std::string& path) { return IsXmlPropertySetName(Utf8ToUtf16(path).c_str()); }

// The names of one set as an XML document lists them.
struct NameNode {
  struct Entry {
    std::string atomValue;  // the text of an ATOM value
    std::unique_ptr<NameNode> child;
  };
  struct Property {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Property> properties;
};

std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// Collects the names of the document (loosely: the reader proper judges it).
// Sets nested deeper than any reader takes end the scan.
void ScanNames(IQBXML* xml, NameNode* root) {
  const QBAtom property = XmlPropertyAtom();
  const QBAtom entry = XmlEntryAtom();
  std::vector<NameNode*> sets;
  bool inAtom = false;
  for (;;) {
    QBAtom atom = 0;
    QBXMLAttributes attributes;
    WCHAR* text = nullptr;
    HRESULT hr = xml->ReadItem(&atom, &attributes, &text);
    std::unique_ptr<WCHAR[]> owned(text);
    if (FAILED(hr)) return;
    NameNode* set = sets.empty() ? nullptr : sets.back();
    if (hr == QBXML_S_TEXT) {
      if (inAtom && set && !set->properties.empty() && !set->properties.back().entries.empty())
        set->properties.back().entries.back().atomValue = Narrow(text);
      continue;
    }
    if (hr == QBXML_S_END_TAG) {
      if (atom == QBATOM_PROPERTYSET && !sets.empty()) sets.pop_back();
      inAtom = false;
      continue;
    }
    bool start = hr == QBXML_S_START_TAG;
    if (atom == QBATOM_PROPERTYSET) {
      NameNode* node = root;
      if (set) {
        if (set->properties.empty() || set->properties.back().entries.empty()) return;
        auto& slot = set->properties.back().entries.back().child;
        slot = std::make_unique<NameNode>();
        node = slot.get();
      } else if (!sets.empty() || !root->properties.empty()) {
        return;
      }
      if (start) {
        if (sets.size() >= static_cast<size_t>(kMaxPropertySetDepth)) return;
        sets.push_back(node);
      }
    } else if (atom == property && set) {
      const WCHAR* name = attributes.Get("NAME");
      set->properties.push_back({Narrow(name), {}});
    } else if (atom == entry && set && !set->properties.empty()) {
      set->properties.back().entries.emplace_back();
    } else {
      inAtom = start && atom == QBATOM_ATOM;
    }
  }
}

// Interns the names as the binary reader meets them: a set's properties in
// ascending order (the document lists them descending), each property's
// name and then its atom values, then the child sets, depth first.
void InternInBinaryOrder(const NameNode& node) {
  for (auto p = node.properties.rbegin(); p != node.properties.rend(); ++p) {
    if (!p->name.empty()) AtomFromName(p->name.c_str());
    for (auto e = p->entries.rbegin(); e != p->entries.rend(); ++e) {
      if (!e->atomValue.empty()) AtomFromName(e->atomValue.c_str());
    }
  }
  for (auto p = node.properties.rbegin(); p != node.properties.rend(); ++p) {
    for (auto e = p->entries.rbegin(); e != p->entries.rend(); ++e) {
      if (e->child) InternInBinaryOrder(*e->child);
    }
  }
}

HRESULT LoadXml(const std::string& path, IQBPropertySet* set, std::string* error) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!plv::win32::ReadInputFile(path, kMaxXmlBytes, &bytes, &why)) {
    *error = "cannot open " + why;
    return E_FAIL;
  }
  IStream* stream = bytes.size() <= UINT32_MAX ? SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size())) : nullptr;
  if (!stream) {
    *error = "cannot read " + path + " (out of memory)";
    return E_OUTOFMEMORY;
  }
  IQBXML* xml = nullptr;
  HRESULT hr = CreateQBXML(&xml);
  if (hr == 0) {
    xml->Attach(stream);
    NameNode names;
    ScanNames(xml, &names);
    xml->Detach();
    xml->Release();
    InternInBinaryOrder(names);
    LARGE_INTEGER start = {};
    hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  }
  if (hr == 0) hr = ReadPropertySetXml(stream, set);
  stream->Release();
  if (hr) *error = "cannot read " + path + " (" + Hex(hr) + ")";
  return hr;
}

int ConvertCommand(const Args& args) {
  if (args.size() != 2) return Fail("props convert: give IN and OUT");
  const std::string& in = args[0];
  const std::string& out = args[1];
  IQBPropertySet* set = nullptr;
  HRESULT hr = CreatePropertySet(&set);
  if (hr) return Fail("props convert: no property set (" + Hex(hr) + ")");
  std::string error;
  if (IsXmlName(in)) {
    hr = LoadXml(in, set, &error);
  } else {
    hr = LoadPropertySetFileA(in.c_str(), set, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
    if (hr) error = "cannot read " + in + " (" + Hex(hr) + ")";
  }
  if (hr == 0) {
    hr = SavePropertySetFileA(out.c_str(), set);
    if (hr) error = "cannot write " + out + " (" + Hex(hr) + ")";
  }
  set->Release();
  return hr ? Fail("props convert: " + error) : 0;
}

PLV_COMMAND("props convert", "IN OUT", ConvertCommand);

}  // namespace
}  // namespace plvtool
