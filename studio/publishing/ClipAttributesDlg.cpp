/*
 * Copies four texts from the settings into edit fields and, on OK, back again in a single write.
 * OnInit fills the members and the controls, and SaveClipAttributes reads the controls into the
 * same members before storing them. Both directions limit a text to 259 characters.
 */
#include "studio/publishing/ClipAttributesDlg.h"

#include "studio/properties/FormattedAccess.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

constexpr int kTitle = 14098, kAuthor = 14099, kCopyright = 14100, kDescription = 14102;
constexpr size_t kChars = 259;
constexpr UINT kProductName = 13402;

// A text of at most 259 characters; false when absent.
bool Read(IQBPropertySet* set, const char* key, std::u16string* out) {
  std::u16string value;
  if (!set || FAILED(pgetf(set, key, &value))) return false;
  if (value.size() > kChars) value.resize(kChars);
  *out = value;
  return true;
}

}  // namespace

CClipAttributesDlg::~CClipAttributesDlg() {
  if (settings_) settings_->Release();
}

// The new set is referenced before the old one is released, so passing the current set again
// cannot drop its last reference.
void CClipAttributesDlg::SetSettings(IQBPropertySet* settings) {
  if (settings) settings->AddRef();
  if (settings_) settings_->Release();
  settings_ = settings;
}

INT_PTR CClipAttributesDlg::OnInit() {
  Center();
  // An empty title counts as absent and falls back to the show name. The other texts fall back
  // only when the read fails, so a stored empty author stays empty.
  if (!Read(settings_, "Title%S", &title_) || title_.empty()) {
    title_.clear();
    Read(settings_, "ShowName%S", &title_);
  }
  if (!Read(settings_, "Author%S", &author_)) author_ = PubFormat(kMsgDefaultAuthor, PubString(kProductName));
  if (!Read(settings_, "Copyright%S", &copyright_)) copyright_ = PubString(kMsgDefaultCopyright);
  if (!Read(settings_, "ClipDescription%S", &description_)) description_.clear();
  SetItemText(kTitle, title_);
  SetItemText(kAuthor, author_);
  SetItemText(kCopyright, copyright_);
  SetItemText(kDescription, description_);
  return TRUE;
}

void CClipAttributesDlg::SaveClipAttributes() {
  title_ = ItemText(kTitle, kChars);
  author_ = ItemText(kAuthor, kChars);
  copyright_ = ItemText(kCopyright, kChars);
  description_ = ItemText(kDescription, kChars);
  // Without settings the texts are dropped, but OK still closes the dialog.
  if (settings_)
    psetf(settings_, "Title%S Author%S Copyright%S ClipDescription%S", title_.c_str(), author_.c_str(),
          copyright_.c_str(), description_.c_str());
  End(IDOK);
}

bool CClipAttributesDlg::OnCommand(int id, int code) {
  if (id == IDOK && code == BN_CLICKED) {
    SaveClipAttributes();
    return true;
  }
  return false;
}

bool CClipAttributesDlg::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
  if (msg != WM_CTLCOLORSTATIC && msg != WM_CTLCOLORDLG) return false;
  *result = CtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), 14139);
  // A null brush reports the message as unhandled, which leaves the default colours.
  return *result != 0;
}
