/*
 * Lets the user edit preference keys in a modal dialog without touching the real property sets
 * until OK. SetPropertySets copies a fixed list of keys into two scratch sets, Refresh turns those
 * into control states, and OnCommand sends each user action back into a scratch set: buttons and
 * the list at once, edit boxes when they lose the focus. OnOk first takes in an edit box that
 * still has the focus, then copies the same lists of keys back. SetPropertySets therefore has to
 * run before the dialog can show or save stored values.
 */
#include "studio/authoring/dialogs/PreferencesDialog.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/MessageLoop.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/dialogs/DialogCommon.h"
#include "studio/authoring/dialogs/PerformanceDialog.h"
#include "studio/control/Controller.h"
#include "studio/core/ClassRegistry.h"
#include "studio/shell/ControllerCalls.h"
#include "studio/shell/SettingsAccess.h"

namespace authoring {
namespace {

constexpr int kEffectEdit = 12269, kEffectBrowse = 12160, kFavoritesEdit = 12272, kFavoritesBrowse = 12162,
              kVideoType = 13976, kSeparation = 13842, kPerformance = 12502, kWizard = 12249, kNewShow = 12300,
              kLastProject = 12298;

// Ties a check box or radio button to the integer key it shows, with timeline choosing between the
// two scratch sets. A new entry in kBoxes also needs its key in kAppInts or kTimelineInts: those
// lists drive the copying in both directions, so a key missing there would neither load its stored
// value nor be saved by OK.
struct BoxKey {
  const char* key;
  int control;
  bool timeline;
};
// The boxes and radio buttons and their keys.
constexpr BoxKey kBoxes[] = {
    {"InitialWizard", kWizard, false},        {"InitialNewShow", kNewShow, false},
    {"InitialLastProject", kLastProject, false}, {"ShowProjectType", 12587, false},
    {"ShowTipOfTheDay", 12512, false},        {"RestorePreviousPaths", 12515, false},
    {"ShowCountdown", 12295, false},          {"JumpToTop", 12304, false},
    {"VanityFlag", 12507, false},             {"JumpToLastPosition", 13121, false},
    {"FullscreenTP", 12677, false},           {"ShowRecLight", 12303, false},
    {"ShowAudioClipLight", 12307, false},     {"ShowSafeArea", 12239, false},
    {"ManualStopPreview", 12642, false},      {"EnableTooltips", 12302, false},
    {"HideClockFrames", 12509, false},        {"ReverseColors", 13969, true},
};
// What OK copies back, each only when the scratch set holds it.
constexpr const char* kAppInts[] = {"AppVideoType",   "InitialWizard",      "InitialNewShow",   "InitialLastProject",
                                    "ShowProjectType", "ShowTipOfTheDay",   "RestorePreviousPaths", "ShowCountdown",
                                    "JumpToTop",      "VanityFlag",         "JumpToLastPosition", "FullscreenTP",
                                    "ShowRecLight",   "ShowAudioClipLight", "ShowSafeArea",     "ManualStopPreview",
                                    "EnableTooltips", "HideClockFrames"};
// No control here edits Snap or Ripple, nor SnapDistance or DefaultStillLength in the next list.
// They only make the round trip, so OK writes back the values that SetPropertySets read.
constexpr const char* kTimelineInts[] = {"ReverseColors", "Snap", "Ripple"};
constexpr const char* kTimelineFloats[] = {"SnapDistance", "ActionSeparation", "DefaultStillLength"};
constexpr const char* kAppStrings[] = {"DefaultEffect", "MyFavorites"};

// Type and size must both match, so a key that holds, say, an integer counts as absent instead of
// having its bits taken for a float.
std::optional<float> ReadFloat(IQBPropertySet* set, const char* key) {
  if (!set) return std::nullopt;
  int32_t type = 0;
  float value = 0;
  uint32_t size = sizeof value;
  if (set->GetProp(&type, 0, AtomFromName(key), &value, &size) != 0 || type != QBATOM_FLOAT32 || size != sizeof value)
    return std::nullopt;
  return value;
}

void WriteFloat(IQBPropertySet* set, const char* key, float value) {
  if (set) set->SetProp(QBATOM_FLOAT32, 0, AtomFromName(key), &value, sizeof value);
}

std::optional<std::u16string> ReadText(IQBPropertySet* set, const char* key) {
  return shell::ReadString(set, key, 0, 260);
}

// A key missing from the source leaves the target as it was, so a setting that was never stored
// does not turn into a stored zero. CopyFloat and CopyText keep the same rule.
void CopyInt(IQBPropertySet* from, IQBPropertySet* to, const char* key) {
  if (const std::optional<int32_t> v = shell::ReadInt(from, key)) shell::WriteInt(to, key, *v);
}
void CopyFloat(IQBPropertySet* from, IQBPropertySet* to, const char* key) {
  if (const std::optional<float> v = ReadFloat(from, key)) WriteFloat(to, key, *v);
}
void CopyText(IQBPropertySet* from, IQBPropertySet* to, const char* key) {
  if (const std::optional<std::u16string> v = ReadText(from, key)) shell::WriteString(to, key, 0, *v);
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// Text beyond 1023 characters is cut, since the buffer also holds the terminator.
std::u16string ItemText(HWND dialog, int id) {
  WCHAR text[1024] = {};
  GetDlgItemTextW(dialog, id, text, 1024);
  return text;
}

// The caller owns the one reference returned, which the destructor of CTavAppProp gives up. The
// result is null when the set cannot be created.
IQBPropertySet* MakeScratch() {
  IQBPropertySet* set = nullptr;
  if (FAILED(QBCreateInstance(CLSID_CQBPropertySet, IID_IQBPropertySet, reinterpret_cast<void**>(&set)))) return nullptr;
  return set;
}

}  // namespace

// With content "C:\Content\" and chosen "C:\Content\Effects\Wipe.tfx", the folder is trimmed to
// "C:\Content", the prefix matches and "\Effects\Wipe.tfx" is returned. The prefix is compared
// character by character, so letter case and the kind of separator count.
std::u16string CTavAppProp::StoredEffectPath(const std::u16string& chosen, const std::u16string& content) {
  std::u16string folder = content;
  while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  // The character after the prefix must be a separator; otherwise "C:\Content2\a.tfx" would pass
  // as a file under "C:\Content". The size test also asks for at least one character after that
  // separator, so the bare folder is returned unchanged.
  if (!folder.empty() && chosen.size() > folder.size() + 1 && chosen.compare(0, folder.size(), folder) == 0 &&
      IsSeparator(chosen[folder.size()])) {
    // The cut starts at the separator, not after it, so the result keeps the leading "\" that
    // marks the relative form.
    std::u16string relative = chosen.substr(folder.size());
    for (char16_t& c : relative)
      if (c == u'/') c = u'\\';
    return relative;
  }
  return chosen;
}

// Stored "\Effects\Wipe.tfx" with content "C:\Content\" becomes "C:/Content/Effects/Wipe.tfx".
// Text that starts with "/" is taken as complete and is not joined, and an empty stored path shows
// the bare folder.
std::u16string CTavAppProp::ShownEffectPath(const std::u16string& stored, const std::u16string& content) {
  std::u16string out;
  if (!stored.empty() && stored[0] == u'/') {
    out = stored;
  } else {
    std::u16string folder = content;
    while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
    // A separator is inserted only when the stored path brings none of its own, so the join never
    // doubles it.
    out = folder + (stored.empty() || IsSeparator(stored[0]) ? u"" : u"/") + stored;
  }
  for (char16_t& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

std::u16string CTavAppProp::FavoritesFolder(const std::u16string& typed) {
  if (!typed.empty() && IsSeparator(typed.back())) return typed;
  return typed + u"/";
}

std::optional<float> CTavAppProp::ParseSeparation(const std::u16string& text) {
  // The length is checked before the conversion, which bounds the work done on pasted text.
  if (text.size() > 64) return std::nullopt;
  std::string narrow = Utf16ToUtf8(text);
  size_t start = 0, end = narrow.size();
  while (start < end && (narrow[start] == ' ' || narrow[start] == '\t')) ++start;
  while (end > start && (narrow[end - 1] == ' ' || narrow[end - 1] == '\t')) --end;
  // std::from_chars accepts a minus sign but no plus sign, so a leading "+" is stepped over here
  // to make "+2.5" valid.
  if (start < end && narrow[start] == '+') ++start;
  float value = 0;
  const auto [stop, ec] = std::from_chars(narrow.data() + start, narrow.data() + end, value);
  // The whole trimmed text has to be consumed, so "1.5s" is refused although it starts with a
  // number. The finite test matters for "nan", which from_chars accepts and which would pass both
  // range comparisons below, as each is false for it.
  if (ec != std::errc() || stop != narrow.data() + end || !std::isfinite(value)) return std::nullopt;
  if (value < 0.1f || value > 60.0f) return std::nullopt;
  return value;
}

// Gives two decimals with a point whatever the locale is, so 2.5 becomes "2.50", a form that
// ParseSeparation reads back.
std::u16string CTavAppProp::FormatSeparation(float value) {
  char text[64] = {};
  // One byte is held back from to_chars, which writes no terminator; the zero goes there
  // afterwards.
  const auto [end, ec] = std::to_chars(text, text + sizeof text - 1, static_cast<double>(value),
                                       std::chars_format::fixed, 2);
  if (ec != std::errc()) return u"";
  *end = 0;
  return Utf8ToUtf16(text);
}

CTavAppProp::CTavAppProp() : scratchApp_(MakeScratch()), scratchTimeline_(MakeScratch()) {}

CTavAppProp::~CTavAppProp() {
  for (IQBPropertySet* set : {application_, timeline_, scratchApp_, scratchTimeline_})
    if (set) set->Release();
}

// The new sets gain their references before the old ones lose theirs, so passing a set that is
// already held cannot destroy it in between.
void CTavAppProp::SetPropertySets(IQBPropertySet* application, IQBPropertySet* timeline) {
  if (application) application->AddRef();
  if (timeline) timeline->AddRef();
  if (application_) application_->Release();
  if (timeline_) timeline_->Release();
  application_ = application;
  timeline_ = timeline;
  for (const char* key : kAppInts) CopyInt(application_, scratchApp_, key);
  for (const char* key : kAppStrings) CopyText(application_, scratchApp_, key);
  for (const char* key : kTimelineInts) CopyInt(timeline_, scratchTimeline_, key);
  for (const char* key : kTimelineFloats) CopyFloat(timeline_, scratchTimeline_, key);
  // dialog_ is null until OnInit runs, so a call made before DoModal only fills the scratch sets
  // and leaves showing them to OnInit.
  if (dialog_) Refresh();
}

// The object travels as the dialog's init parameter. Proc receives it in WM_INITDIALOG and keeps
// it in the window's user data for later messages.
INT_PTR CTavAppProp::DoModal(HWND parent) {
  return DialogBoxParamW(AppModule().GetResourceInstance(), MAKEINTRESOURCEW(kPreferencesDialogId), parent, &Proc,
                         reinterpret_cast<LPARAM>(this));
}

// Empty when the environment or its folder table does not exist yet; the path helpers then work
// without a folder prefix.
std::u16string CTavAppProp::ContentFolder() const {
  AppEnvironment* env = AppEnvironment::Get();
  return env && env->folders ? std::u16string(env->folders->Get(AppFolders::kContent).GetString()) : u"";
}

// dialog_ is set first because Refresh and the notifications it sets off reach the controls
// through it.
void CTavAppProp::OnInit(HWND dialog) {
  dialog_ = dialog;
  CQBTavCtrl* controller = shell::GetControllerCalls().Controller();
  // These are the boxes for ShowRecLight, ShowAudioClipLight and ShowSafeArea. While the
  // controller reports its output as in use they cannot be clicked, but Refresh still shows their
  // stored values and OK still copies them.
  if (controller && !controller->IsOutputFree())
    for (int id : {12303, 12307, 12239}) EnableWindow(GetDlgItem(dialog, id), FALSE);
  CentreOnParent(dialog);
  Refresh();
  tooltip_ = MakeDialogTooltips(dialog, {kEffectEdit, kFavoritesEdit, kVideoType, kWizard, kNewShow, kLastProject,
                                         12587, 12512, 12515, 12295, 12304, 12507, 13121, 12677, 12303, 12642, 12307,
                                         12239, 12302, 12508, 12509, 13969, kSeparation, kPerformance});
}

// Rebuilds the controls from the scratch sets alone, so it can run again while the dialog is open.
void CTavAppProp::Refresh() {
  const std::u16string effect = ReadText(scratchApp_, "DefaultEffect").value_or(u"");
  SetDlgItemTextW(dialog_, kEffectEdit, ShownEffectPath(effect, ContentFolder()).c_str());
  SetDlgItemTextW(dialog_, kFavoritesEdit, ReadText(scratchApp_, "MyFavorites").value_or(u"").c_str());
  HWND list = GetDlgItem(dialog_, kVideoType);
  // Emptying the list first keeps a second Refresh from adding the same entries again.
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  for (UINT id : {13977u, 13978u}) {
    const std::u16string text = LoadDialogText(id);
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  // The position in the list is the stored value itself, which is why OnCommand writes the
  // selected index straight to AppVideoType. A missing key selects entry 0.
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(shell::ReadInt(scratchApp_, "AppVideoType").value_or(0)), 0);
  for (const BoxKey& box : kBoxes) {
    const std::optional<int32_t> v = shell::ReadInt(box.timeline ? scratchTimeline_ : scratchApp_, box.key);
    CheckDlgButton(dialog_, box.control, v && *v ? BST_CHECKED : BST_UNCHECKED);
  }
  // Runs after the loop because it tests the states the loop has just set. If none of the three
  // start choices is stored as on, kNewShow is chosen and also written to the scratch set, so OK
  // saves that default even if the user touches nothing.
  if (IsDlgButtonChecked(dialog_, kWizard) != BST_CHECKED && IsDlgButtonChecked(dialog_, kNewShow) != BST_CHECKED &&
      IsDlgButtonChecked(dialog_, kLastProject) != BST_CHECKED) {
    CheckDlgButton(dialog_, kNewShow, BST_CHECKED);
    shell::WriteInt(scratchApp_, "InitialNewShow", 1);
  }
  const std::optional<float> separation = ReadFloat(scratchTimeline_, "ActionSeparation");
  SetDlgItemTextW(dialog_, kSeparation, separation ? FormatSeparation(*separation).c_str() : u"");
}

void CTavAppProp::EffectLostFocus() {
  const std::u16string typed = ItemText(dialog_, kEffectEdit);
  shell::WriteString(scratchApp_, "DefaultEffect", 0, StoredEffectPath(typed, ContentFolder()));
}

void CTavAppProp::FavoritesLostFocus() {
  shell::WriteString(scratchApp_, "MyFavorites", 0, FavoritesFolder(ItemText(dialog_, kFavoritesEdit)));
}

// Unusable text is replaced by the last accepted value, or by an empty box if there is none.
// Typing "90" over "2.50" therefore brings "2.50" back, because 90 is above the limit of 60.
void CTavAppProp::SeparationLostFocus() {
  if (const std::optional<float> v = ParseSeparation(ItemText(dialog_, kSeparation))) {
    WriteFloat(scratchTimeline_, "ActionSeparation", *v);
    return;
  }
  const std::optional<float> stored = ReadFloat(scratchTimeline_, "ActionSeparation");
  SetDlgItemTextW(dialog_, kSeparation, stored ? FormatSeparation(*stored).c_str() : u"");
}

void CTavAppProp::BrowseEffect() {
  WCHAR path[MAX_PATH] = {};
  // The filter string holds its pairs separated by "|".
  std::u16string filter = LoadDialogText(12880);
  // The file dialog expects names and patterns separated by zero characters and the list closed by
  // two of them. This turns "Effects|*.tfx" into two such strings.
  for (char16_t& c : filter)
    if (c == u'|') c = 0;
  // Supplies the first closing zero; the terminator that c_str() guarantees is the second.
  filter.push_back(0);
  std::u16string folder = ContentFolder();
  while (!folder.empty() && IsSeparator(folder.back())) folder.pop_back();
  folder += u"/Effects";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog_;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrInitialDir = folder.c_str();
  ofn.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  // A cancelled or failed dialog leaves both the box and the scratch set as they were.
  if (!GetOpenFileNameW(&ofn) || !path[0]) return;
  // The box is filled from the stored form, as in Refresh, so the text is the same as when the
  // dialog is next filled.
  const std::u16string stored = StoredEffectPath(path, ContentFolder());
  shell::WriteString(scratchApp_, "DefaultEffect", 0, stored);
  SetDlgItemTextW(dialog_, kEffectEdit, ShownEffectPath(stored, ContentFolder()).c_str());
}

// The chosen folder gets its trailing separator before it is shown and stored, so both hold the
// same text. Cancelling changes neither.
void CTavAppProp::BrowseFavorites() {
  WCHAR folder[MAX_PATH] = {};
  const std::u16string current = ItemText(dialog_, kFavoritesEdit);
  if (!BrowseForFolderW(dialog_, u"Choose My Favorites Directory", current.c_str(), folder, MAX_PATH) || !folder[0])
    return;
  const std::u16string stored = FavoritesFolder(folder);
  SetDlgItemTextW(dialog_, kFavoritesEdit, stored.c_str());
  shell::WriteString(scratchApp_, "MyFavorites", 0, stored);
}

void CTavAppProp::OnCommand(int id, int code) {
  // The three start choices are also in kBoxes and must be caught before that loop, which would
  // write only the key of the clicked button. Here all three keys are written, so exactly one of
  // them is 1.
  if (id == kWizard || id == kNewShow || id == kLastProject) {
    if (code != BN_CLICKED) return;
    shell::WriteInt(scratchApp_, "InitialWizard", id == kWizard ? 1 : 0);
    shell::WriteInt(scratchApp_, "InitialNewShow", id == kNewShow ? 1 : 0);
    shell::WriteInt(scratchApp_, "InitialLastProject", id == kLastProject ? 1 : 0);
    CheckRadioButton(dialog_, kWizard, kLastProject, id);
    return;
  }
  // An id found in the table ends the call whatever its code is; only a click writes a value.
  for (const BoxKey& box : kBoxes) {
    if (box.control != id) continue;
    if (code == BN_CLICKED)
      shell::WriteInt(box.timeline ? scratchTimeline_ : scratchApp_, box.key,
                      IsDlgButtonChecked(dialog_, id) == BST_CHECKED ? 1 : 0);
    return;
  }
  switch (id) {
    case kVideoType:
      if (code == CBN_SELCHANGE) {
        const LRESULT at = SendDlgItemMessageW(dialog_, kVideoType, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives a negative result when nothing is selected, and the stored type then
        // stays as it is.
        if (at >= 0) shell::WriteInt(scratchApp_, "AppVideoType", static_cast<int32_t>(at));
      }
      return;
    case kEffectEdit:
      if (code == EN_KILLFOCUS) EffectLostFocus();
      return;
    case kFavoritesEdit:
      if (code == EN_KILLFOCUS) FavoritesLostFocus();
      return;
    case kSeparation:
      if (code == EN_KILLFOCUS) SeparationLostFocus();
      return;
    case kEffectBrowse: BrowseEffect(); return;
    case kFavoritesBrowse: BrowseFavorites(); return;
    case kPerformance: {
      CTavConfigPropsDlg performance;
      shell::SettingsGroup group("Performance");
      performance.SetPropertySet(group);
      performance.DoModal(dialog_);
      return;
    }
    default: return;
  }
}

void CTavAppProp::OnOk() {
  // Enter can trigger OK while an edit box keeps the focus, so its EN_KILLFOCUS has not arrived
  // and the scratch set lacks the new text. Running the matching handler here closes that gap. A
  // refused separation does not stop OK: the handler restores the earlier value and that one is
  // saved.
  HWND focus = GetFocus();
  if (focus == GetDlgItem(dialog_, kEffectEdit)) EffectLostFocus();
  else if (focus == GetDlgItem(dialog_, kFavoritesEdit)) FavoritesLostFocus();
  else if (focus == GetDlgItem(dialog_, kSeparation)) SeparationLostFocus();
  for (const char* key : kAppStrings) {
    const std::optional<std::u16string> scratch = ReadText(scratchApp_, key);
    // Strings are written only when they differ, and a key absent from the real set counts as
    // different. The numbers below are written whenever the scratch set holds them.
    if (scratch && scratch != ReadText(application_, key)) shell::WriteString(application_, key, 0, *scratch);
  }
  for (const char* key : kAppInts) CopyInt(scratchApp_, application_, key);
  for (const char* key : kTimelineInts) CopyInt(scratchTimeline_, timeline_, key);
  for (const char* key : kTimelineFloats) CopyFloat(scratchTimeline_, timeline_, key);
  EndDialog(dialog_, IDOK);
}

// Until WM_INITDIALOG has stored the object, self is null, hence the check before commands are
// passed on. Cancel and WM_CLOSE end the dialog without OnOk, so nothing leaves the scratch sets.
INT_PTR CTavAppProp::Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CTavAppProp*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (msg) {
    case WM_INITDIALOG:
      self = reinterpret_cast<CTavAppProp*>(lParam);
      SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->OnInit(dialog);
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
      self->OnCommand(LOWORD(wParam), HIWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    // The WM_CTLCOLOR messages are an exception for dialog procedures: the brush is returned
    // directly and not through DWLP_MSGRESULT.
    case WM_CTLCOLORSTATIC: return OnCtlColorThemed(reinterpret_cast<HDC>(wParam));
    default: return FALSE;
  }
}

}  // namespace authoring
