/*
 * Reads, writes, formats and parses one property entry as described by its definition.
 * Construction resolves the holder set and the type descriptor; the later calls depend on them and
 * return an error or empty text when one they need is absent. Value sizes come from the
 * definition, so a caller's buffer must hold at least valueSize bytes.
 */
#include "studio/authoring/propedit/EditableProperty.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "studio/properties/ValueType.h"

namespace authoring {

// holder_ stays null when the root or path is missing, the path does not parse or the lookup finds
// nothing; GetValue and SetValue then return E_FAIL. A holder that was found is released in the
// destructor.
QBEditableProperty::QBEditableProperty(const QBPropertyDefinition& definition, IQBPropertySet* root, const char* path,
                                       uint32_t index)
    : definition_(definition), index_(index) {
  if (path && SUCCEEDED(path_.Parse(path)) && root) holder_ = path_.Lookup(root, nullptr);
  type_ = QBType::Find(definition_.typeCode);
}

QBEditableProperty::~QBEditableProperty() {
  if (holder_) holder_->Release();
  path_.Reset();
}

bool QBEditableProperty::Editable() const {
  return type_ && definition_.valueSize > 0 && definition_.valueSize <= kMaxValueSize;
}

HRESULT QBEditableProperty::GetValue(void* buffer) const {
  if (!holder_) return E_FAIL;
  if (!Editable()) return E_INVALIDARG;
  int32_t type = 0;
  uint32_t length = static_cast<uint32_t>(definition_.valueSize);
  const HRESULT hr = holder_->GetProp(&type, index_, path_.LastAtom(), buffer, &length);
  if (SUCCEEDED(hr) && definition_.typeCode == QBATOM_WCSTRING) {
    // The terminator stays inside the value: at the bytes read, or before its last character.
    size_t end = std::min<size_t>(length, static_cast<size_t>(definition_.valueSize) - 2);
    // Rounds down to a whole two-byte character. With valueSize 64, a read of 64 bytes puts the
    // terminator at 62, and an odd length of 7 puts it at 6.
    end &= ~static_cast<size_t>(1);
    std::memset(static_cast<uint8_t*>(buffer) + end, 0, 2);
  }
  return hr;
}

// Passes the full valueSize even for a short string, so the buffer must be readable to that
// length.
HRESULT QBEditableProperty::SetValue(const void* buffer) const {
  if (!holder_) return E_FAIL;
  if (!Editable()) return E_INVALIDARG;
  return holder_->SetProp(definition_.typeCode, index_, path_.LastAtom(), buffer,
                          static_cast<uint32_t>(definition_.valueSize));
}

std::u16string QBEditableProperty::FormatValue(const void* value) const {
  if (!Editable()) return {};
  // One cell more than the length offered to Format, so a zero remains after 1024 characters.
  std::vector<WCHAR> text(1025, 0);
  int32_t length = 1024;
  if (FAILED(type_->Format(text.data(), &length, value, definition_.valueSize))) return {};
  length = std::clamp<int32_t>(length, 0, 1024);
  return QBPropertyDefinition::Field(text.data(), static_cast<size_t>(length));
}

// Parses into zeroed scratch memory first, so a failed parse leaves the caller's value unchanged.
// On success the full valueSize is copied, not just the parsed length.
HRESULT QBEditableProperty::ParseValue(const std::u16string& text, void* value) const {
  if (!Editable()) return E_INVALIDARG;
  std::vector<uint8_t> scratch(static_cast<size_t>(definition_.valueSize) + 8, 0);
  int32_t length = definition_.valueSize;
  const HRESULT hr = type_->Parse(text.c_str(), scratch.data(), &length, nullptr);
  if (FAILED(hr)) return hr;
  std::memcpy(value, scratch.data(), static_cast<size_t>(definition_.valueSize));
  return hr;
}

}  // namespace authoring
