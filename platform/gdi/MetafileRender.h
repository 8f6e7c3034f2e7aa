// Drawing metafiles: EMF bytes through libemf2svg, WMF bytes through libwmf,
// the SVG through librsvg onto a DC's picture. Private to the gdi stand-in
// and its tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/Metafile.h"

namespace plvgdi {

struct MetafileData {
  bool wmf = false;
  std::vector<uint8_t> bytes;    // the metafile as taken
  std::vector<uint8_t> records;  // what enumeration hands out
  ENHMETAHEADER header{};
};

// Little-endian fields of metafile records.
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Pictures larger than this a side are not drawn.
constexpr int kMaxMetafileSide = 16384;

// Calls visit(function, parameters, parameter bytes) for each record of a
// Windows metafile (placeable or not) up to META_EOF, until it returns false.
// False when the header or a record does not fit the bytes or the header's
// largest record; the records before it have been visited.
bool WalkWmfRecords(const uint8_t* bytes, size_t size,
                    const std::function<bool(uint16_t, const uint8_t*, size_t)>& visit);
// False when libwmf cannot read the bytes; a size of 0 x 0 when the
// metafile names none.
bool WmfPictureSize(const uint8_t* bytes, size_t size, int* width, int* height);
// The metafile as an SVG document whose picture fills width x height; empty
// when the converter fails.
std::string MetafileToSvg(const MetafileData& data, int width, int height);
// The document rendered onto a transparent width x height picture, stretched
// to fill it: cairo's premultiplied ARGB, rows of width pixels.
bool RenderSvg(const std::string& svg, int width, int height, std::vector<uint32_t>* pixels);
// Draws the metafile stretched into rect (logical coordinates of dc).
bool DrawMetafile(HDC dc, const MetafileData& data, const RECT& rect);

}  // namespace plvgdi
