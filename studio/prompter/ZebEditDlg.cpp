/*
 * Runs the dialog that edits a title page one field at a time. OnInitDialog takes a snapshot of
 * the texts and then opens the editor that serves the dialog until WM_DESTROY. Typing goes from
 * the edit box through OnTextChanged to the editor, and the Next button moves the editor's
 * selection before the box is filled again. OnDone commits, takes a second snapshot and adds an
 * undo item if the two differ. The editor object itself stays until the destructor, so HasChanges
 * can be asked after the dialog has ended.
 */
#include "studio/prompter/ZebEditDlg.h"

#include <vector>

#include "platform/resources/Resources.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DialogService.h"
#include "platform/ui/User.h"
#include "studio/control/Controller.h"
#include "studio/core/Path.h"
#include "studio/core/String.h"
#include "studio/core/Undo.h"
#include "studio/properties/FormattedAccess.h"
#include "studio/prompter/ZebCommit.h"
#include "studio/prompter/ZebCustomTitle.h"
#include "studio/prompter/ZebEditor.h"

namespace {

std::u16string PackText(UINT id) {
  Quelbrook::String text;
  text.LoadString(GetResourcePackModule(), id);
  return std::u16string(text.GetString());
}

// "label|pattern|label|pattern" into filters.
std::vector<plvui::FileFilter> Filters(const std::u16string& text) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  // The bound includes the text's size, so a closing bar yields one more empty part: "a|b|" gives
  // "a", "b" and "".
  while (start <= text.size()) {
    size_t bar = text.find(u'|', start);
    if (bar == std::u16string::npos) bar = text.size();
    parts.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
  std::vector<plvui::FileFilter> filters;
  // Parts are taken in pairs. A last part without a partner is dropped, and so is a pair whose
  // label is empty.
  for (size_t i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].empty()) filters.push_back({parts[i], parts[i + 1]});
  return filters;
}

}  // namespace

std::u16string FieldTextToBox(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\n') out += u"\r\n";
    else out.push_back(c);
  }
  return out;
}

