/*
 * Shows and edits the performance settings through four rows in gRows: 0 to 2 are built-in presets
 * and 3 is the custom one. OnInit loads the stored settings into row 3, works out the slider
 * position and displays that position's row. OnScroll switches rows, and OnOk stores what the
 * controls show, whichever row filled them. The rows have static storage and are shared by all
 * instances, so changes to them outlast a dialog.
 */
#include "studio/authoring/dialogs/PerformanceDialog.h"

#include <cwchar>
#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/MessageLoop.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/shell/SettingsAccess.h"

namespace authoring {
namespace {

constexpr int kSlider = 12340, kSmooth = 12321, kMipMap = 12456, kKeying = 12457, kFreeze = 12247, kVSync = 12323,
              kHiRes = 12324, kRateList = 12318, kHalfImages = 12514, kHalfDV = 12459, kSWVertex = 12325,
              kRateLabel = 12494;
// The boxes that can be edited only at the custom position. kSWVertex is left out because it
// belongs to no row and stays editable at every position.
constexpr int kPresetBoxes[] = {kSmooth, kMipMap, kFreeze, kKeying, kVSync, kHiRes, kHalfImages, kHalfDV};

// Values follow the field order of PerformancePreset; the sixth is an index into kRates, so the
// rows start with 15, 30, 60 and 30. Not const, because OnInit adapts two rates and refills the
// last row.
PerformancePreset gRows[4] = {
    {0, 0, 1, 1, 0, 1, 1, 1, 0},
    {1, 0, 1, 1, 0, 4, 1, 1, 0},
    {1, 0, 0, 0, 0, 6, 0, 1, 0},
    {1, 1, 0, 0, 0, 4, 0, 0, 0},
};

int32_t Read(IQBPropertySet* set, const char* key, int32_t absent) {
  return shell::ReadInt(set, key).value_or(absent);
}

void Check(HWND dialog, int id, int32_t on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
int32_t Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED ? 1 : 0; }

}  // namespace

// Positions outside 0 to 3 yield the custom row. The reference is to the shared row itself, so
// writing through it affects later dialogs.
PerformancePreset& CTavConfigPropsDlg::Row(int32_t position) { return gRows[position < 0 || position > 3 ? 3 : position]; }

CTavConfigPropsDlg::~CTavConfigPropsDlg() {
  if (set_) set_->Release();
}

void CTavConfigPropsDlg::SetPropertySet(IQBPropertySet* performance) {
  // Taken before the old reference is dropped, so setting the same set again cannot destroy it.
  if (performance) performance->AddRef();
  if (set_) set_->Release();
  set_ = performance;
}

HRESULT CTavConfigPropsDlg::InitDefaultPreset(IQBPropertySet* performance) {
  if (!performance) return E_POINTER;
  if (shell::ReadInt(performance, "PerformanceSetngsIndex")) return S_OK;
  // The same preset as gRows[2], written as settings: the row's keying 0 becomes
  // EnableKeyingAlways 1, and rate index 6 becomes 60.
  static constexpr struct {
    const char* key;
    int32_t value;
  } kPreset2[] = {
      {"UISmoothScroll", 1},     {"EnableMipMap", 0},    {"FreezeBackgrounds", 0},
      {"EnableKeyingAlways", 1}, {"EnableVSync", 0},     {"EnableHiResPrev", 0},
      {"RenderFramerate", 60},   {"UseHalfResImages", 0}, {"UseHalfResDVPreview", 1},
  };
  for (const auto& entry : kPreset2) shell::WriteInt(performance, entry.key, entry.value);
  // Written last, since its presence is what makes later calls leave the settings alone.
  shell::WriteInt(performance, "PerformanceSetngsIndex", 2);
  // Tells the caller that the index was absent, not that writing the defaults failed.
  return E_FAIL;
}

INT_PTR CTavConfigPropsDlg::DoModal(HWND parent) {
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kPerformanceDialogId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

// Reads the Application group afresh on each call, not the set held by the dialog. A missing
// setting counts as unlocked.
bool CTavConfigPropsDlg::RateListLocked() const {
  shell::SettingsGroup app("Application");
  return shell::ReadInt(app, "EnableLiveStreaming").value_or(0) != 0;
}

void CTavConfigPropsDlg::OnInit(HWND dialog) {
  dialog_ = dialog;
  position_ = Read(set_, "PerformanceSetngsIndex", 2);
  // An index outside the slider's range falls back to preset 2.
  if (position_ < 0 || position_ > 3) position_ = 2;
  PerformancePreset& custom = gRows[3];
  custom.smoothScroll = Read(set_, "UISmoothScroll", custom.smoothScroll);
  custom.mipMap = Read(set_, "EnableMipMap", 1);
  custom.freezeBackgrounds = Read(set_, "FreezeBackgrounds", 0);
  const int32_t keyingAlways = Read(set_, "EnableKeyingAlways", 1);
  // The setting says always and the box says when needed, so the value is inverted here and again
  // in OnOk.
  custom.keyingWhenNeeded = keyingAlways ? 0 : 1;
  // Only keying decides the custom position.
  if (gRows[position_].keyingWhenNeeded != custom.keyingWhenNeeded) position_ = 3;
  custom.vsync = Read(set_, "EnableVSync", 0);
  Check(dialog, kVSync, custom.vsync);
  Check(dialog, kSWVertex, Read(set_, "EnableSWVertexProcessing", 1));
  custom.hiResPreview = Read(set_, "EnableHiResPrev", 0);
  Check(dialog, kHiRes, custom.hiResPreview);
  const int32_t rate = Read(set_, "RenderFramerate", 30);
  custom.halfResImages = Read(set_, "UseHalfResImages", 0);
  custom.halfResDV = Read(set_, "UseHalfResDVPreview", 0);
  HWND list = GetDlgItem(dialog, kRateList);
  // Stays 0 when the stored rate is not in kRates: 24, for example, selects the entry 10.
  initialRateIndex_ = 0;
  for (size_t i = 0; i < kRates.size(); ++i) {
    const std::u16string text = Utf16Number(kRates[i]);
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    // The rate travels with its entry, so OnOk can read the number back without parsing text. The
    // entries must keep the order of kRates, because rateIndex is used directly as the selection.
    SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), kRates[i]);
    if (kRates[i] == rate) initialRateIndex_ = static_cast<int32_t>(i);
  }
  custom.rateIndex = initialRateIndex_;
  if (AppEnvironment* env = AppEnvironment::Get(); env && env->GetAppVideoType() == 1) {
    // Changes 30 to 25 here and 60 to 50 in the next row. It must come before LoadRow so that the
    // list shows the adapted rate.
    gRows[1].rateIndex = 3;
    gRows[2].rateIndex = 5;
  }
  HWND slider = GetDlgItem(dialog, kSlider);
  // The range comes first because a trackbar limits the position to its current range.
  SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 3));
  SendMessageW(slider, TBM_SETPOS, TRUE, position_);
  ApplyEnabling();
  LoadRow(gRows[position_]);
  CentreOnParent(dialog);
  tooltip_ = MakeDialogTooltips(dialog, {kSmooth, kMipMap, kRateList, kKeying, 12319, 12601, kFreeze, kHalfImages,
                                         kHalfDV, kVSync, kSWVertex, kHiRes});
}

