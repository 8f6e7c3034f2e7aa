/*
 * Lets the user edit a sync action: its command, frame, content text and time marker. SetAction
 * chooses the property set to edit and keeps it in edited_, and RefreshControls fills the controls
 * from it. User input arrives in OnMessage, which passes list choices, typed list text and fields
 * losing focus to handlers that write the properties back. Changes from elsewhere, such as an
 * undo, come in as property notifications and refresh the matching control. The listening_ flag
 * mutes these notifications around list choices and field writes, while lastCommand_ and
 * lastFrame_ hold the selected items that later steps compare against.
 */
#include "studio/authoring/pages/SyncPage.h"

#include "platform/ui/ComboBoxEx.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UserCaret.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/authoring/pages/PageFormat.h"
#include "studio/control/Controller.h"
#include "studio/properties/UndoSetProp.h"
#include "studio/shell/ShellText.h"

namespace authoring {
namespace {

enum : int {
  kIdcCommand = 13028, kIdcFrame = 13042, kIdcContent = 13024, kIdcMarker = 13027, kIdcMarkerName = 13026,
  kIdcStatus = 13020, kIdcInfo = 13018
};
// An entry's position here is its index in the command list, and other methods rely on it: 0 means
// no command and 3 is the entry whose text can be typed over. Reordering also means changing
// Editable and OnCommandSelected.
constexpr UINT kCommandTexts[CTabDlgActionsSync::kFixedCommands] = {12657, 12654, 12692, 12656};
constexpr UINT kCommandStatus[CTabDlgActionsSync::kFixedCommands] = {12694, 12693, 12655, 12694};
// The order must match FrameLiteral, which gives the stored text for the same index; 0 means no
// frame and 4 is the entry that can be typed over.
constexpr UINT kFrameTexts[CTabDlgActionsSync::kFixedFrames] = {12661, 12645, 12646, 12659, 12656};
constexpr size_t kHistoryMax = 10;
constexpr const char16_t* kEditProp = u"PlvSyncPage";

QBAtom Atom(const char* name) { return AtomFromName(name); }

// Text made only of blanks lets the first loop run to the end, so a equals b and the result is
// empty.
std::u16string Trimmed(const std::u16string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == u' ' || text[a] == u'\t' || text[a] == u'\r' || text[a] == u'\n')) ++a;
  while (b > a && (text[b - 1] == u' ' || text[b - 1] == u'\t' || text[b - 1] == u'\r' || text[b - 1] == u'\n')) --b;
  return text.substr(a, b - a);
}

// Folds only the letters A to Z; accented and other letters must match exactly.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string ComboText(HWND combo, int index) {
  const LRESULT length = SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
  // CB_ERR is negative, so a bad index gives an empty string just as an empty item does.
  if (length <= 0) return std::u16string();
  // One extra character makes room for the terminator that CB_GETLBTEXT writes; the resize below
  // drops it again.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

