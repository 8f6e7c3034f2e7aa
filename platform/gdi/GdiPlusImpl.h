// The pixels behind a GDI+ bitmap, shared by the GDI+ stand-in's sources.
#pragma once

#include <QImage>

#include "platform/gdi/GdiPlus.h"

namespace Gdiplus {

struct Bitmap::Impl {
  QImage image;
};

}  // namespace Gdiplus
