/*
 * Lets the user choose what a project export includes and where it goes, then runs the export and
 * follows its progress. The controller reports through OnExportProgress() and OnExportError(),
 * which merely store values under lock_; a timer on the dialog's thread copies them out and
 * updates the controls. Success and failure both finish in EndExport(), while Cancel takes its own
 * path through CancelExport(). In each case the dialog stays open with OK in place of Cancel.
 * SetPropertySet() has to precede DoModal(), since the boxes and folder are filled from it.
 */
#include "studio/authoring/dialogs/ExportDialog.h"

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/ui/UserMessaging.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/ByteSize.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/control/Controller.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/controls/DialogFonts.h"

namespace authoring {
namespace {

constexpr int kStart = 3, kBrowse = 13816, kFolder = 13918, kProgress = 13824, kStatus = 13825, kHeading = 13826;
// Ties each bit of the export flags to its check box. The box ids do not follow the order of the
// bits.
constexpr struct {
  int32_t bit;
  int box;
} kBoxes[] = {{0x01, 13819}, {0x02, 13820}, {0x04, 13818}, {0x08, 13821}, {0x10, 13822}};
// Matched by position with the values array in ComputeSizes(); the ids are not in sequence, so the
// order matters.
constexpr int kSizeTexts[] = {13986, 13988, 13987, 13989, 13990, 13993};
constexpr int kTotalText = 13991;

std::function<void(int32_t, const std::u16string&)>& TickTrace() {
  static std::function<void(int32_t, const std::u16string&)> trace;
  return trace;
}

// Replaces the first "%s" by hand instead of using the text as a printf format, so percent signs
// in the inserted text do no harm. A text without "%s" comes back unchanged.
std::u16string FormatWithText(UINT id, const std::u16string& text) {
  std::u16string format = LoadDialogText(id);
  const size_t at = format.find(u"%s");
  if (at != std::u16string::npos) format.replace(at, 2, text);
  return format;
}

}  // namespace

void CExportProjectDlg::SetTickTrace(std::function<void(int32_t, const std::u16string&)> trace) {
  TickTrace() = std::move(trace);
}

// Shortens a folder under the documents folder to start at that folder's own name. With documents
// "D:/Home/Docs" the parent is "D:/Home/", so "D:/Home/Docs/Out" shows as "Docs/Out". Other
// folders are shown in full; the comparison is exact, including case and the kind of slash.
std::u16string CExportProjectDlg::ShownFolder(const std::u16string& folder, const std::u16string& documents) {
  std::u16string parent = documents;
  while (!parent.empty() && (parent.back() == u'/' || parent.back() == u'\\')) parent.pop_back();
  const size_t cut = parent.find_last_of(u"/\\");
  if (cut == std::u16string::npos) return folder;
  parent.resize(cut + 1);
  if (folder.size() > parent.size() && folder.compare(0, parent.size(), parent) == 0 &&
      folder.compare(0, documents.size(), documents) == 0)
    return folder.substr(parent.size());
  return folder;
}

CExportProjectDlg::CExportProjectDlg(CQBTavCtrl* controller) : controller_(controller) {}

CExportProjectDlg::~CExportProjectDlg() {
  // No report may arrive once the dialog is gone: the controller joins its thread.
  if (exporting_ && controller_) controller_->EndExport();
  if (set_) set_->Release();
}

void CExportProjectDlg::SetPropertySet(IQBPropertySet* application) {
  // The new set is referenced before the old one is released, so passing the same set again cannot
  // destroy it in between.
  if (application) application->AddRef();
  if (set_) set_->Release();
  set_ = application;
  // Without a stored value 14 applies, which is 0x02 + 0x04 + 0x08 and ticks boxes 13820, 13818
  // and 13821.
  flags_ = shell::ReadInt(set_, "ExportFlags").value_or(14);
  path_ = shell::ReadString(set_, "ExportPath", 0, 260).value_or(u"");
}

INT_PTR CExportProjectDlg::DoModal(HWND parent) {
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kExportDialogId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

// Touches no control, because the report may come from the controller's export thread; OnTimer()
// shows the values later.
void CExportProjectDlg::OnExportProgress(int32_t percent, const WCHAR* text) {
  std::lock_guard<std::mutex> hold(lock_);
  percent_ = percent;
  status_ = text ? text : u"";
}

void CExportProjectDlg::OnExportError(HRESULT code) {
  std::lock_guard<std::mutex> hold(lock_);
  result_ = code;
  // Needed because a result of 0 may be a reported success or simply the reset value.
  resultReported_ = true;
}

int32_t CExportProjectDlg::FlagsFromBoxes() const {
  int32_t flags = 0;
  for (const auto& b : kBoxes)
    if (IsDlgButtonChecked(dialog_, b.box) == BST_CHECKED) flags |= b.bit;
  return flags;
}

// Asks the controller for the sizes that go with the boxes as ticked now; it runs at start and
// after each click on a box. The sizes start at zero, so without a controller zeros are shown.
void CExportProjectDlg::ComputeSizes() {
  QBExportSizes sizes{};
  path_ = shell::ReadString(set_, "ExportPath", 0, 260).value_or(path_);
  if (controller_) controller_->ExportProjectAlt(path_, FlagsFromBoxes(), &sizes);
  const uint64_t values[] = {sizes.stock, sizes.video, sizes.images, sizes.audio, sizes.recordings, sizes.other};
  const ByteSizeUnits units = LoadByteSizeUnits();
  uint64_t total = 0;
  for (size_t i = 0; i < 6; ++i) {
    std::u16string text;
    // The formatter takes a signed number, so larger values are capped at INT64_MAX rather than
    // turning negative.
    FormatByteSize(static_cast<int64_t>(values[i] > INT64_MAX ? INT64_MAX : values[i]), units, &text, nullptr);
    SetDlgItemTextW(dialog_, kSizeTexts[i], text.c_str());
    total += values[i];
  }
  std::u16string text;
  FormatByteSize(static_cast<int64_t>(total > INT64_MAX ? INT64_MAX : total), units, &text, nullptr);
  SetDlgItemTextW(dialog_, kTotalText, text.c_str());
}

void CExportProjectDlg::ShowFolder() {
  AppEnvironment* env = AppEnvironment::Get();
  const std::u16string documents =
      env && env->folders ? std::u16string(env->folders->Get(AppFolders::kDocuments).GetString()) : u"";
  SetDlgItemTextW(dialog_, kFolder, ShownFolder(path_, documents).c_str());
}

void CExportProjectDlg::OnInit(HWND dialog) {
  dialog_ = dialog;
  for (int id : {IDOK, kProgress, kStatus}) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
  for (const auto& b : kBoxes) CheckDlgButton(dialog, b.box, (flags_ & b.bit) ? BST_CHECKED : BST_UNCHECKED);
  SendDlgItemMessageW(dialog, kProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  ShowFolder();
  ComputeSizes();
  CentreOnParent(dialog);
  tooltip_ = MakeDialogTooltips(dialog, {kFolder, kBrowse, 13818, 13819, 13820, 13821, 13822});
}

void CExportProjectDlg::Browse() {
  WCHAR chosen[260] = {};
  const std::u16string title = LoadDialogText(13889);
  // A cancelled or empty choice leaves both the stored path and the shown one alone.
  if (!BrowseForFolderW(dialog_, title.c_str(), path_.c_str(), chosen, 260) || !chosen[0]) return;
  path_ = chosen;
  shell::WriteString(set_, "ExportPath", 0, path_);
  ShowFolder();
}

void CExportProjectDlg::StartExport() {
  shell::WriteInt(set_, "ExportFlags", FlagsFromBoxes());
  path_ = shell::ReadString(set_, "ExportPath", 0, 260).value_or(path_);
  {
    // Clears the last run's report before the new export starts; a leftover result would end it at
    // the first timer tick.
    std::lock_guard<std::mutex> hold(lock_);
    result_ = 0;
    resultReported_ = false;
    percent_ = 0;
    status_.clear();
  }
  // Set before the controller is called, so that Cancel, WM_CLOSE and the destructor know there is
  // an export to end.
  exporting_ = true;
  for (int id : {kBrowse, kStart}) EnableWindow(GetDlgItem(dialog_, id), FALSE);
  for (const auto& b : kBoxes) EnableWindow(GetDlgItem(dialog_, b.box), FALSE);
  for (int id : {kProgress, kStatus}) ShowWindow(GetDlgItem(dialog_, id), SW_SHOW);
  if (controller_) controller_->ExportProject(path_, FlagsFromBoxes(), this);
  SetTimer(dialog_, kExportTimer, 200, nullptr);
}

// The timer goes first so that no further tick handles the same result again. OK then takes the
// place of Cancel, as there is nothing left to cancel.
void CExportProjectDlg::EndExport() {
  KillTimer(dialog_, kExportTimer);
  if (controller_) controller_->EndExport();
  ShowWindow(GetDlgItem(dialog_, IDOK), SW_SHOW);
  ShowWindow(GetDlgItem(dialog_, IDCANCEL), SW_HIDE);
  exporting_ = false;
}

void CExportProjectDlg::OnTimer() {
  int32_t percent = 0;
  std::u16string status;
  HRESULT result = 0;
  bool reported = false;
  {
    // Takes one consistent copy and lets go of the lock before touching controls, so the reporting
    // side is not held up by the window.
    std::lock_guard<std::mutex> hold(lock_);
    percent = percent_, status = status_, result = result_, reported = resultReported_;
  }
  if (TickTrace()) TickTrace()(percent, status);
  if (result < 0) {
    // Only the copy error has a place for text, which is filled with the last reported status; the
    // folder error and all others use fixed messages.
    const UINT id = result == QB_E_EXPORT_FOLDER ? 13888 : result == QB_E_EXPORT_COPY ? 13884 : 13886;
    SetDlgItemTextW(dialog_, kStatus, (id == 13884 ? FormatWithText(id, status) : LoadDialogText(id)).c_str());
    EndExport();
    return;
  }
  SendDlgItemMessageW(dialog_, kProgress, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  SetDlgItemTextW(dialog_, kStatus, status.c_str());
  // A reported success ends the export too: 0 alone also means "no result yet".
  if (percent >= 100 || reported) {
    SetDlgItemTextW(dialog_, kStatus, LoadDialogText(13885).c_str());
    EndExport();
  }
}

void CExportProjectDlg::CancelExport() {
  // The wait cursor and the first status text cover the time EndExport() takes to join the export
  // thread. Cancel is disabled before that call.
  HCURSOR old = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  EnableWindow(GetDlgItem(dialog_, IDCANCEL), FALSE);
  SetDlgItemTextW(dialog_, kStatus, LoadDialogText(13883).c_str());
  KillTimer(dialog_, kExportTimer);
  if (controller_) controller_->EndExport();
  SetDlgItemTextW(dialog_, kStatus, LoadDialogText(13887).c_str());
  ShowWindow(GetDlgItem(dialog_, IDOK), SW_SHOW);
  ShowWindow(GetDlgItem(dialog_, IDCANCEL), SW_HIDE);
  exporting_ = false;
  SetCursor(old);
}

INT_PTR CExportProjectDlg::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CExportProjectDlg*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CExportProjectDlg*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
      return TRUE;
    case WM_TIMER:
      if (self && wParam == kExportTimer) self->OnTimer();
      return TRUE;
    case WM_COMMAND:
      if (!self) return FALSE;
      switch (LOWORD(wParam)) {
        case kStart: self->StartExport(); return TRUE;
        case kBrowse: self->Browse(); return TRUE;
        case 13818: case 13819: case 13820: case 13821: case 13822: self->ComputeSizes(); return TRUE;
        case IDOK: EndDialog(dialog, IDOK); return TRUE;
        case IDCANCEL:
          // During an export Cancel only stops it and leaves the dialog open to show the outcome;
          // otherwise it closes the dialog.
          if (self->exporting_) self->CancelExport();
          else EndDialog(dialog, IDCANCEL);
          return TRUE;
        default: return FALSE;
      }
    case WM_CLOSE:
      // Unlike the Cancel button, closing the window ends the export and the dialog in one go.
      if (self && self->exporting_) self->CancelExport();
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, kHeading)) {
        if (HFONT font = CQBDlgFont::Instance().m_hMediumFont) SelectObject(reinterpret_cast<HDC>(wParam), font);
        // The font is already selected into the device context; returning FALSE leaves the colours
        // to the default handling.
        return FALSE;
      }
      return OnCtlColorThemed(reinterpret_cast<HDC>(wParam));
    default: return FALSE;
  }
}

}  // namespace authoring
