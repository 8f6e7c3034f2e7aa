// What a content takes from the show wizard's answers while they build a new
// show: its media path by the current action's type and its title lines.
#include <string>

#include "platform/win32/WideChar.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/show/Content.h"
#include "studio/show/ShowHost.h"
#include "studio/show/ShowWizardText.h"

namespace {

// The longest path or title text, in UTF-16 units, taken from the wizard; a longer one is cut, not
// refused.
constexpr size_t kWizardTextChars = 259;

bool IsAudioType(int32_t type) { return type == 8 || type == 36 || type == 37; }

// The wizard key that answers for an action type; null for none.
const char* WizardKeyFor(int32_t actType, int32_t contentType) {
  // Only action types 1 and 4 look at the content type: with content type 36 both give
  // "IntroAudio", with 24 they give "OpenSlate" and "CloseSlate".
  switch (actType) {
    case 1: return IsAudioType(contentType) ? "IntroAudio" : "OpenSlate";
    case 2: return "Transition";
    case 3: return "LowerThird";
    case 4: return IsAudioType(contentType) ? "IntroAudio" : "CloseSlate";
    case 5: return "BkgdVideo";
    case 6: return "BkgdAudio";
    default: return nullptr;
  }
}

}  // namespace

bool FindTitleText(const std::u16string& label, IQBPropertySet* set, std::u16string* text) {
  if (!set || !text) return false;
  // Labels are read by rising index until a read fails, so entries behind a missing index are not
  // seen.
  for (int32_t i = 0;; ++i) {
    std::u16string entry;
    if (FAILED(pgetf(set, "CGLabel[*]%S", i, &entry))) return false;
    // The size test keeps an entry shorter than the label from matching: "Name" finds "Name 2",
    // but not the reverse. An empty label matches the first entry.
    if (entry.size() >= label.size() && WcsNICmp(entry.c_str(), label.c_str(), label.size()) == 0) {
      // Read into a local, so that the caller's text stays as it was when the matching entry has
      // no text.
      std::u16string found;
      if (FAILED(pgetf(set, "CGText[*]%S", i, &found))) return false;
      if (found.size() > kWizardTextChars) found.resize(kWizardTextChars);
      *text = std::move(found);
      return true;
    }
  }
}

std::u16string LookupTitleText(const std::u16string& label, IQBPropertySet* wizard) {
  std::u16string text;
  FindTitleText(label, wizard, &text);
  return text;
}

// True for a ShowKey of 1 or 3, where both wizard steps below leave the content as it is. An
// unreadable key counts as false, so they go ahead.
bool CQBContent::WizardKeepsTemplate() const {
  IQBPropertySet* wizard = host_ ? host_->WizardShowSettings() : nullptr;
  int32_t key = -1;
  if (!wizard || FAILED(pgetf(wizard, "ShowKey%i", &key))) return false;
  return key == 1 || key == 3;
}

bool CQBContent::ApplyShowWizardPath() {
  IQBPropertySet* wizard = host_ ? host_->WizardShowSettings() : nullptr;
  if (!wizard || WizardKeepsTemplate()) return false;
  const char* key = WizardKeyFor(host_->CurrentActionType(), contentType_.Value());
  if (!key) return false;
  std::u16string path;
  // The key and the conversion are joined into one format, such as "Transition%S"; an empty answer
  // counts as none.
  if (FAILED(pgetf(wizard, (std::string(key) + "%S").c_str(), &path)) || path.empty()) return false;
  if (path.size() > kWizardTextChars) path.resize(kWizardTextChars);
  return SUCCEEDED(SetPath(&path, true));
}

void CQBContent::ApplyWizardTitleTexts() {
  IQBPropertySet* wizard = host_ ? host_->WizardShowSettings() : nullptr;
  IQBPropertySet* own = contentSet_.Value();
  if (!wizard || !own || WizardKeepsTemplate()) return;
  for (int32_t i = 0;; ++i) {
    std::u16string label;
    if (FAILED(pgetf(own, "CGLabel[*]%S", i, &label))) break;
    // A label the wizard does not know gives an empty text, so whatever the content had on that
    // line is overwritten as well.
    psetf(own, "CGText[*]%S", i, LookupTitleText(label, wizard));
  }
}