// CR LF and a lone CR each become one LF, while an LF without a CR before it stays. CR LF must be
// consumed as a pair, or each line break would come back doubled.
std::u16string BoxTextToField(const std::u16string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      out.push_back(u'\n');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

CZebEditDlg::CZebEditDlg(HWND placeholder, const void*, int32_t mode)
    : placeholder_(placeholder), mode_(static_cast<uint8_t>(mode != 0 ? 1 : 0)) {}

CZebEditDlg::~CZebEditDlg() {
  if (editor_) editor_->Release();
  if (opening_) opening_->Release();
}

bool CZebEditDlg::HasChanges() const { return editor_ && editor_->HasChanges(); }

BOOL CZebEditDlg::ProcessWindowMessage(HWND, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD) {
  switch (msg) {
    case WM_INITDIALOG:
      result = OnInitDialog();
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (id == kIdcText && code == EN_CHANGE) {
        OnTextChanged();
      } else if (id == kIdcNext && code == BN_CLICKED) {
        if (fieldCount_ > 0) {
          // Wraps from the last field to the first: with 3 fields, 2 + 1 >= 3 gives 0. The editor
          // has to select the field first, because ShowCurrentField reads the text and label of
          // the editor's selection.
          currentField_ = currentField_ + 1 >= fieldCount_ ? 0 : currentField_ + 1;
          if (editor_) editor_->SelectFieldAt(currentField_);
          ShowCurrentField();
        }
      } else if (id == kIdcCustom && code == BN_CLICKED) {
        OnSaveCustomTitle();
      } else if ((id == kIdcDone && code == BN_CLICKED) || id == IDCANCEL) {
        // Escape and the close box end the dialog as Done does: the page
        // already holds the typed texts.
        OnDone(kIdcDone);
      } else {
        return FALSE;
      }
      result = 0;
      return TRUE;
    }
    case WM_DESTROY:
      // The engine and the preview go back as the dialog ends.
      if (editor_) editor_->Close();
      return FALSE;
    case WM_CLOSE:
      OnDone(kIdcDone);
      result = 0;
      return TRUE;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(lParam);
      if (tooltip_ && header && (header->code == TTN_GETDISPINFOW || header->code == TTN_GETDISPINFOA)) {
        BOOL handled = TRUE;
        result = tooltip_->OnGetDispInfo(header, handled);
        return handled;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

BOOL CZebEditDlg::OnInitDialog() {
  // Done's top-left over the placeholder's, the size kept.
  RECT anchor{}, done{}, self{};
  // The dialog moves by the distance between the two corners: with the placeholder at left 300,
  // Done at 220 and the dialog at 100, the new left is 100 + 80 = 180. If a rectangle can't be
  // had, the dialog stays where it is.
  if (placeholder_ && ::GetWindowRect(placeholder_, &anchor) && ::GetWindowRect(GetDlgItem(kIdcDone), &done) &&
      ::GetWindowRect(m_hWnd, &self)) {
    ::SetWindowPos(m_hWnd, nullptr, self.left + (anchor.left - done.left), self.top + (anchor.top - done.top), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  text_ = GetDlgItem(kIdcText);
  label_ = GetDlgItem(kIdcLabel);
  ::SendMessageW(text_, EM_LIMITTEXT, kMaxText, 0);
  IQBTavCtrl* controller = GetController();
  tooltip_ = std::make_unique<CQBTooltip>(m_hWnd);
  if (tooltip_->Create()) {
    for (int id : {kIdcText, kIdcNext, kIdcDone, kIdcCustom}) tooltip_->AddControl(m_hWnd, GetDlgItem(id), true);
    if (IQBPropertySet* application = controller ? controller->GetApplicationSet() : nullptr) {
      tooltip_->SetSettings(application);
      application->Release();
    }
  }
  // Taken before any edit, as the state that Undo returns to and that OnDone compares with.
  opening_ = new CZEBCommit(nullptr);
  editor_ = new CZebEditor(nullptr, mode_);
  // Has to precede Open, which decides by it whether to stop rendering and show the page's
  // picture. With a manually loaded clip the editor leaves both alone.
  editor_->SetTakesOverPreview(!(controller && controller->IsClipLoadedManual()));
  // A missing monitor frame picture leaves the editor without fields.
  if (FAILED(editor_->Open())) editor_->Close();
  fieldCount_ = editor_->IsOpen() ? editor_->FieldCount() : 0;
  currentField_ = 0;
  if (fieldCount_ > 0) editor_->SelectFieldAt(0);
  ShowCurrentField();
  HWND custom = GetDlgItem(kIdcCustom);
  if (mode_ == 1) {
    ::ShowWindow(custom, SW_HIDE);
  } else {
    ::ShowWindow(custom, SW_SHOW);
    // The type stays 0 when there is no content or the property can't be read, and the button is
    // then enabled; only type 38 disables it.
    int32_t type = 0;
    IQBPropertySet* content = editor_->Content();
    ::EnableWindow(custom, !(content && SUCCEEDED(pgetf(content, "ContentType%i", &type)) && type == 38));
  }
  return FALSE;  // the focus is set
}

void CZebEditDlg::ShowCurrentField() {
  const bool any = editor_ && fieldCount_ > 0;
  // Filling the box may itself raise EN_CHANGE. Without the flag OnTextChanged would pass the text
  // back as an edit, and an empty field would turn into a space and count as changed.
  filling_ = true;
  ::SetWindowTextW(text_, any ? FieldTextToBox(editor_->GetFieldText()).c_str() : u"");
  filling_ = false;
  ::SetFocus(text_);
  ::SendMessageW(text_, EM_SETSEL, 0, -1);
  ::SetWindowTextW(label_, any ? editor_->GetFieldLabel().c_str() : u"");
}

void CZebEditDlg::OnTextChanged() {
  // The dialog's own filling of the box is no edit.
  if (filling_ || !editor_) return;
  // One place more than the text limit, for the closing null.
  WCHAR buffer[kMaxText + 1] = {};
  ::GetWindowTextW(text_, buffer, kMaxText + 1);
  editor_->SetFieldText(BoxTextToField(buffer).c_str());
}

void CZebEditDlg::OnSaveCustomTitle() {
  if (!editor_) return;
  IQBTavCtrl* controller = GetController();
  IQBPropertySet* application = controller ? controller->GetApplicationSet() : nullptr;
  const std::u16string folder = CustomTitlesFolder(application);
  const std::u16string proposal = ProposeCustomTitle(folder, editor_->GetPagePath());
  plvui::FileRequest request;
  request.save = true;
  request.owner = ::GetActiveWindow();
  request.initialFolder = folder;
  CQBPathCString parts(proposal.c_str(), 0);
  request.fileName = parts.GetFileName().GetString();
  request.defaultExtension = PackText(kDefaultExtensionText);
  request.filters = Filters(PackText(kFilterText));
  request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  std::u16string chosen;
  int filter = 1;
  // The settings are tested last, so the page is saved even without them and only remembering the
  // folder is skipped.
  if (plvui::GetDialogService()->ChooseFile(request, &chosen, &filter) && !chosen.empty() &&
      SUCCEEDED(editor_->SavePageAs(chosen.c_str())) && application) {
    // Only a save that worked moves the folder on.
    const size_t cut = chosen.find_last_of(u"/\\");
    // The slash is kept: "D:/Titles/a.pg" stores "D:/Titles/".
    if (cut != std::u16string::npos) psetf(application, "MyCustomTitlesPath%S", chosen.substr(0, cut + 1).c_str());
  }
  if (application) application->Release();
}

void CZebEditDlg::OnDone(int id) {
  // The edits are committed and the action applied before the second snapshot reads the page.
  if (editor_) editor_->Commit();
  CZEBCommit* after = new CZEBCommit(nullptr);
  if (opening_ && !after->Equals(*opening_)) {
    TAVISHUTILS::UndoRedoMgr* undo = TAVISHUTILS::UndoRedoMgr::Get();
    undo->Begin(kUndoName);
    // The transaction takes its own references, so the Release below and the one in the destructor
    // leave the undo item's snapshots alive.
    undo->Add(new CZEBTransaction(opening_, after));
    undo->End();
  }
  after->Release();
  EndDialog(id);
}
