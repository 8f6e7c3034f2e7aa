// Metafiles as SVG documents (libemf2svg, libwmf) and SVG documents as
// pixels (librsvg over cairo). No Qt here: glib's headers and Qt's keywords
// do not mix.
#include "platform/gdi/MetafileRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include <unistd.h>

#include <cairo.h>
#include <emf2svg.h>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

namespace plvgdi {
namespace {

constexpr int kMaxSide = kMaxMetafileSide;

// libwmf keeps process-wide font state while it plays.
std::mutex g_wmfLock;

// Owns the libwmf context, so every return path releases it. Callers declare it after the guard on
// g_wmfLock; it is therefore destroyed while the lock is still held.
struct WmfSession {
  wmfAPI* api = nullptr;
  ~WmfSession() {
    if (api) wmf_api_destroy(api);
  }
  // Opens the bytes for the SVG device and scans them; false on any error.
  bool Open(const uint8_t* bytes, size_t size, wmfD_Rect* box) {
    wmfAPI_Options options;
    std::memset(&options, 0, sizeof(options));
    options.function = wmf_svg_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
      // Cleared so that the destructor does not destroy a context whose creation failed.
      api = nullptr;
      return false;
    }
    // The header and records are checked before libwmf sizes its buffers from them.
    if (size > 0x7FFFFFFF || !WalkWmfRecords(bytes, size, [](uint16_t, const uint8_t*, size_t) { return true; }))
      return false;
    // The size limit above keeps this cast to long from overflowing where long has 32 bits.
    if (wmf_mem_open(api, const_cast<unsigned char*>(bytes), static_cast<long>(size)) != wmf_E_None) return false;
    // The scan must come before wmf_play and wmf_display_size. It also gives the box that WmfToSvg
    // uses when FrameOf finds no frame.
    return wmf_scan(api, 0, box) == wmf_E_None;
  }
};

// The picture's frame in metafile units: a placeable file's bounding box, or
// the window a plain one sets before it draws. libwmf's device units are
// points for placeable files and metafile units otherwise.
struct WmfFrame {
  bool known = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  double pixelsPerUnit = 1, deviceUnitsPerUnit = 1;
};

WmfFrame FrameOf(const uint8_t* bytes, size_t size) {
  WmfFrame f;
  // The placeable header is 22 bytes: the key, a handle, the box as left, top, right, bottom from
  // offset 6, and units per inch at 14.
  if (size >= 22 && Le32(bytes) == 0x9AC6CDD7u) {
    const double inch = Le16(bytes + 14);
    const int16_t l = static_cast<int16_t>(Le16(bytes + 6)), t = static_cast<int16_t>(Le16(bytes + 8));
    const int16_t r = static_cast<int16_t>(Le16(bytes + 10)), b = static_cast<int16_t>(Le16(bytes + 12));
    // A placeable file without a usable box or scale stays unknown; its window records are not
    // tried instead.
    if (inch <= 0 || r == l || b == t) return f;
    f.left = std::min(l, r);
    f.right = std::max(l, r);
    f.top = std::min(t, b);
    f.bottom = std::max(t, b);
    // With 1440 units per inch, a box 2880 units wide is 2880 * 96 / 1440 = 192 pixels, and 144 of
    // libwmf's points.
    f.pixelsPerUnit = 96.0 / inch;
    f.deviceUnitsPerUnit = 72.0 / inch;
    f.known = true;
    return f;
  }
  // The origin is remembered because it may be set before the extent; without such a record it is
  // 0, 0.
  double ox = 0, oy = 0;
  WalkWmfRecords(bytes, size, [&](uint16_t function, const uint8_t* p, size_t params) {
    if (function == 0x020B && params >= 4) {  // SETWINDOWORG y, x
      oy = static_cast<int16_t>(Le16(p));
      ox = static_cast<int16_t>(Le16(p + 2));
      return true;
    }
    if (function == 0x020C && params >= 4) {  // SETWINDOWEXT y, x
      const double ey = static_cast<int16_t>(Le16(p)), ex = static_cast<int16_t>(Le16(p + 2));
      // Returning false ends the walk. A zero extent thus leaves the frame unknown, even if a
      // later record sets a proper one.
      if (ex == 0 || ey == 0) return false;
      // Extents may be negative to flip an axis: origin 0 with extent -500 gives edges -500 and 0,
      // so the size stays positive.
      f.left = std::min(ox, ox + ex);
      f.right = std::max(ox, ox + ex);
      f.top = std::min(oy, oy + ey);
      f.bottom = std::max(oy, oy + ey);
      f.known = true;
      return false;
    }
    // Any other record stops the search, so that a window set after drawing has begun is not taken
    // for the picture's frame.
    return function == 0x0103 || function == 0x020D;  // SETMAPMODE, SETVIEWPORTORG: read on
  });
  return f;
}

std::string WmfToSvg(const std::vector<uint8_t>& bytes, int width, int height) {
  std::lock_guard<std::mutex> guard(g_wmfLock);
  WmfSession session;
  wmfD_Rect box;
  if (!session.Open(bytes.data(), bytes.size(), &box)) return {};
  wmf_svg_t* device = WMF_SVG_GetData(session.api);
  // With no file given, the stream collects its output in memory, and wmf_stream_destroy below
  // hands it over as `text`.
  device->out = wmf_stream_create(session.api, nullptr);
  if (!device->out) return {};
  device->Description = const_cast<char*>("");
  const WmfFrame frame = FrameOf(bytes.data(), bytes.size());
  // The frame is turned into libwmf's device units to replace the scanned box. The output then
  // covers the declared picture, margins included, and not just what is drawn.
  if (frame.known) {
    const double k = frame.deviceUnitsPerUnit;
    box.TL.x = static_cast<float>(frame.left * k);
    box.TL.y = static_cast<float>(frame.top * k);
    box.BR.x = static_cast<float>(frame.right * k);
    box.BR.y = static_cast<float>(frame.bottom * k);
  }
  device->bbox = box;
  device->width = static_cast<unsigned int>(width);
  device->height = static_cast<unsigned int>(height);
  device->flags |= WMF_SVG_INLINE_IMAGES;
  const wmf_error_t played = wmf_play(session.api, 0, &box);
  char* text = nullptr;
  unsigned long length = 0;
  // The stream is closed whether or not playing succeeded, since this is also what yields the
  // buffer to free. The text is kept only after a clean play.
  wmf_stream_destroy(session.api, device->out, &text, &length);
  std::string svg;
  if (played == wmf_E_None && text) svg.assign(text, length);
  if (text) wmf_free(session.api, text);
  return svg;
}

std::string EmfToSvg(const std::vector<uint8_t>& bytes, int width, int height) {
  generatorOptions options;
  std::memset(&options, 0, sizeof(options));
  options.nameSpace = nullptr;  // plain element names (a prefix is allocated and never freed)
  options.svgDelimiter = true;
  options.emfplus = true;
  options.imgWidth = width;
  options.imgHeight = height;
  char* out = nullptr;
  size_t length = 0;
  // The converter takes a writable copy; it never writes the source.
  std::vector<char> copy(bytes.begin(), bytes.end());
  // The description and pixel format are not drawn; the converter reads the
  // description without a bound, so both go.
  const size_t headerSize = std::min<size_t>(Le32(bytes.data() + 4), copy.size());
  // These are nDescription, offDescription, cbPixelFormat and offPixelFormat. In an 88-byte header
  // the last two offsets already belong to the next record, so each is cleared only if it lies
  // within the header.
  for (size_t at : {size_t{60}, size_t{64}, size_t{88}, size_t{92}})
    if (at + 4 <= headerSize) std::memset(copy.data() + at, 0, 4);
  const int ok = emf2svg(copy.data(), copy.size(), &out, &length, &options);
  std::string svg;
  if (ok && out) svg.assign(out, length);
  std::free(out);
  return svg;
}

}  // namespace

