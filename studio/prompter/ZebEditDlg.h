// CZebEditDlg: the title page editor's dialog (template 12083): one field at
// a time (its label and an edit box for its text), a button to the next
// field, Done, and "save as custom title". It covers the opening page's
// button (the placeholder) with its Done button, shows every change in the
// main view's preview area, and on Done writes the texts into the content
// as one undo step.
//
// Lifecycle: constructed by the opener -> DoModal (the editor lives from
// WM_INITDIALOG to the dialog's end) -> HasChanges. Main thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/WindowLib.h"
#include "studio/shell/controls/Tooltip.h"

class CZebEditor;
class CZEBCommit;

class CZebEditDlg : public CDialogImpl<CZebEditDlg> {
 public:
  enum { IDD = 12083 };
  enum ControlId : int {
    kIdcText = 12439, kIdcNext = 12440, kIdcDone = 12441, kIdcLabel = 12473, kIdcCustom = 13874
  };
  static constexpr UINT kDefaultExtensionText = 13875, kFilterText = 13920, kUndoName = 15002;
  // What the edit box takes.
  static constexpr int kMaxText = 256;

  // `reserved` is not read; `mode` 0 from the title page, 1 from the effect page.
  CZebEditDlg(HWND placeholder, const void* reserved, int32_t mode);
  virtual ~CZebEditDlg();

  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    DWORD mapId);
  // The editor changed a field text.
  bool HasChanges() const;

  // For probes.
  CZebEditor* Editor() const { return editor_; }
  int32_t FieldCount() const { return fieldCount_; }
  int32_t CurrentField() const { return currentField_; }

 private:
  BOOL OnInitDialog();
  void ShowCurrentField();
  void OnTextChanged();
  void OnSaveCustomTitle();
  void OnDone(int id);

  HWND placeholder_;
  uint8_t mode_;
  CZebEditor* editor_ = nullptr;
  CZEBCommit* opening_ = nullptr;
  int32_t fieldCount_ = 0;
  int32_t currentField_ = 0;
  std::unique_ptr<CQBTooltip> tooltip_;
  HWND text_ = nullptr;
  HWND label_ = nullptr;
  bool filling_ = false;
};

// The edit box's form of a field text (CR LF line breaks) and back (LF).
std::u16string FieldTextToBox(const std::u16string& text);
std::u16string BoxTextToField(const std::u16string& text);
