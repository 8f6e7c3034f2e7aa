// The show's background setting: "BkgdVideo" of the "Show" set names the
// current input's background. A change rebuilds that background from the
// file (stored as "ShowBkgd"[input]); an empty path clears it.
#include <optional>

#include "studio/core/Path.h"
#include "studio/properties/Atom.h"
#include "studio/show/Content.h"
#include "studio/show/ContentFactory.h"
#include "studio/show/ContentTypes.h"
#include "studio/show/Show.h"
#include "studio/show/ShowAtom.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowPaths.h"

namespace {

constexpr uint32_t kMaxBackgroundPathChars = 259;

// "BkgdVideo" of the set; empty when absent or not text, nullopt when longer
// than a path may be (such a name is refused, never cut to another file's).
std::optional<std::u16string> BackgroundPath(IQBPropertySet* set) {
  int32_t type = 0;
  uint32_t length = 0;
  if (!set || set->GetProp(&type, 0, ShowAtom<"BkgdVideo">(), nullptr, &length) != 0 || type != QBATOM_WCSTRING ||
      length < 2) {
    return std::u16string();
  }
  std::u16string text(length / 2, u'\0');
  if (set->GetProp(&type, 0, ShowAtom<"BkgdVideo">(), text.data(), &length) != 0) return std::u16string();
  text.resize(length / 2);
  const size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  if (text.size() > kMaxBackgroundPathChars) return std::nullopt;
  return text;
}

}  // namespace

void CQBShow::StoreBackgroundSet(IQBPropertySet* content, int32_t input) {
  IQBPropertySet* show = showSet_.Value();
  if (!show) return;
  // Lower inputs without an entry get a null reference, so the entry's index is its input.
  for (int32_t i = 0; i < input; ++i) {
    int32_t type = 0;
    uint32_t length = 0;
    if (show->GetProp(&type, static_cast<uint32_t>(i), ShowAtom<"ShowBkgd">(), nullptr, &length) == 0) continue;
    IQBPropertySet* none = nullptr;
    show->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(i), ShowAtom<"ShowBkgd">(), &none, sizeof(none));
  }
  show->SetProp(QBATOM_PROPERTYSET, static_cast<uint32_t>(input), ShowAtom<"ShowBkgd">(), &content, sizeof(content));
}

void CQBShow::LoadBackgroundFromSetting() {
  const int32_t input = InputOrCurrent(-1);
  const std::optional<std::u16string> named = BackgroundPath(showSet_.Value());
  if (!named) return;
  const std::u16string& stored = *named;
  if (stored.empty()) {
    StoreBackgroundSet(nullptr, input);
    SetBackgroundContent(nullptr, input);
    return;
  }
  const std::u16string path = ResolveStoredPath(host_, stored);
  CQBPathCString parsed(path.c_str(), 0);
  const int32_t type = parsed.GetFileType();
  // Only a video or a still picture can be a background; another file leaves the background as it is.
  if (!IsBackgroundType(type)) return;
  CQBContent* content = nullptr;
  if (ContentFactory::CreateContent(host_, nullptr, type, &content) < 0 || !content) return;
  content->SetPath(&path, true);
  IQBPropertySet* set = content->GetPropertySet();
  StoreBackgroundSet(set, input);
  if (set) set->Release();
  SetBackgroundContent(content, input);
}
