// plvtool props set FILE KEY VALUE...: creates or updates a property-set file
// (binary form unless the name ends in ".xml"). A key is one item of
// formatted access, "Name%i" or "Group[2].Name%S": each step before the last
// walks into the child set at that index (created when missing); the type
// codes b w i L (8- to 64-bit integers, "u" before for unsigned), f d (32- and
// 64-bit floats), B boolean, a atom, s narrow and S wide text, C colour
// "#AARRGGBB", D data as hex bytes, g GUID. Values are parsed by the value
// types' text forms.
//
// plvtool props dump FILE: prints every property with its index, type and
// value, child sets indented below their entry.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/ValueType.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/PropsText.h"

namespace plvtool {
namespace {

// The bytes of `value` read by the text form of the item's type, stored at
// the item's place. Narrow text is stored as STRING is everywhere: its
// characters without a terminator.
HRESULT StoreValue(const formatted::ItemTarget& target, const std::string& value, std::string* error) {
  QBType* type = QBType::Find(target.type);
  if (target.letter == 'P' || target.letter == 'p' || !type) {
    *error = std::string("type code %") + target.letter + " has no text form";
    return QBPS_E_INVALIDARG;
  }
  std::u16string wide = Utf8ToUtf16(value);
  int32_t size = 0;
  HRESULT hr = type->Parse(wide.c_str(), nullptr, &size, nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1, 0);
  int32_t capacity = size;
  if (hr == 0) hr = type->Parse(wide.c_str(), bytes.data(), &capacity, nullptr);
  if (hr) {
    *error = "cannot read \"" + value + "\" as this type";
    return hr;
  }
  if (target.type == QBATOM_ATOM) {
    int32_t atom;
    std::memcpy(&atom, bytes.data(), 4);
    if (atom <= 0) {
      *error = "\"" + value + "\" is not an atom name";
      return QBPS_E_INVALIDARG;
    }
  }
  hr = target.set->SetProp(target.type, target.index, target.atom, bytes.data(), static_cast<uint32_t>(size));
  if (hr) *error = "cannot store the value: " + Hex(hr);
  return hr;
}

}  // namespace

HRESULT StoreItem(IQBPropertySet* root, const std::string& key, const std::string& value, std::string* error) {
  formatted::ItemTarget target;
  HRESULT hr = formatted::ResolveItem(root, key.c_str(), &target);
  if (hr) {
    *error = "bad key \"" + key + "\" (a property path and a type code, as in Name%i or Group[2].Name%S): " + Hex(hr);
    return hr;
  }
  hr = StoreValue(target, value, error);
  target.set->Release();
  if (hr) *error = key + ": " + *error;
  return hr;
}

namespace {

int PropsSet(const Args& args) {
  if (args.size() < 3 || args.size() % 2 == 0) return Fail("usage: plvtool props set FILE KEY VALUE [KEY VALUE...]");
  const std::string& file = args[0];
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != S_OK) return Fail("out of memory");
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) {
    HRESULT hr = LoadPropertySetFileA(file.c_str(), set, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
    if (hr) {
      set->Release();
      return Fail("cannot read " + file + ": " + Hex(hr));
    }
  }
  for (size_t i = 1; i < args.size(); i += 2) {
    std::string error;
    if (StoreItem(set, args[i], args[i + 1], &error) != 0) {
      set->Release();
      return Fail(error);
    }
  }
  HRESULT hr = SavePropertySetFileA(file.c_str(), set);
  set->Release();
  if (hr) return Fail("cannot write " + file + ": " + Hex(hr));
  return 0;
}

std::string TypeName(int32_t type) {
  char name[QBATOM_NAME_BUFFER];
  if (type > 0 && NameFromAtom(type, name) > 0) return name;
  return type == 0 ? "UNKNOWN" : std::to_string(type);
}

}  // namespace

std::string ValueText(int32_t type, const std::vector<uint8_t>& value) {
  QBType* descriptor = QBType::Find(type);
  if (!descriptor) descriptor = QBType::Find(QBATOM_DATA);
  int32_t length = 0;
  auto size = static_cast<int32_t>(value.size());
  descriptor->Format(nullptr, &length, value.data(), size);
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  descriptor->Format(text.data(), &length, value.data(), size);
  text.resize(static_cast<size_t>(length));
  std::string out = Utf16ToUtf8(text);
  if (type == QBATOM_STRING || type == QBATOM_NAME || type == QBATOM_WCSTRING) {
    // Shown quoted, a trailing terminator of narrow text left out.
    if (!out.empty() && out.back() == '\0') out.pop_back();
    return "\"" + out + "\"";
  }
  return out;
}

void ForEachEntry(IQBPropertySet* set, const std::function<void(const EntryView&)>& visit) {
  if (set->BeginEnum() != 0) return;
  QBPropertySetInfo info = {};
  set->GetInfo(&info);
  for (uint32_t position = 0; position < info.propertyCount; ++position) {
    EntryView e;
    if (set->GetPropInfoAt(position, &e.slots, &e.atom) != 0) continue;
    if (e.slots == 0) visit(e);
    for (e.index = 0; e.index < e.slots; ++e.index) {
      uint32_t length = 0;
      e.child = nullptr;
      if (set->GetPropAt(position, &e.type, e.index, nullptr, nullptr, &length) != 0) continue;
      e.value.assign(length, 0);
      if (set->GetPropAt(position, &e.type, e.index, nullptr, e.value.data(), &length) != 0) continue;
      e.value.resize(length);
      // A child entry hands out a referenced pointer, given back after the visit.
      if (e.type == QBATOM_PROPERTYSET && length == sizeof(IQBPropertySet*))
        std::memcpy(&e.child, e.value.data(), sizeof(e.child));
      visit(e);
      if (e.child) e.child->Release();
    }
  }
  set->EndEnum();
}

void DumpSet(IQBPropertySet* set, int depth) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  ForEachEntry(set, [&](const EntryView& e) {
    std::string name = TypeName(e.atom);
    if (e.slots == 0) {
      std::printf("%s%s (no entries)\n", indent.c_str(), name.c_str());
    } else if (e.type == QBATOM_PROPERTYSET && e.value.size() == sizeof(IQBPropertySet*)) {
      std::printf("%s%s[%u] PROPERTYSET%s\n", indent.c_str(), name.c_str(), e.index, e.child ? "" : " null");
      if (e.child) DumpSet(e.child, depth + 1);
    } else {
      std::printf("%s%s[%u] %s %s\n", indent.c_str(), name.c_str(), e.index, TypeName(e.type).c_str(),
                  ValueText(e.type, e.value).c_str());
    }
  });
}

namespace {

int PropsDump(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool props dump FILE");
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != S_OK) return Fail("out of memory");
  HRESULT hr = LoadPropertySetFileA(args[0].c_str(), set, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  if (hr) {
    set->Release();
    return Fail("cannot read " + args[0] + ": " + Hex(hr));
  }
  DumpSet(set, 0);
  set->Release();
  return 0;
}

}  // namespace

PLV_COMMAND("props set", "FILE KEY VALUE [KEY VALUE...]   (KEY: Name%i, Group[1].Name%S, ...)", PropsSet);
PLV_COMMAND("props dump", "FILE", PropsDump);

}  // namespace plvtool
