// The XML form of a property set: the cast's Save, Load and SaveDTD.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/ResultCodes.h"
#include "platform/win32/WideChar.h"
#include "studio/core/ClassRegistry.h"
#include "studio/properties/AtomNameCache.h"
#include "studio/properties/CQBPropertySet.h"
#include "studio/properties/CQBPropertySetCast.h"
#include "studio/properties/ErrorReport.h"
#include "studio/properties/Nesting.h"
#include "studio/properties/ValueType.h"

namespace {

constexpr HRESULT kEndTagMismatch = static_cast<HRESULT>(0xC6670015);
constexpr HRESULT kUnexpectedElement = static_cast<HRESULT>(0xC6670016);
constexpr HRESULT kElementForEndTag = static_cast<HRESULT>(0xC6670017);
constexpr int64_t kMaxFileIndex = 0xFFFF;

QBType* DataType() {
  static QBType* const type = QBType::Find(QBATOM_DATA);
  return type;
}

// Holds the references a walk takes (sets, XML objects).
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

HRESULT NewSet(IQBPropertySet** out) {
  HRESULT hr = QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(out));
  if (hr == REGDB_E_CLASSNOTREG) hr = CreatePropertySet(out);
  if (SUCCEEDED(hr) && !*out) hr = QBPS_E_OUTOFMEMORY;
  return hr;
}

