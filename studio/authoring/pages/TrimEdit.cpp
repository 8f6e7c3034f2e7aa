/*
 * Edits the in and out points of one video or audio clip and lets the user seek and play within
 * it. Times are 64-bit counts of 100 ns; points_ is the working copy and the property set the
 * stored one. SetObject attaches a set, Refresh loads it and derives the slider scale, and buttons
 * or fields commit changes as undo steps. Seeking goes to the controller, and the shown position
 * follows the set's CurrentPosition through OnPropertyChanged.
 */
#include "studio/authoring/pages/TrimEdit.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/control/Controller.h"
#include "studio/core/Path.h"
#include "studio/core/Undo.h"
#include "studio/properties/PropertySetFile.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/shell/MainView.h"
#include "studio/shell/SettingsAccess.h"
#include "studio/shell/ShellText.h"
#include "studio/shell/controls/Tooltip.h"

namespace authoring {
namespace {

enum : int {
  kIdcIn = 803, kIdcOut = 804, kIdcPosition = 807, kIdcSetIn = 809, kIdcSetOut = 808, kIdcResetIn = 811,
  kIdcResetOut = 810, kIdcGoIn = 813, kIdcGoOut = 814, kIdcBack = 13321, kIdcStop = 13322, kIdcPlay = 13323,
  kIdcForward = 13324, kIdcPlayIn = 12151, kIdcReference = 812, kIdcSlider = 13070
};
constexpr double kUnitsPerSecond = 10000000.0;

std::u16string Dialog0Filter(std::u16string text) {
  // "%c" placeholders become the separators of a filter list.
  for (size_t at = text.find(u"%c"); at != std::u16string::npos; at = text.find(u"%c")) text.replace(at, 2, 1, u'\0');
  return text;
}

}  // namespace

CTabDlgTrimEdit::CTabDlgTrimEdit() : PageDialog(12093) {}

CTabDlgTrimEdit::~CTabDlgTrimEdit() {
  // The listener is removed before the reference is dropped, since a set that outlives this object
  // would otherwise call into freed memory.
  if (set_) {
    set_->RemoveNotification(this, 0, 0);
    set_->Release();
  }
  delete tooltip_;
}

HWND CTabDlgTrimEdit::Create(HWND parent) {
  RECT r{};
  GetClientRect(parent, &r);
  return PageDialog::Create(parent, &r);
}

void CTabDlgTrimEdit::OnInit() {
  tooltip_ = new CQBTooltip(Window());
  if (tooltip_->Create())
    for (int id : {kIdcPlay, kIdcSetIn, kIdcSetOut, kIdcResetIn, kIdcResetOut, kIdcSlider, kIdcReference, kIdcGoIn,
                   kIdcGoOut, kIdcBack, kIdcForward, kIdcStop})
      if (HWND control = Item(id)) tooltip_->AddControl(Window(), control, true);
  if (CQBTavCtrl* controller = PageController()) {
    if (IQBPropertySet* app = controller->GetApplicationSet()) {
      tooltip_->SetSettings(app);
      app->Release();
    }
  }
  RECT r{};
  GetClientRect(Item(kIdcSlider), &r);
  // One slider step per pixel of client width; 1024 is used when the control has no width.
  sliderWidth_ = r.right > 0 ? r.right : 1024;
  SendMessageW(Item(kIdcSlider), TBM_SETRANGE, TRUE, MAKELPARAM(0, sliderWidth_));
  SendMessageW(Item(kIdcSlider), TBM_SETPOS, TRUE, 0);
  Refresh();
}

CTabDlgTrimEdit::Kind CTabDlgTrimEdit::KindOf(int32_t contentKind) {
  switch (contentKind) {
    case 1: case 2: case 3: case 23: return kVideo;
    case 8: case 36: case 37: case 1004: return kAudio;
    default: return kNone;
  }
}

// The old reference is dropped before the new set gets its AddRef, so a caller that passes the
// same set again must hold it itself. A null set or an unsupported kind leaves the page empty and
// disabled.
void CTabDlgTrimEdit::SetObject(IQBPropertySet* set, int32_t kind) {
  if (set_) {
    set_->RemoveNotification(this, 0, 0);
    set_->Release();
    set_ = nullptr;
  }
  action_ = nullptr;
  kind_ = kNone;
  if (set) {
    if (kind == 0) ReadInt32(set, "ContentType", &kind);
    kind_ = KindOf(kind);
  }
  if (set && kind_ != kNone) {
    set->AddRef();
    set_ = set;
    CQBTavCtrl* controller = PageController();
    if (controller && SUCCEEDED(controller->GetCurrentAction(&action_)) && action_)
      controller->PreviewActionStill(action_);
    set_->AddNotification(this, 0, 0, 0);
  }
  Refresh();
  // The reset buttons return to the points found when the set was attached, not to the full clip,
  // so they are copied after Refresh has loaded them.
  resetIn_ = points_.in;
  resetOut_ = points_.out;
}

void CTabDlgTrimEdit::Refresh() {
  const bool enabled = set_ && kind_ != kNone;
  for (int id : {kIdcSetIn, kIdcSetOut, kIdcResetIn, kIdcResetOut, kIdcIn, kIdcOut, kIdcPlay, kIdcSlider})
    EnableWindow(Item(id), enabled);
  updating_ = true;
  // Zeroed before the out point is loaded, so SetOut does not meet the in point of the previous
  // clip.
  points_.in = 0;
  if (enabled) {
    int64_t length = 0;
    ReadInt64(set_, "LENGTH", &length);
    points_.length = length < 0 ? 0 : length;
    // A video without a Framerate keeps the 30, as a failed read leaves the variable alone. Audio
    // uses a fixed 100 ticks per second, so one tick is 10 ms.
    double rate = 30;
    if (kind_ == kVideo) ReadDouble(set_, "Framerate", &rate);
    points_.rate = kind_ == kAudio ? 100.0 : UsableFrameRate(rate);
  } else {
    points_ = TrimPoints{};
  }
  ticksPer100ns_ = points_.rate / kUnitsPerSecond;
  const double ticks = ticksPer100ns_ * static_cast<double>(points_.length);
  // Slider steps per tick. Ten seconds at 30 per second are 300 ticks, so a 600 pixel slider gets
  // 2 steps per tick and a range of 0 to 600. A clip of length 0 gets scale 0, which avoids the
  // division.
  scale_ = points_.length != 0 && ticks > 0 ? sliderWidth_ / ticks : 0;
  // MAKELPARAM packs both ends into 16 bits, hence the limit.
  SendMessageW(Item(kIdcSlider), TBM_SETRANGE, TRUE,
               MAKELPARAM(0, static_cast<int>(std::lround(std::fmin(ticks * scale_, 32767.0)))));
  if (set_) {
    RefreshOutPoint();
    RefreshInPoint();
    RefreshPosition();
  } else {
    ShowTime(kIdcIn, 0);
    ShowTime(kIdcOut, 0);
    EnableSaveButton();
  }
  updating_ = false;
}

void CTabDlgTrimEdit::ShowTime(int id, int64_t t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(t) / kUnitsPerSecond);
  if (HWND control = Item(id)) SetWindowTextW(control, Utf8ToUtf16(buffer).c_str());
}

