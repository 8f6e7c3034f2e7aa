// What the title page editor needs of the main view, which registers itself
// here (the view lies above the editor): the preview area's picture slot (a
// bitmap the view paints over its preview window while the slot is set) and
// the reset of the teleprompter tiles' states.
//
// Lifecycle: the view registers at its initialisation and clears at its
// teardown; without a view the editor shows no preview. Main thread only.
#pragma once

#include <cstdint>

#include "platform/win32/Window.h"

namespace Gdiplus {
class Bitmap;
}

class IZebEditorView {
 public:
  // The window of the preview area (null when there is none).
  virtual HWND PreviewWindow() = 0;
  // Null empties the slot. The caller keeps the bitmap alive while it is set.
  virtual void SetPreviewImage(Gdiplus::Bitmap* bitmap) = 0;
  virtual void ResetTeleprompterActionStates(int32_t notify, int32_t except) = 0;

 protected:
  ~IZebEditorView() = default;
};

void SetZebEditorView(IZebEditorView* view);
IZebEditorView* GetZebEditorView();
