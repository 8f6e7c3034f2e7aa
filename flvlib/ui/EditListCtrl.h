// FLVCore_CEditListCtrl: a report-view list whose cells are edited in place.
// An edit box (control 6060, made on the first column insertion) is laid
// over the current cell; when the edit ends the list asks its parent with
// LVN_ENDLABELEDITW (item = row, sub-item = column, text or null when the
// edit is discarded) whether to take the text, when notification is on.
// Tab / Shift+Tab walk the editable cells (wrapping), Enter saves, Escape
// discards, the arrow keys move to the cell above or below; Insert and
// Delete add and remove rows while the keyboard switch is on. One click on
// an editable cell opens it; read-only columns are never opened.
//
// Lifecycle: the owning dialog subclasses its list control as this object
// (SubclassDlgItem), inserts the columns through it and sets the switches;
// the edit box lives as long as the list. Keys arrive through
// PreTranslateMessage (the dialog's message loop walks the windows below
// it). Commands of other child windows (a combo laid over a cell) go on to
// the parent. User-interface thread only.
#pragma once

#include <array>
#include <string>

#include "flvlib/ui/Afx.h"

// The in-place edit box.
class FLVCore_CQuickenEdit : public CEdit {};

class FLVCore_CEditListCtrl : public CListCtrl {
 public:
  static constexpr int kEditId = 6060;
  static constexpr int kMaxFlaggedColumns = 20;

  FLVCore_CEditListCtrl() = default;
  ~FLVCore_CEditListCtrl() override;

  // Columns 0 to 19; others are ignored.
  void SetColumnFlags(int column, bool readOnly);
  void SetNotifyParent(bool notify) { notifyParent_ = notify; }
  void SetKeyboardInsertDelete(bool on) { keyboardRows_ = on; }
  void SetEditingEnabled(bool on) { editingEnabled_ = on; }
  // Inserts a column and counts it; the first makes the edit box.
  int InsertColumn(int column, const std::u16string& heading, int format = LVCFMT_LEFT, int width = -1);

  virtual void EndEdit(bool save);
  virtual void StartEdit(int row, int column, bool ensureVisible, bool endCurrentFirst);
  // StartEdit(row, column, true, true) for a cell that exists; else nothing.
  void StartEditIfCell(int row, int column);

  BOOL PreTranslateMessage(MSG* msg) override;

  // Makes a cell current without opening it.
  void SetCurrentCell(int row, int column) {
    row_ = row;
    column_ = column;
  }
  int CurrentRow() const { return row_; }
  int CurrentColumn() const { return column_; }
  bool Editing() const { return editing_; }
  HWND EditBox() const { return edit_.m_hWnd; }
  int ColumnCount() const { return columns_; }

 protected:
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  bool ReadOnly(int column) const {
    return column >= 0 && column < kMaxFlaggedColumns && readOnly_[size_t(column)];
  }
  // The cell under a client point; false for none (right of the columns,
  // an empty list, the header's 15 pixels).
  bool CellAt(POINT p, int* row, int* column) const;
  void NextCell(bool backwards);
  bool HandleKey(MSG* msg);
  LRESULT MouseDown(UINT msg, WPARAM wParam, LPARAM lParam);

  FLVCore_CQuickenEdit edit_;
  int columns_ = 0;
  int row_ = -1, column_ = -1;
  bool editCreated_ = false;
  bool notifyParent_ = false;
  bool editing_ = false;
  std::array<bool, kMaxFlaggedColumns> readOnly_{};
  bool keyboardRows_ = true;
  bool editingEnabled_ = true;
};
