/*
 * Lets the user pick the encoding profile for Windows Media, RealMedia, AVI and FLV output, and
 * opens the dialogs that edit custom profiles and clip attributes. Windows Media has a page class
 * of its own; the other three formats share one class steered by a Layout table, in which a zero
 * control id means the page lacks that control. LoadPage copies the settings into members and
 * controls, OnCommand follows the clicks, and SavePage writes the result back. The "User..." keys
 * keep what the user asked for, while TwoPassEncoding and EncodeScript keep the state in force.
 */
#include "studio/publishing/PubPages.h"
#include "studio/publishing/ClipAttributesDlg.h"
#include "studio/publishing/CustomCodecsDlg.h"
#include "studio/publishing/CustomProfileDlg.h"
#include "studio/publishing/CustomRMDlg.h"
#include "studio/publishing/FlvEncodeSettingsDlg.h"
#include "studio/properties/PropertySet.h"
#include "studio/publishing/ProfileManager.h"
#include "studio/publishing/PublishHost.h"
#include "studio/publishing/PublishIds.h"

namespace {

constexpr UINT kProduct = 14709;
// The position in this array is the value kept in ProfileIndex, so the order matters and not the
// ids: 14059 is index 3, the custom profile, and 14028 is index 4, which needs a version above 0.
constexpr int kWmRadios[] = {14023, 14024, 14025, 14059, 14028};

}  // namespace

// ---- Windows Media ----------------------------------------------------------

INT_PTR PubEditCustomFlvProfile(HWND owner, CProfileManager* profiles) {
  // The profile arrives as a reference that is released below. With no manager or no loadable
  // profile the caller gets IDCANCEL, just as when the user cancels.
  IQBPropertySet* set = nullptr;
  if (!profiles || FAILED(profiles->LoadFlvCustomProfile(&set)) || !set) return IDCANCEL;
  INT_PTR result = IDCANCEL;
  {
    // The inner scope destroys the dialog before the set it works on is released.
    CCustomFlvDlg dialog(set);
    result = dialog.DoModal(owner);
  }
  // Edits are stored only on OK. The answer stays IDOK even when the save fails.
  if (result == IDOK) PubTraceCall("SaveFlvCustomProfile", profiles->SaveFlvCustomProfile());
  set->Release();
  return result;
}

void PubOpenClipAttributes(HWND owner, IQBPropertySet* settings) {
  CClipAttributesDlg dialog;
  dialog.SetSettings(settings);
  dialog.DoModal(owner);
}

bool CPubHowDlg::OnInitPage() {
  // The version list follows the installed Windows Media Player; none is
  // installed here, so the list stays empty.
  SendDlgItemMessageW(hwnd_, 14308, CB_RESETCONTENT, 0, 0);
  versions_ = 0;
  FormatItem(14139, PubString(kProduct));
  return true;
}

LRESULT CPubHowDlg::LoadPage() {
  // The user's own choice comes first, then the state in force, then 0.
  userTwoPass_ = Int("UserTwoPassEncoding", Int("TwoPassEncoding", 0));
  Show(14380, true);
  userScript_ = Int("UserEncodeScript", Int("EncodeScript", 0));
  // Two-pass and scripts exclude each other; when both are stored, the script choice wins.
  if (userScript_) userTwoPass_ = 0;
  version_ = Int("WMVersion", 1);
  // With versions_ at 0, a stored version of 1 becomes -1, which clears the combo box selection
  // and counts as no version in the checks below.
  if (version_ >= versions_) version_ = versions_ - 1;
  SendDlgItemMessageW(hwnd_, 14308, CB_SETCURSEL, static_cast<WPARAM>(version_), 0);
  profile_ = Int("ProfileIndex", 0);
  if (profile_ < 0 || profile_ > 4) profile_ = 0;
  for (int i = 0; i < 5; ++i) Check(kWmRadios[i], i == profile_);
  SetProfileAndVersion(profile_, version_);
  return 0;
}

void CPubHowDlg::SetProfileAndVersion(int32_t profile, int32_t version) {
  // Profile 4 can't be used without a version. A stored ProfileIndex of 4 with version -1 checks
  // radio 14059 and goes on as 3, which SavePage then stores.
  if (version <= 0 && profile == 4) {
    for (int i = 0; i < 5; ++i) Check(kWmRadios[i], i == 3);
    profile = 3;
  }
  version_ = version;
  profile_ = profile;
  Enable(14045, profile_ == 3);
  Enable(14028, version_ > 0);
  Enable(14309, version_ > 0);
  // The two-pass box must be updated first, because GetScriptState reads it as it stands on the
  // screen.
  UpdateTwoPassBox();
  UpdateScriptBox();
}

