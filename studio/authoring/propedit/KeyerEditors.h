// The two chroma-key editors of a camera input's content. The second
// generation (dialog 15093, run modally) edits fourteen fields of the
// "CKS2" block through sliders and boxes of 0 to 1; the first generation
// (dialog 12029, modeless) edits six fields of the "CKS" block with the
// number boxes of the colour-correction editor. Both write every change
// into the content's set at once as an undo step, keep a snapshot for
// Cancel and follow changes made elsewhere.
//
// Lifecycle: made by the virtual-set page, bound with SetObject; the window
// lives for one modal run (second generation) or until OK or Cancel (first);
// then message 1027 (second) or 1026 (first) is posted to the window that
// opened it, which deletes the object. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "studio/authoring/propedit/BoundBlock.h"
#include "studio/authoring/propedit/ColorCorrectionEditor.h"
#include "studio/authoring/propedit/NumberBoxes.h"
#include "studio/properties/Notification.h"
#include "studio/shell/standins/PageDialog.h"
#include "studio/show/ContentSettings.h"

namespace authoring {

constexpr UINT kMsgChromaKeyClosed = WM_USER + 2;
constexpr UINT kMsgChromaKey2Closed = WM_USER + 3;

// One "CKS2" field: its byte offset, slider and box, how the box shows the
// stored value, and when a value below 0.001 reads as "off".
struct ChromaKey2Field {
  enum Mapping { kHalf, kPlain, kAffine };
  enum Off { kNoOff, kOff, kOffAfterChange };
  uint32_t offset;
  int slider;
  int box;
  Mapping mapping;
  Off off;
};
extern const ChromaKey2Field kChromaKey2Fields[14];
// The box's value of a stored one and back.
float ChromaKey2Shown(const ChromaKey2Field& field, float stored);
float ChromaKey2Stored(const ChromaKey2Field& field, float shown);
// A box text as the editor commits it: the "off" text is 0; otherwise the
// whole text must be a number from 0 to 1 (a non-finite one counts as 0).
bool ParseChromaKey2Box(const std::u16string& text, const std::u16string& offText, float* value);

// One "CKS" field: its byte offset and its slider and box as the colour editor has them.
struct ChromaKeyField {
  uint32_t offset;
  ColorCorrectionField control;
};
extern const ChromaKeyField kChromaKeyFields[6];

class CEditorPropChromaKey2 : public QBPropertyNotification {
 public:
  static constexpr int32_t kDialogId = 15093;
  CEditorPropChromaKey2();
  ~CEditorPropChromaKey2() override;
  CEditorPropChromaKey2(const CEditorPropChromaKey2&) = delete;
  CEditorPropChromaKey2& operator=(const CEditorPropChromaKey2&) = delete;

  // Runs the dialog modally over `owner`; its end code (1 OK, 2 Cancel).
  // Its closing message goes to `notify` (the owner when null).
  INT_PTR DoModal(HWND owner, HWND notify = nullptr);
  // The same dialog without a modal loop (for hosts that run one of their own).
  HWND CreateEditor(HWND owner);
  void SetObject(IQBPropertySet* set);
  void Refresh();

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }
  HRESULT OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }

  HWND Window() const { return hwnd_; }
  const CKS2& Block() const { return block_.live.Get(); }

 private:
  static INT_PTR Proc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnInit();
  void ShowField(int i, bool changed);
  void OnSlider(HWND slider, WORD code);
  void CommitBox(int i);
  void Close(INT_PTR code);

  HWND hwnd_ = nullptr;
  HWND owner_ = nullptr;
  HWND notify_ = nullptr;
  bool modal_ = false;
  BoundBlock<CKS2Props> block_;
  HWND lastEdited_ = nullptr;
  bool writing_ = false;
  std::u16string offText_;
};

class CEditorPropChromaKey : public shell::PageDialog, public EditboxenCallback, public QBPropertyNotification {
 public:
  static constexpr int32_t kDialogId = 12029;
  CEditorPropChromaKey();
  ~CEditorPropChromaKey() override;

  HWND CreateEditor(HWND owner);
  void SetObject(IQBPropertySet* set);
  void Refresh();

  void OnInit() override;
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnEditNotify(int code, int boxId, HWND box, bool* handled) override;
  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;
  HRESULT OnPropertyAdded(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }
  HRESULT OnPropertyRemoved(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override {
    return OnPropertyChanged(set, atom, cookie);
  }

  const CKS& Block() const { return block_.live.Get(); }

 private:
  void OnSlider(HWND slider, WORD code);
  void Close(bool cancel);
  void RemoveFilter();

  HWND owner_ = nullptr;
  BoundBlock<CKSProps> block_;
  Editboxen<6> boxes_;
  HWND sliders_[6] = {};
  bool filterAdded_ = false;
};

}  // namespace authoring