void CTabDlgTrimEdit::EnableSaveButton() { EnableWindow(Item(kIdcReference), set_ && points_.Trimmed()); }

void CTabDlgTrimEdit::RefreshInPoint() {
  int64_t t = 0;
  if (!ReadInt64(set_, "InPoint", &t)) t = 0;
  points_.SetIn(t);
  ShowTime(kIdcIn, points_.in);
  EnableSaveButton();
}

void CTabDlgTrimEdit::RefreshOutPoint() {
  int64_t t = points_.length;
  // A missing OutPoint means the end of the clip, as a missing InPoint means its start.
  if (!ReadInt64(set_, "OutPoint", &t)) t = points_.length;
  points_.SetOut(t);
  ShowTime(kIdcOut, points_.out);
  EnableSaveButton();
}

void CTabDlgTrimEdit::RefreshPosition() {
  int64_t t = 0;
  if (!ReadInt64(set_, "CurrentPosition", &t)) t = 0;
  position_ = t;
  // During a drag the thumb belongs to the mouse, while the time text still follows. Otherwise 2.5
  // seconds at 30 per second and scale 2 give 25000000 * 0.000003 * 2 = step 150.
  if (!dragging_) {
    const double pos = static_cast<double>(position_) * ticksPer100ns_ * scale_;
    SendMessageW(Item(kIdcSlider), TBM_SETPOS, TRUE, static_cast<LPARAM>(std::lround(std::fmax(0.0, std::fmin(pos, 32767.0)))));
  }
  ShowTime(kIdcPosition, position_);
}

