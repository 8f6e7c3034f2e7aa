// What an action shows on its track: its thumbnail, its display text and the
// tile items the view draws for it and its sub-items.
#include "studio/show/Action.h"
#include "studio/show/Content.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowResults.h"
#include "studio/show/SyncMedia.h"

namespace {

constexpr int32_t kStockPicture = 20;
constexpr int32_t kStockControlPicture = 21;

IQBPropertySet* Referenced(IQBPropertySet* set) {
  if (set) set->AddRef();
  return set;
}

std::u16string Cut(std::u16string text) {
  // Text of kTextChars units or more is cut to kTextChars - 1, which leaves one unit free.
  if (text.size() >= QBTrackItem::kTextChars) text.resize(QBTrackItem::kTextChars - 1);
  return text;
}

// The answer (0-5) for a kind on a track, or -1; track 8 is answered by the caller.
int32_t AnswerFor(int32_t track, int32_t kind) {
  // Rows are tracks 0 to 2, columns are kinds 0 to 4. On track 2, kind 1 gives answer 5; on track
  // 0 it gives 3.
  static constexpr int32_t kTable[3][5] = {{0, 3, 4, -1, -1}, {0, 1, 2, 3, 4}, {0, 5, 3, 4, -1}};
  if (kind < 0 || kind > 4) return -1;
  if (track >= 0 && track <= 2) return kTable[track][kind];
  if (track == 6 || track == 7) return kind == 0 ? 0 : kind == 1 ? 4 : -1;
  return -1;
}

}  // namespace

// The item owns one reference on each of the two sets and gives both back here. The bitmap is a
// borrowed pointer, so it is only dropped.
void QBTrackItem::Clear() {
  if (set) set->Release();
  if (volumeSpline) volumeSpline->Release();
  set = nullptr;
  volumeSpline = nullptr;
  bitmap = nullptr;
  text.clear();
  kindDone = -1;
}

const ImageBuffer* CQBAction::GetThumbnail() {
  if (!effect_) return nullptr;
  if (CQBContent* content = MainContent()) return content->GetThumbnail();
  if (!host_) return nullptr;
  const bool control = effect_->IsControlEffect();
  // The control picture is fetched on each call and leaves thumbnailDrawn_ false, so an effect
  // that is not a control, set later, gets its own stock picture instead of this one.
  if (control || !thumbnailDrawn_) {
    if (FAILED(host_->GetStockThumbnail(control ? kStockControlPicture : kStockPicture, &thumbnail_))) {
      thumbnail_.Destroy();
      thumbnail_.Init();
    }
    thumbnailDrawn_ = !control;
  }
  return thumbnail_.plane[0] ? &thumbnail_ : nullptr;
}

const ImageBuffer* CQBAction::GetEffectThumbnail() const { return effect_ ? effect_->GetThumbnail() : nullptr; }

std::u16string CQBAction::GetDisplayText() const {
  CQBContent* content = MainContent();
  return content ? content->GetFullPath() : std::u16string();
}

// The item is cleared first and each case checks its source before filling, so a failed call
// leaves the item empty with kindDone -1. On success the caller must Clear the item to release its
// sets.
HRESULT CQBAction::DescribeTrackItem(int32_t kind, QBTrackItem* out) {
  if (!out) return E_POINTER;
  out->Clear();
  const int32_t track = track_;
  int32_t answer = AnswerFor(track, kind);
  // AnswerFor gives -1 for track 8, so kinds other than 0 fail there. Kind 0 shows the sync media
  // for effect 1010 and the effect itself for others.
  if (track == 8 && kind == 0 && effect_) answer = effect_->FXId() == 1010 ? 4 : 2;
  CQBContent* main = MainContent();
  CQBContent* sound = effect_ ? effect_->GetSoundEffect() : nullptr;
  CQBContentSyncMedia* sync = effect_ ? effect_->GetSyncMedia() : nullptr;
  switch (answer) {
    case 0:
      if (!effect_) return QBSHOW_E_NO_TRACK_ITEM;
      out->set = main ? main->GetPropertySet() : nullptr;
      out->bitmap = GetThumbnail();
      out->text = Cut(GetDisplayText());
      // The extra reference balances the Release in Clear.
      if ((track == 6 || track == 7) && main) out->volumeSpline = Referenced(main->AudioSplineSet());
      break;
    case 1:
      if (!main) return QBSHOW_E_NO_TRACK_ITEM;
      out->set = main->GetPropertySet();
      out->volumeSpline = Referenced(main->AudioSplineSet());
      break;
    // Answers 2 and 5 fill the item alike and differ only in the kindDone they report.
    case 2:
    case 5:
      if (!effect_) return QBSHOW_E_NO_TRACK_ITEM;
      out->set = effect_->GetPropertySet();
      out->bitmap = effect_->GetThumbnail();
      out->text = Cut(effect_->GetPath());
      break;
    case 3:
      if (!sound) return QBSHOW_E_NO_TRACK_ITEM;
      out->set = sound->GetPropertySet();
      out->volumeSpline = Referenced(sound->AudioSplineSet());
      out->text = Cut(sound->GetFriendlyName().empty() ? sound->GetFileName() : sound->GetFriendlyName());
      break;
    case 4:
      if (!sync) return QBSHOW_E_NO_TRACK_ITEM;
      out->set = sync->GetPropertySet();
      break;
    default: return QBSHOW_E_NO_TRACK_ITEM;
  }
  // The effect on track 8 is reported as 0, the kind that was asked for. Elsewhere the answer
  // itself is reported: kind 1 on track 0 comes back as 3.
  out->kindDone = track == 8 && answer == 2 ? 0 : answer;
  return 0;
}

// Kinds 0 and 1 succeed without touching the list. Kind 2 succeeds even when there is no effect,
// so success does not mean that properties were added.
HRESULT CQBAction::GetEditableProperties(int32_t kind, QBEffectParameterList* list) const {
  if (kind == 0 || kind == 1) return 0;
  if (kind != 2) return E_FAIL;
  if (effect_) effect_->GetEditableProperties(list);
  return 0;
}
