/*
 * Fills a list with the editable properties of an action and puts the matching editor window over
 * a shared frame area. SetObject rebuilds the list, and every choice of a property, whether from
 * the list, a dropped file or SetObject itself, ends in SelectProperty, which sets current_ before
 * ShowEditorFor binds an editor to it. An edit comes back through OnEditorChanged, which scrubs
 * the preview to the time slider's position. The page owns the property objects, the editors and
 * the picture bitmap, while the action and the rows' property pointers are borrowed.
 */
#include "studio/authoring/propedit/PropEditorPage.h"

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ShellDrop.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/authoring/propedit/GeometryEditors.h"
#include "studio/authoring/propedit/TypedEditors.h"
#include "studio/control/Controller.h"
#include "studio/imaging/ImageOps.h"
#include "studio/properties/Atom.h"
#include "studio/shell/ShellText.h"
#include "studio/show/Action.h"

namespace authoring {
namespace {

enum : int {
  kIdcDefault = 12560, kIdcRevert = 12557, kIdcBack = 12549, kIdcList = 12550, kIdcTime = 12342,
  kIdcRestart = 12556, kIdcPlay = 12593, kIdcEditorFrame = 12558
};

// Both rectangles are in screen coordinates, so subtracting the page's corner makes the result
// relative to the page: a control at x 130 on a page at x 100 gives 30. This equals client
// coordinates only while the page has no border or caption.
RECT RectInPage(HWND page, HWND control) {
  RECT r{}, p{};
  GetWindowRect(control, &r);
  GetWindowRect(page, &p);
  OffsetRect(&r, -p.left, -p.top);
  return r;
}

}  // namespace

CTabDlgPropEditor::CTabDlgPropEditor(int32_t kind)
    : CTabDlgActions<12112>(HeaderIds{12555, 12551, 12554, 12553, 12552, kIdcBack, 0, 0}), kind_(kind) {
  // Done in the constructor, before the page's window exists, because a dialog cannot create a
  // control whose window class is not registered.
  RegisterListViewClass();
}

CTabDlgPropEditor::~CTabDlgPropEditor() {
  // Editors are detached and destroyed before the properties they edit are released.
  for (auto& editor : editors_) editor->Attach(nullptr);
  editors_.clear();
  ClearProperties();
  if (picture_) DeleteObject(picture_);
}

void CTabDlgPropEditor::ClearProperties() {
  // current_ points into properties_ without a reference of its own, so it is cleared before the
  // objects can go.
  current_ = nullptr;
  for (QBEditableProperty* p : properties_) p->Release();
  properties_.clear();
}

void CTabDlgPropEditor::OnInit() {
  ActionPageHeader::OnInit();
  HWND list = Item(kIdcList);
  for (int column = 0; column < 2; ++column) {
    const std::u16string header = shell::LoadShellText(column == 0 ? 12921u : 12922u);
    LVCOLUMNW c{};
    c.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
    c.fmt = LVCFMT_LEFT;
    c.cx = 80;
    // The list only reads the text during the insert and keeps its own copy, so the cast and the
    // short-lived string are fine.
    c.pszText = const_cast<LPWSTR>(header.c_str());
    SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c));
  }
  HWND time = Item(kIdcTime);
  SendMessageW(time, TBM_SETRANGEMIN, FALSE, 0);
  SendMessageW(time, TBM_SETRANGEMAX, TRUE, 256);
  SendMessageW(time, TBM_SETTICFREQ, 16, 0);
  EnableWindow(Item(kIdcRevert), FALSE);
  CreateTooltip({kIdcBack, kIdcRevert, kIdcRestart, kIdcDefault, kIdcPlay, kIdcList});
  // Without the frame control no editors are made, and ChooseEditor then answers -1 for every
  // property.
  if (HWND frame = Item(kIdcEditorFrame)) {
    RECT r = RectInPage(Window(), frame);
    // All editors get this same rectangle, two pixels inside the frame on each side, which is why
    // at most one may be visible at a time.
    InflateRect(&r, -2, -2);
    for (auto& editor : MakeEditors()) AddEditor(std::move(editor), r);
  }
  for (auto& editor : editors_) editor->Show(false);
  selected_ = -1;
  current_ = nullptr;
  shown_ = false;
  SetWindowLongPtrW(Window(), GWL_EXSTYLE, GetWindowLongPtrW(Window(), GWL_EXSTYLE) | WS_EX_ACCEPTFILES);
  DragAcceptFiles(Window(), TRUE);
  // The list and frame stay hidden until SetObject finds at least one property to show.
  ShowWindow(Item(kIdcList), SW_HIDE);
  ShowWindow(Item(kIdcEditorFrame), SW_HIDE);
}