void CPubHowDlg::GetTwoPassState(bool* enabled, bool* checked) {
  *enabled = *checked = false;
  // No Windows Media version is installed: no two-pass profile to load.
  if (version_ <= 0) return;
}

void CPubHowDlg::GetScriptState(bool* enabled, bool* checked) {
  *enabled = profile_ != 3;
  *checked = userScript_ != 0;
  // A checked two-pass box rules scripts out here only; userScript_ keeps the choice, so it
  // returns once the box is cleared.
  if (Checked(14096)) *enabled = *checked = false;
}

void CPubHowDlg::UpdateTwoPassBox() {
  bool enabled = false, checked = false;
  GetTwoPassState(&enabled, &checked);
  Check(14096, checked);
  Enable(14096, enabled);
}

void CPubHowDlg::UpdateScriptBox() {
  bool enabled = false, checked = false;
  GetScriptState(&enabled, &checked);
  Check(14380, checked);
  Enable(14380, enabled);
}

HRESULT CPubHowDlg::SavePage() {
  SetInt("WMVersion", version_);
  SetInt("UserTwoPassEncoding", userTwoPass_);
  // The computed state is stored apart from the user's choice, so a choice that can't apply at
  // present isn't lost.
  bool enabled = false, checked = false;
  GetTwoPassState(&enabled, &checked);
  SetInt("TwoPassEncoding", checked ? 1 : 0);
  SetInt("UserEncodeScript", userScript_);
  GetScriptState(&enabled, &checked);
  SetInt("EncodeScript", checked ? 1 : 0);
  SetInt("ProfileIndex", profile_);
  return 0;
}

bool CPubHowDlg::OnCommand(int id, int code) {
  if (id == 14308 && code == CBN_SELCHANGE) {
    SetProfileAndVersion(profile_, static_cast<int32_t>(SendDlgItemMessageW(hwnd_, 14308, CB_GETCURSEL, 0, 0)));
    return true;
  }
  if (code != BN_CLICKED) return false;
  for (int i = 0; i < 5; ++i) {
    if (kWmRadios[i] == id) {
      SetProfileAndVersion(i, version_);
      return true;
    }
  }
  switch (id) {
    case 14045: {
      // The Windows Media Encoder's own editor is not there: the custom profile dialog.
      CCustomProfileDlg dialog;
      dialog.SetContext(settings_, profiles_);
      if (dialog.DoModal(hwnd_) == IDOK) {
        // The custom profile may have changed, so the box is worked out again and NoRender is
        // cleared to force a new render.
        UpdateTwoPassBox();
        SetBool("NoRender", false);
      }
      return true;
    }
    case 14096:
      userTwoPass_ = Checked(14096) ? 1 : 0;
      UpdateScriptBox();
      return true;
    case 14380:
      userScript_ = Checked(14380) ? 1 : 0;
      UpdateTwoPassBox();
      return true;
    case 14097: PubOpenClipAttributes(hwnd_, settings_); return true;
    default: return false;
  }
}

// ---- RealMedia, AVI, FLV ------------------------------------------------------

const CPubProfilePage::Layout CPubProfilePage::kRealMedia = {
    kPageRMHow, "RMProfileIndex", {14090, 14091, 14092, 14093}, 14095, 14266, 14382, 14267, false,
    u"Custom RealMedia profile"};
const CPubProfilePage::Layout CPubProfilePage::kAvi = {
    kPageAviHow, "AviProfileIndex", {14060, 14062, 14061, 14064}, 14085, 0, 0, 0, true, u"Custom AVI codec"};
const CPubProfilePage::Layout CPubProfilePage::kFlv = {
    kPageFlvHow, "FlvProfileIndex", {14712, 14713, 14714, 14717}, 14718, 14777, 0, 14716, true,
    u"FLV encoding settings"};

