// plvtool title colourbox / palette: colour boxes rendered and palette files.
//   title colourbox W H OUT.png [--point R,G,B@POS]... [--spread linear|circular|fourpoint|KIND]
//                   [--rotation D] [--centre CX,CY] [--grey] [--picture FILE] [--palette FILE --index N]
//     channels 2, 1, 0 of a black, opaque W x H bitmap rendered from the box (an RGBA PNG)
//   title palette FILE [--write OUT]   "count N", then one "box I ..." line per record
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/InputFile.h"
#include "titleengine/document/TitlePictureIO.h"
#include "titleengine/graphics/ColorBox.h"
#include "titleengine/graphics/StartupTables.h"
#include "titleengine/graphics/TrackedAllocator.h"
#include "tools/plvtool/Command.h"
#include "tools/plvtool/TitlePictures.h"

namespace plvtool {
namespace {

// The whole string must be one finite number. from_chars takes no leading space or plus sign and
// stops at the first character that doesn't fit, so the end check refuses "12x"; isfinite refuses
// "inf" and "nan", which from_chars accepts.
bool Real(const std::string& s, double* out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(*out);
}

// "R,G,B@POS"
bool ParsePoint(const std::string& s, uint8_t rgb[3], float* position) {
  const size_t at = s.find('@');
  if (at == std::string::npos) return false;
  double pos = 0;
  if (!Real(s.substr(at + 1), &pos)) return false;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = s.find(',', start);
    const size_t end = i < 2 ? comma : at;
    // A comma behind the '@' doesn't count, so "1,2@3,4" is refused for lack of a third value. A
    // fourth value, as in "1,2,3,4@0", leaves "3,4" as the last piece, which Real refuses.
    if (end == std::string::npos || end > at) return false;
    double v = 0;
    if (!Real(s.substr(start, end - start), &v) || v < 0 || v > 255) return false;
    // The range check above makes the cast fit a byte; fractions are cut, so 127.9 becomes 127.
    rgb[i] = static_cast<uint8_t>(v);
    start = end + 1;
  }
  *position = static_cast<float>(pos);
  return true;
}

int ColourBox(const Args& args) {
  const char* usage =
      "usage: title colourbox W H OUT.png [--point R,G,B@POS]... [--spread linear|circular|fourpoint|KIND] "
      "[--rotation D] [--centre CX,CY] [--grey] [--picture FILE] [--palette FILE --index N]";
  std::vector<std::string> plain;
  // Zeroed, so whatever the options don't set stays 0.
  ALPHA_COLOR_BOX box{};
  int points = 0, kind = 0, grey = 0;
  // index starts at -1, so --palette without --index ends in "no such box".
  double rotation = 0, cx = 0.5, cy = 0.5, index = -1;
  std::string palette, picture;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool more = i + 1 < args.size();
    if (a == "--point" && more) {
      uint8_t rgb[3];
      float pos = 0;
      // The count is tested before the point is parsed, so points never passes the last slot of
      // the box.
      if (points >= kColorBoxMaxPoints || !ParsePoint(args[++i], rgb, &pos)) return Fail(usage);
      CGColorBoxRenderer::SetPoint(&box, points++, rgb[0], rgb[1], rgb[2], pos);
    } else if (a == "--spread" && more) {
      const std::string k = args[++i];
      double v = 0;
      if (k == "linear") kind = 0;
      else if (k == "circular") kind = 1;
      else if (k == "fourpoint") kind = 2;
      else if (Real(k, &v) && v >= 0 && v <= 255) kind = static_cast<int>(v);
      else return Fail(usage);
    } else if (a == "--rotation" && more) {
      if (!Real(args[++i], &rotation)) return Fail(usage);
    } else if (a == "--centre" && more) {
      const std::string c = args[++i];
      const size_t comma = c.find(',');
      if (comma == std::string::npos || !Real(c.substr(0, comma), &cx) || !Real(c.substr(comma + 1), &cy))
        return Fail(usage);
    } else if (a == "--grey") {
      grey = 1;
    } else if (a == "--palette" && more) {
      palette = args[++i];
    } else if (a == "--index" && more) {
      if (!Real(args[++i], &index)) return Fail(usage);
    } else if (a == "--picture" && more) {
      picture = args[++i];
      // A name must be shorter than the field, which leaves a byte for its terminating zero.
      if (picture.size() >= kColorBoxNameBytes) return Fail("picture names end within 128 bytes");
    } else {
      // Unknown options and options without their value land here too, and are then counted as
      // plain arguments.
      plain.push_back(a);
    }
  }
  double w = 0, h = 0;
  // 32767 is the largest int16_t, the type Render takes the size in. Fractions are cut later, so
  // 10.9 gives 10 pixels.
  if (plain.size() != 3 || !Real(plain[0], &w) || !Real(plain[1], &h) || w < 1 || h < 1 || w > 32767 || h > 32767)
    return Fail(usage);
  // A palette record wins over a picture, and a picture over points. Spread, rotation and centre
  // are applied only in the last case.
  if (!palette.empty()) {
    int32_t count = 0;
    std::string refused;
    if (!plv::win32::IsInputFile(palette, &refused)) return Fail("cannot read " + refused);
    ALPHA_COLOR_BOX* boxes = ColorBox_ReadListFile(palette, &count);
    if (!boxes) return Fail("cannot read " + palette);
    const bool ok = index >= 0 && index < count;
    // The record is copied out before the list is freed, so box stays valid afterwards.
    if (ok) box = boxes[static_cast<int32_t>(index)];
    Mem_Free(boxes);
    if (!ok) return Fail(std::string("no such box in ").append(palette));
  } else if (!picture.empty()) {
    CGColorBoxRenderer::InitPicture(&box, picture.c_str());
  } else {
    if (points == 0) return Fail(usage);
    box.spreadKind = static_cast<uint8_t>(kind);
    // Rotations are kept in whole degrees 0 to 359.
    box.rotation = static_cast<uint16_t>(((static_cast<long long>(std::floor(rotation)) % 360) + 360) % 360);
    // The centre is stored as given, with no range check; 0.5,0.5 is used if --centre is absent.
    box.centreX = static_cast<float>(cx);
    box.centreY = static_cast<float>(cy);
  }
  // Every refusal above returns before this point, so from here one straight path releases the
  // bitmap and the tables.
  Tables_Init();
  TitlePictureIO::Install();
  CGBitmap* b = CGBitmap::Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32, "colour box");
  b->FillAll(0xFF000000u);
  // One Render call per colour channel. Channel 3 is left out, as the fill has already set that
  // byte to 0xFF.
  for (int16_t c : {2, 1, 0})
    CGColorBoxRenderer::Render(b, c, c, 0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h), &box,
                               static_cast<int16_t>(grey), 1.0f, 0);
  // The result is kept in a variable because the bitmap must be saved before it is deleted, and
  // the tables freed before returning.
  const bool ok = SavePng(b, plain[2]);
  b->Delete();
  Tables_Free();
  return ok ? 0 : Fail("cannot write " + plain[2]);
}