void CTabDlgPropEditor::AddEditor(std::unique_ptr<WndPropEditBase> editor, const RECT& rect) {
  editor->Create(Window(), &rect);
  editor->SetListener(this);
  editors_.push_back(std::move(editor));
}

bool CTabDlgPropEditor::SetNeutralFocus() {
  if (!Window()) return false;
  SetFocus(Item(kIdcTime));
  return true;
}

void CTabDlgPropEditor::SetObject(CQBAction* action, const ImageBuffer* picture, const std::u16string& name,
                                  const std::u16string& path, const std::u16string& description) {
  if (Window()) {
    SetTypeText(name);
    HBITMAP bitmap = picture ? ImageBuffer_CreateDIBSection(picture) : nullptr;
    // The control receives the new bitmap before the old one is deleted, so it never refers to a
    // dead handle. A null picture clears the control.
    if (HWND control = Item(ids_.picture)) SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    if (picture_) DeleteObject(picture_);
    picture_ = bitmap;
    ShowPathLink(path);
    SetWindowTextW(Item(ids_.infoText), description.c_str());
  }
  action_ = action;
  HWND list = Item(kIdcList);
  // The rows carry raw property pointers in lParam, so they are removed before ClearProperties
  // releases the objects.
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  // The editors let go of the old properties before they are released.
  SelectProperty(nullptr);
  ClearProperties();
  ShowWindow(Item(kIdcBack), SW_SHOW);
  if (action_) {
    QBEffectParameterList records;
    action_->GetEditableProperties(kind_, &records);
    for (const auto& record : records) {
      if (!record) continue;
      char name[QBATOM_NAME_BUFFER] = {};
      // A record whose atom has no name is left out of the list.
      if (NameFromAtom(record->Atom(), name) <= 0) continue;
      const QBPropertyDefinition d = QBPropertyDefinition::FromBytes(record->Record().data(), record->Record().size());
      properties_.push_back(new QBEditableProperty(d, record->Holder(), name, 0));
    }
    for (size_t i = 0; i < properties_.size(); ++i) {
      const std::u16string label = properties_[i]->Definition().Name();
      const std::u16string help = properties_[i]->Definition().Description();
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = static_cast<int>(i);
      item.pszText = const_cast<LPWSTR>(label.c_str());
      item.lParam = reinterpret_cast<LPARAM>(properties_[i]);
      // The list returns the row where the item landed, which in a sorting list may differ from
      // `i`, so the second column is written to `at`.
      const int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
      LVITEMW sub{};
      sub.iSubItem = 1;
      sub.pszText = const_cast<LPWSTR>(help.c_str());
      SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
    }
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, LVSCW_AUTOSIZE);
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
    if (!properties_.empty()) {
      LVITEMW state{};
      state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      // Selecting the row makes the list send LVN_ITEMCHANGED, which can already lead to
      // SelectProperty through OnListChange. The explicit call below then returns early because
      // the property is already current.
      SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
      SendMessageW(list, LVM_ENSUREVISIBLE, 0, FALSE);
    }
    SelectProperty(properties_.empty() ? nullptr : properties_[0]);
    // TBM_SETPOS sends no WM_HSCROLL, so the start of the effect is scrubbed directly below. A
    // hidden page leaves the preview alone and catches up on WM_SHOWWINDOW.
    SendMessageW(Item(kIdcTime), TBM_SETPOS, TRUE, 0);
    if (shown_)
      if (CQBTavCtrl* controller = PageController()) controller->ScrubAction(action_, 0.0f);
  } else {
    SelectProperty(nullptr);
  }
  const int show = properties_.empty() ? SW_HIDE : SW_SHOW;
  ShowWindow(list, show);
  ShowWindow(Item(kIdcEditorFrame), show);
}

