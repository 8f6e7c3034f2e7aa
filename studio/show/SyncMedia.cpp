/*
 * Binds an item's fields to the entries of one property set, so that the set is the item's stored
 * form. Both constructors go through Bind once they have a set; it attaches the fields, takes over
 * an older marker flag and starts listening to the set. The destructor ends the listening.
 */
#include "studio/show/SyncMedia.h"

#include "studio/properties/Atom.h"
#include "studio/show/BindChecks.h"
#include "studio/show/ShowAtom.h"

using showbind::BindChecked;

CQBContentSyncMedia::CQBContentSyncMedia(IQBPropertySet* set)
    : set_(ShowAtom<"SyncMedia">()),
      contentType_(ShowAtom<"ContentType">()),
      time_(ShowAtom<"Time">()),
      length_(ShowAtom<"Length">()),
      timeMarkerInt_(ShowAtom<"TimeMarkerInt">()),
      command_(ShowAtom<"Command">()),
      contentString_(ShowAtom<"ContentString">()),
      frameString_(ShowAtom<"FrameString">()),
      timeMarkerName_(ShowAtom<"TimeMarkerName">()) {
  contentType_ = 24;
  frameString_ = std::u16string(u"content");
  if (set) Bind(set);
}

CQBContentSyncMedia::CQBContentSyncMedia() : CQBContentSyncMedia(nullptr) {
  IQBPropertySet* set = nullptr;
  CreateRegisteredPropertySet(&set);
  if (set) {
    // Bind takes a reference through set_, so the creation reference can be released right after
    // it.
    Bind(set);
    set->Release();
  }
}

// Listening has to end while this object still exists, since others may hold the set for longer.
CQBContentSyncMedia::~CQBContentSyncMedia() { showbind::ListenToSet(set_.Value(), this, false, &listening_); }

void CQBContentSyncMedia::Bind(IQBPropertySet* set) {
  set_ = set;
  BindChecked(contentType_, set, QBATOM_INT32, 4);
  BindChecked(time_, set, QBATOM_INT64, 8);
  BindChecked(length_, set, QBATOM_INT64, 8);
  BindChecked(timeMarkerInt_, set, QBATOM_INT32, 4);
  for (Property<std::u16string>* m : {&command_, &contentString_, &frameString_, &timeMarkerName_}) {
    BindChecked(*m, set, QBATOM_WCSTRING, 0);
  }
  int32_t flag = 0;
  // Done after timeMarkerInt_ is bound, so that an old "TimeMarker" flag replaces the value just
  // bound.
  if (showbind::TakeLegacyFlag(set, ShowAtom<"TimeMarker">(), &flag)) timeMarkerInt_ = flag;
  showbind::ListenToSet(set, this, true, &listening_);
}

IQBPropertySet* CQBContentSyncMedia::GetPropertySet() {
  IQBPropertySet* set = set_.Value();
  // The caller gets a reference of its own and must release it.
  if (set) set->AddRef();
  return set;
}

HRESULT CQBContentSyncMedia::GetKeywordText(std::u16string* text) const {
  if (!text) return E_INVALIDARG;
  // The words are added to what the caller's text already holds. A marker named "Start" with the
  // content string "news" adds "Start news "; with the marker flag at 0 the name is left out.
  if (timeMarkerInt_.Value() != 0) {
    *text += timeMarkerName_.Value();
    *text += u' ';
  }
  if (!contentString_.Value().empty()) {
    *text += contentString_.Value();
    *text += u' ';
  }
  return 0;
}
