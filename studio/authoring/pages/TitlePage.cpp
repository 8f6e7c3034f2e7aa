/*
 * Shows the title of the selected action and starts its editor, its preview or the external
 * designer. SetAction stores the action's sets, but RefreshControls takes picture and path from
 * the controller's current action, so the controller must already have the new action current.
 * Button clicks arrive through OnMessage, and an edit that reports changes refreshes the page. The
 * bitmap shown is owned here and replaced on each refresh that has a window.
 */
#include "studio/authoring/pages/TitlePage.h"

#include "platform/gdi/Gdi.h"
#include "platform/ui/Controls.h"
#include "platform/ui/ProgramStart.h"
#include "platform/win32/Files.h"
#include "platform/win32/WideChar.h"
#include "studio/app/AppEnvironment.h"
#include "studio/authoring/pages/ContentLookup.h"
#include "studio/control/Controller.h"
#include "studio/control/LiveStreaming.h"
#include "studio/imaging/ImageOps.h"
#include "studio/show/Action.h"
#include "studio/shell/ShellText.h"

namespace authoring {
namespace {
constexpr int kIdcEdit = 12380, kIdcPreview = 12382, kIdcDesigner = 12383;
}

CTabDlgActionsZeb::CTabDlgActionsZeb()
    : CTabDlgActions<12077>(HeaderIds{12375, 12376, 12377, 12378, 12379, kIdcPreview, 0, kIdcDesigner}) {}

CTabDlgActionsZeb::~CTabDlgActionsZeb() {
  Release();
  if (thumbnail_) DeleteObject(thumbnail_);
}

// Clears the pointers too, so a second run does no harm. The bitmap is left out because the
// picture control still shows it until RefreshControls replaces it.
void CTabDlgActionsZeb::Release() {
  for (IQBPropertySet** held : {&content_, &effect_, &action_}) {
    if (*held) (*held)->Release();
    *held = nullptr;
  }
}

void CTabDlgActionsZeb::OnInit() {
  ActionPageHeader::OnInit();
  SetTypeText(shell::LoadShellText(12817));
  CreateTooltip({kIdcEdit, kIdcPreview, kIdcDesigner});
  RefreshControls();
}

bool CTabDlgActionsZeb::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (msg == WM_SHOWWINDOW) return false;
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case kIdcEdit: OnEditTitle(); *result = 0; return true;
      case kIdcPreview: OnPreview(); *result = 0; return true;
      case kIdcDesigner: OnLaunchTitleProgram(); *result = 0; return true;
      default: break;
    }
  }
  // Clicks on other ids, such as the path link, are left to the header.
  return ActionPageHeader::OnMessage(msg, wParam, lParam, result);
}

void CTabDlgActionsZeb::SetAction(IUnknown* action, int32_t) {
  Release();
  // The reference passed in is taken over: there is no AddRef here, and Release drops it later.
  // The cast is unchecked, so the object must be a property set.
  action_ = static_cast<IQBPropertySet*>(action);
  if (action_) {
    effect_ = ReadChild(action_, "Effect");
    content_ = FindActionContent(PageController(), effect_, 0);
  }
  RefreshControls();
}

void CTabDlgActionsZeb::RefreshControls() {
  titlePath_.clear();
  CQBTavCtrl* controller = PageController();
  const ImageBuffer* picture = nullptr;
  if (effect_ && content_ && controller) {
    CQBAction* current = nullptr;
    if (SUCCEEDED(controller->GetCurrentAction(&current)) && current) {
      picture = current->GetThumbnail();
      titlePath_ = current->GetDisplayText();
    }
  }
  if (!Window()) return;
  HBITMAP bitmap = picture ? ImageBuffer_CreateDIBSection(picture) : nullptr;
  // The control gets the new bitmap before the old one is deleted, so it does not refer to a
  // deleted handle in between.
  if (HWND control = Item(ids_.picture)) SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
  if (thumbnail_) DeleteObject(thumbnail_);
  thumbnail_ = bitmap;
  ShowPathLink(titlePath_);
  bool streaming = false;
  // IsStreaming answers 0 for yes, and the title cannot be edited while a stream runs.
  if (IQBLiveStreaming* streamer = controller ? controller->GetLiveStreamer() : nullptr)
    streaming = streamer->IsStreaming() == 0;
  EnableWindow(Item(kIdcEdit), !streaming);
}

void CTabDlgActionsZeb::OnEditTitle() {
  EnableWindow(Item(kIdcPreview), FALSE);
  EnableWindow(Item(kIdcDesigner), FALSE);
  CZebEditDlg editor(Item(kIdcEdit), nullptr, 0);
  CQBTavCtrl* controller = PageController();
  // Read once before the dialog, so BeginBatch and EndBatch stay paired even if the state changes
  // while it is open.
  const bool manual = controller && controller->IsClipLoadedManual();
  if (controller && !manual) controller->BeginBatch();
  if (controller) controller->StopPreview();
  editor.DoModal(GetActiveWindow());
  if (controller && !manual) controller->EndBatch();
  if (editor.HasChanges()) RefreshControls();
  EnableWindow(Item(kIdcPreview), TRUE);
  EnableWindow(Item(kIdcDesigner), TRUE);
}

void CTabDlgActionsZeb::OnPreview() {
  CQBTavCtrl* controller = PageController();
  CQBAction* current = nullptr;
  if (controller && SUCCEEDED(controller->GetCurrentAction(&current)) && current) controller->PreviewAction(current);
}

bool CTabDlgActionsZeb::OnLaunchTitleProgram() {
  AppEnvironment* env = AppEnvironment::Get();
  if (!env || !env->folders) return false;
  std::u16string bin = env->folders->Get(1).GetString();
  while (!bin.empty() && (bin.back() == u'/' || bin.back() == u'\\')) bin.pop_back();
  const std::u16string program = bin + u"/Vorsel";
  // The designer is no part of the program: it starts only where it is installed.
  if (!PathFileExistsW(program.c_str())) return false;
  // The quotes are part of the argument: a title path of "D:/intro" is passed as prj:"D:/intro".
  return plvui::StartProgram({Utf16ToUtf8(program), "prj:\"" + Utf16ToUtf8(titlePath_) + "\""}, Utf16ToUtf8(bin));
}

}  // namespace authoring