// A clip counts as playing only when IsRunning is non-zero and IsPaused is stored as 0; if
// IsPaused is missing, the 1 set here stands.
void CTabDlgTrimEdit::RefreshPlayState() {
  int32_t running = 0, paused = 1;
  ReadInt32(set_, "IsRunning", &running);
  if (running) ReadInt32(set_, "IsPaused", &paused);
  paused_ = !running || paused != 0;
  EnableWindow(Item(kIdcStop), !paused_);
  EnableWindow(Item(kIdcPlay), paused_);
}

// The undo item is built from points_.in, so it records what SetIn kept rather than the value
// passed in. Begin and End make the change one undo step. Nothing is committed while Refresh runs.
void CTabDlgTrimEdit::CommitIn(int64_t t) {
  if (updating_ || !set_) return;
  points_.SetIn(t);
  EnableSaveButton();
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(12643u);
  undo->Add(new UndoRedoSetProp(set_, QBATOM_INT64, 0, AtomFromName("InPoint"), &points_.in, sizeof points_.in));
  undo->End();
}

void CTabDlgTrimEdit::CommitOut(int64_t t) {
  if (updating_ || !set_) return;
  points_.SetOut(t);
  EnableSaveButton();
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(12647u);
  undo->Add(new UndoRedoSetProp(set_, QBATOM_INT64, 0, AtomFromName("OutPoint"), &points_.out, sizeof points_.out));
  undo->End();
}

bool CTabDlgTrimEdit::ReadSeconds(int id, int64_t* out) const {
  WCHAR text[64] = {};
  GetWindowTextW(Item(id), text, 64);
  const std::string narrow = Utf16ToUtf8(text);
  char* end = nullptr;
  const double seconds = std::strtod(narrow.c_str(), &end);
  // The whole text must be one finite number, so "2.5x" and an empty field are refused, while
  // "2.5" becomes 25000000. The bound of 1e9 seconds gives at most 1e16 units, well inside 64
  // bits. Negative values pass and are left to the caller.
  if (narrow.empty() || !end || *end != 0 || !std::isfinite(seconds) || std::fabs(seconds) > 1e9) return false;
  *out = static_cast<int64_t>(std::llround(seconds * kUnitsPerSecond));
  return true;
}

void CTabDlgTrimEdit::CommitInFromEdit() {
  int64_t t = 0;
  if (ReadSeconds(kIdcIn, &t)) CommitIn(t);
  // Runs on failure as well, so unreadable text is replaced by the value still in force.
  ShowTime(kIdcIn, points_.in);
}

void CTabDlgTrimEdit::CommitOutFromEdit() {
  int64_t t = 0;
  if (ReadSeconds(kIdcOut, &t)) CommitOut(t > points_.length ? points_.length : t);
  ShowTime(kIdcOut, points_.out);
}

int CTabDlgTrimEdit::FocusedEdit() const {
  HWND focus = GetFocus();
  // Without this, a null focus would match the null handle of a missing control.
  if (!focus) return -1;
  if (focus == Item(kIdcIn)) return 0;
  if (focus == Item(kIdcOut)) return 1;
  return -1;
}

// Limits the time to the clip, so a step back from the start stays at 0. position_ is not changed
// here; it follows when CurrentPosition changes in the set.
void CTabDlgTrimEdit::Seek(int64_t t) {
  if (t < 0) t = 0;
  if (t > points_.length) t = points_.length;
  if (CQBTavCtrl* controller = PageController(); controller && action_) controller->SetPreviewPosition(action_, t);
}

