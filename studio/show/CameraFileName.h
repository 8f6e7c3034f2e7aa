// Camera placeholder file names ("Camera.bmp", "Camera2.bmp"): the input a
// name stands for. Pure function, no state.
#pragma once

#include <cstdint>
#include <string>

namespace showpaths {

// The input of a camera placeholder: the file name after the last '\' or '/';
// one to three decimal digits after the six-character prefix and before the
// first '.' give the number - 1, none ("Camera.png") input 0; any other name
// (empty, over 259 characters, no '.', other characters) gives -1.
int32_t CameraIndexOfFileName(const std::u16string& path);

}  // namespace showpaths
