// Small enhanced and Windows metafiles built record by record for the
// metafile tests: filled rectangles and text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imgtest {

// Appends integers in little-endian order whatever the host's byte order. Set32 overwrites bytes
// that are already there, for lengths and counts known only later.
class ByteWriter {
 public:
  void U16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Set32(size_t at, uint32_t v) {
    // Does not grow the vector: all four bytes from `at` on must have been written before.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t> bytes;
};

// An EMF in MM_TEXT: logical units are pixels.
class EmfFile {
 public:
  // Bounds in pixels (inclusive), frame in 0.01 mm.
  EmfFile(int32_t right, int32_t bottom) {
    // The header is a record itself: type 1 and a length of 108 bytes, so the first drawing record
    // starts at offset 108. Adding or removing a field here shifts that length and the offsets
    // Finish patches.
    w_.U32(1);
    w_.U32(108);
    for (int32_t v : {0, 0, right, bottom}) w_.U32(static_cast<uint32_t>(v));
    // 2540 hundredths of a millimetre make an inch of 96 pixels, and the division truncates: 200
    // pixels give 5291.
    for (int32_t v : {0, 0, right * 2540 / 96, bottom * 2540 / 96}) w_.U32(static_cast<uint32_t>(v));
    w_.U32(0x464D4520);
    w_.U32(0x10000);
    w_.U32(0);  // bytes, set by Finish
    w_.U32(0);  // records
    // Handle 0 stands for the metafile itself, so the count is 2 for the one brush at index 1.
    w_.U16(2);  // handles
    w_.U16(0);
    for (int i = 0; i < 3; ++i) w_.U32(0);  // description, palette
    // The reference device has 960 pixels over 254 mm, which is ten inches, hence 96 per inch as
    // in the frame above. The last two values repeat its size in micrometres.
    for (uint32_t v : {960u, 960u, 254u, 254u, 0u, 0u, 0u, 254000u, 254000u}) w_.U32(v);
    // The header counts as a record but is written without Begin, which counts the others.
    records_ = 1;
  }
  // A solid brush selected and the stock null pen.
  EmfFile& Brush(uint32_t colorref) {
    Record(39, {1, 0, colorref, 0});  // EMR_CREATEBRUSHINDIRECT, BS_SOLID
    Record(37, {1});                  // EMR_SELECTOBJECT
    // The high bit marks a stock object. Without the null pen the default black pen would outline
    // the rectangles.
    Record(37, {0x80000008u});        // NULL_PEN
    return *this;
  }
  EmfFile& Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    Record(43, {static_cast<uint32_t>(l), static_cast<uint32_t>(t), static_cast<uint32_t>(r),
                static_cast<uint32_t>(b)});
    return *this;
  }
  // EMR_EXTTEXTOUTW or (wide false) EMR_EXTTEXTOUTA.
  EmfFile& Text(int32_t x, int32_t y, const std::u16string& text, bool wide = true) {
    // A wide record takes two bytes per character, low byte first; a narrow one keeps only the low
    // byte. Zeros then pad the string, as record lengths must be multiples of four.
    std::vector<uint8_t> chars;
    for (char16_t c : text) {
      chars.push_back(static_cast<uint8_t>(c));
      if (wide) chars.push_back(static_cast<uint8_t>(c >> 8));
    }
    while (chars.size() % 4) chars.push_back(0);
    const size_t at = Begin(wide ? 84 : 83);
    for (uint32_t v : {0u, 0u, 0u, 0u, 1u, 0u, 0u}) w_.U32(v);
    w_.U32(static_cast<uint32_t>(x));
    w_.U32(static_cast<uint32_t>(y));
    w_.U32(static_cast<uint32_t>(text.size()));
    // Offset of the string from the start of the record: 8 bytes of type and length, 28 of bounds,
    // mode and scales, 16 for position, count and this offset, and 24 for the six words that
    // follow.
    w_.U32(76);
    for (int i = 0; i < 6; ++i) w_.U32(0);  // options, rectangle, dx offset
    w_.bytes.insert(w_.bytes.end(), chars.begin(), chars.end());
    End(at);
    return *this;
  }
  // EMR_POLYTEXTOUTW with the strings one below another.
  EmfFile& PolyText(const std::vector<std::u16string>& texts) {
    const size_t at = Begin(97);
    for (uint32_t v : {0u, 0u, 0u, 0u, 1u, 0u, 0u}) w_.U32(v);
    w_.U32(static_cast<uint32_t>(texts.size()));
    // The strings follow all the entries: 40 bytes come before the first entry and each entry
    // takes 40. For "A" and "BC" that is 120, and "BC" starts at 124 because "A" is padded to four
    // bytes.
    size_t offset = 40 + 40 * texts.size();
    std::vector<uint8_t> strings;
    for (size_t i = 0; i < texts.size(); ++i) {
      w_.U32(10);
      w_.U32(static_cast<uint32_t>(20 * (i + 1)));
      w_.U32(static_cast<uint32_t>(texts[i].size()));
      w_.U32(static_cast<uint32_t>(offset + strings.size()));
      for (int k = 0; k < 6; ++k) w_.U32(0);
      for (char16_t c : texts[i]) {
        strings.push_back(static_cast<uint8_t>(c));
        strings.push_back(static_cast<uint8_t>(c >> 8));
      }
      while (strings.size() % 4) strings.push_back(0);
    }
    w_.bytes.insert(w_.bytes.end(), strings.begin(), strings.end());
    End(at);
    return *this;
  }
  // Call it once, after the last drawing record, as each call appends another end record. The size
  // and count are patched after that record so that they include it.
  std::vector<uint8_t> Finish() {
    // The last word repeats the length of this record, 8 + 12 = 20 bytes.
    Record(14, {0, 16, 20});  // EMR_EOF
    w_.Set32(48, static_cast<uint32_t>(w_.bytes.size()));
    w_.Set32(52, records_);
    return w_.bytes;
  }

