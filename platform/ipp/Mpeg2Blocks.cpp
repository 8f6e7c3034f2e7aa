// Coefficient VLC decoding (tables B.12 to B.15) with inverse quantisation,
// saturation and mismatch control (7.2 to 7.4).
#include <cstring>

#include "platform/ipp/IppMpeg2.h"

// Turns the bits of one coded 8 x 8 block into dequantised coefficients in natural order. The code
// lists are expanded once into prefix lookup tables; ReadCoefficients walks the scan through them
// and hands each level to a lambda of the intra or inter entry point, which weights, saturates,
// stores and sums it. The parity of that sum then decides whether the last coefficient is
// adjusted. Intra blocks first decode a DC difference against a predictor the caller keeps between
// blocks. An error can leave the block partly filled and the predictor already changed.
const uint8_t kIppMpeg2Scan[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63}};

// Natural order, as the decoders index a matrix by block position, not by scan index. Entry 0 has
// no effect on intra blocks, whose DC term bypasses the matrix.
const uint8_t kIppMpeg2DefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

namespace {

// A code without its sign bit, and what it stands for.
struct CodeDef {
  // Only the characters 0 and 1, first bit of the stream first; Build takes both the code's value
  // and its length from this string.
  const char* bits;
  int8_t run;   // -1 end of block, -2 escape
  int16_t level;
};

// Codes of 14 bits and more, shared by both tables.
#define IPPMPEG2_LONG_CODES                                                                                     \
  {"00000000011111", 0, 16}, {"00000000011110", 0, 17}, {"00000000011101", 0, 18}, {"00000000011100", 0, 19},   \
      {"00000000011011", 0, 20}, {"00000000011010", 0, 21}, {"00000000011001", 0, 22},                          \
      {"00000000011000", 0, 23}, {"00000000010111", 0, 24}, {"00000000010110", 0, 25},                          \
      {"00000000010101", 0, 26}, {"00000000010100", 0, 27}, {"00000000010011", 0, 28},                          \
      {"00000000010010", 0, 29}, {"00000000010001", 0, 30}, {"00000000010000", 0, 31},                          \
      {"000000000011000", 0, 32}, {"000000000010111", 0, 33}, {"000000000010110", 0, 34},                       \
      {"000000000010101", 0, 35}, {"000000000010100", 0, 36}, {"000000000010011", 0, 37},                       \
      {"000000000010010", 0, 38}, {"000000000010001", 0, 39}, {"000000000010000", 0, 40},                       \
      {"000000000011111", 1, 8}, {"000000000011110", 1, 9}, {"000000000011101", 1, 10},                         \
      {"000000000011100", 1, 11}, {"000000000011011", 1, 12}, {"000000000011010", 1, 13},                       \
      {"000000000011001", 1, 14}, {"0000000000010011", 1, 15}, {"0000000000010010", 1, 16},                     \
      {"0000000000010001", 1, 17}, {"0000000000010000", 1, 18}, {"0000000000010100", 6, 3},                     \
      {"0000000000011010", 11, 2}, {"0000000000011001", 12, 2}, {"0000000000011000", 13, 2},                    \
      {"0000000000010111", 14, 2}, {"0000000000010110", 15, 2}, {"0000000000010101", 16, 2},                    \
      {"0000000000011111", 27, 1}, {"0000000000011110", 28, 1}, {"0000000000011101", 29, 1},                    \
      {"0000000000011100", 30, 1}, {"0000000000011011", 31, 1}

// Table B.14, the "next coefficient" form (the first non-intra coefficient's
// "1s" is handled by the decoder).
const CodeDef kTableZero[] = {
    {"10", -1, 0},          {"11", 0, 1},           {"011", 1, 1},          {"0100", 0, 2},
    {"0101", 2, 1},         {"00101", 0, 3},        {"00111", 3, 1},        {"00110", 4, 1},
    {"000110", 1, 2},       {"000111", 5, 1},       {"000101", 6, 1},       {"000100", 7, 1},
    {"0000110", 0, 4},      {"0000100", 2, 2},      {"0000111", 8, 1},      {"0000101", 9, 1},
    {"000001", -2, 0},      {"00100110", 0, 5},     {"00100001", 0, 6},     {"00100101", 1, 3},
    {"00100100", 3, 2},     {"00100111", 10, 1},    {"00100011", 11, 1},    {"00100010", 12, 1},
    {"00100000", 13, 1},    {"0000001010", 0, 7},   {"0000001100", 1, 4},   {"0000001011", 2, 3},
    {"0000001111", 4, 2},   {"0000001001", 5, 2},   {"0000001110", 14, 1},  {"0000001101", 15, 1},
    {"0000001000", 16, 1},  {"000000011101", 0, 8}, {"000000011000", 0, 9}, {"000000010011", 0, 10},
    {"000000010000", 0, 11}, {"000000011011", 1, 5}, {"000000010100", 2, 4}, {"000000011100", 3, 3},
    {"000000010010", 4, 3}, {"000000011110", 6, 2}, {"000000010101", 7, 2}, {"000000010001", 8, 2},
    {"000000011111", 17, 1}, {"000000011010", 18, 1}, {"000000011001", 19, 1}, {"000000010111", 20, 1},
    {"000000010110", 21, 1}, {"0000000011010", 0, 12}, {"0000000011001", 0, 13}, {"0000000011000", 0, 14},
    {"0000000010111", 0, 15}, {"0000000010110", 1, 6}, {"0000000010101", 1, 7}, {"0000000010100", 2, 5},
    {"0000000010011", 3, 4}, {"0000000010010", 5, 3}, {"0000000010001", 9, 2}, {"0000000010000", 10, 2},
    {"0000000011111", 22, 1}, {"0000000011110", 23, 1}, {"0000000011101", 24, 1}, {"0000000011100", 25, 1},
    {"0000000011011", 26, 1}, IPPMPEG2_LONG_CODES};

// Table B.15, for intra blocks with intra_vlc_format 1.
const CodeDef kTableOne[] = {
    {"0110", -1, 0},        {"10", 0, 1},           {"010", 1, 1},          {"110", 0, 2},
    {"00101", 2, 1},        {"0111", 0, 3},         {"00111", 3, 1},        {"000110", 4, 1},
    {"00110", 1, 2},        {"000111", 5, 1},       {"0000110", 6, 1},      {"0000100", 7, 1},
    {"11100", 0, 4},        {"0000111", 2, 2},      {"0000101", 8, 1},      {"1111000", 9, 1},
    {"000001", -2, 0},      {"11101", 0, 5},        {"000101", 0, 6},       {"1111001", 1, 3},
    {"00100110", 3, 2},     {"1111010", 10, 1},     {"00100001", 11, 1},    {"00100101", 12, 1},
    {"00100100", 13, 1},    {"000100", 0, 7},       {"00100111", 1, 4},     {"11111100", 2, 3},
    {"11111101", 4, 2},     {"000000100", 5, 2},    {"000000101", 14, 1},   {"000000111", 15, 1},
    {"0000001101", 16, 1},  {"1111011", 0, 8},      {"1111100", 0, 9},      {"00100011", 0, 10},
    {"00100010", 0, 11},    {"00100000", 1, 5},     {"0000001100", 2, 4},   {"000000011100", 3, 3},
    {"000000010010", 4, 3}, {"000000011110", 6, 2}, {"000000010101", 7, 2}, {"000000010001", 8, 2},
    {"000000011111", 17, 1}, {"000000011010", 18, 1}, {"000000011001", 19, 1}, {"000000010111", 20, 1},
    {"000000010110", 21, 1}, {"11111010", 0, 12},   {"11111011", 0, 13},    {"11111110", 0, 14},
    {"11111111", 0, 15},    {"0000000010110", 1, 6}, {"0000000010101", 1, 7}, {"0000000010100", 2, 5},
    {"0000000010011", 3, 4}, {"0000000010010", 5, 3}, {"0000000010001", 9, 2}, {"0000000010000", 10, 2},
    {"0000000011111", 22, 1}, {"0000000011110", 23, 1}, {"0000000011101", 24, 1}, {"0000000011100", 25, 1},
    {"0000000011011", 26, 1}, IPPMPEG2_LONG_CODES};

// Lookup: the first 8 bits, and for codes beginning with six zeros the next 10.
struct Entry {
  // The default of -3 marks prefixes that Build never fills, so an invalid code is recognised by
  // its entry. The length leaves out the sign bit.
  int8_t run = -3;  // -1 end of block, -2 escape, -3 no code
  uint8_t length = 0;
  int16_t level = 0;
};

// The longest code has 16 bits: six zeros, then the 10 bits that index the second table.
struct CoefficientTable {
  Entry first[256];
  Entry second[1024];
};

// Each code is written to every index that begins with it, so a lookup needs no knowledge of the
// code's length. This relies on no code being the prefix of another.
CoefficientTable Build(const CodeDef* defs, size_t count) {
  CoefficientTable t;
  for (size_t i = 0; i < count; ++i) {
    const char* b = defs[i].bits;
    int len = static_cast<int>(std::strlen(b));
    uint32_t code = 0;
    for (int k = 0; k < len; ++k) code = (code << 1) | static_cast<uint32_t>(b[k] - '0');
    Entry e;
    e.run = defs[i].run;
    e.length = static_cast<uint8_t>(len);
    e.level = defs[i].level;
    // Every code over 8 bits must begin with six zeros, since only that prefix leads the reader to
    // the second table. The escape 000001 has a one in sixth place and stays in the first.
    bool longCode = len > 8 || (len > 6 && (code >> (len - 6)) == 0);
    if (!longCode) {
      // For 011 the base is 3 << 5 = 96, and the 32 entries 96 to 127 all hold run 1, level 1.
      uint32_t base = code << (8 - len);
      for (uint32_t k = 0; k < (1u << (8 - len)); ++k) t.first[base + k] = e;
    } else {
      // For 0000001010 the tail is 10 and the base 10 << 6 = 640, so entries 640 to 703 hold run
      // 0, level 7.
      uint32_t tail = code & ((1u << (len - 6)) - 1);  // bits after the six zeros
      uint32_t base = tail << (16 - len);
      for (uint32_t k = 0; k < (1u << (16 - len)); ++k) t.second[base + k] = e;
    }
  }
  return t;
}

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid.
const CoefficientTable& TableZero() {
  static const CoefficientTable t = Build(kTableZero, sizeof(kTableZero) / sizeof(kTableZero[0]));
  return t;
}

const CoefficientTable& TableOne() {
  static const CoefficientTable t = Build(kTableOne, sizeof(kTableOne) / sizeof(kTableOne[0]));
  return t;
}

// dct_dc_size: (code, length) for sizes 0..11, luma (B.12) and chroma (B.13).
struct DcCode {
  // Right-aligned, to be compared with the top `length` bits of the 10-bit window.
  uint16_t code;
  uint8_t length;
};
const DcCode kDcLuma[12] = {{0x4, 3}, {0x0, 2}, {0x1, 2}, {0x5, 3}, {0x6, 3}, {0xE, 4},
                            {0x1E, 5}, {0x3E, 6}, {0x7E, 7}, {0xFE, 8}, {0x1FE, 9}, {0x1FF, 9}};
const DcCode kDcChroma[12] = {{0x0, 2}, {0x1, 2}, {0x2, 2}, {0x6, 3}, {0xE, 4}, {0x1E, 5},
                              {0x3E, 6}, {0x7E, 7}, {0xFE, 8}, {0x1FE, 9}, {0x3FE, 10}, {0x3FF, 10}};

// Component 0 takes the luma codes, any other the chroma ones. The codes are prefix-free, so at
// most one entry matches and the order of the search does not affect the result. Overrun is left
// to ReadCoefficients, which tests it before its first code.
int DecodeDcSize(IppMpeg2Bits* bits, int component) {
  const DcCode* table = component == 0 ? kDcLuma : kDcChroma;
  uint32_t w = bits->Peek(10);
  for (int size = 0; size < 12; ++size) {
    int len = table[size].length;
    if ((w >> (10 - len)) == table[size].code) {
      bits->Skip(len);
      return size;
    }
  }
  return -1;
}

int16_t Saturate(int v) { return static_cast<int16_t>(v > 2047 ? 2047 : (v < -2048 ? -2048 : v)); }

// Reads run/level pairs from scan position `index` on until end of block,
// handing each (natural position, signed level) to `put`.
template <typename Put>
IppStatus ReadCoefficients(IppMpeg2Bits* bits, const CoefficientTable& table, int index, bool firstNonIntra,
                           const uint8_t* scan, Put put) {
  bool first = firstNonIntra;
  for (;;) {
    if (bits->overrun) return ippStsOverrunErr;
    // One 32-bit window covers the longest item: an escape takes 24 bits, a 16-bit code with its
    // sign 17.
    uint32_t w = bits->Peek32();
    int run, level;
    // As the first non-intra code, 10 means level 1 and 11 means level -1; later on 10 ends the
    // block and level 1 is 11 plus a sign. A first code starting with 0 uses the table as usual.
    if (first && (w >> 31) != 0) {
      run = 0;
      level = (w & 0x40000000u) ? -1 : 1;
      bits->Skip(2);
    } else {
      Entry e = table.first[w >> 24];
      if ((w >> 26) == 0) e = table.second[(w >> 16) & 0x3FF];
      if (e.run == -3) return ippStsVLCErr;
      if (e.run == -1) {
        bits->Skip(e.length);
        return bits->overrun ? ippStsOverrunErr : ippStsNoErr;
      }
      if (e.run == -2) {
        // After the 6-bit escape come 6 bits of run and 12 bits of two's complement level, 24 in
        // all.
        run = static_cast<int>((w >> 20) & 63);
        int v = static_cast<int>((w >> 8) & 0xFFF);
        // Levels 0 and -2048 are rejected; the others convert as 4095 to -1 and 2049 to -2047.
        if (v == 0 || v == 2048) return ippStsVLCErr;
        level = v > 2048 ? v - 4096 : v;
        bits->Skip(24);
      } else {
        run = e.run;
        // The sign bit follows the code: 0100 then 1 is level -2 and takes 5 bits.
        level = ((w << e.length) & 0x80000000u) ? -e.level : e.level;
        bits->Skip(e.length + 1);
      }
    }
    first = false;
    index += run;
    // Must come before scan[index] is read. Once position 63 is filled the index is 64, so only an
    // end of block is still accepted.
    if (index > 63) return ippStsVLCErr;
    put(scan[index], level);
    ++index;
  }
}

}  // namespace