void InsertItem(HWND combo, int index, const std::u16string& text) {
  COMBOBOXEXITEMW item{};
  item.mask = CBEIF_TEXT;
  item.iItem = index;
  item.pszText = const_cast<LPWSTR>(text.c_str());
  SendMessageW(combo, CBEM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

std::u16string WindowText(HWND hwnd) {
  WCHAR text[260] = {};
  GetWindowTextW(hwnd, text, 260);
  return text;
}

}  // namespace

// Captures the present value at construction, so the object must be built before the property
// changes. If the property is absent or not a wide string, old_ stays empty and Undo removes the
// property.
UR_WCStringPropDelete::UR_WCStringPropDelete(IQBPropertySet* set, QBAtom atom, const std::u16string& text)
    : set_(set), atom_(atom), new_(text) {
  if (set_) set_->AddRef();
  std::u16string name;
  // The atom's name is not needed: the value is read by atom.
  int32_t type = 0;
  uint32_t length = 0;
  // The first call, without a buffer, asks for the type and the length in bytes; the second reads
  // the data. A length of 8 bytes gives 4 characters, cut at the first null if the stored value
  // includes a terminator.
  if (set_ && set_->GetProp(&type, 0, atom_, nullptr, &length) == 0 && type == QBATOM_WCSTRING) {
    std::u16string value(length / 2 + 1, u'\0');
    uint32_t size = length;
    if (length == 0 || set_->GetProp(&type, 0, atom_, value.data(), &size) == 0) {
      value.resize(size / 2);
      const size_t end = value.find(u'\0');
      if (end != std::u16string::npos) value.resize(end);
      old_ = value;
    }
  }
}

UR_WCStringPropDelete::~UR_WCStringPropDelete() {
  if (set_) set_->Release();
}

// Empty text means the property should not exist, so it is removed instead of being stored as an
// empty string. Other text is written without its terminator: "abc" takes 6 bytes.
HRESULT UR_WCStringPropDelete::Apply(const std::u16string& text) {
  if (!set_) return E_POINTER;
  if (text.empty()) {
    set_->RemoveProp(atom_, 0, 0, true);
    return S_OK;
  }
  return set_->SetProp(QBATOM_WCSTRING, 0, atom_, text.data(), static_cast<uint32_t>(text.size() * 2));
}

HRESULT UR_WCStringPropDelete::Do() { return Apply(new_); }
void UR_WCStringPropDelete::Undo() { Apply(old_); }

// Entries sit at indices from 0 upward, newest first. Reading stops at the first index that fails,
// so a gap would hide everything after it.
std::vector<std::u16string> ReadHistory(IQBPropertySet* settings, const char* name) {
  std::vector<std::u16string> list;
  for (uint32_t i = 0; i < kHistoryMax; ++i) {
    std::u16string entry;
    if (!ReadWide(settings, name, i, 259, &entry)) break;
    list.push_back(entry);
  }
  return list;
}

// Puts the trimmed text at the head of the history and hands it back through out. False means
// there was nothing but blanks, and the stored list is untouched. An exact match further down is
// moved up instead of being added twice; the comparison is case-sensitive.
bool CommitHistory(IQBPropertySet* settings, const char* name, const std::u16string& text, std::u16string* out) {
  const std::u16string value = Trimmed(text);
  if (out) *out = value;
  if (value.empty()) return false;
  std::vector<std::u16string> list = ReadHistory(settings, name);
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != value) continue;
    if (i == 0) return true;  // heads the list already: left as it is
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }
  // Makes room before the insert: a full list of 10 without the new text is cut to 9 and ends at
  // 10 again, losing its oldest entry. If a duplicate was just erased, the list already has 9 and
  // nothing is lost.
  if (list.size() >= kHistoryMax) list.resize(kHistoryMax - 1);
  list.insert(list.begin(), value);
  if (!settings) return true;
  // The old entries are removed first and the whole list is written again from index 0, which
  // keeps the indices contiguous for ReadHistory.
  settings->RemoveProp(Atom(name), 0, QBPS_DEFAULT_INDEX, true);
  for (size_t i = 0; i < list.size(); ++i) WriteWide(settings, name, static_cast<uint32_t>(i), list[i]);
  return true;
}

// These are the texts stored in the item, independent of the shown texts, which are loaded from
// string resources. FillFrames compares the stored value with them to find the item to select.
const char16_t* CTabDlgActionsSync::FrameLiteral(int index) {
  switch (index) {
    case 0: return u"<None>";
    case 1: return u"content";
    case 2: return u"_rpbrowser";
    case 3: return u"_rpcontextwin";
    case 4: return u"custom";
    default: return u"";
  }
}

CTabDlgActionsSync::CTabDlgActionsSync() : CTabDlgActions<12630>(HeaderIds{13015, 13014, 13016, 13017, 13018}) {}

CTabDlgActionsSync::~CTabDlgActionsSync() {
  if (edited_) {
    // The notification is taken back while the page still holds its reference; afterwards the set
    // can no longer call into a destroyed page.
    edited_->RemoveNotification(this, 0, 0);
    edited_->Release();
  }
  if (action_) action_->Release();
  if (app_) app_->Release();
}

