/*
 * Edits a working copy of the cue points, which reaches the settings only on a save that finds no
 * two equal times. A row in the cue list is also the index into that copy, so every change of
 * order refills the list and selects again. List notifications lead to CueSelectionChanged, which
 * updates the caption, type combo, parameter list and buttons and moves the slider. In the other
 * direction the slider calls TimeChanged, which changes the selection, and the syncing flag keeps
 * the two from chasing each other. Searching, inserting and the duplicate check rely on the copy
 * being in time order.
 */
#include "flvlib/ui/CuePointsPane.h"

#include <algorithm>
#include <string>

#include "flvlib/core/ResourceScope.h"
#include "flvlib/ui/NumberFormats.h"
#include "platform/win32/WideChar.h"

namespace FLVCore {
namespace {

std::u16string Wide(const std::string& utf8) { return Utf8ToUtf16(utf8); }
// The text must be non-null and end in a zero; the edit handlers check the pointer before calling.
std::string Narrow(const WCHAR* text) { return Utf16ToUtf8(std::u16string_view(text)); }

// The format with its first "%s" replaced by `value`.
std::u16string FormatWith(const std::u16string& format, const std::u16string& value) {
  // The value is inserted as it is, so a cue name that itself contains "%s" is not expanded. A
  // format without the mark comes back unchanged.
  const size_t at = format.find(u"%s");
  if (at == std::u16string::npos) return format;
  return format.substr(0, at) + value + format.substr(at + 2);
}

// Compares times alone, so cues with equal times count as equivalent whatever their names.
bool TimeLess(const CuePoint& a, const CuePoint& b) { return a.time < b.time; }

}  // namespace

// May be null, so callers test it before use. The qualified name picks the listener's owner, not
// the pane's.
TrimSliderControl* CCuePointsPane::Slider() const { return TrimSliderControlListener::owner; }

// Both list objects are still alive here, so their windows get their own procedures back before
// the members are destroyed.
CCuePointsPane::~CCuePointsPane() {
  cueList.UnsubclassWindow();
  parameterList.UnsubclassWindow();
}

// Any type other than 0 is shown as navigation.
std::u16string CCuePointsPane::TypeText(uint32_t type) const {
  return HostString(type == 0 ? kTypeEvent : kTypeNavigation);
}

bool CCuePointsPane::HasCueAt(uint64_t time) const {
  return std::any_of(cues.begin(), cues.end(), [&](const CuePoint& c) { return c.time == time; });
}

BOOL CCuePointsPane::OnInitDialog() {
  ResourceScope scope;
  COptionsPane::OnInitDialog();
  captionFormat = HostString(kCaptionFormat);
  cueList.SetColumnFlags(1, true);
  cueList.SetColumnFlags(2, true);
  // The combo becomes a child of the list so that it can lie over a type cell and be placed in the
  // list's client coordinates. Its handle must already be bound by the first exchange.
  typeCombo.ShowWindow(SW_HIDE);
  ::SetParent(typeCombo.m_hWnd, cueList.m_hWnd);
  // The order matters: the entry index is used directly as the cue type, 0 for event and 1 for
  // navigation.
  typeCombo.AddString(HostString(kTypeEvent));
  typeCombo.AddString(HostString(kTypeNavigation));
  return TRUE;
}

void CCuePointsPane::DoDataExchange(CDataExchange* dx) {
  ResourceScope scope;
  if (!cueList.m_hWnd && !cueList.SubclassDlgItem(kCueList, this)) dx->Fail();
  if (!parameterList.m_hWnd && !parameterList.SubclassDlgItem(kParameterList, this)) dx->Fail();
  DDX_Control(dx, kAdd, add);
  DDX_Control(dx, kRemove, remove);
  DDX_Control(dx, kTypeCombo, typeCombo);
  DDX_Control(dx, kCaption, caption);
  DDX_Control(dx, kAddParameter, addParameter);
  DDX_Control(dx, kRemoveParameter, removeParameter);
  if (dx->Failed()) return;
  if (dx->m_bSaveAndValidate) {
    // Comparing neighbours is enough in a list sorted by time: 0, 500, 500 fails at the third cue.
    // The settings are left untouched in that case.
    for (size_t i = 1; i < cues.size(); ++i)
      if (cues[i].time == cues[i - 1].time) {
        dx->Fail();
        return;
      }
    settings->cuePoints = cues;
    return;
  }
  // Runs on the first load only. Later loads keep the edits in the working copy and just refresh
  // the controls.
  if (!setUp) {
    RECT client{};
    cueList.GetClientRect(&client);
    const int w = int(client.right - client.left) - 16;
    cueList.InsertColumn(0, HostString(kColumnName), LVCFMT_LEFT, w / 2);
    cueList.InsertColumn(1, HostString(kColumnTime), LVCFMT_LEFT, w / 4);
    cueList.InsertColumn(2, HostString(kColumnType), LVCFMT_LEFT, w / 4);
    cueList.SetExtendedStyle(cueList.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    parameterList.GetClientRect(&client);
    const int pw = int(client.right - client.left);
    parameterList.InsertColumn(0, HostString(kColumnParameter), LVCFMT_LEFT, pw / 3);
    // The second column takes the rounding remainder: a width of 200 splits into 66 and 134.
    parameterList.InsertColumn(1, HostString(kColumnValue), LVCFMT_LEFT, pw - pw / 3);
    parameterList.SetExtendedStyle(parameterList.GetExtendedStyle() | LVS_EX_GRIDLINES);
    for (FLVCore_CEditListCtrl* list : {&cueList, &parameterList}) {
      list->SetNotifyParent(true);
      list->SetKeyboardInsertDelete(false);
    }
    cues = settings->cuePoints;
    FillCueList();
    setUp = true;
  }
  CueSelectionChanged();
}

// The new rows start unselected, so callers that want a current cue must select one afterwards.
void CCuePointsPane::FillCueList() {
  cueList.DeleteAllItems();
  for (size_t i = 0; i < cues.size(); ++i) {
    const int row = cueList.InsertItem(int(i), Wide(cues[i].name));
    cueList.SetItemText(row, 1, FormatTime(cues[i].time, 1000, 1000));
    cueList.SetItemText(row, 2, TypeText(cues[i].type));
  }
}

// An index outside the cues leaves the list empty.
void CCuePointsPane::FillParameterList(int index) {
  parameterList.DeleteAllItems();
  if (index >= 0 && size_t(index) < cues.size()) {
    const auto& parameters = cues[size_t(index)].parameters;
    for (size_t i = 0; i < parameters.size(); ++i) {
      const int row = parameterList.InsertItem(int(i), Wide(parameters[i].first));
      parameterList.SetItemText(row, 1, Wide(parameters[i].second));
    }
  }
  // Remembers whose parameters are listed, so that ParameterEdited writes to that cue.
  shown = cueList.GetSelectedRow();
}

void CCuePointsPane::CueSelectionChanged() {
  if (!cueList.m_hWnd) return;
  ResourceScope scope;
  const int i = cueList.GetSelectedRow();
  if (i >= 0 && size_t(i) < cues.size()) {
    const CuePoint& cue = cues[size_t(i)];
    caption.SetWindowText(FormatWith(captionFormat, Wide(cue.name)));
    // When the selection was changed by the slider itself, moving the slider again would only send
    // the change round in a circle.
    if (!syncing && Slider()) {
      // Copied because the first slider call can run listeners that change the list, which would
      // leave the reference to the cue dangling before the second call.
      const uint64_t time = cue.time;
      Slider()->SetCuePointTime(time);
      Slider()->SetTime(time);
    }
    // The slider's listeners may have changed the list; read the cue again.
    if (size_t(i) >= cues.size()) return;
    const uint32_t type = cues[size_t(i)].type;
    if (typeCombo.GetCurSel() != int(type)) typeCombo.SetCurSel(int(type));
    FillParameterList(i);
    for (CWnd* c : {static_cast<CWnd*>(&remove), static_cast<CWnd*>(&typeCombo), static_cast<CWnd*>(&caption),
                    static_cast<CWnd*>(&parameterList), static_cast<CWnd*>(&addParameter)})
      c->EnableWindow(TRUE);
    removeParameter.EnableWindow(parameterList.GetSelectedRow() >= 0);
    // A new cue takes the slider's time, which now belongs to this cue, so adding would make a
    // duplicate.
    add.EnableWindow(FALSE);
    RECT cell{}, box{};
    if (cueList.GetSubItemRect(i, 2, LVIR_BOUNDS, &cell)) {
      typeCombo.GetWindowRect(&box);
      const int height = int(box.bottom - box.top);
      // Centres the combo on the row even when it is taller: a cell from 40 to 58 and a combo 22
      // high give 40 + (18 - 22) / 2 = 38.
      const int top = int(cell.top) + (int(cell.bottom - cell.top) - height) / 2;
      typeCombo.MoveWindow(cell.left, top, cell.right - cell.left, height);
      typeCombo.ShowWindow(SW_SHOW);
    }
    return;
  }
  // With nothing selected, adding is possible only where no cue has the slider's time yet.
  const uint64_t now = Slider() ? Slider()->GetTime() : 0;
  add.EnableWindow(!HasCueAt(now));
  remove.EnableWindow(FALSE);
  if (Slider()) Slider()->SetCuePointTime(TrimSliderControl::kNone);
  typeCombo.EnableWindow(FALSE);
  caption.SetWindowText(HostString(kNoCueCaption));
  caption.EnableWindow(FALSE);
  parameterList.EnableWindow(FALSE);
  parameterList.DeleteAllItems();
  // From here on ParameterEdited refuses edits until a cue's parameters are listed again.
  shown = -1;
  addParameter.EnableWindow(FALSE);
  removeParameter.EnableWindow(FALSE);
  typeCombo.SetCurSel(0);
  typeCombo.ShowWindow(SW_HIDE);
}

void CCuePointsPane::ParameterSelectionChanged() {
  removeParameter.EnableWindow(parameterList.GetSelectedRow() >= 0 && cueList.GetSelectedRow() >= 0);
}

void CCuePointsPane::OnAdd() {
  ResourceScope scope;
  CuePoint cue;
  cue.time = Slider() ? Slider()->GetTime() : 0;
  cue.type = 0;
  cue.name = HostStringUtf8(kNewName);
  // After every cue point with an equal or smaller time.
  const auto at = std::upper_bound(cues.begin(), cues.end(), cue, TimeLess);
  // The row is taken before the insertion, which invalidates the iterator. With cues at 0, 500 and
  // 900, a new one at 500 gets row 2.
  const int row = int(at - cues.begin());
  cues.insert(at, std::move(cue));
  FillCueList();
  // Selecting the row sends the change notification that brings the other controls up to date
  // before the name edit opens.
  cueList.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  cueList.StartEdit(row, 0, true, true);
}

void CCuePointsPane::OnRemove() {
  ResourceScope scope;
  const int i = cueList.GetSelectedRow();
  if (i < 0 || size_t(i) >= cues.size()) return;
  // The second button, No, is the default, so pressing Enter at once deletes nothing.
  if (::MessageBoxW(m_hWnd, HostString(kRemoveCueQuestion).c_str(), HostString(kQuestionCaption).c_str(),
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
    return;
  cues.erase(cues.begin() + i);
  FillCueList();
  // With no row left to select, no selection notification would follow, so the controls are reset
  // directly.
  if (cues.empty()) {
    CueSelectionChanged();
    return;
  }
  // The next cue moves up into the selection, or the new last one does: removing row 2 of three
  // selects row 1.
  const int row = std::min(i, int(cues.size()) - 1);
  cueList.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CCuePointsPane::OnTypeChanged() {
  const int i = cueList.GetSelectedRow();
  const int type = typeCombo.GetCurSel();
  // A negative type means that the combo has no selection.
  if (i < 0 || size_t(i) >= cues.size() || type < 0) return;
  cues[size_t(i)].type = uint32_t(type);
  cueList.SetItemText(i, 2, TypeText(uint32_t(type)));
}

// The result answers the list's end-of-edit notification. An empty name is refused, and so is any
// edit of the time column, since times change through the slider. The type column is accepted
// without storing, because OnTypeChanged stores the type.
bool CCuePointsPane::CueEdited(const NMLVDISPINFOW& info) {
  bool accepted = false;
  const int row = info.item.iItem;
  if (row >= 0 && size_t(row) < cues.size() && info.item.pszText) {
    if (info.item.iSubItem == 0 && info.item.pszText[0]) {
      cues[size_t(row)].name = Narrow(info.item.pszText);
      accepted = true;
    } else if (info.item.iSubItem == 2) {
      accepted = true;
    }
  }
  CueSelectionChanged();
  return accepted;
}

void CCuePointsPane::OnAddParameter() {
  ResourceScope scope;
  const int i = cueList.GetSelectedRow();
  if (i < 0 || size_t(i) >= cues.size()) return;
  auto& parameters = cues[size_t(i)].parameters;
  // The suffix is the count before the addition, so a cue with two parameters gets a third one
  // numbered 2. Nothing checks that the name is unique.
  parameters.emplace_back(HostStringUtf8(kNewParameter) + std::to_string(parameters.size()),
                          HostStringUtf8(kNewValue));
  FillParameterList(i);
  const int last = int(parameters.size()) - 1;
  parameterList.SetItemState(last, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  parameterList.StartEdit(last, 0, true, true);
}

void CCuePointsPane::OnRemoveParameter() {
  ResourceScope scope;
  const int i = cueList.GetSelectedRow(), j = parameterList.GetSelectedRow();
  if (i < 0 || size_t(i) >= cues.size() || j < 0 || size_t(j) >= cues[size_t(i)].parameters.size()) return;
  if (::MessageBoxW(m_hWnd, HostString(kRemoveParameterQuestion).c_str(), HostString(kQuestionCaption).c_str(),
                    MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
    return;
  auto& parameters = cues[size_t(i)].parameters;
  parameters.erase(parameters.begin() + j);
  FillParameterList(i);
  if (parameters.empty()) {
    ParameterSelectionChanged();
    return;
  }
  const int row = std::min(j, int(parameters.size()) - 1);
  parameterList.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // Keeps the current column, or takes the first when there is none.
  parameterList.SetCurrentCell(row, parameterList.CurrentColumn() < 0 ? 0 : parameterList.CurrentColumn());
}

bool CCuePointsPane::ParameterEdited(const NMLVDISPINFOW& info) {
  const int row = info.item.iItem;
  // Empty text is refused for values as well as for names.
  if (shown < 0 || size_t(shown) >= cues.size() || !info.item.pszText || !info.item.pszText[0]) return false;
  auto& parameters = cues[size_t(shown)].parameters;
  if (row < 0 || size_t(row) >= parameters.size()) return false;
  (info.item.iSubItem == 0 ? parameters[size_t(row)].first : parameters[size_t(row)].second) =
      Narrow(info.item.pszText);
  return true;
}

void CCuePointsPane::TimeChanged(bool) {
  if (syncing || !Slider() || !cueList.m_hWnd) return;
  // The selection changes below call CueSelectionChanged, which would otherwise set the slider's
  // time again while this call is still running.
  syncing = true;
  const uint64_t now = Slider()->GetTime();
  const auto found = std::find_if(cues.begin(), cues.end(), [&](const CuePoint& c) { return c.time == now; });
  const int selected = cueList.GetSelectedRow();
  if (found != cues.end()) {
    cueList.SetItemState(int(found - cues.begin()), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  } else if (selected >= 0) {
    // Clearing the selection sends a notification, and that resets the controls.
    cueList.SetItemState(selected, 0, LVIS_SELECTED);
  } else {
    // Nothing was selected and nothing becomes selected, so no notification comes; the direct call
    // updates the add button for the new time.
    CueSelectionChanged();
  }
  syncing = false;
}

void CCuePointsPane::CuePointTimeChanged(bool final) {
  const int selected = cueList.GetSelectedRow();
  // Positions during a drag are ignored; only the final one changes the cue.
  if (!final || !Slider() || selected < 0 || size_t(selected) >= cues.size()) return;
  const uint64_t t = Slider()->GetCuePointTime();
  // A time already taken leaves the cue where it was. This also covers a marker dropped back on
  // its own time.
  if (HasCueAt(t)) return;
  cues[size_t(selected)].time = t;
  // Sorting restores the match between rows and indexes. Moving the cue at 100 to 400 among 100,
  // 300 and 500 puts it in row 1, and the search below finds it by its time, which is unique.
  std::stable_sort(cues.begin(), cues.end(), TimeLess);
  FillCueList();
  const auto moved = std::find_if(cues.begin(), cues.end(), [&](const CuePoint& c) { return c.time == t; });
  cueList.SetItemState(int(moved - cues.begin()), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

BOOL CCuePointsPane::OnCommand(WPARAM wParam, LPARAM) {
  const int id = LOWORD(wParam), code = HIWORD(wParam);
  if (code == BN_CLICKED) {
    switch (id) {
      case kAdd: OnAdd(); return TRUE;
      case kRemove: OnRemove(); return TRUE;
      case kAddParameter: OnAddParameter(); return TRUE;
      case kRemoveParameter: OnRemoveParameter(); return TRUE;
      default: break;
    }
  }
  if (id == kTypeCombo && code == CBN_SELCHANGE) {
    OnTypeChanged();
    return TRUE;
  }
  return FALSE;
}

BOOL CCuePointsPane::OnMessage(UINT msg, WPARAM, LPARAM lParam, LRESULT* result) {
  if (msg != WM_NOTIFY || !lParam) return FALSE;
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  const int id = int(header->idFrom);
  if (id != kCueList && id != kParameterList) return FALSE;
  if (header->code == LVN_ITEMCHANGED) {
    const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
    // The list reports focus and other state changes too; the exclusive or lets through only those
    // where the selected bit flipped.
    if (!(change->uChanged & LVIF_STATE) || !((change->uOldState ^ change->uNewState) & LVIS_SELECTED)) return FALSE;
    if (id == kCueList) CueSelectionChanged();
    else ParameterSelectionChanged();
    *result = 0;
    return TRUE;
  }
  if (header->code == LVN_ENDLABELEDITW) {
    // TRUE makes the list keep the typed text, FALSE makes it restore the old one.
    const auto* info = reinterpret_cast<const NMLVDISPINFOW*>(lParam);
    *result = (id == kCueList ? CueEdited(*info) : ParameterEdited(*info)) ? TRUE : FALSE;
    return TRUE;
  }
  return FALSE;
}

}  // namespace FLVCore
