// The authoring layer's pages for the main view's frames: the file page
// and the empty, title, audio and sync action pages. The factory is
// registered by the program's load-time plan (step kPageFactory).
#pragma once

#include <cstdint>
#include <memory>

#include "studio/shell/standins/PageDialog.h"

namespace authoring {

// The page of frame N, or null where the shell keeps its stand-in.
std::unique_ptr<shell::PageDialog> MakeAuthoringPage(int32_t page);
// Adds the factory's step to the program's plan (before RegisterAllStatics).
void InstallPageStatics();
// The step itself: the shell's frames take their pages from the factory.
void RegisterPageFactory();

}  // namespace authoring