bool WalkWmfRecords(const uint8_t* bytes, size_t size,
                    const std::function<bool(uint16_t, const uint8_t*, size_t)>& visit) {
  size_t at = 0;
  // A placeable header is skipped, so the standard header is read at 22 or at 0.
  if (size >= 22 && Le32(bytes) == 0x9AC6CDD7u) at = 22;
  if (size < at + 18) return false;
  const uint16_t type = Le16(bytes + at), headerWords = Le16(bytes + at + 2), version = Le16(bytes + at + 4);
  // Lengths are stored in 16-bit words. Doubling in 64 bits keeps a value such as 0x80000000 from
  // wrapping to 0 and passing the checks.
  const uint64_t maxRecord = uint64_t{Le32(bytes + at + 12)} * 2;
  if ((type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300)) return false;
  if (maxRecord < 6 || maxRecord > size - at) return false;
  at += 18;
  while (at + 6 <= size) {
    const uint64_t length = uint64_t{Le32(bytes + at)} * 2;
    // Six bytes hold the length and the function number, so a smaller length is malformed and a
    // zero one would never advance.
    if (length < 6 || length > maxRecord || length > size - at) return false;
    const uint16_t function = Le16(bytes + at + 4);
    if (function == 0) return true;  // META_EOF
    // A stop asked for by the visitor is still success; false is kept for malformed bytes.
    if (!visit(function, bytes + at + 6, static_cast<size_t>(length) - 6)) return true;
    at += static_cast<size_t>(length);
  }
  // A missing META_EOF is accepted once fewer than 6 bytes remain.
  return true;
}