void CTavConfigPropsDlg::ApplyEnabling() {
  const bool custom = position_ == 3;
  for (int id : kPresetBoxes) EnableWindow(GetDlgItem(dialog_, id), custom);
  // The list needs both the custom position and live streaming switched off in the settings.
  EnableWindow(GetDlgItem(dialog_, kRateList), custom && !RateListLocked());
  // The label's colour depends on whether the list is enabled, as WM_CTLCOLORSTATIC checks, so it
  // has to be repainted after the change.
  InvalidateRect(GetDlgItem(dialog_, kRateLabel), nullptr, TRUE);
}

void CTavConfigPropsDlg::LoadRow(const PerformancePreset& row) {
  Check(dialog_, kSmooth, row.smoothScroll);
  Check(dialog_, kMipMap, row.mipMap);
  Check(dialog_, kKeying, row.keyingWhenNeeded);
  Check(dialog_, kFreeze, row.freezeBackgrounds);
  Check(dialog_, kVSync, row.vsync);
  Check(dialog_, kHiRes, row.hiResPreview);
  Check(dialog_, kHalfImages, row.halfResImages);
  Check(dialog_, kHalfDV, row.halfResDV);
  SendDlgItemMessageW(dialog_, kRateList, CB_SETCURSEL, static_cast<WPARAM>(row.rateIndex), 0);
}

