/*
 * Packs a property's texts and numbers into a fixed-size byte record and reads them back by
 * offset. Records come either from MakeEffectParameterRecord, which fills one from separate
 * fields, or from ReadEffectParameters, which takes the stored ones out of a property set. The
 * offsets written here have to match those the accessors in the header read. A property copies its
 * bytes and is not changed after construction, so lists can share it.
 */
#include "studio/show/EffectParameter.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes `text` at `offset`, cut to chars - 1 characters and terminated.
void PutText(uint8_t* record, size_t offset, size_t chars, const std::u16string& text) {
  // A 64-character field keeps at most 63 characters. `chars` must be at least 1, because 0 would
  // wrap round to a huge limit.
  const size_t n = std::min(text.size(), chars - 1);
  // Clearing the whole field first removes the tail of a longer earlier text when Relabelled
  // writes over a copied record.
  std::memset(record + offset, 0, chars * 2);
  std::memcpy(record + offset, text.data(), n * 2);
}

void PutInt(uint8_t* record, size_t offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }

}  // namespace

QBEffectParameter::QBEffectParameter(const uint8_t* bytes, size_t length, IQBPropertySet* owner, QBAtom atom,
                                     IQBPropertySet* holder)
    : owner_(owner), holder_(holder), atom_(atom) {
  // record_ starts zeroed, so a short source leaves the remaining fields zero and null bytes give
  // an empty record.
  if (bytes) std::memcpy(record_.data(), bytes, std::min(length, kRecordBytes));
  if (owner_) owner_->AddRef();
  if (holder_) holder_->AddRef();
}

QBEffectParameter::~QBEffectParameter() {
  if (owner_) owner_->Release();
  if (holder_) holder_->Release();
}

std::shared_ptr<const QBEffectParameter> QBEffectParameter::Relabelled(const std::u16string& label,
                                                                       const std::u16string& help) const {
  // Starting from a copy keeps the hint, type, size, flags and caption text as they were.
  std::array<uint8_t, kRecordBytes> record = record_;
  PutText(record.data(), 0, kLabelChars, label);
  PutText(record.data(), 128, kHelpChars, help);
  return std::make_shared<const QBEffectParameter>(record.data(), record.size(), owner_, atom_, holder_);
}

std::array<uint8_t, QBEffectParameter::kRecordBytes> MakeEffectParameterRecord(const QBEffectParameterFields& fields) {
  std::array<uint8_t, QBEffectParameter::kRecordBytes> record{};
  PutText(record.data(), 0, QBEffectParameter::kLabelChars, fields.label);
  PutText(record.data(), 128, QBEffectParameter::kHelpChars, fields.help);
  PutInt(record.data(), 640, static_cast<uint32_t>(fields.hint));
  PutInt(record.data(), 1040, static_cast<uint32_t>(fields.type));
  PutInt(record.data(), 1044, static_cast<uint32_t>(fields.size));
  PutInt(record.data(), 1048, fields.flags);
  // The last field ends exactly at the record's end: 1052 + 258 * 2 = 1568.
  PutText(record.data(), 1052, QBEffectParameter::kTextChars, fields.text);
  return record;
}

std::u16string QBEffectParameter::Text(size_t offset, size_t chars) const {
  std::u16string text;
  for (size_t i = 0; i < chars; ++i) {
    char16_t c;
    std::memcpy(&c, record_.data() + offset + 2 * i, 2);
    // Reading stops at the terminator or at the field's end, so an unterminated text does not run
    // into the next field.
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

QBEffectParameterList ReadEffectParameters(IQBPropertySet* parameters, IQBPropertySet* holder) {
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
    // This first call passes no buffer and asks only for type and length; entries that are not
    // DATA are skipped.
    if (parameters->GetPropAt(position, &type, 0, &atom, nullptr, &length) != 0 || type != QBATOM_DATA) continue;
    bytes.assign(length, 0);
    if (length && parameters->GetPropAt(position, &type, 0, &atom, bytes.data(), &length) != 0) continue;
    // The second GetPropAt may have rewritten `length`, so it is limited again to the bytes really
    // allocated.
    list.push_back(std::make_shared<const QBEffectParameter>(bytes.data(), std::min<size_t>(length, bytes.size()),
                                                             parameters, atom, holder));
  }
  parameters->EndEnum();
  return list;
}
