/*
 * Decodes picture streams into 32-bit pixel buffers, reshapes them and encodes them again. Pixels
 * are handled as whole 32-bit words, so Decode brings its input to A8R8G8B8, and RotateFlip and
 * FrameToFourThree refuse other formats. These three build their result in a separate buffer and
 * assign it at the end, which leaves the caller's buffer unchanged on failure. Functions that read
 * a stream move it to the start first, so the caller's position is lost.
 */
#include "studio/show/PictureFraming.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "studio/engine/FileStreams.h"
#include "studio/imaging/ImageIOManager.h"
#include "studio/imaging/ImageOps.h"
#include "studio/imaging/PixelFormats.h"

namespace picture {
namespace {

// Holds the shared manager's reference for one scope, so early returns release it too. io stays
// null when none was obtained, hence the test after each use.
struct Manager {
  IQBImageIOManager* io = nullptr;
  Manager() { CQBImageIOManager::GetShared(&io); }
  ~Manager() {
    if (io) io->Release();
  }
};

void Rewind(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

HRESULT NewArgb(uint32_t width, uint32_t height, ImageBuffer* out) {
  out->Destroy();
  out->Init();
  out->width = width;
  out->height = height;
  out->format = PixelFormat::A8R8G8B8;
  out->bytesPerPixel = 4;
  out->SetStrideAlignment(4);
  return out->AllocatePixels();
}

// Valid only for formats of 4 bytes a pixel, since x counts pixels: x = 3 lies 12 bytes into the
// row.
uint32_t* Pixel(const ImageBuffer& b, uint32_t x, uint32_t y) {
  return reinterpret_cast<uint32_t*>(b.PictureRow(y)) + x;
}

}  // namespace

HRESULT Decode(IStream* stream, ImageBuffer* out) {
  if (!stream || !out) return E_POINTER;
  Manager m;
  if (!m.io) return E_FAIL;
  Rewind(stream);
  ImageBuffer decoded;
  HRESULT hr = m.io->ReadImage(stream, &decoded, nullptr, nullptr);
  if (hr < 0) return hr;
  ImageBuffer argb;
  hr = NewArgb(decoded.width, decoded.height, &argb);
  if (hr < 0) return hr;
  if (decoded.format == PixelFormat::A8R8G8B8 || decoded.format == PixelFormat::X8R8G8B8) {
    // Copied row by row because the two buffers may have different strides.
    for (uint32_t y = 0; y < decoded.height; ++y)
      std::memcpy(argb.PictureRow(y), decoded.PictureRow(y), static_cast<size_t>(decoded.width) * 4);
    // The unused byte of X8R8G8B8 has no defined value; without this, HasAlpha and later blending
    // could take it for transparency.
    if (decoded.format == PixelFormat::X8R8G8B8)
      for (uint32_t y = 0; y < argb.height; ++y)
        for (uint32_t x = 0; x < argb.width; ++x) *Pixel(argb, x, y) |= 0xFF000000u;
  } else {
    hr = argb.AssignConverted(decoded);
    if (hr < 0) return hr;
    if (argb.format != PixelFormat::A8R8G8B8) return E_FAIL;
  }
  *out = argb;
  return 0;
}

bool ReadHeader(IStream* stream, uint32_t* width, uint32_t* height, uint32_t* format) {
  Manager m;
  if (!m.io || !stream) return false;
  Rewind(stream);
  IQBImageIO* module = nullptr;
  if (m.io->CreateForStream(stream, &module) < 0 || !module) return false;
  ImageBuffer info;
  bool ok = module->Attach(stream, nullptr) >= 0 && module->ReadInfo(&info, nullptr) >= 0 && info.width > 0 &&
            info.height > 0;
  // Released before the result is tested, so both outcomes give the module back. The outputs are
  // written only on success.
  module->Release();
  if (!ok) return false;
  *width = info.width;
  *height = info.height;
  *format = info.format;
  return true;
}

std::string ProbeMime(IStream* stream) {
  Manager m;
  char mime[64] = {};
  if (!m.io || !stream) return {};
  Rewind(stream);
  if (m.io->MimeFromStream(stream, mime, sizeof(mime)) < 0) return {};
  return mime;
}

HRESULT Encode(const ImageBuffer& picture, const char* mime, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  Manager m;
  if (!m.io) return E_FAIL;
  IStream* stream = nullptr;
  HRESULT hr = CreateMemoryStream(&stream);
  if (hr < 0) return hr;
  // mime must not be null, as strcmp reads it. For JPEG the alpha is dropped in a converted copy,
  // and the caller's picture stays as it was.
  const bool jpeg = std::strcmp(mime, "image/jpeg") == 0;
  if (jpeg && picture.format == PixelFormat::A8R8G8B8) {
    ImageBuffer rgb;
    rgb.format = PixelFormat::R8G8B8;
    hr = rgb.AssignConverted(picture);
    if (hr >= 0) hr = m.io->WriteImageByMime(stream, &rgb, nullptr, mime);
  } else {
    hr = m.io->WriteImageByMime(stream, &picture, nullptr, mime);
  }
  if (hr < 0) {
    stream->Release();
    return hr;
  }
  Rewind(stream);
  *out = stream;
  return 0;
}

bool HasAlpha(const ImageBuffer& picture) {
  if (picture.format != PixelFormat::A8R8G8B8) return false;
  for (uint32_t y = 0; y < picture.height; ++y)
    for (uint32_t x = 0; x < picture.width; ++x)
      if ((*Pixel(picture, x, y) >> 24) != 0xFF) return true;
  return false;
}

HRESULT RotateFlip(ImageBuffer* p, int32_t code) {
  if (!p || p->format != PixelFormat::A8R8G8B8 || !p->RowsFit()) return E_INVALIDARG;
  // Only the low three bits count: 9 acts as 1, and 8 changes nothing. Code 5 is a flip followed
  // by one quarter turn.
  code &= 7;
  if (code == 0) return 0;
  const bool flip = code >= 4;
  const int32_t turns = code & 3;  // clockwise quarter turns after the flip
  const uint32_t w = p->width, h = p->height;
  const bool swap = turns == 1 || turns == 3;
  ImageBuffer out;
  HRESULT hr = NewArgb(swap ? h : w, swap ? w : h, &out);
  if (hr < 0) return hr;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Reading from the mirrored column applies the flip before the turn; the destination below
      // is worked out as if the picture had been flipped already.
      const uint32_t sx = flip ? w - 1 - x : x;
      const uint32_t value = *Pixel(*p, sx, y);
      uint32_t dx = x, dy = y;
      // For a 3 x 2 picture and one turn, the top left pixel (0, 0) goes to (1, 0), the top right
      // corner of the 2 x 3 result.
      if (turns == 1) {
        dx = h - 1 - y;
        dy = x;
      } else if (turns == 2) {
        dx = w - 1 - x;
        dy = h - 1 - y;
      } else if (turns == 3) {
        dx = y;
        dy = w - 1 - x;
      }
      *Pixel(out, dx, dy) = value;
    }
  }
  *p = out;
  return 0;
}

