// Engine-wide state the graphics core reads: the host window handed over at
// late initialisation, the host's scroll callbacks, the settings block's
// colour limit, the Windows-NT flag and the Util folder. Cleared at load;
// the start-up code and the programming interface set it.
#pragma once

#include <string>

#include "platform/win32/Window.h"

using HostScrollPosFn = void (*)(double position);
using HostScrollEnableFn = void (*)(int horizontal, int vertical);

struct EngineState {
  HWND hostWindow = nullptr;
  HostScrollPosFn horzScrollPos = nullptr;
  HostScrollPosFn vertScrollPos = nullptr;
  HostScrollEnableFn scrollBarEnable = nullptr;
  int colourLimit = 0;  // never set: the settings block is cleared at early initialisation
  int windowsNT = 1;    // file names cross as UTF-8, the wide road
  std::string utilFolder;  // empty: <engine folder>/Util
};

EngineState& Engine_State();
// The folder "CG.ini" and the debug log live in.
std::string Engine_UtilFolder();
