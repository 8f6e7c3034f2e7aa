/*
 * Wraps the caller's pixels in an unowned ImageBuffer, without copying them, and encodes that
 * buffer into the stream of a FileSaveTransaction. Each stage runs only if the one before it
 * succeeded, so Commit is reached only after a complete encode, and a failure at any stage returns
 * false.
 */
#include "tools/plvtool/PngOut.h"

#include "platform/win32/WideChar.h"
#include "studio/core/FileSave.h"
#include "studio/imaging/ImageBuffer.h"
#include "studio/imaging/PngCodec.h"

namespace plvtool {

bool WritePngPicture(const std::string& path, const void* pixels, uint32_t width, uint32_t height, int32_t stride,
                     uint32_t format, bool bottomUp) {
  // Row order travels in bottomUp, so a negative stride is refused, not taken to mean upside down.
  if (!pixels || width == 0 || height == 0 || stride <= 0) return false;
  ImageBuffer picture;
  picture.width = width;
  picture.height = height;
  picture.format = format;
  picture.bytesPerPixel = static_cast<uint16_t>(ImageFormatBytesPerPixel(format));
  picture.stride[0] = stride;
  picture.plane[0] = static_cast<uint8_t*>(const_cast<void*>(pixels));  // read only
  picture.flags = static_cast<uint16_t>(ImageBuffer::kNotOwned | (bottomUp ? ImageBuffer::kBottomUp : 0));
  if (!picture.RowsFit()) return false;
  const std::u16string target = Utf8ToUtf16(path);
  FileSaveTransaction save;
  PngWriteOptions options{format, false, {}};
  HRESULT hr = save.Begin(target.c_str());
  if (SUCCEEDED(hr)) hr = PngWrite(save.Stream(), picture, options);
  if (SUCCEEDED(hr)) hr = save.Commit();
  return SUCCEEDED(hr);
}

}  // namespace plvtool