HRESULT WriteFittedCopy(IStream* in, IStream* out, uint32_t boxWidth, uint32_t boxHeight) {
  if (!in || !out) return E_POINTER;
  Manager m;
  if (!m.io) return E_FAIL;
  // Probed before decoding, because the decoded buffer no longer tells which module read it. The
  // probe moves the stream, hence the second rewind.
  const std::string mime = ProbeMime(in);
  Rewind(in);
  ImageBuffer decoded;
  HRESULT hr = m.io->ReadImage(in, &decoded, nullptr, nullptr);
  if (hr < 0) return hr;
  uint32_t w = 0, h = 0;
  FitInto(decoded.width, decoded.height, boxWidth, boxHeight, &w, &h);
  if (w != decoded.width || h != decoded.height) hr = ImageBuffer_ScaleBilinear(&decoded, w, h);
  if (hr < 0) return hr;
  return m.io->WriteImageByMime(out, &decoded, nullptr, mime.empty() ? nullptr : mime.c_str());
}

void FitInto(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight, uint32_t* outWidth,
             uint32_t* outHeight) {
  if (width == 0 || height == 0) {
    *outWidth = *outHeight = 1;
    return;
  }
  // The smaller ratio keeps both sides inside: 4000 x 3000 in 800 x 800 gives 0.2 and 800 x 600.
  // Small pictures are enlarged: 100 x 50 in 400 x 400 becomes 400 x 200. A side that rounds to 0
  // is raised to 1.
  const double scale = std::min(static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height);
  *outWidth = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(width * scale)));
  *outHeight = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(height * scale)));
}