bool CPubProfilePage::OnInitPage() {
  const int title = layout_.templateId == kPageRMHow ? 14139 : layout_.templateId == kPageAviHow ? 14143 : 14771;
  if (layout_.templateId != kPageAviHow) FormatItem(title, PubString(kProduct));
  // The base makes the page's tooltips only when this answer is true.
  return layout_.initResult;
}

LRESULT CPubProfilePage::LoadPage() {
  index_ = Int(layout_.indexKey, 0);
  // An index outside the four radios falls back to the first: a stored 4 selects index 0.
  if (index_ < 0 || index_ > 3) index_ = 0;
  for (int i = 0; i < 4; ++i) Check(layout_.radios[i], i == index_);
  Enable(layout_.customise, index_ == 3);
  if (layout_.twoPass) Check(layout_.twoPass, Int("UserTwoPassEncoding", Int("TwoPassEncoding", 0)) != 0);
  if (layout_.script) {
    Show(layout_.script, true);
    Check(layout_.script, Int("UserEncodeScript", Int("EncodeScript", 0)) != 0);
  }
  return 0;
}

// Hands index_ to the manager's loader for this page's format. It uses the member, not the stored
// key, so it can run before SavePage has written the index.
void CPubProfilePage::ReloadProfile(bool force) {
  if (!profiles_) return;
  if (layout_.templateId == kPageAviHow) profiles_->SelectAviProfile(index_, force);
  else if (layout_.templateId == kPageFlvHow) profiles_->SelectFlvProfile(index_, force);
  else profiles_->SelectRealProfile(index_, force);
}

HRESULT CPubProfilePage::ValidatePage() {
  if (layout_.templateId != kPageRMHow) return 0;
  // The loaded profile decides between ".rm" and ".rmvb".
  ReloadProfile(true);
  // Read after the reload, so that a value changed by the profile is seen.
  encodingType_ = Int("EncodingType", 0);
  // The full name is rebuilt without its extension, and flag 4 makes UpdateTargetNames start from
  // it instead of the edit box.
  targetFullname_ = targetPath_ + targetName_;
  UpdateTargetNames(4);
  return 0;
}

HRESULT CPubProfilePage::SavePage() {
  if (layout_.templateId == kPageAviHow) {
    // UserTwoPassEncoding is left alone here, so the choice made for another format survives a
    // visit to the AVI page.
    SetInt("TwoPassEncoding", 0);
  } else {
    const int32_t twoPass = Checked(layout_.twoPass) ? 1 : 0;
    SetInt("TwoPassEncoding", twoPass);
    SetInt("UserTwoPassEncoding", twoPass);
    if (layout_.script) {
      const int32_t script = Checked(layout_.script) ? 1 : 0;
      SetInt("UserEncodeScript", script);
      SetInt("EncodeScript", script);
    }
    // Comes after the two-pass keys are written, so the profile is loaded with the new values in
    // place. RealMedia has already reloaded in ValidatePage.
    if (layout_.templateId == kPageFlvHow) ReloadProfile(true);
  }
  SetInt(layout_.indexKey, index_);
  return 0;
}

bool CPubProfilePage::OnCommand(int id, int code) {
  if (code != BN_CLICKED) return false;
  for (int i = 0; i < 4; ++i) {
    if (layout_.radios[i] == id) {
      index_ = i;
      for (int j = 0; j < 4; ++j) Check(layout_.radios[j], j == i);
      Enable(layout_.customise, index_ == 3);
      return true;
    }
  }
  if (id == layout_.customise) {
    INT_PTR result = IDCANCEL;
    if (layout_.templateId == kPageFlvHow) {
      result = PubEditCustomFlvProfile(hwnd_, profiles_);
    } else if (layout_.templateId == kPageAviHow) {
      CCustomCodecsDlg dialog;
      dialog.SetContext(settings_, profiles_);
      result = dialog.DoModal(hwnd_);
    } else {
      CCustomRMDlg dialog;
      dialog.SetContext(settings_, profiles_);
      result = dialog.DoModal(hwnd_);
    }
    // After OK a new render is needed; the profile is reloaded whatever the answer.
    if (result == IDOK) SetBool("NoRender", false);
    ReloadProfile(layout_.templateId != kPageAviHow);
    return true;
  }
  // The zero test keeps a page without this button from matching a command whose id is 0.
  if (layout_.clipAttributes && id == layout_.clipAttributes) {
    PubOpenClipAttributes(hwnd_, settings_);
    return true;
  }
  return false;
}
