// plvtool engine params|convert: the colour space and its row converters
// from the shell.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/ImageFile.h"
#include "platform/d3d9/PathText.h"
#include "studio/engine/ColorConverterKernels.h"
#include "studio/engine/ColorSpace.h"
#include "studio/imaging/PixelFormats.h"
#include "studio/properties/PropertySet.h"
#include "tools/plvtool/Command.h"

namespace plvtool {
namespace {

// A Direct3D number (decimal or 0x-hex) or a four-character code.
bool ParseFormat(const std::string& text, uint32_t* format) {
  // Four characters that do not start with a digit are a code, so "YUY2" is one while "1234" and
  // "0x15" are numbers. A code that begins with a digit can only be given by its numeric value.
  if (text.size() == 4 && !(text[0] >= '0' && text[0] <= '9')) {
    *format = MakeFourCC(text[0], text[1], text[2], text[3]);
    return true;
  }
  const char* b = text.data();
  const char* e = b + text.size();
  int base = 10;
  // std::from_chars does not understand a 0x prefix, so it is skipped by hand: "0x15" is read as
  // "15" in base 16 and gives 21.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    b += 2;
    base = 16;
  }
  auto r = std::from_chars(b, e, *format, base);
  // The whole text must be consumed. Overflow shows up in ec, and a minus sign is refused because
  // the target is unsigned. The last test covers an empty range.
  return r.ec == std::errc() && r.ptr == e && b != e;
}

// std::from_chars ignores the locale and takes neither leading blanks nor a plus sign, so "+1" and
// " 1" are refused.
bool ParseFloat(const std::string& text, float* v) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

bool ParseInt(const std::string& text, int32_t* v) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), *v);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

// Reads "--bccs V x 10" at args[*i]; false with a message on bad values.
bool ParseBccs(const Args& args, size_t* i, QBAVS_BCCS* out, std::string* error) {
  // The last value sits at *i + 10, so that index must exist. With the option at index 1, the
  // smallest accepted argument count is 12.
  if (*i + 10 >= args.size()) {
    *error = "--bccs takes ten numbers";
    return false;
  }
  float v[10];
  for (int k = 0; k < 10; ++k)
    if (!ParseFloat(args[*i + 1 + static_cast<size_t>(k)], &v[k])) {
      *error = "bad --bccs value " + args[*i + 1 + static_cast<size_t>(k)];
      return false;
    }
  // The ten floats are copied over the record as they stand, so the order on the command line is
  // the order of its fields. The index then moves onto the last value, and the caller's own ++i
  // steps past it.
  std::memcpy(out, v, sizeof(v));
  *i += 10;
  return true;
}

// Owns one reference to the colour space and gives it up on each return path of the commands,
// including those where OpenColorSpace failed halfway.
struct ColorSpaceHold {
  IQBAVS1_ColorSpace* cs = nullptr;
  ~ColorSpaceHold() { SafeRelease(cs); }
};

// A colour space with the record written when one is given.
bool OpenColorSpace(const QBAVS_BCCS* bccs, ColorSpaceHold* hold, std::string* error) {
  // The order matters: Initialize is reached only when the creation succeeded, so cs is not used
  // while still null.
  if (FAILED(CreateColorSpace(&hold->cs)) || FAILED(hold->cs->Initialize())) {
    *error = "cannot make a colour space";
    return false;
  }
  // Without a record the colour space keeps the values Initialize gave it.
  if (!bccs) return true;
  IQBPropertySet* set = nullptr;
  hold->cs->GetPropertySet(&set);
  // A property set that could not be obtained is turned into E_FAIL, so both failures share the
  // message below.
  HRESULT hr = set ? set->SetProp(QBATOM_DATA, 0, AtomFromName("BCCS"), bccs, sizeof(*bccs)) : E_FAIL;
  SafeRelease(set);
  if (FAILED(hr)) {
    *error = "cannot write BCCS: " + Hex(hr);
    return false;
  }
  return true;
}