// Replaces a placeholder from the dialog with a ComboBoxEx of the same id, position and width.
// Returns null if the placeholder is missing or the class or window can't be created, so callers
// must allow for a null combo.
HWND CTabDlgActionsSync::MakeCombo(int id) {
  HWND placeholder = Item(id);
  if (!placeholder || !RegisterComboBoxExClass()) return nullptr;
  RECT r{}, page{};
  GetWindowRect(placeholder, &r);
  GetWindowRect(Window(), &page);
  // For a drop-down combo the window height includes the opened list, hence the factor: a
  // placeholder 20 pixels high gives 200.
  const int height = r.bottom - r.top;
  HWND combo = CreateWindowExW(0, WC_COMBOBOXEXW, u"",
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_CLIPSIBLINGS | WS_CLIPCHILDREN |
                                   CBS_DROPDOWN | CBS_AUTOHSCROLL,
                               r.left - page.left, r.top - page.top, r.right - r.left, height * 10, Window(),
                               reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  DestroyWindow(placeholder);
  if (!combo) return nullptr;
  if (HWND edit = reinterpret_cast<HWND>(SendMessageW(combo, CBEM_GETEDITCONTROL, 0, 0))) {
    // The page pointer is attached before the window procedure is swapped, because EditProc finds
    // the page only through this property.
    SetPropW(edit, kEditProp, this);
    WNDPROC old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditProc)));
    (id == kIdcCommand ? commandEditProc_ : frameEditProc_) = old;
  }
  return combo;
}

void CTabDlgActionsSync::OnInit() {
  ActionPageHeader::OnInit();
  if (CQBTavCtrl* controller = PageController()) {
    app_ = controller->GetApplicationSet();
  }
  // The combos must exist before the tooltip is created, since they replace the windows that had
  // these ids.
  command_ = MakeCombo(kIdcCommand);
  frame_ = MakeCombo(kIdcFrame);
  SetWindowTextW(Item(kIdcInfo), shell::LoadShellText(12706).c_str());
  CreateTooltip({kIdcCommand, kIdcContent, kIdcFrame, kIdcMarker, kIdcMarkerName});
  caretShown_ = true;
  RefreshControls();
}

// Only the last fixed entry of each list accepts typing. History entries follow from index 4 or 5
// and are read-only, as is a combo with no selection.
bool CTabDlgActionsSync::Editable(HWND combo) const {
  const LRESULT sel = SendMessageW(combo, CB_GETCURSEL, 0, 0);
  return combo == command_ ? sel == 3 : sel == 4;
}

// HideCaret calls accumulate and each needs its own ShowCaret, so caretShown_ ensures that a call
// is made only when the state really changes. Without focus there is no caret to adjust, and
// EditProc sets the state when focus arrives.
void CTabDlgActionsSync::UpdateCaret(HWND combo, bool editable) {
  HWND edit = reinterpret_cast<HWND>(SendMessageW(combo, CBEM_GETEDITCONTROL, 0, 0));
  if (!edit || GetFocus() != edit) return;
  if (editable && !caretShown_) ShowCaret(edit);
  if (!editable && caretShown_) HideCaret(edit);
  caretShown_ = editable;
}

// Takes over the caller's reference to the action: it is not added here but is released on the
// next call or in the destructor. The action must really be an IQBPropertySet, as the cast does
// not check.
void CTabDlgActionsSync::SetAction(IUnknown* action, int32_t) {
  if (edited_) {
    edited_->RemoveNotification(this, 0, 0);
    edited_->Release();
    edited_ = nullptr;
  }
  if (action_) action_->Release();
  action_ = static_cast<IQBPropertySet*>(action);
  if (!action_) return;
  // The show model keeps the sync item in the entry's "SyncMedia" set.
  if (IQBPropertySet* effect = ReadChild(action_, "Effect")) {
    int32_t vid = 0, layer = 0;
    if (CurrentSourcePair(PageController(), &vid, &layer)) {
      // Looks for the entry whose "VidNdx" and "FXLayer" both equal the current source's pair. It
      // ends at the first missing index or once a "SyncMedia" set is found; a matching entry
      // without one does not stop the search.
      for (uint32_t i = 0; i < 4096 && !edited_; ++i) {
        IQBPropertySet* entry = ReadChild(effect, "EffectSet", i);
        if (!entry) break;
        int32_t v = -1, l = -1;
        if (ReadInt32(entry, "VidNdx", &v) && ReadInt32(entry, "FXLayer", &l) && v == vid && l == layer)
          edited_ = ReadChild(entry, "SyncMedia");
        entry->Release();
      }
    }
    effect->Release();
  }
  if (!edited_) {
    // With no matching entry the action itself is edited. It gets a second reference so that
    // edited_ and action_ can be released independently.
    edited_ = action_;
    edited_->AddRef();
  }
  edited_->AddNotification(this, 0, 0, 0);
  RefreshControls();
}