IppStatus ippiDecodeIntraBlock_MPEG2(IppMpeg2Bits* bits, const IppMpeg2BlockParams* p, int component,
                                     int* dcPredictor, int16_t* block, int* lastNatural) {
  if (bits == nullptr || p == nullptr || dcPredictor == nullptr || block == nullptr) return ippStsNullPtrErr;
  // Only coded positions are stored later, and the parity step reads block[63], so all 64 terms
  // must start at zero.
  std::memset(block, 0, 64 * sizeof(int16_t));
  int size = DecodeDcSize(bits, component);
  if (size < 0) return ippStsVLCErr;
  int diff = 0;
  if (size > 0) {
    int v = static_cast<int>(bits->Get(size));
    // A clear top bit means a negative difference: with size 3, 101 is 5 and 010 is 2 - 8 + 1 =
    // -5.
    diff = (v >> (size - 1)) == 0 ? v - (1 << size) + 1 : v;
  }
  *dcPredictor += diff;
  // Expects a precision of 0 to 3. At 0 the predictor reaches 255 and is scaled by 8, at 3 it
  // reaches 2047 and is scaled by 1, so the DC term stays below 2048 without saturation.
  int maxDc = (1 << (8 + p->intraDcPrecision)) - 1;
  if (*dcPredictor < 0 || *dcPredictor > maxDc) return ippStsVLCErr;
  int dc = *dcPredictor * (8 >> p->intraDcPrecision);
  block[0] = static_cast<int16_t>(dc);
  int sum = dc;
  int last = 0;
  const uint8_t* w = p->intraMatrix;
  const int qs = p->quantiserScale;
  IppStatus st = ReadCoefficients(bits, p->intraVlcFormat ? TableOne() : TableZero(), 1, false,
                                  kIppMpeg2Scan[p->alternateScan ? 1 : 0], [&](int pos, int level) {
                                    // Division truncates towards zero, which a right shift would
                                    // not: level -1, weight 19 and scale 2 give -76 / 32 = -2, not
                                    // -3. The sum must take the saturated value, the one actually
                                    // stored.
                                    int v = Saturate(level * w[pos] * qs * 2 / 32);
                                    block[pos] = static_cast<int16_t>(v);
                                    sum += v;
                                    // The scan does not visit natural positions in rising order,
                                    // so the highest one has to be tracked.
                                    if (pos > last) last = pos;
                                  });
  if (st != ippStsNoErr) return st;
  // An even sum is made odd by flipping the lowest bit of the last term. That can turn a 1 there
  // into 0, so the reported position is an upper bound for the nonzero terms.
  if ((sum & 1) == 0) {
    block[63] ^= 1;
    last = 63;
  }
  if (lastNatural) *lastNatural = last;
  return ippStsNoErr;
}