// engine params FORMAT [--bccs V x 10]
int EngineParams(const Args& args) {
  const char* usage = "usage: plvtool engine params FORMAT [--bccs LUMA HUE SAT CONTRAST RS GS BS RO GO BO]";
  if (args.empty()) return Fail(usage);
  uint32_t format = 0;
  if (!ParseFormat(args[0], &format)) return Fail("bad format " + args[0]);
  QBAVS_BCCS bccs{};
  bool haveBccs = false;
  std::string error;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--bccs") {
      if (!ParseBccs(args, &i, &bccs, &error)) return Fail(error);
      haveBccs = true;
    } else {
      return Fail(usage);
    }
  }
  ColorSpaceHold hold;
  if (!OpenColorSpace(haveBccs ? &bccs : nullptr, &hold, &error)) return Fail(error);
  // The offsets are filled with this value before BuildParams runs. A slot that still holds it
  // afterwards was not written for the format and prints as "-". A real offset of -32768 would
  // look the same.
  constexpr int16_t kUnset = INT16_MIN;
  QBAVS_CSTParams block{};
  for (int16_t& o : block.offsets) o = kUnset;
  hold.cs->BuildParams(format, &block);
  int16_t rows[16];
  int16_t offsets[4];
  // The matrix is copied out as 16 consecutive 16-bit values, four to a printed row.
  std::memcpy(rows, block.matrix, sizeof(rows));
  std::memcpy(offsets, block.offsets, sizeof(offsets));
  // The parameter block for AY64 is arranged differently, so the plain copy above would print its
  // values in the wrong places. FromAy64Block sorts them into coefficients, and all rows and
  // offsets are overwritten from those.
  if (format == PixelFormat::AY64) {
    // The 8-pixel-group layout, read back: rows Y, U, V and the translation.
    cst::Coeffs k = cst::FromAy64Block(block);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 4; ++j) rows[i * 4 + j] = k.m[i][j];
    // The translation is printed as the fourth row, multiplied by 4: a stored 100 shows as 400.
    for (int j = 0; j < 4; ++j) rows[12 + j] = static_cast<int16_t>(k.t[j] * 4);
    offsets[0] = k.off[0];
    offsets[1] = k.off[1];
    offsets[2] = k.off[2];
    // This layout yields three offsets only, so the fourth is marked as unset and prints "-".
    offsets[3] = kUnset;
  }
  for (int r = 0; r < 4; ++r)
    std::printf("row%d: %d %d %d %d\n", r, rows[r * 4], rows[r * 4 + 1], rows[r * 4 + 2], rows[r * 4 + 3]);
  std::printf("offsets:");
  for (int16_t o : offsets) {
    if (o == kUnset)
      std::printf(" -");
    else
      std::printf(" %d", o);
  }
  std::printf("\n");
  return 0;
}

// Repeats the top bits in the freed low bits so that the full range is reached: 31 gives 248 | 7 =
// 255, and 16 gives 128 | 4 = 132. A plain shift would leave white at 248.
uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
// The same for six bits: 63 gives 252 | 3 = 255, and 32 gives 128 | 2 = 130.
uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

// One converted row as A8R8G8B8 words.
void RowToWords(uint32_t to, const uint8_t* row, int32_t n, uint32_t* out) {
  for (int32_t x = 0; x < n; ++x) {
    // Alpha starts as opaque and is replaced only for the two formats that store it, A8R8G8B8 and
    // A4R4G4B4.
    uint32_t b = 0, g = 0, r = 0, a = 255;
    if (to == PixelFormat::A8R8G8B8 || to == PixelFormat::X8R8G8B8) {
      const uint8_t* p = row + 4 * x;
      b = p[0], g = p[1], r = p[2];
      if (to == PixelFormat::A8R8G8B8) a = p[3];
    } else {
      // The 16-bit pixel is put together from its low and high byte, so the result depends neither
      // on the alignment of the row nor on the byte order of the machine.
      const uint32_t v = row[2 * x] | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
      if (to == PixelFormat::R5G6B5) {
        b = Widen5(v & 31), g = Widen6((v >> 5) & 63), r = Widen5(v >> 11);
      } else {
        // Multiplying by 17 repeats the four bits in both halves of the byte: 15 becomes 255 and 8
        // becomes 136. This branch takes anything that is not one of the three formats above, so a
        // new output format needs its own case before it.
        b = (v & 15) * 17, g = ((v >> 4) & 15) * 17, r = ((v >> 8) & 15) * 17, a = (v >> 12) * 17;
      }
    }
    out[x] = (a << 24) | (r << 16) | (g << 8) | b;
  }
}

