// The import of a dropped presentation (.ppt through LibreOffice, .pptx
// read directly): one effect action per slide, spaced down the script by
// the slide's transition speed, with the slide's text as its "Keywords" and
// its transition sound; a modeless progress dialog (12122) counts the slides
// and cancels. The observer sees each slide's result (tools and tests).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/User.h"

class CQBAction;

namespace Quelbrook {

// The effect name of an entry-effect code (unknown codes: "Dissolve").
const char16_t* PowerPointEffectName(int32_t code);

class PresentationImportObserver {
 public:
  virtual ~PresentationImportObserver() = default;
  virtual void OnSlide(int32_t index, const std::u16string& effect, int32_t code, int32_t speed, float y) = 0;
  // `action` null: the slide got no action.
  virtual void OnAction(int32_t index, CQBAction* action, const std::u16string& keywords, const std::u16string& sound,
                        const std::u16string& picture) = 0;
  // Pumped after each slide with the progress dialog (a tool may press its button).
  virtual void OnProgress(HWND dialog, int32_t index) = 0;
  virtual void OnNote(const std::u16string& text) = 0;
};
void SetPresentationImportObserver(PresentationImportObserver* observer);

// Whether the last import was cancelled.
bool WasPresentationImportCancelled();

}  // namespace Quelbrook