IppStatus ippiDecodeInterBlock_MPEG2(IppMpeg2Bits* bits, const IppMpeg2BlockParams* p, int16_t* block,
                                     int* lastNatural) {
  if (bits == nullptr || p == nullptr || block == nullptr) return ippStsNullPtrErr;
  std::memset(block, 0, 64 * sizeof(int16_t));
  int sum = 0;
  // A successful block always has a coefficient, because the first code cannot be an end of block;
  // -1 is therefore never reported.
  int last = -1;
  const uint8_t* w = p->nonIntraMatrix;
  const int qs = p->quantiserScale;
  IppStatus st = ReadCoefficients(bits, TableZero(), 0, true, kIppMpeg2Scan[p->alternateScan ? 1 : 0],
                                  [&](int pos, int level) {
                                    int sign = level > 0 ? 1 : -1;
                                    // The sign term moves the result half a step away from zero:
                                    // level 1, weight 16 and scale 4 give 3 x 64 / 32 = 6, where
                                    // the intra formula gives 4. Level is never 0 here.
                                    int v = Saturate((2 * level + sign) * w[pos] * qs / 32);
                                    block[pos] = static_cast<int16_t>(v);
                                    sum += v;
                                    if (pos > last) last = pos;
                                  });
  if (st != ippStsNoErr) return st;
  if ((sum & 1) == 0) {
    block[63] ^= 1;
    last = 63;
  }
  // Optional output, written only on success.
  if (lastNatural) *lastNatural = last;
  return ippStsNoErr;
}