bool WmfPictureSize(const uint8_t* bytes, size_t size, int* width, int* height) {
  *width = *height = 0;
  std::lock_guard<std::mutex> guard(g_wmfLock);
  WmfSession session;
  wmfD_Rect box;
  if (!session.Open(bytes, size, &box)) return false;
  const WmfFrame frame = FrameOf(bytes, size);
  if (frame.known) {
    const double w = std::round((frame.right - frame.left) * frame.pixelsPerUnit);
    const double h = std::round((frame.bottom - frame.top) * frame.pixelsPerUnit);
    // A frame that rounds to nothing or exceeds the limit leaves 0 x 0 but still returns true: the
    // metafile is readable, and SetWinMetaFileBits can use the caller's extent.
    if (w >= 1 && h >= 1 && w <= kMaxSide && h <= kMaxSide) {
      *width = static_cast<int>(w);
      *height = static_cast<int>(h);
    }
    return true;
  }
  unsigned int w = 0, h = 0;
  // Without a frame, libwmf works out the size for 96 dots per inch; if that fails or is too
  // large, the size stays 0 x 0.
  if (wmf_display_size(session.api, &w, &h, 96, 96) == wmf_E_None && w <= kMaxSide && h <= kMaxSide) {
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
  }
  return true;
}

bool RenderSvg(const std::string& svg, int width, int height, std::vector<uint32_t>* pixels) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (error) g_error_free(error);
  if (!handle) return false;
  bool drawn = false;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(surface);
    double iw = 0, ih = 0;
    // A document without a usable size in pixels is taken to have the target's size, which makes
    // the scale 1. The negated tests also catch NaN.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &iw, &ih) || !(iw > 0) || !(ih > 0)) {
      iw = width;
      ih = height;
    }
    // Each axis has its own scale, so proportions may change: a 200 x 100 document on 400 x 400 is
    // scaled by 2 and 4. The viewport stays in unscaled units.
    cairo_scale(cr, width / iw, height / ih);
    const RsvgRectangle viewport{0, 0, iw, ih};
    error = nullptr;
    drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    // Cairo requires a flush before the surface's memory is read directly.
    cairo_surface_flush(surface);
    if (drawn) {
      pixels->resize(static_cast<size_t>(width) * height);
      const uint8_t* data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      // Rows are copied singly because cairo's stride may be wider than width * 4, while the
      // result has no gaps.
      for (int y = 0; y < height; ++y)
        std::memcpy(pixels->data() + static_cast<size_t>(y) * width, data + static_cast<size_t>(y) * stride,
                    static_cast<size_t>(width) * 4);
    }
  }
  // Cairo returns an error surface rather than null on failure, so this is right on either path.
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return drawn;
}

std::string MetafileToSvg(const MetafileData& data, int width, int height) {
  return data.wmf ? WmfToSvg(data.bytes, width, height) : EmfToSvg(data.bytes, width, height);
}

}  // namespace plvgdi

bool WmfFontsInstalled(const char* folder) {
  const std::string dir = folder && *folder ? folder : "/usr/share/fonts/type1/urw-base35";
  // One readable face is taken as the sign that the whole set is installed.
  return ::access((dir + "/NimbusRoman-Regular.t1").c_str(), R_OK) == 0;
}