// True when the reader gives back exactly `text`: XML characters only, no
// white space other than single blanks between other characters (the
// reader drops leading and trailing white space and turns runs into one
// blank), no unpaired surrogate.
bool SurvivesReading(const WCHAR* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    WCHAR c = text[i];
    if (c < 0x20 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return false;
    if (c == u' ' && (i == 0 || i + 1 == n || text[i + 1] == u' ')) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// The read-only flag of the property at `position`, when the set is one of
// ours (other implementations keep it to themselves).
bool PropertyReadOnly(IQBPropertySet* set, uint32_t position) {
  CQBPropertySet* own = AsPropertySet(set);
  if (!own) return false;
  const auto& properties = own->Properties();
  return position < properties.size() && properties[position]->ReadOnly();
}

std::u16string WideName(QBAtom atom) {
  char name[QBATOM_NAME_BUFFER];
  if (NameFromAtom(atom, name) == 0) return std::u16string();
  return std::u16string(name, name + std::strlen(name));
}

// The character size of the text types (0 for the others).
int32_t TextUnit(int32_t type) {
  if (type == QBATOM_WCSTRING) return 2;
  return type == QBATOM_STRING || type == QBATOM_NAME ? 1 : 0;
}

// Begins an enumeration of `set` and reports its information and number of
// properties; on failure the enumeration is not left open.
HRESULT BeginWalk(IQBPropertySet* set, QBPropertySetInfo* info, uint32_t* count) {
  if (HRESULT hr = set->BeginEnum()) return hr;
  if (HRESULT hr = set->GetInfo(info)) {
    set->EndEnum();
    return hr;
  }
  *count = (info->flags & QBPSINFO_HAS_PROPERTIES) ? info->propertyCount : 0;
  return 0;
}

// Reads a document into a set (all of it, or nothing is kept).
class XmlLoader {
 public:
  XmlLoader(IQBXML* xml, std::vector<uint8_t>& buffer) : xml_(xml), buffer_(buffer) {}

  // Reads up to the top PROPERTYSET element and its content.
  HRESULT LoadDocument(IQBPropertySet* target, std::vector<QBAtom>* readOnlyProperties, bool* readOnlySet);

 private:
  struct Item {
    HRESULT hr = 0;
    QBAtom atom = 0;
    QBXMLAttributes attributes;
    std::unique_ptr<WCHAR[]> text;
  };
  void Read(Item* item) {
    WCHAR* text = nullptr;
    item->hr = xml_->ReadItem(&item->atom, &item->attributes, &text);
    item->text.reset(text);
  }
  void ReadSkippingText(Item* item) {
    do {
      Read(item);
    } while (item->hr == QBXML_S_TEXT);
  }
  // The items of one nesting level, kept between elements (an attribute
  // list is large; they are made once per level, not once per element).
  struct Frame {
    Item property;
    Item entry;
    Item element;
    Item content;
  };
  Frame& FrameAt(int32_t depth) {
    while (frames_.size() <= static_cast<size_t>(depth)) frames_.push_back(std::make_unique<Frame>());
    return *frames_[static_cast<size_t>(depth)];
  }
  HRESULT LoadProperties(IQBPropertySet* set, int32_t depth, std::vector<QBAtom>* readOnlyProperties);
  HRESULT LoadEntries(IQBPropertySet* set, QBAtom property, int32_t depth);
  HRESULT LoadValue(IQBPropertySet* set, QBAtom property, uint32_t index, Item& element, bool raw, Item& item);

  IQBXML* xml_;
  std::vector<uint8_t>& buffer_;
  std::vector<std::unique_ptr<Frame>> frames_;
};

HRESULT XmlLoader::LoadDocument(IQBPropertySet* target, std::vector<QBAtom>* readOnlyProperties, bool* readOnlySet) {
  Item item;
  ReadSkippingText(&item);
  if (item.hr == QBXML_S_END_TAG) return QBXML_E_BAD_SLASH;
  if (item.hr != QBXML_S_START_TAG && item.hr != QBXML_S_EMPTY_ELEMENT) return item.hr;
  if (item.atom != QBATOM_PROPERTYSET) return kUnexpectedElement;
  *readOnlySet = item.attributes.Get("READONLY") != nullptr;
  if (item.hr == QBXML_S_EMPTY_ELEMENT) return 0;
  return LoadProperties(target, 0, readOnlyProperties);
}

// The properties of one set, up to its PROPERTYSET end tag. Read-only marks
// go to `readOnlyProperties` when given, else straight to the set.
HRESULT XmlLoader::LoadProperties(IQBPropertySet* set, int32_t depth, std::vector<QBAtom>* readOnlyProperties) {
  Item& item = FrameAt(depth).property;
  for (;;) {
    ReadSkippingText(&item);
    if (item.hr == QBXML_S_END_TAG) return item.atom == QBATOM_PROPERTYSET ? 0 : kEndTagMismatch;
    if (item.hr != QBXML_S_START_TAG && item.hr != QBXML_S_EMPTY_ELEMENT) return item.hr;
    if (item.atom != XmlPropertyAtom()) return kUnexpectedElement;
    QBAtom atom = 0;
    if (const WCHAR* name = item.attributes.Get("NAME")) {
      size_t n = WcsLen(name);
      if (n >= QBATOM_MAX_NAME) {
        return QB_ERROR_REPORT(QBPS_E_NAME_TOO_LONG, "a property name of %d characters", static_cast<int32_t>(n));
      }
      char narrow[QBATOM_MAX_NAME];
      for (size_t i = 0; i < n; ++i) narrow[i] = name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
      narrow[n] = 0;
      atom = atomcache::AtomOf(narrow, n);
      // As in the binary form, a name that is no valid atom name is kept
      // under INVALID_ATOM_NAME.
      if (atom < 0) atom = AtomFromName("INVALID_ATOM_NAME");
    }
    bool readOnly = item.attributes.Get("READONLY") != nullptr;
    if (item.hr == QBXML_S_START_TAG) {
      if (HRESULT hr = LoadEntries(set, atom, depth)) return hr;
    }
    if (readOnly) {
      if (readOnlyProperties) {
        readOnlyProperties->push_back(atom);
      } else {
        set->SetReadOnly(atom, true);
      }
    }
  }
}

HRESULT XmlLoader::LoadEntries(IQBPropertySet* set, QBAtom property, int32_t depth) {
  Item& entry = FrameAt(depth).entry;
  Item& item = FrameAt(depth).element;
  for (;;) {
    ReadSkippingText(&entry);
    if (entry.hr == QBXML_S_END_TAG) return entry.atom == XmlPropertyAtom() ? 0 : kEndTagMismatch;
    if (entry.hr != QBXML_S_START_TAG && entry.hr != QBXML_S_EMPTY_ELEMENT) return entry.hr;
    if (entry.atom != XmlEntryAtom()) return kUnexpectedElement;
    if (entry.hr == QBXML_S_EMPTY_ELEMENT) continue;  // an ENTRY without a value
    uint32_t index = 0;
    if (const WCHAR* item = entry.attributes.Get("ITEM")) {
      // Indexes stop where the binary form's do (16 bits), so a few bytes of
      // a document cannot make a property of a million entry slots.
      int64_t v = WcsToI64(item, nullptr, 0);
      if (v < 0 || v > kMaxFileIndex) return QBPS_E_BEYOND_END;
      index = static_cast<uint32_t>(v);
    }
    bool raw = entry.attributes.Get("RAWDATA") != nullptr;

    ReadSkippingText(&item);
    if (item.hr == QBXML_S_END_TAG) {
      if (item.atom != XmlEntryAtom()) return kEndTagMismatch;
      continue;  // an empty ENTRY stores nothing
    }
    if (item.hr != QBXML_S_START_TAG && item.hr != QBXML_S_EMPTY_ELEMENT) return item.hr;
    if (item.atom == QBATOM_PROPERTYSET) {
      if (depth + 1 > kMaxPropertySetDepth) {
        return QB_ERROR_REPORT(QBXML_E_TOO_DEEP, "child sets nested deeper than %d levels", kMaxPropertySetDepth);
      }
      Ref<IQBPropertySet> child;
      if (HRESULT hr = NewSet(child.out())) return hr;
      if (item.hr == QBXML_S_START_TAG) {
        if (HRESULT hr = LoadProperties(child.get(), depth + 1, nullptr)) return hr;
      }
      if (item.attributes.Get("READONLY")) child->SetReadOnly(0, true);
      IQBPropertySet* value = child.get();
      if (HRESULT hr = set->SetProp(QBATOM_PROPERTYSET, index, property, &value, sizeof(value))) return hr;
    } else {
      if (HRESULT hr = LoadValue(set, property, index, item, raw, FrameAt(depth).content)) return hr;
    }
    ReadSkippingText(&item);
    if (item.hr == QBXML_S_START_TAG || item.hr == QBXML_S_EMPTY_ELEMENT) return kElementForEndTag;
    if (item.hr != QBXML_S_END_TAG) return item.hr;
    if (item.atom != XmlEntryAtom()) return kEndTagMismatch;
  }
}

HRESULT XmlLoader::LoadValue(IQBPropertySet* set, QBAtom property, uint32_t index, Item& element, bool raw,
                             Item& item) {
  QBAtom type = element.atom;
  if (type <= 0) return kUnexpectedElement;
  // A pointer is never taken from a document: its type stores null whatever
  // the text says.
  if (type == QBATOM_POINTER) raw = false;
  const QBType* descriptor = raw ? nullptr : QBType::Find(type);
  if (!descriptor) descriptor = DataType();
  if (!descriptor) return QBPS_E_NO_VALUE;
  // Text marked TERMINATED gets its terminator back.
  const int32_t terminator = (!raw && element.attributes.Get("TERMINATED")) ? TextUnit(type) : 0;
  static const uint8_t kZeros[2] = {};
  if (element.hr == QBXML_S_EMPTY_ELEMENT) {
    return set->SetProp(type, index, property, terminator ? kZeros : nullptr, static_cast<uint32_t>(terminator));
  }

  Read(&item);
  if (item.hr == QBXML_S_END_TAG) {
    if (item.atom != type) return kEndTagMismatch;
    return set->SetProp(type, index, property, terminator ? kZeros : nullptr, static_cast<uint32_t>(terminator));
  }
  if (item.hr == QBXML_S_START_TAG || item.hr == QBXML_S_EMPTY_ELEMENT) return kElementForEndTag;
  if (item.hr != QBXML_S_TEXT) return item.hr;

  QBXMLAttributes* attributes = &element.attributes;
  int32_t size = 0;
  if (HRESULT hr = descriptor->Parse(item.text.get(), nullptr, &size, attributes)) return hr;
  if (size < 0 || size > INT32_MAX - terminator) return QBPS_E_INVALIDARG;
  size_t needed = static_cast<size_t>(size) + static_cast<size_t>(terminator);
  if (buffer_.size() < needed) {
    try {
      buffer_.resize((needed + 256) & ~static_cast<size_t>(255));
    } catch (const std::bad_alloc&) {
      return QBPS_E_OUTOFMEMORY;
    }
  }
  int32_t length = size;
  if (size > 0) {
    if (HRESULT hr = descriptor->Parse(item.text.get(), buffer_.data(), &length, attributes)) return hr;
  }
  if (terminator) std::memset(buffer_.data() + size, 0, static_cast<size_t>(terminator));
  if (HRESULT hr = set->SetProp(type, index, property, needed ? buffer_.data() : nullptr, static_cast<uint32_t>(needed)))
    return hr;

  ReadSkippingText(&item);
  if (item.hr == QBXML_S_START_TAG || item.hr == QBXML_S_EMPTY_ELEMENT) return kElementForEndTag;
  if (item.hr != QBXML_S_END_TAG) return item.hr;
  return item.atom == type ? 0 : kEndTagMismatch;
}

// Copies every value of `source` into `target` (positions and indexes from
// the last down, as a document lists them); child sets are shared.
HRESULT CopyValues(IQBPropertySet* source, IQBPropertySet* target, std::vector<uint8_t>& buffer) {
  QBPropertySetInfo info{};
  if (HRESULT hr = source->GetInfo(&info)) return hr;
  uint32_t count = (info.flags & QBPSINFO_HAS_PROPERTIES) ? info.propertyCount : 0;
  for (uint32_t position = count; position-- > 0;) {
    uint32_t slots = 0;
    QBAtom atom = 0;
    if (source->GetPropInfoAt(position, &slots, &atom)) continue;
    target->SetReadOnly(atom, false);
    for (uint32_t index = slots; index-- > 0;) {
      int32_t type = 0;
      uint32_t length = 0;
      if (source->GetPropAt(position, &type, index, nullptr, nullptr, &length)) continue;
      if (buffer.size() < length || buffer.size() < sizeof(void*)) buffer.resize((length + 256) & ~255u);
      if (HRESULT hr = source->GetPropAt(position, &type, index, nullptr, buffer.data(), &length)) return hr;
      HRESULT hr = target->SetProp(type, index, atom, length ? buffer.data() : nullptr, length);
      if (type == QBATOM_PROPERTYSET && length == sizeof(void*)) {
        IQBPropertySet* child;
        std::memcpy(&child, buffer.data(), sizeof(child));
        if (child) child->Release();
      }
      if (hr) return hr;
    }
  }
  return 0;
}

}  // namespace

HRESULT CQBPropertySetCast::CheckCall(IQBXML* xml, bool reading) const {
  if (!xml) {
    return QB_ERROR_REPORT(QBPS_E_INVALIDARG, reading ? "the 'input' interface pointer is zero in call to "
                                                        "QBPropertySetCast::Load(IQBXML *input)"
                                                      : "the 'output' interface pointer is zero in call to "
                                                        "QBPropertySetCast::Save(IQBXML *output)");
  }
  if (!set_) {
    return QB_ERROR_REPORT(QBPS_E_NO_VALUE, "no IQBPropertySet object attached to this IQBPropertySetCast object");
  }
  return 0;
}

HRESULT CQBPropertySetCast::Load(IQBXML* input) {
  if (HRESULT hr = CheckCall(input, true)) return hr;
  xml_ = input;
  // The document is read into a scratch set first, so a document that
  // fails leaves the attached set as it was.
  Ref<IQBPropertySet> scratch;
  HRESULT hr = NewSet(scratch.out());
  std::vector<QBAtom> readOnlyProperties;
  bool readOnlySet = false;
  if (hr == 0) {
    XmlLoader loader(input, buffer_);
    try {
      hr = loader.LoadDocument(scratch.get(), &readOnlyProperties, &readOnlySet);
    } catch (const std::bad_alloc&) {
      hr = QBPS_E_OUTOFMEMORY;
    }
  }
  xml_ = nullptr;
  if (hr) return hr;

  // As the binary form does, loading replaces the set's and its properties'
  // read-only marks with the document's.
  set_->SetReadOnly(0, false);
  set_->Clear();
  try {
    hr = CopyValues(scratch.get(), set_, buffer_);
  } catch (const std::bad_alloc&) {
    hr = QBPS_E_OUTOFMEMORY;
  }
  for (QBAtom atom : readOnlyProperties) set_->SetReadOnly(atom, true);
  if (readOnlySet) set_->SetReadOnly(0, true);
  return hr;
}

HRESULT CQBPropertySetCast::GrowBuffer(uint32_t needed) {
  if (buffer_.size() >= needed && buffer_.size() >= sizeof(void*)) return 0;
  try {
    buffer_.resize((static_cast<size_t>(needed) + 256) & ~static_cast<size_t>(255));
  } catch (const std::bad_alloc&) {
    return QBPS_E_OUTOFMEMORY;
  }
  return 0;
}

HRESULT CQBPropertySetCast::Save(IQBXML* output, const WCHAR* name) {
  if (HRESULT hr = CheckCall(output, false)) return hr;
  xml_ = output;
  indent_ = 0;
  HRESULT hr;
  try {
    hr = SaveSet(set_, name);
  } catch (const std::bad_alloc&) {
    hr = QBPS_E_OUTOFMEMORY;
  }
  xml_ = nullptr;
  return hr;
}

HRESULT CQBPropertySetCast::SaveSet(IQBPropertySet* set, const WCHAR* name) {
  QBPropertySetInfo info{};
  uint32_t count = 0;
  if (HRESULT hr = BeginWalk(set, &info, &count)) return hr;
  QBXMLAttributes& attributes = setAttributes_;
  attributes.Clear();
  if (name && *name) attributes.Set(u"NAME", name);
  if (info.state & QBPSSTATE_READONLY) attributes.Set(u"READONLY", u"true");
  HRESULT hr = xml_->StartElement(QBATOM_PROPERTYSET, &attributes);
  if (hr) {
    set->EndEnum();
    return hr;
  }
  indent_ += indentStep_;
  bool wroteProperty = false;
  for (uint32_t position = count; hr == 0 && position-- > 0;) {
    uint32_t slots = 0;
    QBAtom atom = 0;
    if (set->GetPropInfoAt(position, &slots, &atom) || slots == 0) continue;
    wroteProperty = true;
    attributes.Clear();
    // A property without a name (atom 0) is written without NAME, which
    // reads back as atom 0.
    std::u16string propertyName = WideName(atom);
    if (!propertyName.empty()) attributes.Set(u"NAME", propertyName.c_str());
    // Read-only properties are marked, so the form keeps what the binary
    // form keeps.
    if (PropertyReadOnly(set, position)) attributes.Set(u"READONLY", u"true");
    if ((hr = xml_->WriteNewLine(indent_)) || (hr = xml_->StartElement(XmlPropertyAtom(), &attributes))) break;
    bool several = slots > 1;
    if (several) {
      indent_ += indentStep_;
      if ((hr = xml_->WriteNewLine(indent_))) break;
    }
    for (uint32_t index = slots; index-- > 0;) {
      bool written = false;
      if ((hr = SaveEntry(set, position, index, several, &written))) break;
      if (written && several && index != 0 && (hr = xml_->WriteNewLine(indent_))) break;
    }
    if (hr) break;
    if (several) {
      indent_ -= indentStep_;
      if ((hr = xml_->WriteNewLine(indent_))) break;
    }
    hr = xml_->EndElement(XmlPropertyAtom());
  }
  indent_ -= indentStep_;
  // The end tag goes on a line of its own when PROPERTY elements precede it
  // (properties without entry slots, which are not written, do not count).
  if (hr == 0 && wroteProperty) hr = xml_->WriteNewLine(indent_);
  HRESULT end = xml_->EndElement(QBATOM_PROPERTYSET);
  set->EndEnum();
  return hr ? hr : end;
}

HRESULT CQBPropertySetCast::SaveEntry(IQBPropertySet* set, uint32_t position, uint32_t index, bool withItem,
                                      bool* written) {
  int32_t type = 0;
  uint32_t length = 0;
  QBAtom atom = 0;
  if (set->GetPropAt(position, &type, index, &atom, nullptr, &length)) return 0;
  if (HRESULT hr = GrowBuffer(length)) return hr;
  if (set->GetPropAt(position, &type, index, nullptr, buffer_.data(), &length)) return 0;

  QBXMLAttributes& attributes = entryAttributes_;
  attributes.Clear();
  if (withItem) {
    char item[16];
    std::snprintf(item, sizeof(item), "%u", index);
    attributes.Set("ITEM", item);
  }
  if (type == QBATOM_PROPERTYSET && length == sizeof(void*)) {
    IQBPropertySet* child;
    std::memcpy(&child, buffer_.data(), sizeof(child));
    if (!child) return 0;  // a null child set is not written
    Ref<IQBPropertySet> hold(child);
    HRESULT hr = xml_->StartElement(XmlEntryAtom(), &attributes);
    if (hr) return hr;
    *written = true;
    indent_ += indentStep_;
    std::u16string name = WideName(atom);
    hr = SaveSet(child, name.c_str());
    indent_ -= indentStep_;
    if (hr) return hr;
    return xml_->EndElement(XmlEntryAtom());
  }

  const QBType* descriptor = DescriptorOf(type);
  if (!descriptor) return QBPS_E_NO_VALUE;
  auto valueLength = static_cast<int32_t>(length);
  const uint8_t* value = buffer_.data();
  // A pointer means nothing outside this process: it is written as null, as
  // the binary form writes it, and never as its bytes.
  static const uint8_t kNullPointer[sizeof(void*)] = {};
  bool pointer = type == QBATOM_POINTER;
  if (pointer) {
    value = kNullPointer;
    valueLength = sizeof(void*);
  }

  // Text whose writer stored its terminator is written without it, marked
  // TERMINATED (readers that do not know the mark read the text alone).
  const int32_t fullLength = valueLength;
  const int32_t unit = TextUnit(type);
  bool terminated = unit && valueLength >= unit && std::memcmp(value + valueLength - unit, "\0\0", unit) == 0;
  if (terminated) valueLength -= unit;

  // The value's text, unless the type writes raw data. A text that the
  // reader would not give back as the same value (control characters, runs
  // of blanks, a form that loses digits) goes out as raw data instead.
  QBXMLAttributes& valueAttributes = valueAttributes_;
  valueAttributes.Clear();
  bool raw = descriptor->IsRawData();
  int32_t textLength = 0;
  if (!raw) {
    descriptor->GetAttributes(value, valueLength, &valueAttributes);
    raw = descriptor->Format(nullptr, &textLength, value, valueLength) != 0 || textLength < 0;
  }
  if (!raw) {
    text_.resize(static_cast<size_t>(textLength) + 1);
    int32_t capacity = textLength;
    raw = descriptor->Format(text_.data(), &capacity, value, valueLength) != 0;
    text_[static_cast<size_t>(textLength)] = 0;
    if (!raw) raw = !SurvivesReading(text_.data(), static_cast<size_t>(textLength));
    // An empty text reads back as an empty value, whatever the type would
    // make of it.
    if (!raw && textLength == 0) raw = valueLength != 0 && !pointer;
    if (!raw && !pointer && textLength > 0) {
      int32_t size = 0;
      raw = descriptor->Parse(text_.data(), nullptr, &size, &valueAttributes) != 0 || size != valueLength;
      if (!raw && size > 0) {
        check_.resize(static_cast<size_t>(size));
        int32_t got = size;
        raw = descriptor->Parse(text_.data(), check_.data(), &got, &valueAttributes) != 0 ||
              std::memcmp(check_.data(), value, static_cast<size_t>(size)) != 0;
      }
    }
  }
  if (raw) {
    attributes.Set("RAWDATA", "true");
    valueAttributes.Clear();
    valueLength = fullLength;
  } else if (terminated) {
    valueAttributes.Set("TERMINATED", "true");
  }
  HRESULT hr = xml_->StartElement(XmlEntryAtom(), &attributes);
  if (hr) return hr;
  *written = true;
  if ((hr = xml_->StartElement(type, &valueAttributes))) return hr;
  hr = raw ? xml_->WriteHex(value, valueLength) : xml_->WriteText(text_.data());
  if (hr) return hr;
  if ((hr = xml_->EndElement(type))) return hr;
  return xml_->EndElement(XmlEntryAtom());
}

const QBType* CQBPropertySetCast::DescriptorOf(int32_t type) {
  CachedType& slot = types_[static_cast<uint32_t>(type) % 8];
  if (slot.descriptor && slot.type == type) return slot.descriptor;
  // Only found descriptors are kept: a structure type may be registered later.
  const QBType* descriptor = QBType::Find(type);
  if (descriptor) {
    slot = {type, descriptor};
    return descriptor;
  }
  return DataType();
}

namespace {

// Declares each value type of a set and its child sets once.
class DtdWriter {
 public:
  explicit DtdWriter(IQBXML* xml) : xml_(xml) {}

  HRESULT Walk(IQBPropertySet* set, int32_t depth) {
    QBPropertySetInfo info{};
    uint32_t count = 0;
    if (HRESULT hr = BeginWalk(set, &info, &count)) return hr;
    for (uint32_t position = count; position-- > 0;) {
      uint32_t slots = 0;
      if (set->GetPropInfoAt(position, &slots, nullptr)) continue;
      for (uint32_t index = slots; index-- > 0;) {
        int32_t type = 0;
        uint32_t length = 0;
        if (set->GetPropAt(position, &type, index, nullptr, nullptr, &length)) continue;
        if (type == QBATOM_PROPERTYSET && length == sizeof(void*)) {
          IQBPropertySet* child = nullptr;
          length = sizeof(child);
          if (set->GetPropAt(position, &type, index, nullptr, &child, &length) || !child) continue;
          Ref<IQBPropertySet> hold(child);
          if (depth < kMaxPropertySetDepth) Walk(child, depth + 1);
          continue;
        }
        Declare(type);
      }
    }
    set->EndEnum();
    return 0;
  }

 private:
  void Declare(int32_t type) {
    if (!seen_.insert(type).second) return;
    QBType* descriptor = QBType::Find(type);
    if (!descriptor) {
      if (dataWritten_) return;
      dataWritten_ = true;
      descriptor = DataType();
      if (!descriptor) return;
    } else if (type == QBATOM_DATA) {
      if (dataWritten_) return;
      dataWritten_ = true;
    }
    const char* text = nullptr;
    if (descriptor->GetDTD(&text) == 0 && text) xml_->WriteRawFormat(u"\t%S\r\n", text);
  }

  IQBXML* xml_;
  std::set<int32_t> seen_;  // the DTDType records: one per type id met
  bool dataWritten_ = false;
};

}  // namespace

HRESULT CQBPropertySetCast::SaveDTD(IQBXML* output) {
  if (HRESULT hr = CheckCall(output, false)) return hr;
  output->WriteRawFormatA("<!DOCTYPE Quelbrook:PropertySet [\r\n");
  HRESULT hr;
  try {
    hr = DtdWriter(output).Walk(set_, 0);
  } catch (const std::bad_alloc&) {
    hr = QBPS_E_OUTOFMEMORY;
  }
  output->WriteRawFormatA("]>\r\n");
  return hr;
}

namespace {

// A cast attached to `set` and an XML object attached to `stream`.
HRESULT OpenXmlPair(IStream* stream, IQBPropertySet* set, IQBPropertySetCast** cast, IQBXML** xml) {
  HRESULT hr = QBCreateInstance(CLSID_CQBPropertySetCast, IID_IQBPropertySetCast, reinterpret_cast<void**>(cast));
  if (hr == REGDB_E_CLASSNOTREG) hr = CreatePropertySetCast(cast);
  if (FAILED(hr)) return hr;
  hr = QBCreateInstance(CLSID_CQBXML, IID_IQBXML, reinterpret_cast<void**>(xml));
  if (hr == REGDB_E_CLASSNOTREG) hr = CreateQBXML(xml);
  if (FAILED(hr)) {
    (*cast)->Release();
    *cast = nullptr;
    return hr;
  }
  (*cast)->Attach(set);
  (*xml)->Attach(stream);
  return 0;
}

void CloseXmlPair(IQBPropertySetCast* cast, IQBXML* xml) {
  xml->Detach();
  xml->Release();
  cast->Detach();
  cast->Release();
}

}  // namespace

HRESULT ReadPropertySetXml(IStream* stream, IQBPropertySet* set) {
  if (!stream || !set) return E_FAIL;
  IQBPropertySetCast* cast = nullptr;
  IQBXML* xml = nullptr;
  if (HRESULT hr = OpenXmlPair(stream, set, &cast, &xml)) return hr;
  HRESULT hr = cast->Load(xml);
  CloseXmlPair(cast, xml);
  return hr;
}

HRESULT WritePropertySetXml(IStream* stream, IQBPropertySet* set) {
  if (!stream || !set) return E_FAIL;
  IQBPropertySetCast* cast = nullptr;
  IQBXML* xml = nullptr;
  if (HRESULT hr = OpenXmlPair(stream, set, &cast, &xml)) return hr;
  HRESULT hr = xml->WriteHeader();
  if (hr == 0) hr = cast->Save(xml, nullptr);
  CloseXmlPair(cast, xml);
  return hr;
}
