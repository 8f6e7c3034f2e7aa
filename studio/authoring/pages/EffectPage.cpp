/*
 * Runs the page that shows an action's length, pause, easing, wipe and title settings and writes
 * edits back to its "Effect" set. SetAction swaps the set and the listener on it, then
 * RefreshControls reads the values afresh and decides which controls are shown or enabled. User
 * edits arrive through OnMessage: length and pause are checked when their field loses focus and go
 * through an undo step, while sliders, check boxes and the colour are written directly. The
 * description map is loaded in OnInit and cleared on WM_DESTROY.
 */
#include "studio/authoring/pages/EffectPage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/ProgramStart.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/app/UILanguage.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/authoring/pages/EffectDescriptions.h"
#include "studio/authoring/pages/TitlePage.h"
#include "studio/control/Controller.h"
#include "studio/control/LiveStreaming.h"
#include "studio/core/Undo.h"
#include "studio/imaging/ImageOps.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/shell/MainView.h"
#include "studio/shell/ShellText.h"
#include "studio/show/Action.h"

namespace authoring {
namespace {

enum : int {
  kIdcLength = 12362, kIdcPause = 12363, kIdcLengthLabel = 12360, kIdcPauseLabel = 12361, kIdcEase = 12506,
  kIdcEaseOut = 12348, kIdcSoftness = 12402, kIdcSoftnessLabel = 12403, kIdcInvert = 12404, kIdcColor = 12374,
  kIdcPauseOnComplete = 12629, kIdcSource = 12611, kIdcSourceLabel = 12612, kIdcSet = 13011, kIdcSetLabel = 13013,
  kIdcPreview = 12405, kIdcProperties = 12406, kIdcEditTitle = 12442, kIdcDesigner = 12443, kIdcInfo = 12399
};
constexpr UINT kUndoLength = 15027, kUndoPause = 15028;

QBAtom Atom(const char* name) { return AtomFromName(name); }

std::u16string Trimmed(const std::u16string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == u' ' || text[a] == u'\t')) ++a;
  return text.substr(a, b - a);
}

std::u16string SecondsText(double seconds) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
  // A number too long for the buffer is shown as "0.0" instead of being cut short.
  if (ec != std::errc()) return u"0.0";
  std::u16string out(buffer, end);
  while (out.size() < 2) out.insert(out.begin(), u' ');
  return out;
}

std::u16string FileNamePart(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

std::u16string BinFolder() {
  AppEnvironment* env = AppEnvironment::Get();
  if (!env || !env->folders) return std::u16string();
  // Trailing separators go, because callers append "/" and a name. Without an environment the
  // result is empty, which OnOpenDesigner checks for.
  std::u16string bin = env->folders->Get(1).GetString();
  while (!bin.empty() && (bin.back() == u'/' || bin.back() == u'\\')) bin.pop_back();
  return bin;
}

}  // namespace

CTabDlgActionsVfx::CTabDlgActionsVfx()
    : CTabDlgActions<12073>(HeaderIds{12395, 12396, 12397, 12398, kIdcInfo, kIdcPreview, 0, 0}) {}

CTabDlgActionsVfx::~CTabDlgActionsVfx() {
  Release();
  if (thumbnail_) DeleteObject(thumbnail_);
}

// Drops both references. The listener is removed before the effect set is released, so the set
// cannot call back into a page that has let go of it. Both pointers end up null, so the destructor
// can call this again after SetAction has.
void CTabDlgActionsVfx::Release() {
  if (effect_) {
    effect_->RemoveNotification(this, 0, 0);
    effect_->Release();
  }
  effect_ = nullptr;
  if (action_) action_->Release();
  action_ = nullptr;
}