bool FrameToFourThree(const ImageBuffer& p, const Framing& f, ImageBuffer* out) {
  const uint32_t W = p.width, H = p.height;
  if (p.format != PixelFormat::A8R8G8B8 || !p.RowsFit()) return false;
  double l = 0, t = 0, r = 0, b = 0;
  if (f.crop) {
    l = std::max(0.0f, f.left);
    t = std::max(0.0f, f.top);
    r = std::max(0.0f, f.right);
    b = std::max(0.0f, f.bottom);
    const bool swapped = f.rotation != 0 && f.rotation != 2;
    const uint32_t ow = swapped ? f.originalHeight : f.originalWidth;
    const uint32_t oh = swapped ? f.originalWidth : f.originalHeight;
    // The edges are in original pixels, but the picture may have been decoded smaller: a left edge
    // of 200 on a width of 4000 becomes 50 on a width of 1000.
    if (ow && oh && (ow != W || oh != H)) {
      l = l * W / ow;
      r = r * W / ow;
      t = t * H / oh;
      b = b * H / oh;
    }
  }
  const int64_t x0 = std::llround(l), y0 = std::llround(t);
  // Signed 64-bit values let edges that overlap give a negative size, which the minimum of 5 below
  // then rejects.
  const int64_t w = static_cast<int64_t>(W) - x0 - std::llround(r);
  const int64_t h = static_cast<int64_t>(H) - y0 - std::llround(b);
  const bool cropped = x0 != 0 || y0 != 0 || w != W || h != H;
  if (w < 5 || h < 5) return false;
  // 640 x 480 divides to exactly this float. A cropped part goes on even at 4:3, since the caller
  // still needs the cut pixels.
  if (static_cast<float>(w) / static_cast<float>(h) == 1.3333334f && !cropped) return false;
  uint32_t fw = 0, fh = 0;
  // The frame only grows around the part: 1920 x 1080 gets 1920 x 1440, and 1000 x 1000 gets 1333
  // x 1000.
  if (static_cast<double>(w) / h > 4.0 / 3.0) {
    fw = static_cast<uint32_t>(w);
    fh = static_cast<uint32_t>(w * 3.0 / 4.0 + 0.5);
  } else {
    fw = static_cast<uint32_t>(h * 4.0 / 3.0 + 0.5);
    fh = static_cast<uint32_t>(h);
  }
  fw = std::max<uint32_t>(fw, 1);
  fh = std::max<uint32_t>(fh, 1);
  ImageBuffer part;
  if (NewArgb(static_cast<uint32_t>(w), static_cast<uint32_t>(h), &part) < 0) return false;
  for (int64_t y = 0; y < h; ++y)
    std::memcpy(part.PictureRow(static_cast<uint32_t>(y)), Pixel(p, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0 + y)),
                static_cast<size_t>(w) * 4);
  if (f.stretch) {
    if (fw != part.width || fh != part.height) {
      if (ImageBuffer_ScaleBilinear(&part, fw, fh) < 0) return false;
    }
    *out = part;
    return true;
  }
  ImageBuffer frame;
  if (NewArgb(fw, fh, &frame) < 0) return false;
  const uint32_t fill = f.fill | 0xFF000000u;
  for (uint32_t y = 0; y < fh; ++y)
    for (uint32_t x = 0; x < fw; ++x) *Pixel(frame, x, y) = fill;
  // Neither difference can be negative, as the frame is at least as large as the part. An odd gap
  // puts the extra pixel first: 333 spare columns give 167 on the left and 166 on the right.
  const uint32_t ox = static_cast<uint32_t>((fw - part.width) / 2.0 + 0.5);
  const uint32_t oy = static_cast<uint32_t>((fh - part.height) / 2.0 + 0.5);
  for (uint32_t y = 0; y < part.height && oy + y < fh; ++y)
    std::memcpy(Pixel(frame, ox, oy + y), part.PictureRow(y),
                static_cast<size_t>(std::min(part.width, fw - ox)) * 4);
  *out = frame;
  return true;
}

}  // namespace picture