// engine convert IN.raw W H FORMAT OUT.png [--to 21|22|23|26] [--half] [--dither] [--bccs V x 10]
int EngineConvert(const Args& args) {
  const char* usage =
      "usage: plvtool engine convert IN.raw W H FORMAT OUT.png [--to 21|22|23|26] [--half] [--dither] "
      "[--bccs V x 10]";
  if (args.size() < 5) return Fail(usage);
  int32_t w = 0, h = 0;
  uint32_t format = 0;
  // The upper bound keeps the frame to at most 16384 x 16384 pixels before any size is multiplied
  // out.
  if (!ParseInt(args[1], &w) || !ParseInt(args[2], &h) || w <= 0 || h <= 0 || w > 16384 || h > 16384)
    return Fail("bad size " + args[1] + " " + args[2]);
  if (!ParseFormat(args[3], &format)) return Fail("bad format " + args[3]);
  uint32_t to = PixelFormat::A8R8G8B8;
  bool half = false, dither = false, haveBccs = false;
  QBAVS_BCCS bccs{};
  std::string error;
  for (size_t i = 5; i < args.size(); ++i) {
    if (args[i] == "--to" && i + 1 < args.size()) {
      if (!ParseFormat(args[++i], &to) || (to != 21 && to != 22 && to != 23 && to != 26))
        return Fail("--to takes 21, 22, 23 or 26");
    } else if (args[i] == "--half") {
      half = true;
    } else if (args[i] == "--dither") {
      dither = true;
    } else if (args[i] == "--bccs") {
      if (!ParseBccs(args, &i, &bccs, &error)) return Fail(error);
      haveBccs = true;
    } else {
      return Fail(usage);
    }
  }
  // Format 22 has a single converter method. Refusing these options here is what lets the switch
  // below choose it without looking at half or dither.
  if (to == PixelFormat::X8R8G8B8 && (half || dither)) return Fail("--to 22 has no half-width or dithered form");
  if (to == PixelFormat::A8R8G8B8 && dither) return Fail("--to 21 has no dithered form");
  // Also the distance between rows: the raw file is read as rows packed one after another with no
  // padding. 0 means that the format has no converter.
  const size_t stride = CstSourceRowBytes(format, w);
  if (stride == 0) return Fail("no converter for format " + args[3]);
  std::vector<uint8_t> raw;
  if (!d3d9::ReadWholeFile(d3d9::NormalisePath(args[0].c_str()), &raw)) return Fail("cannot read " + args[0]);
  // Only a file that is too short is refused; bytes after the first frame are ignored.
  if (raw.size() < stride * static_cast<size_t>(h))
    return Fail(args[0] + ": " + std::to_string(raw.size()) + " bytes, a frame needs " +
                std::to_string(stride * static_cast<size_t>(h)));

  ColorSpaceHold hold;
  if (!OpenColorSpace(haveBccs ? &bccs : nullptr, &hold, &error)) return Fail(error);
  IQBAVS1_CST* cst = nullptr;
  HRESULT hr = hold.cs->CreateConverter(format, &cst);
  if (FAILED(hr)) return Fail("CreateConverter: " + Hex(hr));
  QBAVS_CSTParams p{};
  // Fills the coefficients once for the whole picture. The row loop changes nothing but src and
  // dest in the same block.
  hold.cs->BuildParams(format, &p);

  // An odd width loses its last pixel: 5 becomes 2. A width of 1 would become 0, which is refused
  // below.
  const int32_t outW = half ? w / 2 : w;
  if (outW == 0) {
    cst->Release();
    return Fail("a half-width row of one pixel is empty");
  }
  const size_t outBytes = static_cast<size_t>(outW) * (to == 21 || to == 22 ? 4 : 2);
  std::vector<uint8_t> row(outBytes);
  // Starts at zero and is not cleared between rows, so what a dithered converter leaves there is
  // seen by the next row.
  std::vector<int16_t> errors(static_cast<size_t>(w) * 4, 0);
  std::vector<uint32_t> words(static_cast<size_t>(outW) * static_cast<size_t>(h));
  p.errors = errors.data();
  // The count is the source width even for the half-width converters; only the output buffers are
  // sized by outW.
  p.count = w;
  using Op = void (IQBAVS1_CST::*)(QBAVS_CSTParams*);
  // The method is picked once as a member pointer, so the row loop needs no decision about format,
  // width or dithering.
  Op op = nullptr;
  switch (to) {
    case 21: op = half ? &IQBAVS1_CST::ToA8R8G8B8Half : &IQBAVS1_CST::ToA8R8G8B8; break;
    case 22: op = &IQBAVS1_CST::ToX8R8G8B8Raw; break;
    case 23:
      op = half ? (dither ? &IQBAVS1_CST::ToR5G6B5HalfDither : &IQBAVS1_CST::ToR5G6B5Half)
                : (dither ? &IQBAVS1_CST::ToR5G6B5Dither : &IQBAVS1_CST::ToR5G6B5);
      break;
    // Only 26 can arrive here, because the option parser lets no other value through.
    default:
      op = half ? (dither ? &IQBAVS1_CST::ToA4R4G4B4HalfDither : &IQBAVS1_CST::ToA4R4G4B4Half)
                : (dither ? &IQBAVS1_CST::ToA4R4G4B4Dither : &IQBAVS1_CST::ToA4R4G4B4);
      break;
  }
  // Each row is converted into the same small buffer and then widened to 32-bit words, so the PNG
  // writer sees one pixel format whatever --to was.
  for (int32_t y = 0; y < h; ++y) {
    p.src = raw.data() + stride * static_cast<size_t>(y);
    p.dest = row.data();
    (cst->*op)(&p);
    RowToWords(to, row.data(), outW, words.data() + static_cast<size_t>(outW) * static_cast<size_t>(y));
  }
  cst->Release();
  if (!d3d9::WritePngFile(d3d9::NormalisePath(args[4].c_str()), words.data(), static_cast<uint32_t>(outW),
                          static_cast<uint32_t>(h), true))
    return Fail("cannot write " + args[4]);
  std::printf("%s: %dx%d\n", args[4].c_str(), outW, h);
  return 0;
}

PLV_COMMAND("engine params", "FORMAT [--bccs V x 10]", EngineParams);
PLV_COMMAND("engine convert", "IN.raw W H FORMAT OUT.png [--to 21|22|23|26] [--half] [--dither] [--bccs V x 10]",
            EngineConvert);

}  // namespace
}  // namespace plvtool
