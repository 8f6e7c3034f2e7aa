// The base of every property editor: bound to one editable property at a
// time, it keeps the value it shows and the value it had when attached,
// writes user changes into the property set as undoable transactions on the
// global undo manager and follows changes made elsewhere. CEditBaseListener
// is told when the editor changed the value.
//
// Lifecycle: an editor lives as long as its host and is attached and
// detached many times: detached, attached-not-ready (changes are shown, not
// written), attached-ready. Destruction detaches. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/User.h"
#include "studio/authoring/propedit/EditableProperty.h"
#include "studio/core/Undo.h"
#include "studio/properties/Notification.h"

namespace authoring {

class CEditBase;

class CEditBaseListener {
 public:
  virtual void OnEditorChanged(CEditBase* editor) = 0;

 protected:
  ~CEditBaseListener() = default;
};

class CEditBase : public QBPropertyNotification {
 public:
  static constexpr size_t kValueBytes = 1024;

  // Undo item of an edit: Do writes value A, Undo writes value B.
  class EditBaseUndoRedo : public UndoRedoable::UndoRedoItem {
   public:
    explicit EditBaseUndoRedo(QBEditableProperty* property);
    HRESULT Do() override;
    void Undo() override;
    uint8_t a[kValueBytes] = {};
    uint8_t b[kValueBytes] = {};

   protected:
    ~EditBaseUndoRedo() override;

   private:
    QBEditableProperty* property_;
  };

  CEditBase();
  ~CEditBase() override;
  CEditBase(const CEditBase&) = delete;
  CEditBase& operator=(const CEditBase&) = delete;

  HRESULT OnPropertyChanged(IQBPropertySet* set, QBAtom atom, uint32_t cookie) override;

  virtual void Apply();
  virtual void Revert();
  virtual void ResetToDefault();
  virtual void ShowValue(const uint8_t* value) { (void)value; }
  virtual void ReadValue(uint8_t* value) { (void)value; }
  virtual void Attach(QBEditableProperty* property);
  virtual bool Accepts(int32_t type, int32_t hint) const {
    (void)type, (void)hint;
    return false;
  }
  virtual bool ChangeNeedsRestart() const { return false; }
  virtual void DropFile(const std::u16string& path) { (void)path; }
  virtual void Show(bool show) { (void)show; }
  virtual HWND Create(HWND parent, const RECT* rect) {
    (void)parent, (void)rect;
    return nullptr;
  }
  virtual void NotifyListener();
  virtual void Setup(const QBPropertyDefinition& definition) { (void)definition; }

  void ApplyIfReady();
  HRESULT BeginEdit();
  void EndEdit();
  void CommitEdit();
  // An integer value by the bound type (12-17); 0 for other types.
  int32_t GetIntValue(const uint8_t* value) const;
  void SetIntValue(uint8_t* value, int32_t v) const;

  void SetListener(CEditBaseListener* listener) { listener_ = listener; }
  QBEditableProperty* Property() const { return property_; }
  int32_t TypeCode() const { return property_ ? property_->Definition().typeCode : 0; }
  bool Ready() const { return ready_; }
  const uint8_t* Current() const { return current_; }
  const uint8_t* Bound() const { return bound_; }

 protected:
  void Detach();
  EditBaseUndoRedo* ItemFromControls();

  HFONT captionFont_ = nullptr;
  uint8_t current_[kValueBytes] = {};
  uint8_t bound_[kValueBytes] = {};
  QBEditableProperty* property_ = nullptr;
  bool inApply_ = false;
  bool ready_ = false;
  CEditBaseListener* listener_ = nullptr;
};

// The integer range of a type code (12-17); false for other types.
bool IntTypeRange(int32_t type, int64_t* low, int64_t* high);

}  // namespace authoring