// Accepts a plain finite number and leaves the output untouched on failure. The conversion must
// use up the whole text, so "2.5" passes while "2.5s" and "1,5" are refused. It does not depend on
// the user's locale.
bool CTabDlgActionsVfx::ParseSeconds(const std::u16string& text, double* out) {
  const std::u16string t = Trimmed(text.substr(0, 259));
  if (t.empty()) return false;
  std::string narrow;
  for (char16_t c : t) {
    // Refusing non-ASCII characters first keeps the narrowing below from turning one into an
    // unrelated digit.
    if (c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  double v = 0;
  auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), v);
  if (ec != std::errc() || end != narrow.data() + narrow.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Maps softness 255 to 1 onto positions 0 to 255 on a logarithmic scale. Softness 16 gives 255 *
// ln 16 / ln 255 = 127.6, cut to 127, so position 128. Values below 1 would land beyond 255 and
// are clamped.
int CTabDlgActionsVfx::SoftnessPosition(float softness) {
  // Written as a negated test so that NaN as well as zero and negative values stop here, before
  // the logarithm.
  if (!(softness > 0)) return 0;
  const double p = 255.0 - std::trunc(255.0 * std::log(static_cast<double>(softness)) / std::log(255.0));
  return static_cast<int>(std::clamp(p, 0.0, 255.0));
}

// The inverse of SoftnessPosition: position 0 gives 255 and position 255 gives 1. A round trip is
// not exact, since positions are whole numbers: 16 goes to 128 and comes back as about 15.8.
float CTabDlgActionsVfx::SoftnessFromPosition(int position) {
  position = std::clamp(position, 0, 255);
  return static_cast<float>(std::exp(std::log(255.0) * (255 - position) / 255.0));
}

void CTabDlgActionsVfx::OnInit() {
  ActionPageHeader::OnInit();
  WCHAR locale[32] = {};
  // The 12 bytes are five two-byte characters and the terminator.
  if (FAILED(GetUILocaleName(locale)) || !locale[0]) std::memcpy(locale, u"en_US", 12);
  // A failed load is ignored; RefreshPath then falls back to the effect's own "COMMENTS".
  LoadEffectNameMap(BinFolder() + u"/TfxDesc" + std::u16string(locale) + u".xml");
  for (int id : {kIdcEase, kIdcEaseOut}) {
    // Positions are sixteenths for "EaseIn", so 16 to 112 stands for 1.0 to 7.0.
    SendMessageW(Item(id), TBM_SETRANGEMIN, FALSE, 16);
    SendMessageW(Item(id), TBM_SETRANGEMAX, TRUE, 112);
  }
  SendMessageW(Item(kIdcSoftness), TBM_SETRANGEMIN, FALSE, 0);
  SendMessageW(Item(kIdcSoftness), TBM_SETRANGEMAX, TRUE, 255);
  // The order of these entries matters: the chosen index goes to SetKeyedLayer as it is, and
  // GetKeyedLayer's answer selects an entry.
  for (UINT id : {12940u, 12938u, 12939u}) {
    const std::u16string text = shell::LoadShellText(id).substr(0, 31);
    SendMessageW(Item(kIdcSource), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  for (const char16_t* text : {u"1", u"2", u"3"})
    SendMessageW(Item(kIdcSet), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // RefreshControls picks from these by index: 1 for a wipe, 2 for effect 1003, 3 for effect 1005
  // and 0 for the rest.
  const UINT types[4] = {12805, 12815, 12812, 817};
  for (int i = 0; i < 4; ++i) typeTexts_[i] = shell::LoadShellText(types[i]);
  SetTypeText(typeTexts_[0]);
  CreateTooltip({kIdcLength, kIdcPause, kIdcEase, kIdcSoftness, kIdcInvert, kIdcColor, kIdcPreview, kIdcDesigner,
                 kIdcEditTitle, kIdcProperties, kIdcSource, kIdcSet, kIdcPauseOnComplete});
  // Comes last, because it sets trackbar positions and list selections that need the ranges and
  // entries made above.
  RefreshControls();
}

int32_t CTabDlgActionsVfx::Int(const char* name, int32_t fallback) const {
  // The fallback is put back after a failed read, so whatever the read left in the variable is not
  // used.
  int32_t v = fallback;
  if (!ReadInt32(effect_, name, &v)) v = fallback;
  return v;
}

float CTabDlgActionsVfx::Float(const char* name, float fallback) const {
  float v = fallback;
  if (!ReadFloat(effect_, name, &v)) v = fallback;
  return v;
}

// Writes at once and without an undo step, unlike the length and pause commits. Does nothing when
// no effect is held.
void CTabDlgActionsVfx::SetInt(const char* name, int32_t v) {
  if (effect_) effect_->SetProp(QBATOM_INT32, 0, Atom(name), &v, sizeof v);
}

void CTabDlgActionsVfx::SetFloat(const char* name, float v) {
  if (effect_) effect_->SetProp(QBATOM_FLOAT32, 0, Atom(name), &v, sizeof v);
}

void CTabDlgActionsVfx::SetAction(IUnknown* action, int32_t kind) {
  Release();
  kind_ = kind;
  hasPausePoint_ = false;
  // No reference is added here although Release drops one, so the page takes over the reference
  // that comes with the pointer.
  action_ = static_cast<IQBPropertySet*>(action);
  CQBAction* current = nullptr;
  const ImageBuffer* thumbnail = nullptr;
  if (action_) {
    effect_ = ReadChild(action_, "Effect");
    if (effect_) {
      int32_t type = 0;
      uint32_t length = 0;
      // Asks for the property without a buffer, just to learn whether it exists. The answer
      // decides until the next SetAction whether the pause field reads and writes
      // "PausePointDuration" or "Pause".
      hasPausePoint_ = effect_->GetProp(&type, 0, Atom("PausePointDuration"), nullptr, &length) == 0;
      effect_->AddNotification(this, 0, 0, 0);
      if (CQBTavCtrl* controller = PageController(); controller && SUCCEEDED(controller->GetCurrentAction(&current)) && current)
        thumbnail = current->GetEffectThumbnail();
    }
  }
  if (thumbnail_) DeleteObject(thumbnail_);
  // The old bitmap is gone by now, so RefreshControls must follow to give the picture control the
  // new handle, or null.
  thumbnail_ = thumbnail && Window() ? ImageBuffer_CreateDIBSection(thumbnail) : nullptr;
  RefreshControls();
  // Must come after RefreshControls, which has just renewed description_ for the new action.
  // Without an effect the editor is given no object.
  editor_.SetObject(effect_ ? current : nullptr, thumbnail, TypeText(), MediaPath(), description_);
}

void CTabDlgActionsVfx::RefreshPath() {
  std::u16string path;
  ReadWide(effect_, "Path", 0, 259, &path);
  path = ResolveContentPath(path);
  ShowPathLink(path);
  // The file name's entry in the map wins. The lookup is skipped for an empty path, which would
  // otherwise enter an empty key into the map.
  description_ = path.empty() ? std::u16string() : LookupEffectDescription(FileNamePart(path));
  if (description_.empty()) ReadWide(effect_, "COMMENTS", 0, 1023, &description_);
  if (Window()) SetWindowTextW(Item(kIdcInfo), description_.c_str());
}

void CTabDlgActionsVfx::ShowLength() {
  if (!Window()) return;
  // "Length" is stored in frames and shown in seconds.
  SetWindowTextW(Item(kIdcLength), SecondsText(Int("Length", 0) / kFramesPerSecond).c_str());
}

void CTabDlgActionsVfx::ShowPause() {
  if (!Window()) return;
  SetWindowTextW(Item(kIdcPause), SecondsText(Float(hasPausePoint_ ? "PausePointDuration" : "Pause", 0)).c_str());
}

// Works in two parts: first it derives the state from the effect and the current action, then it
// applies that state to the controls. The order of the second part is mostly free, but it needs
// the flags settled in the first.
void CTabDlgActionsVfx::RefreshControls() {
  bool wipe = false, lengthEditable = true, pauseEditable = true, title = false, transparent = false;
  int type = 0;
  titlePath_.clear();
  CQBTavCtrl* controller = PageController();
  CQBAction* current = nullptr;
  if (effect_ && controller) controller->GetCurrentAction(&current);
  const int32_t fxId = Int("FXId", 0), flags = Int("Flags", 0);
  if (effect_) {
    if (current) {
      IQBPropertySet* content = nullptr;
      if (SUCCEEDED(current->GetContent(&content)) && content) {
        int32_t alpha = 0;
        // Content with alpha counts as transparent. This frees the pause field for effect 1000 and
        // disables the invert box and the source list.
        transparent = pgetf(content, "HasAlphaInt%i", &alpha) == 0 && alpha != 0;
        content->Release();
      }
    }
    // Decides which of the two time fields can be edited. Ids 1801 to 1803 keep the length but
    // lock the pause, 1003 locks both, and an id not listed leaves both open.
    switch (fxId) {
      case 1003: lengthEditable = pauseEditable = false, type = 2; break;
      case 1801:
      case 1802:
      case 1803: pauseEditable = false; break;
      case 1005: lengthEditable = pauseEditable = false, type = 3; break;
      case 1006:
      case 1007:
      case 1009:
      case 1900: lengthEditable = pauseEditable = false; break;
      case 1000: lengthEditable = false, pauseEditable = transparent; break;
      default: break;
    }
    // Tested after the switch, so the wipe bit overrides the type text chosen by id. Flags of 12
    // contain bit 8 and make the action a wipe.
    if (flags & 8) wipe = true, type = 1;
    title = kind_ == 1500 || (flags & 0x200);
    if (title && current) titlePath_ = current->GetDisplayText();
  }
  // Runs before the window check because SetAction hands description_ to the editor even when this
  // page has no window.
  RefreshPath();
  if (!Window()) return;
  ShowLength();
  ShowPause();
  SetTypeText(typeTexts_[type]);
  for (int id : {kIdcLengthLabel, kIdcLength, kIdcEase, kIdcProperties}) EnableWindow(Item(id), lengthEditable);
  for (int id : {kIdcPauseLabel, kIdcPause}) EnableWindow(Item(id), pauseEditable);
  EnableWindow(Item(kIdcPreview), TRUE);
  EnableWindow(Item(kIdcDesigner), TRUE);
  EnableWindow(Item(kIdcPauseOnComplete), fxId != 1009);
  // "EaseIn" is shown in sixteenths, so 1.5 becomes position 24. The wide clamp keeps the
  // conversion to an integer in range, and the trackbar applies its own limits.
  SendMessageW(Item(kIdcEase), TBM_SETPOS, TRUE,
               static_cast<LPARAM>(std::clamp(std::trunc(Float("EaseIn", 1.0f) * 16.0f), -1e6f, 1e6f)));
  SendMessageW(Item(kIdcEaseOut), TBM_SETPOS, TRUE,
               static_cast<LPARAM>(std::clamp(std::trunc(Float("EaseOut", 16.0f)), -1e6f, 1e6f)));
  for (int id : {kIdcInvert, kIdcColor, kIdcSoftness, kIdcSoftnessLabel}) ShowWindow(Item(id), wipe ? SW_SHOW : SW_HIDE);
  EnableWindow(Item(kIdcInvert), !transparent);
  bool streaming = false;
  // A result of 0 counts as streaming, and title editing is then disabled.
  if (IQBLiveStreaming* streamer = controller ? controller->GetLiveStreamer() : nullptr)
    streaming = streamer->IsStreaming() == 0;
  ShowWindow(Item(kIdcEditTitle), title ? SW_SHOW : SW_HIDE);
  EnableWindow(Item(kIdcEditTitle), !streaming);
  ShowWindow(Item(kIdcDesigner), title ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kIdcProperties), SW_SHOW);
  ShowWindow(Item(kIdcPauseOnComplete), SW_SHOW);
  SendMessageW(Item(kIdcInvert), BM_SETCHECK, Int("InvertWipe", 0) ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(Item(kIdcPauseOnComplete), BM_SETCHECK, Int("PauseOnComplete", 0) ? BST_CHECKED : BST_UNCHECKED, 0);
  const bool source = current && current->Effect() && (current->Effect()->Flags() & 0x100);
  ShowWindow(Item(kIdcSource), source ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kIdcSourceLabel), source ? SW_SHOW : SW_HIDE);
  if (source) {
    EnableWindow(Item(kIdcSource), !transparent);
    int32_t layer = -1;
    // On failure -1 is passed on, which makes the combo box clear its selection.
    if (FAILED(current->GetKeyedLayer(&layer))) layer = -1;
    SendMessageW(Item(kIdcSource), CB_SETCURSEL, static_cast<WPARAM>(layer), 0);
  }
  SendMessageW(Item(kIdcSoftness), TBM_SETPOS, TRUE, SoftnessPosition(Float("WipeSoftness", 0)));
  if (HWND picture = Item(ids_.picture)) SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(thumbnail_));
  if (fxId == 1005) {
    int32_t set = 0;
    // The stored number is zero-based while the list reads "1" to "3", so a stored 2 selects "3".
    // A missing value shows the first entry, and the clamp keeps others within the list.
    if (pgetf(effect_, "EffectSet[0].Id%i", &set) != 0) set = 0;
    SendMessageW(Item(kIdcSet), CB_SETCURSEL, static_cast<WPARAM>(std::clamp(set, 0, 2)), 0);
  }
  ShowWindow(Item(kIdcSet), fxId == 1005 ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(kIdcSetLabel), fxId == 1005 ? SW_SHOW : SW_HIDE);
}

// Follows changes to the path, length and pause made from anywhere, including undo. The other
// controls are brought up to date by RefreshControls.
HRESULT CTabDlgActionsVfx::OnPropertyChanged(IQBPropertySet*, QBAtom atom, uint32_t) {
  if (atom == Atom("Path")) RefreshPath();
  else if (atom == Atom("Length")) ShowLength();
  else if (atom == Atom("PausePointDuration") || atom == Atom("Pause")) ShowPause();
  return 0;
}

void CTabDlgActionsVfx::NotifyEditor() { editor_.OnEditorChanged(nullptr); }

// Runs when the length field loses focus. Refused or unchanged input just puts the stored length
// back in the field, without an undo step.
void CTabDlgActionsVfx::OnLengthCommitted() {
  editing_ = false;
  if (!effect_) return;
  double seconds = 0;
  const bool parsed = ParseSeconds(WindowText(Item(kIdcLength), 259), &seconds);
  // Cuts to whole frames, so a part of a frame is dropped and not rounded up. The product stays a
  // double until its range has been checked.
  const double frames = std::trunc(seconds * kFramesPerSecond);
  // Lengths are whole frames of a 32-bit count.
  if (!parsed || !(seconds > 0) || frames > INT32_MAX) {
    ShowLength();
    return;
  }
  const int32_t value = static_cast<int32_t>(frames);
  if (value == Int("Length", 0)) {
    ShowLength();
    return;
  }
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(kUndoLength);
  // The new length is written through the undo object alone; there is no separate SetInt.
  undo->Add(new UndoRedoSetProp(effect_, QBATOM_INT32, 0, Atom("Length"), &value, sizeof value));
  undo->End();
  ShowLength();
  NotifyEditor();
}

void CTabDlgActionsVfx::OnPauseCommitted() {
  editing_ = false;
  if (!effect_) return;
  double value = -1;
  // -1 marks refused input from here on. The upper limit lies below the largest float, so the
  // later narrowing stays finite.
  if (!ParseSeconds(WindowText(Item(kIdcPause), 259), &value) || value < 0 || value > 3.0e38) value = -1;
  const int32_t fxId = Int("FXId", 0), flags = Int("Flags", 0);
  if (fxId == 0) return;
  // Some effects cannot have a zero pause. Ids 1500 to 1599 are refused with one message; those
  // with flag 4, except ids 2000 to 2099, with another. Both then show the stored pause again.
  // Effects with a pause point skip these checks.
  if (!hasPausePoint_ && value == 0) {
    shell::CTavishView* view = shell::CTavishView::Instance();
    HWND owner = view ? view->m_hWnd : nullptr;
    if (fxId >= 1500 && fxId <= 1599) {
      MessageBoxW(owner, shell::LoadShellText(12869).c_str(), shell::LoadShellText(12877).c_str(),
                  MB_ICONSTOP | MB_TOPMOST);
      ShowPause();
      return;
    }
    if ((flags & 4) && (fxId < 2000 || fxId >= 2100)) {
      MessageBoxW(owner, shell::LoadShellText(12870).c_str(), shell::LoadShellText(12877).c_str(),
                  MB_ICONSTOP | MB_TOPMOST);
      value = -1;
    }
  }
  if (value < 0) {
    ShowPause();
    return;
  }
  const char* name = hasPausePoint_ ? "PausePointDuration" : "Pause";
  const float pause = static_cast<float>(value);
  // Compared as float, the stored type, so a typed 0.1 equals a stored 0.1 and adds no undo step.
  if (pause == Float(name, 0)) return;
  // Bit 1 of "Flags" records whether there is a pause: flags of 4 become 5 for a pause of 2
  // seconds and 4 again for none. Effects with a pause point leave the bit alone.
  if (!hasPausePoint_) SetInt("Flags", pause != 0 ? (flags | 1) : (flags & ~1));
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(kUndoPause);
  undo->Add(new UndoRedoSetProp(effect_, QBATOM_FLOAT32, 0, Atom(name), &pause, sizeof pause));
  undo->End();
  ShowPause();
  NotifyEditor();
}

void CTabDlgActionsVfx::OnSlider(int id) {
  if (!effect_) return;
  const int position = static_cast<int>(SendMessageW(Item(id), TBM_GETPOS, 0, 0));
  if (id == kIdcEase) {
    // Undoes the factor of 16 used in RefreshControls: position 24 is stored as 1.5.
    SetFloat("EaseIn", static_cast<float>(position) * 0.0625f);
    SetFloat("EaseOut", static_cast<float>(position) * 0.0625f);
  } else if (id == kIdcEaseOut) {
    SetFloat("EaseOut", static_cast<float>(position));
  } else if (id == kIdcSoftness) {
    SetFloat("WipeSoftness", SoftnessFromPosition(position));
  }
  NotifyEditor();
}

void CTabDlgActionsVfx::OnWipeColor() {
  if (!effect_) return;
  uint32_t color = 0;
  if (pgetf(effect_, "WipeColor%ui", &color) != 0) color = 0;
  CHOOSECOLORW cc{};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = Window();
  // The set keeps red and blue in the opposite order to the dialog, so the colour is swapped on
  // the way in and again on the way out. The mask clears the top byte.
  cc.rgbResult = SwapRedBlue(color) & 0x00FFFFFFu;
  // The dialog writes the user's custom colours back into this member array, so they are there
  // when it opens again.
  cc.lpCustColors = customColors_;
  cc.Flags = CC_RGBINIT | CC_ENABLEHOOK;
  if (!ChooseColorW(&cc)) return;
  const uint32_t stored = SwapRedBlue(cc.rgbResult);
  effect_->SetProp(QBATOM_UINT32, 0, Atom("WipeColor"), &stored, sizeof stored);
  NotifyEditor();
}

void CTabDlgActionsVfx::OnPreview() {
  shell::CTavishView* view = shell::CTavishView::Instance();
  CQBTavCtrl* controller = PageController();
  // Plays the action selected in the view, which need not be the controller's current action that
  // the other handlers use.
  CQBAction* selected = view ? view->GetSelectedActionObject() : nullptr;
  if (controller && selected) controller->PerformActionNow(selected);
}

void CTabDlgActionsVfx::OnEditTitle() {
  for (int id : {kIdcPauseOnComplete, kIdcLength, kIdcPause, kIdcPreview, kIdcDesigner, kIdcProperties})
    EnableWindow(Item(id), FALSE);
  CZebEditDlg dialog(Item(kIdcEditTitle), nullptr, 1);
  CQBTavCtrl* controller = PageController();
  // Asked once and kept, so that BeginBatch and EndBatch stay paired even if the answer changes
  // while the dialog is open.
  const bool manual = controller && controller->IsClipLoadedManual();
  if (controller && !manual) controller->BeginBatch();
  if (controller) controller->StopPreview();
  dialog.DoModal(GetActiveWindow());
  if (controller && !manual) {
    OnPreview();
    controller->EndBatch();
  }
  // Also turns the controls disabled above back on, as far as the effect allows.
  RefreshControls();
}

void CTabDlgActionsVfx::OnOpenDesigner() {
  const std::u16string bin = BinFolder();
  const std::u16string program = bin + u"/Vorsel";
  // The designer is no part of the program: it starts only where it is installed.
  if (bin.empty() || !PathFileExistsW(program.c_str())) return;
  // The title path comes from the last RefreshControls and is empty for an action that is no
  // title. The program starts in the Bin folder.
  plvui::StartProgram({Utf16ToUtf8(program), "prj:\"" + Utf16ToUtf8(titlePath_) + "\""}, Utf16ToUtf8(bin));
}

bool CTabDlgActionsVfx::SetNeutralFocus() {
  if (!Window()) return false;
  // Takes the focus from an edit field, whose EN_KILLFOCUS then commits the text. Control 1 is
  // preferred, with the page window as the fallback.
  SetFocus(GetDlgItem(Window(), 1) ? GetDlgItem(Window(), 1) : Window());
  return true;
}

// Returns 1 when the key was used. A visible editor comes first; otherwise Return commits the
// length or pause being typed by moving the focus away.
int32_t CTabDlgActionsVfx::HandleReturnKey() {
  if (editor_.Window() && IsWindowVisible(editor_.Window())) return editor_.SetNeutralFocus() ? 1 : 0;
  if (!editing_) return 0;
  SetNeutralFocus();
  return 1;
}

HRESULT CTabDlgActionsVfx::LookupEffectName(const std::u16string& key, std::u16string* text) {
  *text = LookupEffectDescription(key);
  // An effect stored with an empty text fails in the same way as an unknown one.
  return text->empty() ? E_FAIL : S_OK;
}

bool CTabDlgActionsVfx::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_HSCROLL: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      if (id == kIdcEase || id == kIdcEaseOut || id == kIdcSoftness) {
        OnSlider(id);
        *result = 0;
        return true;
      }
      break;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam), code = HIWORD(wParam);
      if (id == kIdcLength || id == kIdcPause) {
        // editing_ is set here and cleared by the two commit handlers, so HandleReturnKey acts
        // only while one of these fields has the focus.
        if (code == EN_SETFOCUS) editing_ = true;
        else if (code == EN_KILLFOCUS) id == kIdcLength ? OnLengthCommitted() : OnPauseCommitted();
        else break;
        *result = 0;
        return true;
      }
      if (code == CBN_SELENDOK && id == kIdcSource) {
        const int32_t index = static_cast<int32_t>(SendMessageW(Item(kIdcSource), CB_GETCURSEL, 0, 0));
        CQBAction* current = nullptr;
        CQBTavCtrl* controller = PageController();
        if (index >= 0 && controller && SUCCEEDED(controller->GetCurrentAction(&current)) && current)
          current->SetKeyedLayer(index);
        *result = 0;
        return true;
      }
      if (code == CBN_SELENDOK && id == kIdcSet && effect_) {
        const int32_t index = static_cast<int32_t>(SendMessageW(Item(kIdcSet), CB_GETCURSEL, 0, 0));
        // Stored directly as the zero-based index, without an undo step; -1, meaning no selection,
        // is not written.
        if (index >= 0) psetf(effect_, "EffectSet[0].Id%i", index);
        *result = 0;
        return true;
      }
      if (code != BN_CLICKED) break;
      switch (id) {
        case kIdcInvert:
          SetInt("InvertWipe", SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
          NotifyEditor();
          break;
        case kIdcPauseOnComplete:
          SetInt("PauseOnComplete", SendMessageW(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0);
          NotifyEditor();
          break;
        case kIdcColor: OnWipeColor(); break;
        case kIdcPreview: OnPreview(); break;
        case kIdcProperties:
          // Passed up to the parent as if a control had sent it, with this page's window in place
          // of the control's.
          SendMessageW(GetParent(Window()), WM_COMMAND, kIdcProperties, reinterpret_cast<LPARAM>(Window()));
          break;
        case kIdcEditTitle: OnEditTitle(); break;
        case kIdcDesigner: OnOpenDesigner(); break;
        default: return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
      }
      *result = 0;
      return true;
    }
    // Pairs with the load in OnInit. The map is shared by the whole program, so lookups made later
    // find no texts until it is loaded again.
    case WM_DESTROY: ClearEffectNameMap(); break;
    default: break;
  }
  return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
}

}  // namespace authoring