 private:
  // Starts a record with a length of zero and returns its offset. Each Begin needs an End with
  // that offset, which fills in the length, type and length words included.
  size_t Begin(uint32_t type) {
    const size_t at = w_.bytes.size();
    w_.U32(type);
    w_.U32(0);
    ++records_;
    return at;
  }
  void End(size_t at) { w_.Set32(at + 4, static_cast<uint32_t>(w_.bytes.size() - at)); }
  void Record(uint32_t type, std::initializer_list<uint32_t> words) {
    const size_t at = Begin(type);
    for (uint32_t v : words) w_.U32(v);
    End(at);
  }
  ByteWriter w_;
  uint32_t records_ = 0;
};

// A WMF with a window of width x height logical units; placeable files carry
// a bounding box of the same size at 96 units per inch.
class WmfFile {
 public:
  WmfFile(int16_t width, int16_t height, bool placeable) : placeable_(placeable), width_(width), height_(height) {
    // WMF records store their parameters last to first, so y comes before x here and bottom before
    // left in Rect.
    Record(0x020B, {0, 0});                                           // SETWINDOWORG y, x
    Record(0x020C, {static_cast<uint16_t>(height), static_cast<uint16_t>(width)});  // SETWINDOWEXT y, x
  }
  // Created objects take the lowest free slot: the brush gets 0 and the pen 1, which the two
  // select records name. This holds for one call per file, and the header's object count of 2
  // matches it.
  WmfFile& Brush(uint32_t colorref) {
    Record(0x02FC, {0, static_cast<uint16_t>(colorref & 0xFFFF), static_cast<uint16_t>(colorref >> 16), 0});
    Record(0x012D, {0});
    Record(0x02FA, {5, 0, 0, 0, 0});  // CREATEPENINDIRECT PS_NULL
    Record(0x012D, {1});
    return *this;
  }
  WmfFile& Rect(int16_t l, int16_t t, int16_t r, int16_t b) {
    Record(0x041B, {static_cast<uint16_t>(b), static_cast<uint16_t>(r), static_cast<uint16_t>(t),
                    static_cast<uint16_t>(l)});
    return *this;
  }
  WmfFile& Text(int16_t x, int16_t y, const std::string& text) {
    // The count is that of the characters, while the string fills whole words. "odd" is stored as
    // 3, then 'o' with 'd' in the high byte, then 'd' with a zero.
    std::vector<uint16_t> words{static_cast<uint16_t>(text.size())};
    for (size_t i = 0; i < text.size(); i += 2)
      words.push_back(static_cast<uint16_t>(static_cast<uint8_t>(text[i]) |
                                            (i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) << 8 : 0)));
    words.push_back(static_cast<uint16_t>(y));
    words.push_back(static_cast<uint16_t>(x));
    Record(0x0521, words);
    return *this;
  }
  std::vector<uint8_t> Finish() {
    Record(0x0000, {});
    ByteWriter out;
    if (placeable_) {
      const uint16_t head[10] = {0xCDD7, 0x9AC6, 0, 0, 0, static_cast<uint16_t>(width_), static_cast<uint16_t>(height_),
                                 96, 0, 0};
      // The checksum is the XOR of the ten words before it; with it the placeable header is 22
      // bytes long.
      uint16_t sum = 0;
      for (uint16_t v : head) {
        out.U16(v);
        sum ^= v;
      }
      out.U16(sum);
    }
    // Sizes are in 16-bit words, not bytes. The 9 words are the standard header; the placeable
    // header is not counted.
    const uint32_t words = 9 + static_cast<uint32_t>(body_.bytes.size() / 2);
    for (uint32_t v : {1u, 9u, 0x0300u}) out.U16(v);
    out.U32(words);
    out.U16(2);
    out.U32(maxRecord_);
    out.U16(0);
    out.bytes.insert(out.bytes.end(), body_.bytes.begin(), body_.bytes.end());
    return out.bytes;
  }

 private:
  void Record(uint16_t function, std::vector<uint16_t> params) {
    // Two words for the size and one for the function come before the parameters, so a rectangle
    // with four parameters has size 7. The largest size goes into the file header.
    const uint32_t size = 3 + static_cast<uint32_t>(params.size());
    body_.U32(size);
    body_.U16(function);
    for (uint16_t p : params) body_.U16(p);
    if (size > maxRecord_) maxRecord_ = size;
  }
  bool placeable_;
  int16_t width_, height_;
  ByteWriter body_;
  uint32_t maxRecord_ = 0;
};

}  // namespace imgtest
