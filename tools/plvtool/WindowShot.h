// Screenshots of windows for plvtool's commands, written as PNG files.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/Window.h"

namespace plvtool {

// Writes the window as it is drawn now (GUI thread) to a PNG file; false
// when the window has no picture or the file cannot be written.
bool SaveWindowShot(HWND hwnd, const std::string& path, uint32_t* width = nullptr, uint32_t* height = nullptr);

}  // namespace plvtool
