#include "studio/show/EffectParameter.h"

#include <algorithm>
#include <cstring>

QBEffectParameter::QBEffectParameter(const uint8_t* bytes, size_t length, IQBPropertySet* parameters, QBAtom atom)
    : owner_(parameters), atom_(atom) {
  if (bytes) std::memcpy(record_.data(), bytes, std::min(length, kRecordBytes));
  if (owner_) owner_->AddRef();
}

QBEffectParameter::~QBEffectParameter() {
  if (owner_) owner_->Release();
}

std::u16string QBEffectParameter::Text(size_t offset, size_t chars) const {
  std::u16string text;
  for (size_t i = 0; i < chars; ++i) {
    char16_t c;
    std::memcpy(&c, record_.data() + offset + 2 * i, 2);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

int32_t QBEffectParameter::Int(size_t offset) const {
  int32_t value;
  std::memcpy(&value, record_.data() + offset, 4);
  return value;
}

QBEffectParameterList ReadEffectParameters(IQBPropertySet* parameters) {
  QBEffectParameterList list;
  if (!parameters) return list;
  parameters->BeginEnum();
  std::vector<uint8_t> bytes;
  for (uint32_t position = 0;; ++position) {
    uint32_t slots = 0;
    QBAtom atom = 0;
    if (parameters->GetPropInfoAt(position, &slots, &atom) != 0) break;
    int32_t type = 0;
    uint32_t length = 0;
    if (parameters->GetPropAt(position, &type, 0, &atom, nullptr, &length) != 0 || type != QBATOM_DATA) continue;
    bytes.assign(length, 0);
    if (length && parameters->GetPropAt(position, &type, 0, &atom, bytes.data(), &length) != 0) continue;
    list.push_back(std::make_shared<const QBEffectParameter>(bytes.data(), std::min<size_t>(length, bytes.size()),
                                                             parameters, atom));
  }
  parameters->EndEnum();
  return list;
}