// The order matters: ChooseEditor takes the first editor that accepts a type and hint, so an
// earlier one wins when two would do.
std::vector<std::unique_ptr<WndPropEditBase>> CTabDlgPropEditor::MakeEditors() {
  std::vector<std::unique_ptr<WndPropEditBase>> editors;
  editors.push_back(std::make_unique<PropEditText>());
  editors.push_back(std::make_unique<PropEditIntSlider>());
  editors.push_back(std::make_unique<PropEditFloatSlider>());
  editors.push_back(std::make_unique<PropEditFileName>());
  editors.push_back(std::make_unique<PropEditMatrix44>());
  editors.push_back(std::make_unique<PropEditPosition>());
  editors.push_back(std::make_unique<PropEditQuaternion>());
  editors.push_back(std::make_unique<PropEditBool>());
  editors.push_back(std::make_unique<PropEditMinOrMax>());
  return editors;
}

// An exact match anywhere in the list beats a general one. If no editor accepts a type with hint
// 7, say, the second pass looks for one that accepts it with hint 0.
int CTabDlgPropEditor::ChooseEditor(const std::vector<std::unique_ptr<WndPropEditBase>>& editors, int32_t type,
                                    int32_t hint) {
  for (size_t i = 0; i < editors.size(); ++i)
    if (editors[i]->Accepts(type, hint)) return static_cast<int>(i);
  for (size_t i = 0; i < editors.size(); ++i)
    if (editors[i]->Accepts(type, 0)) return static_cast<int>(i);
  return -1;
}

void CTabDlgPropEditor::ShowEditorFor(int32_t type, int32_t hint) {
  const int chosen = ChooseEditor(editors_, type, hint);
  for (size_t i = 0; i < editors_.size(); ++i)
    if (static_cast<int>(i) != chosen) editors_[i]->Show(false);
  selected_ = chosen;
  if (chosen < 0) return;
  // Binds current_, not a parameter, so the caller must have set it first. The editor is bound
  // before it becomes visible.
  editors_[static_cast<size_t>(chosen)]->Attach(current_);
  editors_[static_cast<size_t>(chosen)]->Show(true);
}

void CTabDlgPropEditor::SelectProperty(QBEditableProperty* property) {
  // Choosing the current property again leaves its editor untouched, which matters because the
  // list can report one selection more than once.
  if (property && property == current_) return;
  if (property) {
    current_ = property;
    const QBPropertyDefinition& d = property->Definition();
    if (property->Editable()) {
      ShowEditorFor(d.typeCode, d.hint);
    } else {
      // A record the editors cannot hold shows its label only.
      for (auto& editor : editors_) editor->Show(false), editor->Attach(nullptr);
      selected_ = -1;
    }
    const bool editable = selected_ >= 0;
    // The button needs both an editor and a stored default: flags of 5 (default and minimum)
    // enable it, flags of 6 (maximum and minimum) do not.
    EnableWindow(Item(kIdcDefault), editable && (d.flags & QBPropertyDefinition::kHasDefault));
    EnableWindow(Item(kIdcRevert), editable);
    return;
  }
  EnableWindow(Item(kIdcDefault), FALSE);
  if (selected_ >= 0) {
    for (auto& editor : editors_) editor->Show(false), editor->Attach(nullptr);
    selected_ = -1;
  }
  current_ = nullptr;
  EnableWindow(Item(kIdcRevert), FALSE);
}

void CTabDlgPropEditor::OnListChange() {
  HWND list = Item(kIdcList);
  // Starting at -1 makes the search include the first row. A change of selection may be reported
  // in two steps, so a moment with nothing selected is normal here.
  const int selected = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (selected < 0) {
    SelectProperty(nullptr);
    return;
  }
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = selected;
  SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
  // The item was zeroed, so a row that cannot be read yields null. The pointer is only compared
  // with the page's list, not dereferenced, before it is accepted.
  auto* property = reinterpret_cast<QBEditableProperty*>(item.lParam);
  // Only a property of this page's list.
  if (std::find(properties_.begin(), properties_.end(), property) == properties_.end()) property = nullptr;
  SelectProperty(property);
}

void CTabDlgPropEditor::PreviewAtSlider() {
  CQBTavCtrl* controller = PageController();
  if (!controller || !action_) return;
  const LRESULT position = SendMessageW(Item(kIdcTime), TBM_GETPOS, 0, 0);
  // The slider's 0 to 256 becomes 0 to 1: position 64 scrubs to 0.25 and 256 to 1.
  controller->ScrubAction(action_, static_cast<float>(position) / 256.0f);
}