void CTabDlgActionsSync::FillCommands() {
  if (!command_) return;
  SendMessageW(command_, CB_RESETCONTENT, 0, 0);
  std::u16string current;
  ReadWide(edited_, "Command", 0, 259, &current);
  for (int i = 0; i < kFixedCommands; ++i) InsertItem(command_, i, shell::LoadShellText(kCommandTexts[i]));
  const std::vector<std::u16string> history = ReadHistory(app_, "CommandList");
  for (size_t i = 0; i < history.size(); ++i) InsertItem(command_, kFixedCommands + static_cast<int>(i), history[i]);
  int selected = 0;
  const int count = static_cast<int>(SendMessageW(command_, CB_GETCOUNT, 0, 0));
  // Commands are compared by their shown text, because that is what OnCommandSelected stores. The
  // loop runs on after a match, so a history entry wins over a fixed entry with the same text.
  for (int i = 0; i < count; ++i)
    if (!current.empty() && ComboText(command_, i) == current) selected = i;
  SendMessageW(command_, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  lastCommand_ = selected;
}

void CTabDlgActionsSync::FillFrames() {
  if (!frame_) return;
  SendMessageW(frame_, CB_RESETCONTENT, 0, 0);
  std::u16string current;
  ReadWide(edited_, "FrameString", 0, 259, &current);
  for (int i = 0; i < kFixedFrames; ++i) InsertItem(frame_, i, shell::LoadShellText(kFrameTexts[i]));
  // "FrameString" in the application set is the history; in edited_ it is the item's own value.
  const std::vector<std::u16string> history = ReadHistory(app_, "FrameString");
  for (size_t i = 0; i < history.size(); ++i) InsertItem(frame_, kFixedFrames + static_cast<int>(i), history[i]);
  int selected = 0;
  if (!current.empty()) {
    // Starts at 1 because item 0 stands for an absent value. A match in the history is looked for
    // afterwards and takes precedence: history[2] selects item 7.
    for (int i = 1; i < kFixedFrames; ++i)
      if (current == FrameLiteral(i)) selected = i;
    for (size_t i = 0; i < history.size(); ++i)
      if (history[i] == current) selected = kFixedFrames + static_cast<int>(i);
  }
  SendMessageW(frame_, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
  lastFrame_ = selected;
}

void CTabDlgActionsSync::ShowStatus(int index) {
  const UINT id = index >= 0 && index < kFixedCommands ? kCommandStatus[index] : 12694;
  SetWindowTextW(Item(kIdcStatus), shell::LoadShellText(id).c_str());
}

void CTabDlgActionsSync::RefreshControls() {
  if (!Window()) return;
  listening_ = false;
  // Both fills come first since they set lastCommand_ and lastFrame_; the enabling and the status
  // text below depend on lastCommand_.
  FillCommands();
  FillFrames();
  std::u16string content, marker;
  ReadWide(edited_, "ContentString", 0, 259, &content);
  ReadWide(edited_, "TimeMarkerName", 0, 259, &marker);
  SetWindowTextW(Item(kIdcContent), content.c_str());
  SetWindowTextW(Item(kIdcMarkerName), marker.c_str());
  EnableWindow(Item(kIdcContent), lastCommand_ != 0);
  EnableWindow(frame_, lastCommand_ != 0);
  int32_t markerOn = 0;
  ReadInt32(edited_, "TimeMarkerInt", &markerOn);
  SendMessageW(Item(kIdcMarker), BM_SETCHECK, markerOn ? BST_CHECKED : BST_UNCHECKED, 0);
  EnableWindow(Item(kIdcMarkerName), markerOn != 0);
  ShowStatus(lastCommand_);
  listening_ = true;
}

void CTabDlgActionsSync::RefreshTimes() {
  if (CQBTavCtrl* controller = PageController()) controller->RefreshShowTimes();
}

void CTabDlgActionsSync::OnCommandSelected() {
  const int index = static_cast<int>(SendMessageW(command_, CB_GETCURSEL, 0, 0));
  // Choosing the current item again returns here, so it leaves no empty undo step behind.
  if (index < 0 || index == lastCommand_ || !edited_) return;
  lastCommand_ = index;
  // Item 0 yields empty text, which UR_WCStringPropDelete turns into removing the property.
  const std::u16string text = index == 0 ? std::u16string() : ComboText(command_, index);
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(15007u);
  undo->Add(new UR_WCStringPropDelete(edited_, Atom("Command"), text));
  undo->End();
  RefreshTimes();
  ShowStatus(index);
  EnableWindow(Item(kIdcContent), index != 0);
  EnableWindow(frame_, index != 0);
  UpdateCaret(command_, index == 3);
}

void CTabDlgActionsSync::OnFrameSelected() {
  const int index = static_cast<int>(SendMessageW(frame_, CB_GETCURSEL, 0, 0));
  if (index < 0 || index == lastFrame_ || !edited_) return;
  lastFrame_ = index;
  // Item 0 again means removal, so the literal "<None>" is not stored here. The loop below also
  // turns a history entry that equals a fixed entry's shown text, ignoring case, into that entry's
  // literal.
  std::u16string text = index == 0 ? std::u16string() : ComboText(frame_, index);
  // A fixed entry is stored as its literal, whatever its shown text.
  for (int i = 1; i < kFixedFrames && index != 0; ++i)
    if (EqualNoCase(text, shell::LoadShellText(kFrameTexts[i]))) text = FrameLiteral(i);
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  undo->Begin(15008u);
  undo->Add(new UR_WCStringPropDelete(edited_, Atom("FrameString"), text));
  undo->End();
  RefreshTimes();
  UpdateCaret(frame_, index == 4);
}

void CTabDlgActionsSync::OnEndEdit(HWND combo, const std::u16string& text, bool changed) {
  editing_ = false;
  if (!changed || !edited_) return;
  const bool isCommand = combo == command_;
  std::u16string value;
  // The history is updated before the refill below, which then finds the text and selects it. A
  // new command typed over item 3 therefore ends up selected as item 4, the first history entry.
  // Blank text leaves the item as it was.
  if (!CommitHistory(app_, isCommand ? "CommandList" : "FrameString", text, &value)) return;
  // Written to the item even when the text already heads its history.
  WriteWide(edited_, isCommand ? "Command" : "FrameString", 0, value);
  listening_ = false;
  if (isCommand) FillCommands();
  else FillFrames();
  listening_ = true;
}

void CTabDlgActionsSync::OnEditKillFocus(int id) {
  editing_ = false;
  if (!edited_) return;
  const std::u16string typed = WindowText(Item(id));
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  if (id == kIdcContent) {
    const std::u16string value = WithWebPrefix(typed, shell::LoadShellText(12689));
    std::u16string stored;
    ReadWide(edited_, "ContentString", 0, 259, &stored);
    // Comparing with the stored value first means that merely passing through the field creates no
    // undo step.
    if (value != stored) {
      listening_ = false;
      undo->Begin(15009u);
      undo->Add(new UndoRedoSetProp(edited_, QBATOM_WCSTRING, 0, Atom("ContentString"), value.data(),
                                    static_cast<uint32_t>(value.size() * 2)));
      undo->End();
      listening_ = true;
      RefreshTimes();
    }
    // Written back even when nothing was stored, since WithWebPrefix may return something other
    // than what was typed.
    SetWindowTextW(Item(kIdcContent), value.c_str());
  } else if (id == kIdcMarkerName) {
    std::u16string stored;
    ReadWide(edited_, "TimeMarkerName", 0, 259, &stored);
    if (typed != stored) {
      listening_ = false;
      undo->Begin(15010u);
      undo->Add(new UndoRedoSetProp(edited_, QBATOM_WCSTRING, 0, Atom("TimeMarkerName"), typed.data(),
                                    static_cast<uint32_t>(typed.size() * 2)));
      undo->End();
      listening_ = true;
      RefreshTimes();
    }
  }
}

// Return commits a field by moving the focus away: the field's EN_KILLFOCUS then runs
// OnEditKillFocus. The result is 1 if the key was used and 0 if no edit was in progress.
int32_t CTabDlgActionsSync::HandleReturnKey() {
  if (!editing_) return 0;
  SetNeutralFocus();
  return 1;
}

bool CTabDlgActionsSync::SetNeutralFocus() {
  if (!command_) return false;
  SetFocus(command_);
  return true;
}

LRESULT CTabDlgActionsSync::EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = static_cast<CTabDlgActionsSync*>(GetPropW(hwnd, kEditProp));
  if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
  HWND combo = GetParent(hwnd);
  const bool isCommand = combo == self->command_;
  WNDPROC previous = isCommand ? self->commandEditProc_ : self->frameEditProc_;
  const bool editable = self->Editable(combo);
  if (!editable) {
    // Blocks the usual ways of changing text while the selected entry is read-only. Backspace
    // arrives as WM_CHAR, but Delete produces only WM_KEYDOWN and needs its own test. Other keys,
    // such as the arrows, still reach the combo.
    if ((msg == WM_KEYDOWN && wParam == VK_DELETE) || msg == WM_CHAR || msg == WM_DEADCHAR || msg == WM_CUT ||
        msg == WM_PASTE)
      return 0;
  }
  if (msg == WM_NCDESTROY) RemovePropW(hwnd, kEditProp);
  const LRESULT result = CallWindowProcW(previous, hwnd, msg, wParam, lParam);
  // This has to follow the previous procedure, because the edit control creates and shows its
  // caret while handling WM_SETFOCUS; hiding it earlier would have no effect.
  if (msg == WM_SETFOCUS) {
    if (!editable) HideCaret(hwnd);
    self->caretShown_ = editable;
  }
  return result;
}

bool CTabDlgActionsSync::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const WORD code = HIWORD(wParam);
      if (id == kIdcCommand || id == kIdcFrame) {
        bool& engaged = id == kIdcCommand ? commandEngaged_ : frameEngaged_;
        // Any other notification from the combo clears the flag, so it is set only right after the
        // combo gained focus or opened its list.
        engaged = code == CBN_SETFOCUS || code == CBN_DROPDOWN;
        if (code == CBN_SELCHANGE) {
          // Muted so that the page's own write does not refill the list while its selection is
          // being handled.
          listening_ = false;
          if (id == kIdcCommand) OnCommandSelected();
          else OnFrameSelected();
          listening_ = true;
        }
        *result = 0;
        return true;
      }
      if (code == EN_SETFOCUS) {
        editing_ = true;
        *result = 0;
        return true;
      }
      if (code == EN_KILLFOCUS) {
        OnEditKillFocus(id);
        *result = 0;
        return true;
      }
      if (id == kIdcMarker && code == BN_CLICKED && edited_) {
        const int32_t on = SendMessageW(Item(kIdcMarker), BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
        listening_ = false;
        edited_->SetProp(QBATOM_INT32, 0, Atom("TimeMarkerInt"), &on, sizeof on);
        listening_ = true;
        RefreshTimes();
        EnableWindow(Item(kIdcMarkerName), on);
        *result = 0;
        return true;
      }
      break;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header || (header->hwndFrom != command_ && header->hwndFrom != frame_)) break;
      HWND combo = header->hwndFrom;
      if (header->code == CBEN_BEGINEDIT) {
        const bool engaged = combo == command_ ? commandEngaged_ : frameEngaged_;
        // Remembered for HandleReturnKey, which acts only while an edit is in progress.
        editing_ = engaged || Editable(combo);
        *result = 0;
        return editing_;
      }
      if (header->code == CBEN_ENDEDITW) {
        const auto* end = reinterpret_cast<const NMCBEENDEDITW*>(lParam);
        OnEndEdit(combo, end->szText, end->fChanged != FALSE);
        *result = 0;
        return true;
      }
      break;
    }
    default: break;
  }
  return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
}

