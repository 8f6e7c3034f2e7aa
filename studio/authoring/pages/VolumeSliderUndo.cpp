/*
 * Turns slider events into undo steps: the first opens a transaction with an item, later ones
 * write the volume straight to the content, and the end of tracking adds the last value and closes
 * it.
 */
#include "studio/authoring/pages/VolumeSliderUndo.h"

#include "platform/ui/Controls.h"
#include "studio/core/Undo.h"
#include "studio/properties/UndoSetProp.h"

namespace authoring {

void VolumeSliderUndo::OnScroll(IQBPropertySet* content, WORD code, float volume, uint32_t undoName) {
  static const QBAtom kVolume = AtomFromName("Volume");
  UndoRedoable* undo = TAVISHUTILS::UndoRedoMgr::Get();
  if (code == TB_ENDTRACK) {
    if (open_) {
      undo->Add(new UndoRedoSetProp(content, QBATOM_FLOAT32, 0, kVolume, &volume, sizeof volume));
      undo->End();
    }
    open_ = false;
    return;
  }
  if (open_) {
    content->SetProp(QBATOM_FLOAT32, 0, kVolume, &volume, sizeof volume);
  } else {
    undo->Begin(undoName);
    undo->Add(new UndoRedoSetProp(content, QBATOM_FLOAT32, 0, kVolume, &volume, sizeof volume));
    open_ = true;
  }
  // A wheel notch closes its transaction here; a TB_ENDTRACK after it finds open_ false and adds
  // nothing.
  if (wheelStep_) {
    wheelStep_ = false;
    open_ = false;
    undo->End();
  }
}

}  // namespace authoring
