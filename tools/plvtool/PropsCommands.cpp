// plvtool props set FILE KEY VALUE...: creates or updates a property-set file
// (binary form unless the name ends in ".xml"). A key is a property path and
// a type code, "Name%i" or "Group[2].Name%S": each step before the last walks
// into the child set at that index (created when missing); the code is that of
// formatted access: b w i L (8- to 64-bit integers, "u" before for unsigned),
// f d (32- and 64-bit floats), B boolean, a atom, s narrow and S wide text,
// C colour "#AARRGGBB", D data as hex bytes, g GUID. Values are parsed by the
// value types' text forms.
//
// plvtool props dump FILE: prints every property with its index, type and
// value, child sets indented below their entry.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/WideChar.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/ValueType.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

struct Step {
  std::string name;
  uint32_t index = 0;
};

struct Key {
  std::vector<Step> path;  // the last step names the property
  int32_t type = 0;
  bool terminate = false;  // narrow text is stored with its terminator
};

int32_t TypeFor(bool isUnsigned, char code) {
  switch (code) {
    case 'b': return isUnsigned ? QBATOM_UINT8 : QBATOM_INT8;
    case 'w': return isUnsigned ? QBATOM_UINT16 : QBATOM_INT16;
    case 'i': return isUnsigned ? QBATOM_UINT32 : QBATOM_INT32;
    case 'L': return isUnsigned ? QBATOM_UINT64 : QBATOM_INT64;
    default: break;
  }
  if (isUnsigned) return 0;
  switch (code) {
    case 'f': return QBATOM_FLOAT32;
    case 'd': return QBATOM_FLOAT64;
    case 'B': return QBATOM_BOOLEAN;
    case 'a': return QBATOM_ATOM;
    case 's': return QBATOM_STRING;
    case 'S': return QBATOM_WCSTRING;
    case 'C': return QBATOM_ARGB32;
    case 'D': return QBATOM_DATA;
    case 'g': return QBATOM_GUID;
    default: return 0;
  }
}

