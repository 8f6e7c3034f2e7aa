// The property editor page of the effect frame: the editable properties of
// the selected action's effect in a list, the fitting editor for the chosen
// one, a time slider (0..256) that previews the effect at slider / 256, and
// buttons to restart the preview, play the action, revert the property and
// reset it to its default. A file dropped on the page goes to the one
// file-name property when there is exactly one.
//
// Lifecycle: built once with its frame; its editors live as long as the
// page. SetObject replaces the list whenever the frame gets a new action;
// the action is borrowed, not held. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "studio/authoring/pages/TabDlgActions.h"
#include "studio/authoring/propedit/EditorWindow.h"

class CQBAction;
struct ImageBuffer;

namespace authoring {

class CTabDlgPropEditor : public CTabDlgActions<12112>, public CEditBaseListener {
 public:
  explicit CTabDlgPropEditor(int32_t kind);
  ~CTabDlgPropEditor() override;

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  bool SetNeutralFocus() override;
  // The frame's contract: the page edits what SetObject gives it.
  void SetAction(IUnknown*, int32_t) override {}

  void SetObject(CQBAction* action, const ImageBuffer* picture, const std::u16string& name,
                 const std::u16string& path, const std::u16string& description);
  void SelectProperty(QBEditableProperty* property);
  // The page's editors in their list order (the bounds editor is not among them).
  static std::vector<std::unique_ptr<WndPropEditBase>> MakeEditors();
  // The first editor that accepts (type, hint), else (type, 0); -1 when none.
  static int ChooseEditor(const std::vector<std::unique_ptr<WndPropEditBase>>& editors, int32_t type, int32_t hint);
  void ShowEditorFor(int32_t type, int32_t hint);
  void AddEditor(std::unique_ptr<WndPropEditBase> editor, const RECT& rect);
  void OnEditorChanged(CEditBase* editor) override;

  const std::vector<QBEditableProperty*>& Properties() const { return properties_; }
  QBEditableProperty* CurrentProperty() const { return current_; }
  WndPropEditBase* SelectedEditor() const {
    return selected_ >= 0 ? editors_[static_cast<size_t>(selected_)].get() : nullptr;
  }
  const std::vector<std::unique_ptr<WndPropEditBase>>& Editors() const { return editors_; }
  CQBAction* Object() const { return action_; }
  void RestartPreview();
  void OnDropFile(const std::u16string& path);

 private:
  void ClearProperties();
  void OnListChange();
  void PreviewAtSlider();

  int32_t kind_;
  std::vector<QBEditableProperty*> properties_;
  QBEditableProperty* current_ = nullptr;
  bool shown_ = false;
  std::vector<std::unique_ptr<WndPropEditBase>> editors_;
  int selected_ = -1;
  CQBAction* action_ = nullptr;
  HBITMAP picture_ = nullptr;
};

}  // namespace authoring