HRESULT CTabDlgActionsSync::OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t) {
  // Drops changes made while the page is writing, changes to other sets, and those that arrive
  // before the window exists.
  if (!listening_ || set != edited_ || !Window()) return 0;
  std::u16string text;
  if (atom == Atom("TimeMarkerName")) {
    ReadWide(edited_, "TimeMarkerName", 0, 259, &text);
    SetWindowTextW(Item(kIdcMarkerName), text.c_str());
  } else if (atom == Atom("ContentString")) {
    ReadWide(edited_, "ContentString", 0, 259, &text);
    SetWindowTextW(Item(kIdcContent), text.c_str());
  } else if (atom == Atom("Command")) {
    // The refill updates lastCommand_, so it must precede the status and enabling that follow from
    // it.
    FillCommands();
    ShowStatus(lastCommand_);
    EnableWindow(Item(kIdcContent), lastCommand_ != 0);
    EnableWindow(frame_, lastCommand_ != 0);
  } else if (atom == Atom("FrameString")) {
    FillFrames();
  }
  return 0;
}

// Clearing a command or frame removes its property, and undoing that adds it back, so removal and
// addition need the same refresh as a change.
HRESULT CTabDlgActionsSync::OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  return OnPropertyChanged(set, atom, cookie);
}

HRESULT CTabDlgActionsSync::OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) {
  return OnPropertyChanged(set, atom, cookie);
}

}  // namespace authoring
