// The list of editable properties an effect hands to the property editors.
#include "studio/show/Effect.h"
#include "studio/show/EffectSet.h"
#include "studio/show/PackText.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"

namespace {

constexpr UINT kWipeTilingHelp = 11101, kWipeTransform = 11102, kWipeTiling = 11103;
constexpr int32_t kHintText = 0, kHintMatrix = 1;

// Passes `holder` as owner too, so each property built here takes two references on that one set.
void Append(QBEffectParameterList* list, IQBPropertySet* holder, QBAtom atom, const QBEffectParameterFields& fields) {
  const auto record = MakeEffectParameterRecord(fields);
  list->push_back(std::make_shared<const QBEffectParameter>(record.data(), record.size(), holder, atom, holder));
}

}  // namespace

// Gathers into a local list, so what the caller already holds in `list` is neither relabelled nor
// removed; the results go after it.
void CQBEffect::GetEditableProperties(QBEffectParameterList* list) const {
  if (!list) return;
  QBEffectParameterList found(parameters_.begin(), parameters_.end());
  IQBPropertySet* set = effectSet_.Value();
  for (const auto& entry : entries_) {
    entry->GetEditableProperties(&found);
    // Both wipe properties edit the effect's own set, so they are added only when that set exists.
    // They repeat for every entry with a wipe source and no wipe particle source.
    if (!set || !entry->WipeSource() || entry->HasWipeParticleSource()) continue;
    QBEffectParameterFields transform;
    transform.label = ShowPackText(kWipeTransform, u"Wipe Transform");
    transform.hint = kHintMatrix;
    transform.type = QBATOM_MATRIX44;
    transform.size = 64;
    Append(&found, set, ShowAtom<"WipeTransform">(), transform);
    QBEffectParameterFields tiling;
    tiling.label = ShowPackText(kWipeTiling, u"Wipe Tiling");
    tiling.help = ShowPackText(kWipeTilingHelp);
    tiling.hint = kHintText;
    tiling.type = QBATOM_INT32;
    tiling.size = 4;
    Append(&found, set, ShowAtom<"Count">(), tiling);
  }
  for (auto& property : found) {
    if (!property) continue;
    std::u16string label = property->Label(), help = property->Help();
    bool changed = false;
    if (host_) {
      std::u16string text;
      // The stored label serves as the lookup key; a failed lookup leaves the stored text in
      // place.
      if (!label.empty() && SUCCEEDED(host_->LookupEffectName(label, &text))) {
        label = text;
        changed = true;
      }
      if (!help.empty() && SUCCEEDED(host_->LookupEffectName(help, &text))) {
        help = text;
        changed = true;
      }
    }
    // The records are const and shared with parameters_, so a new property replaces the local
    // pointer. parameters_ keeps its stored names, and the next call looks them up afresh.
    if (changed) property = property->Relabelled(label, help);
  }
  list->insert(list->end(), found.begin(), found.end());
}