bool ParseKey(const std::string& text, Key* key, std::string* error) {
  size_t percent = text.rfind('%');
  if (percent == std::string::npos) {
    *error = "key \"" + text + "\" has no type code (as in Name%i)";
    return false;
  }
  std::string code = text.substr(percent + 1);
  size_t c = 0;
  while (c < code.size() && code[c] >= '0' && code[c] <= '9') ++c;  // a width is accepted and ignored
  bool isUnsigned = c < code.size() && code[c] == 'u' && c + 1 < code.size();
  if (isUnsigned) ++c;
  key->type = c + 1 == code.size() ? TypeFor(isUnsigned, code[c]) : 0;
  if (!key->type) {
    *error = "unknown type code \"%" + code + "\" in \"" + text + "\"";
    return false;
  }
  key->terminate = key->type == QBATOM_STRING;
  std::string path = text.substr(0, percent);
  size_t start = 0;
  for (;;) {
    size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    Step step;
    size_t bracket = part.find('[');
    if (bracket != std::string::npos) {
      if (part.back() != ']' || bracket + 2 > part.size() - 1) {
        *error = "bad index in \"" + part + "\"";
        return false;
      }
      std::string digits = part.substr(bracket + 1, part.size() - bracket - 2);
      if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        *error = "bad index in \"" + part + "\"";
        return false;
      }
      step.index = static_cast<uint32_t>(std::stoul(digits));
      part = part.substr(0, bracket);
    }
    if (AtomFromName(part.c_str()) <= 0) {
      *error = "\"" + part + "\" is not a property name (A-Z, 0-9, '_', at most 128)";
      return false;
    }
    step.name = part;
    key->path.push_back(step);
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// The child set at (name, index) of `set`, created when missing, with a reference.
IQBPropertySet* ChildFor(IQBPropertySet* set, const Step& step, std::string* error) {
  QBAtom atom = AtomFromName(step.name.c_str());
  IQBPropertySet* child = nullptr;
  int32_t type = 0;
  uint32_t length = sizeof(child);
  if (set->GetProp(&type, step.index, atom, &child, &length) == 0 && type == QBATOM_PROPERTYSET &&
      length == sizeof(child) && child) {
    return child;
  }
  if (CreatePropertySet(&child) != S_OK) return nullptr;
  HRESULT hr = set->SetProp(QBATOM_PROPERTYSET, step.index, atom, &child, sizeof(child));
  if (hr) {
    *error = "cannot store the child set " + step.name;
    child->Release();
    return nullptr;
  }
  return child;
}

HRESULT StoreKey(IQBPropertySet* root, const Key& key, const std::string& value, std::string* error) {
  std::u16string wide = Utf8ToUtf16(value);
  QBType* type = QBType::Find(key.type);
  int32_t size = 0;
  HRESULT hr = type->Parse(wide.c_str(), nullptr, &size, nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1, 0);
  int32_t capacity = size;
  if (hr == 0) hr = type->Parse(wide.c_str(), bytes.data(), &capacity, nullptr);
  if (hr) {
    *error = "cannot read \"" + value + "\" as this type";
    return hr;
  }
  uint32_t length = static_cast<uint32_t>(size) + (key.terminate ? 1 : 0);
  if (key.type == QBATOM_ATOM) {
    int32_t atom;
    std::memcpy(&atom, bytes.data(), 4);
    if (atom <= 0) {
      *error = "\"" + value + "\" is not an atom name";
      return QBPS_E_INVALIDARG;
    }
  }

  IQBPropertySet* set = root;
  set->AddRef();
  for (size_t i = 0; i + 1 < key.path.size(); ++i) {
    IQBPropertySet* child = ChildFor(set, key.path[i], error);
    set->Release();
    if (!child) return QBPS_E_NOT_CHILD_SET;
    set = child;
  }
  const Step& last = key.path.back();
  hr = set->SetProp(key.type, last.index, AtomFromName(last.name.c_str()), bytes.data(), length);
  set->Release();
  if (hr) *error = "cannot store " + last.name + ": " + Hex(hr);
  return hr;
}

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
    Key key;
    std::string error;
    if (!ParseKey(args[i], &key, &error) || StoreKey(set, key, args[i + 1], &error) != 0) {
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

void Dump(IQBPropertySet* set, int depth) {
  std::string indent(static_cast<size_t>(depth) * 2, ' ');
  if (set->BeginEnum() != 0) return;
  QBPropertySetInfo info = {};
  set->GetInfo(&info);
  for (uint32_t position = 0; position < info.propertyCount; ++position) {
    uint32_t slots = 0;
    QBAtom atom = 0;
    if (set->GetPropInfoAt(position, &slots, &atom) != 0) continue;
    std::string name = TypeName(atom);
    if (slots == 0) std::printf("%s%s (no entries)\n", indent.c_str(), name.c_str());
    for (uint32_t index = 0; index < slots; ++index) {
      int32_t type = 0;
      uint32_t length = 0;
      if (set->GetPropAt(position, &type, index, nullptr, nullptr, &length) != 0) continue;
      std::vector<uint8_t> value(length);
      if (set->GetPropAt(position, &type, index, nullptr, value.data(), &length) != 0) continue;
      value.resize(length);
      if (type == QBATOM_PROPERTYSET && length == sizeof(IQBPropertySet*)) {
        IQBPropertySet* child;
        std::memcpy(&child, value.data(), sizeof(child));
        std::printf("%s%s[%u] PROPERTYSET%s\n", indent.c_str(), name.c_str(), index, child ? "" : " null");
        if (child) {
          Dump(child, depth + 1);
          child->Release();
        }
        continue;
      }
      std::printf("%s%s[%u] %s %s\n", indent.c_str(), name.c_str(), index, TypeName(type).c_str(),
                  ValueText(type, value).c_str());
    }
  }
  set->EndEnum();
}

int PropsDump(const Args& args) {
  if (args.size() != 1) return Fail("usage: plvtool props dump FILE");
  IQBPropertySet* set = nullptr;
  if (CreatePropertySet(&set) != S_OK) return Fail("out of memory");
  HRESULT hr = LoadPropertySetFileA(args[0].c_str(), set, QBPS_LOAD_CLEAR | QBPS_LOAD_CHILDREN);
  if (hr) {
    set->Release();
    return Fail("cannot read " + args[0] + ": " + Hex(hr));
  }
  Dump(set, 0);
  set->Release();
  return 0;
}

}  // namespace

PLV_COMMAND("props set", "FILE KEY VALUE [KEY VALUE...]   (KEY: Name%i, Group[1].Name%S, ...)", PropsSet);
PLV_COMMAND("props dump", "FILE", PropsDump);

}  // namespace plvtool