bool CTabDlgTrimEdit::SaveReferenceFile() {
  if (!set_) return false;
  std::u16string reference, media;
  ReadWide(set_, "ReferenceFilename", 0, 259, &reference);
  ReadWide(set_, "Path", 0, 259, &media);
  std::u16string folder, name;
  if (!reference.empty()) {
    const size_t cut = reference.find_last_of(u"/\\");
    folder = cut == std::u16string::npos ? std::u16string() : reference.substr(0, cut);
    name = cut == std::u16string::npos ? reference : reference.substr(cut + 1);
  } else {
    shell::SettingsGroup app("Application");
    folder = shell::ReadString(app, "ReferenceFilePath", 0, 259).value_or(std::u16string());
    CQBPathCString mediaPath(media.c_str(), 0);
    std::u16string candidate = folder + u"/" + std::u16string(mediaPath.GetNamePart().GetString()) + u"_Clip.qbp";
    // Numbered only when that name is taken.
    CQBPathCString unique(candidate.c_str(), 0);
    unique.MakeUnique(false);
    const std::u16string chosen = unique.GetString();
    const size_t cut = chosen.find_last_of(u"/\\");
    name = cut == std::u16string::npos ? chosen : chosen.substr(cut + 1);
  }
  // The dialog's filter list ends with two nulls: one is appended here and c_str supplies the
  // other.
  const std::u16string filter = Dialog0Filter(shell::LoadShellText(13882)) + std::u16string(1, u'\0');
  WCHAR file[MAX_PATH] = {};
  name.copy(file, std::min<size_t>(name.size(), MAX_PATH - 1));
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  HWND owner = nullptr;
  if (shell::CTavishView* view = shell::CTavishView::Instance()) owner = view->FrameWindow();
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.lpstrDefExt = u"qbp";
  ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  if (!GetSaveFileNameW(&ofn)) return false;
  // Stored before the save, so set_ already carries the name when it is written out, and the next
  // save proposes it.
  WriteWide(set_, "ReferenceFilename", 0, file);
  return SUCCEEDED(SavePropertySetFile(file, set_));
}

bool CTabDlgTrimEdit::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if (id == kIdcIn || id == kIdcOut) {
        if (code == EN_SETFOCUS) editing_ = true;
        // A field is committed when it loses focus, not while the user types.
        if (code == EN_KILLFOCUS) {
          editing_ = false;
          if (id == kIdcIn) CommitInFromEdit();
          else CommitOutFromEdit();
        }
        return false;
      }
      if (code != BN_CLICKED) return false;
      CQBTavCtrl* controller = PageController();
      const int64_t frame = points_.OneFrame();
      switch (id) {
        case kIdcSetIn: CommitIn(position_); break;
        case kIdcSetOut: CommitOut(position_); break;
        case kIdcResetIn: CommitIn(resetIn_); break;
        case kIdcResetOut: CommitOut(resetOut_); Seek(points_.out); break;
        case kIdcGoIn: Seek(points_.in); break;
        case kIdcGoOut: Seek(points_.out); break;
        case kIdcBack: Seek(position_ - frame); break;
        case kIdcForward: Seek(position_ + frame); break;
        case kIdcStop: if (controller) controller->StopPendingContent(); break;
        case kIdcPlay: if (controller && action_) controller->SetPreviewPositionAudio(action_, position_); break;
        case kIdcPlayIn: if (controller && action_) controller->SetPreviewPositionAudio(action_, points_.in); break;
        case kIdcReference: SaveReferenceFile(); break;
        default: return false;
      }
      *result = 0;
      return true;
    }
    case WM_HSCROLL: {
      if (reinterpret_cast<HWND>(lParam) != Item(kIdcSlider)) return false;
      const int64_t frame = points_.OneFrame();
      const WORD code = LOWORD(wParam);
      switch (code) {
        case SB_LINEUP: Seek(position_ - frame); break;
        case SB_LINEDOWN: Seek(position_ + frame); break;
        case SB_PAGEUP:
        case SB_PAGEDOWN:
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
          // Set for page clicks as well as drags; the SB_ENDSCROLL that closes either one clears
          // it.
          dragging_ = true;
          const LRESULT pos = SendMessageW(Item(kIdcSlider), TBM_GETPOS, 0, 0);
          // Reverses the mapping in RefreshPosition: 150 / 2 / 0.000003 is 25000000. The test
          // skips an empty clip, whose scale is 0.
          if (scale_ > 0 && ticksPer100ns_ > 0)
            Seek(static_cast<int64_t>(static_cast<double>(pos) / scale_ / ticksPer100ns_));
          break;
        }
        case SB_ENDSCROLL: dragging_ = false; break;
        default: break;
      }
      *result = 0;
      return true;
    }
    case WM_DESTROY:
      // Listening ends with the window, but the reference is kept until SetObject or the
      // destructor releases it.
      if (set_) set_->RemoveNotification(this, 0, 0);
      return false;
    default: return false;
  }
}

HRESULT CTabDlgTrimEdit::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // Refresh reads the values itself, so reports raised meanwhile are dropped. A new frame rate
  // changes the tick size and the slider scale, so it needs the full Refresh.
  if (updating_ || set != set_) return 0;
  if (atom == AtomFromName("Framerate")) Refresh();
  else if (atom == AtomFromName("CurrentPosition")) RefreshPosition();
  return 0;
}

}  // namespace authoring
