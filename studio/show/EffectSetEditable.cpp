// What the property editors offer for one entry of an effect: its wipe
// pictures, its content path and the parameters of its spline.
#include <algorithm>
#include <cstring>
#include <vector>

#include "studio/properties/IQBSpline.h"
#include "studio/show/EffectSet.h"
#include "studio/show/PackText.h"
#include "studio/show/ShowAtom.h"

namespace {

constexpr UINT kWipePatternHelp = 11093, kWipePattern = 11094, kWipePatternFilter = 11095;
constexpr UINT kParticleImages = 11096, kParticleImagesHelp = 11097;
constexpr UINT kContentPath = 11098, kContentPathHelp = 11099, kContentPathFilter = 11100;
// A path value: MAX_PATH + 1 wide characters.
constexpr int32_t kPathBytes = 522;
constexpr int32_t kHintFileName = 1;
// Flags of the record made for a spline parameter without a stored one.
constexpr uint32_t kDefaultParameterFlags = 0x10000;
// Bytes of a spline parameter's value.
constexpr uint32_t kParameterValueBytes = 128;

void AppendPath(QBEffectParameterList* list, IQBPropertySet* holder, QBAtom atom, std::u16string label,
                std::u16string help, std::u16string filter) {
  QBEffectParameterFields fields;
  fields.label = std::move(label);
  fields.help = std::move(help);
  fields.text = std::move(filter);
  fields.hint = kHintFileName;
  fields.type = QBATOM_WCSTRING;
  fields.size = kPathBytes;
  const auto record = MakeEffectParameterRecord(fields);
  list->push_back(std::make_shared<const QBEffectParameter>(record.data(), record.size(), holder, atom, holder));
}

// One record per property of the spline's "Parameters" set, in the order of
// their atoms (the spline's own order): index 2 of a parameter when it holds
// a whole stored record, else one made from the parameter's name, type and
// value size. False when the set has no parameter.
bool AppendSplineParameters(QBEffectParameterList* list, IQBPropertySet* parameters) {
  QBPropertySetInfo info = {};
  if (parameters->GetInfo(&info) != 0) return false;
  struct Found {
    QBAtom atom;
    int32_t type;
    uint32_t size;
  };
  std::vector<Found> found;
  for (uint32_t position = 0; position < info.propertyCount; ++position) {
    uint8_t bytes[kParameterValueBytes];
    int32_t type = 0;
    QBAtom atom = 0;
    uint32_t length = sizeof(bytes);
    if (parameters->GetPropAt(position, &type, 0, &atom, bytes, &length) != 0 || atom <= 0) continue;
    if (type == QBATOM_PROPERTYSET) {
      IQBPropertySet* child = nullptr;
      if (length == sizeof(child)) std::memcpy(&child, bytes, sizeof(child));
      if (child) child->Release();
      length = 0;
    }
    char name[QBATOM_NAME_BUFFER] = {};
    if (NameFromAtom(atom, name) <= 0) continue;
    found.push_back({atom, type, std::min(length, kParameterValueBytes)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.atom < b.atom; });
  std::vector<uint8_t> stored(QBEffectParameter::kRecordBytes);
  for (const Found& f : found) {
    int32_t type = 0;
    uint32_t length = static_cast<uint32_t>(stored.size());
    if (parameters->GetProp(&type, 2, f.atom, stored.data(), &length) == 0 && type == QBATOM_DATA &&
        length == QBEffectParameter::kRecordBytes) {
      list->push_back(
          std::make_shared<const QBEffectParameter>(stored.data(), stored.size(), parameters, f.atom, parameters));
      continue;
    }
    char name[QBATOM_NAME_BUFFER] = {};
    NameFromAtom(f.atom, name);
    QBEffectParameterFields fields;
    for (const char* c = name; *c; ++c) fields.label.push_back(static_cast<unsigned char>(*c));
    fields.type = f.type;
    fields.size = static_cast<int32_t>(f.size);
    fields.flags = kDefaultParameterFlags;
    const auto record = MakeEffectParameterRecord(fields);
    list->push_back(
        std::make_shared<const QBEffectParameter>(record.data(), record.size(), parameters, f.atom, parameters));
  }
  return !found.empty();
}

}  // namespace

HRESULT QBEffectSet::GetEditableProperties(QBEffectParameterList* list) const {
  if (!spline_ || !list) return E_FAIL;
  IQBPropertySet* set = entrySet_.Value();
  if (set && wipe_) {
    AppendPath(list, set, ShowAtom<"WipeSource">(), ShowPackText(kWipePattern, u"Wipe Pattern"),
               ShowPackText(kWipePatternHelp), ShowPackText(kWipePatternFilter));
    if (HasWipeParticleSource())
      AppendPath(list, set, ShowAtom<"WipeParticleSource">(), ShowPackText(kParticleImages, u"Particle Images"),
                 ShowPackText(kParticleImagesHelp), {});
  }
  if (set && !userPath_.Value().empty())
    AppendPath(list, set, ShowAtom<"UserPath">(), ShowPackText(kContentPath, u"Content Path"),
               ShowPackText(kContentPathHelp), ShowPackText(kContentPathFilter));
  // The spline's answer: E_FAIL without parameters.
  IQBPropertySet* splineSet = spline_->GetPropertySet();
  if (!splineSet) return E_FAIL;
  int32_t type = 0;
  IQBPropertySet* parameters = nullptr;
  uint32_t length = sizeof(parameters);
  bool any = false;
  if (splineSet->GetProp(&type, 0, ShowAtom<"Parameters">(), &parameters, &length) == 0 &&
      type == QBATOM_PROPERTYSET && parameters) {
    any = AppendSplineParameters(list, parameters);
  }
  if (parameters) parameters->Release();
  splineSet->Release();
  return any ? 0 : E_FAIL;
}
