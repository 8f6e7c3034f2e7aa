// The Qt side of the fonts stand-in, private to platform/ (the ui stand-in)
// and its tests: the QFont that draws a font handle with the same face and
// size its metrics describe.
#pragma once

#include <QFont>

#include "platform/fonts/Fonts.h"

namespace plvfonts {

// A Qt font for a font handle; the default GUI font when the handle is not a font.
QFont QtFontFor(HFONT font);

}  // namespace plvfonts
