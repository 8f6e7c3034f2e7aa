// The undo steps of a content's volume slider: a drag is one step from its
// first move to the end of tracking (the value follows the thumb between),
// a wheel notch is a step of its own.
#pragma once

#include <cstdint>

#include "platform/win32/Types.h"

struct IQBPropertySet;

namespace authoring {

class VolumeSliderUndo {
 public:
  // The next scroll comes from the mouse wheel.
  void MarkWheel() { wheelStep_ = true; }
  // A slider event with the volume at the thumb; `undoName` names the step.
  void OnScroll(IQBPropertySet* content, WORD code, float volume, uint32_t undoName);

 private:
  bool open_ = false;
  bool wheelStep_ = false;
};

}  // namespace authoring