// The reverse of LoadRow, for the custom row only.
void CTavConfigPropsDlg::CopyControlsToCustom() {
  PerformancePreset& row = gRows[3];
  row.smoothScroll = Checked(dialog_, kSmooth);
  row.mipMap = Checked(dialog_, kMipMap);
  row.keyingWhenNeeded = Checked(dialog_, kKeying);
  row.freezeBackgrounds = Checked(dialog_, kFreeze);
  row.vsync = Checked(dialog_, kVSync);
  row.hiResPreview = Checked(dialog_, kHiRes);
  row.halfResImages = Checked(dialog_, kHalfImages);
  row.halfResDV = Checked(dialog_, kHalfDV);
  const LRESULT at = SendDlgItemMessageW(dialog_, kRateList, CB_GETCURSEL, 0, 0);
  // With no selection the message returns -1, and the row keeps its former rate.
  if (at >= 0) row.rateIndex = static_cast<int32_t>(at);
}

void CTavConfigPropsDlg::OnScroll() {
  // Asks the control itself, because only some scroll codes carry the position in the message.
  const auto position = static_cast<int32_t>(SendDlgItemMessageW(dialog_, kSlider, TBM_GETPOS, 0, 0));
  if (position < 0 || position > 3) return;
  if (position != position_) {
    position_ = position;
    ApplyEnabling();
    LoadRow(gRows[position_]);
  } else if (position == 3) {
    // The slider was already at 3, so the controls hold the user's own choices, and a later return
    // to this position shows them again.
    CopyControlsToCustom();
  }
}

// Reads the controls, not the rows, so edits that were never copied to the custom row are stored
// too. Disabled boxes count as well, which is how a built-in preset reaches the settings.
void CTavConfigPropsDlg::OnOk() {
  shell::WriteInt(set_, "UISmoothScroll", Checked(dialog_, kSmooth));
  shell::WriteInt(set_, "EnableMipMap", Checked(dialog_, kMipMap));
  shell::WriteInt(set_, "FreezeBackgrounds", Checked(dialog_, kFreeze));
  shell::WriteInt(set_, "EnableKeyingAlways", Checked(dialog_, kKeying) ? 0 : 1);
  shell::WriteInt(set_, "EnableVSync", Checked(dialog_, kVSync));
  shell::WriteInt(set_, "EnableHiResPrev", Checked(dialog_, kHiRes));
  // Read before the write below, to notice a change. An absent value counts as 1, as in OnInit, so
  // an untouched box does not bring up the restart message.
  const std::optional<int32_t> storedVertex = shell::ReadInt(set_, "EnableSWVertexProcessing");
  const int32_t vertex = Checked(dialog_, kSWVertex);
  shell::WriteInt(set_, "EnableSWVertexProcessing", vertex);
  if (storedVertex.value_or(1) != vertex) ShowRestartMessage(dialog_);
  if (!RateListLocked()) {
    const LRESULT at = SendDlgItemMessageW(dialog_, kRateList, CB_GETCURSEL, 0, 0);
    // The rate is written only if the selection differs from the one matched in OnInit. A stored
    // 24 shown as entry 0 therefore survives as long as entry 0 stays selected.
    if (at >= 0 && at != initialRateIndex_)
      shell::WriteInt(set_, "RenderFramerate",
                      static_cast<int32_t>(SendDlgItemMessageW(dialog_, kRateList, CB_GETITEMDATA, static_cast<WPARAM>(at), 0)));
  }
  shell::WriteInt(set_, "UseHalfResImages", Checked(dialog_, kHalfImages));
  shell::WriteInt(set_, "UseHalfResDVPreview", Checked(dialog_, kHalfDV));
  shell::WriteInt(set_, "PerformanceSetngsIndex", position_);
  EndDialog(dialog_, IDOK);
}

INT_PTR CTavConfigPropsDlg::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CTavConfigPropsDlg*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CTavConfigPropsDlg*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_HSCROLL:
      if (self) self->OnScroll();
      return TRUE;
    case WM_COMMAND:
      if (!self) return FALSE;
      if (LOWORD(wParam) == IDOK) {
        self->OnOk();
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      // Other clicks need no handling, because the check boxes keep their own state until OnOk
      // reads it.
      return FALSE;
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // The notice colouring applies to the rate label alone, and only while the list is disabled,
      // whether by a built-in preset or by live streaming.
      const bool notice = self && reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kRateLabel) &&
                          !IsWindowEnabled(GetDlgItem(dialog, kRateList));
      return OnCtlColorThemed(reinterpret_cast<HDC>(wParam), notice);
    }
    default: return FALSE;
  }
}

}  // namespace authoring