int Palette(const Args& args) {
  std::string out;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    // A --write at the very end has no value and counts as a plain argument, so "FILE --write"
    // gives the usage text.
    if (args[i] == "--write" && i + 1 < args.size()) out = args[++i];
    else plain.push_back(args[i]);
  }
  if (plain.size() != 1) return Fail("usage: title palette FILE [--write OUT]");
  int32_t count = 0;
  std::string refused;
  // Checked before reading, so that the message can name the path that was refused.
  if (!plv::win32::IsInputFile(plain[0], &refused)) return Fail("cannot read " + refused);
  ALPHA_COLOR_BOX* boxes = ColorBox_ReadListFile(plain[0], &count);
  if (!boxes) return Fail("cannot read " + plain[0]);
  std::printf("count %d\n", count);
  for (int32_t i = 0; i < count; ++i) {
    const ALPHA_COLOR_BOX& b = boxes[i];
    // In a picture record the name starts at the second byte of the record, over the space other
    // records use for their fields, so nothing else is printed for it.
    if (b.sourceKind == 1) {
      std::printf("box %d picture %s\n", i, reinterpret_cast<const char*>(&b) + 1);
      continue;
    }
    std::printf("box %d spread %d kind %d rotation %d centre %g %g points", i, b.spread, b.spreadKind, b.rotation,
                static_cast<double>(b.centreX), static_cast<double>(b.centreY));
    // The count comes from the file, so it is capped at the size of the arrays before it is used
    // as a loop limit.
    for (int p = 0; p < std::min<int>(b.pointCount, kColorBoxMaxPoints); ++p)
      std::printf(" %d,%d,%d@%g", b.points[p][0], b.points[p][1], b.points[p][2],
                  static_cast<double>(b.positions[p]));
    std::printf("\n");
  }
  // Without --write the empty name counts as success and nothing is written. With it, the records
  // go out as they were read, before the list is freed.
  const bool ok = out.empty() || ColorBox_WriteListFile(out, boxes, count);
  Mem_Free(boxes);
  return ok ? 0 : Fail("cannot write " + out);
}

}  // namespace

// The handlers are local to this file, so these registrations are how the tool reaches them; each
// gives the command words, the argument help and the function.
PLV_COMMAND("title colourbox",
            "W H OUT.png [--point R,G,B@POS]... [--spread linear|circular|fourpoint|KIND] [--rotation D] "
            "[--centre CX,CY] [--grey] [--picture FILE] [--palette FILE --index N]",
            ColourBox);
PLV_COMMAND("title palette", "FILE [--write OUT]", Palette);

}  // namespace plvtool
