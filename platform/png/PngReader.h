// Reading PNG pictures through libpng under one allocation bound: the one
// PNG reader of the system (the image module and the Direct3D stand-in's
// picture files both read through it).
//
// A chunk's length comes from the file, so a few bytes could otherwise ask
// for gigabytes before any data is read: every block libpng allocates is
// bounded (8 MB, or what rows of the picture's width need once the header
// is known), ancillary chunks are capped in size and number, and the
// picture's size is the target's to accept before its pixels are made.
//
// Pixels come out as B, G, R, A bytes (A8R8G8B8 words), top row first:
// palettes and grey expanded, 16-bit channels cut to their high byte, the
// file's gamma corrected toward 2.2, opaque alpha added where the file has
// none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plv::png {

// Where the bytes come from.
class PngSource {
 public:
  // Fills all `size` bytes; false when they cannot be read (the picture is
  // then bad data: libpng is never handed bytes that were not read).
  virtual bool Read(uint8_t* data, size_t size) = 0;

 protected:
  ~PngSource() = default;
};

// Where the picture goes.
class PngTarget {
 public:
  // Called once the size is known, before any pixel; false refuses the
  // picture (too large, out of memory).
  virtual bool Begin(uint32_t width, uint32_t height, bool hasAlpha) = 0;
  // The address of row y: width * 4 bytes, valid until the read ends.
  virtual uint8_t* Row(uint32_t y) = 0;
  // A text chunk met before the image data (only when the read asks).
  virtual void Text(const char* keyword, const char* text, size_t length) {}

 protected:
  ~PngTarget() = default;
};

enum class PngResult { kOk, kRefused, kBadData, kOutOfMemory };

// True for the 8-byte PNG signature at `data` (size bytes there).
bool HasPngSignature(const uint8_t* data, size_t size);

// Reads one picture from a source whose 8-byte signature has already been
// read and checked. kRefused when Begin said no.
PngResult ReadPng(PngSource& source, PngTarget& target, bool wantTexts);

// The same from memory holding the whole file, signature included. As the
// file's size is known, a header claiming more rows than its bytes can hold
// is bad data, refused before the picture is made.
PngResult ReadPngFromMemory(const uint8_t* data, size_t size, PngTarget& target, bool wantTexts);

}  // namespace plv::png
