// Screenshots the harness writes: PNG through a replacement file, so that a
// killed command never leaves a cut picture, and the next save of the same
// picture removes a temporary the killed one left.
#pragma once

#include <string>

class QImage;

namespace plvtool {

// False when the image is null or the file cannot be written.
bool SaveShot(const QImage& shot, const std::string& path);

}  // namespace plvtool