void CTabDlgPropEditor::RestartPreview() {
  CQBTavCtrl* controller = PageController();
  if (!controller) return;
  // Rendering and performance are stopped first, so the effect is put at the slider's position
  // before frames are drawn again. With no action the scrub is skipped, but rendering still
  // restarts.
  controller->StopRendering();
  controller->StopPerformance();
  PreviewAtSlider();
  controller->StartRendering();
}

// The restart is sent to the parent window as a button click instead of calling RestartPreview.
// SendMessageW returns only once that is handled, so the show times are refreshed last. A null
// editor just skips the restart.
void CTabDlgPropEditor::OnEditorChanged(CEditBase* editor) {
  CQBTavCtrl* controller = PageController();
  if (action_ && controller) PreviewAtSlider();
  if (editor && editor->ChangeNeedsRestart())
    SendMessageW(GetParent(Window()), WM_COMMAND, MAKEWPARAM(kIdcRestart, BN_CLICKED), 0);
  if (controller) controller->RefreshShowTimes();
}

void CTabDlgPropEditor::OnDropFile(const std::u16string& path) {
  QBEditableProperty* only = nullptr;
  int count = 0;
  // The loop runs on after a match so that a second one is noticed: with two file-name properties
  // the target would be ambiguous and the drop is ignored.
  for (QBEditableProperty* p : properties_) {
    if (p->Definition().typeCode == QBATOM_WCSTRING && p->Definition().hint == 1) {
      only = p;
      ++count;
    }
  }
  if (count != 1) return;
  SelectProperty(only);
  if (WndPropEditBase* editor = SelectedEditor()) editor->DropFile(path);
}

bool CTabDlgPropEditor::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (msg) {
    case WM_SHOWWINDOW:
      // Returns false after noting the visibility, so the normal handling of the message still
      // takes place.
      shown_ = wParam != 0;
      if (shown_) PreviewAtSlider();
      *result = 1;
      return false;
    case WM_HSCROLL:
      if (reinterpret_cast<HWND>(lParam) == Item(kIdcTime)) {
        const WORD code = LOWORD(wParam);
        // The two excluded codes mark the end of a slider movement whose positions were already
        // previewed. While hidden, the page consumes the message without scrubbing.
        if (shown_ && code != SB_THUMBPOSITION && code != SB_ENDSCROLL) PreviewAtSlider();
        *result = 0;
        return true;
      }
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // LVN_ITEMCHANGED covers selection by mouse, keyboard and code. OnListChange reads the
      // selection from the list itself, so the details in the notification are not needed.
      if (header && static_cast<int>(header->idFrom) == kIdcList &&
          (header->code == LVN_ITEMACTIVATE || header->code == LVN_ITEMCHANGED)) {
        OnListChange();
        *result = 0;
        return true;
      }
      break;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kIdcBack:
          // Other notifications from this button fall through to the base class.
          if (HIWORD(wParam) != BN_CLICKED) break;
          SendMessageW(GetParent(Window()), WM_COMMAND, MAKEWPARAM(kIdcBack, BN_CLICKED), 0);
          *result = 0;
          return true;
        case kIdcRestart: RestartPreview(); *result = 0; return true;
        case kIdcRevert:
          if (WndPropEditBase* editor = SelectedEditor()) editor->Revert();
          *result = 0;
          return true;
        case kIdcDefault:
          if (WndPropEditBase* editor = SelectedEditor()) editor->ResetToDefault();
          *result = 0;
          return true;
        case kIdcPlay:
          if (CQBTavCtrl* controller = PageController(); controller && action_) controller->PerformActionNow(action_);
          *result = 0;
          return true;
        default: break;
      }
      break;
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      WCHAR name[261] = {};
      // Only the first of several dropped files is used. DragFinish must follow in either case,
      // since it frees the memory of the drop.
      if (DragQueryFileW(drop, 0, name, 261) > 0) OnDropFile(QBPropertyDefinition::Field(name, 261));
      DragFinish(drop);
      *result = 0;
      return true;
    }
    case WM_DESTROY: *result = 0; return true;
    default: break;
  }
  return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
}

}  // namespace authoring
