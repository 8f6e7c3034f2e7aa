// The slice and macroblock layers of 13818-2 (6.2.4 to 6.2.6, 7.6): address
// increments, macroblock modes, motion vectors, prediction and block
// reconstruction, every position and vector checked against the picture.
#include <cstring>

#include "studio/imaging/Mpeg2Parser.h"

namespace {

// Bits of a macroblock type. The type tables combine them, so "0011" in a B picture yields
// kForward | kPattern.
enum : int { kQuant = 1, kForward = 2, kBackward = 4, kPattern = 8, kIntra = 16 };

// Failure codes returned up through DecodeSlice(). They are negative so that 0 can mean success,
// and the caller prints the number in its debug line.
enum Error : int {
  kBadPosition = -1,
  kBadQuant = -2,
  kBadAddress = -3,
  kBadType = -4,
  kBadMotionType = -5,
  kDualPrime = -6,
  kBadVector = -7,
  kBadReference = -8,
  kBadPattern = -9,
  kBadBlock = -10,
  kBadSkip = -11,
  kOverrun = -12,
};

// One lookup slot: the decoded value and how many bits the code really uses, which can be fewer
// than were peeked.
struct Vlc {
  int16_t value = -1;  // -1 no code
  uint8_t length = 0;
};

// A code spelled as text of '0' and '1' characters, which the table constructor turns into a
// number.
struct CodeList {
  const char* bits;
  int16_t value;
};

// Direct lookup table for codes of up to Bits bits. A code of length len owns all 1 << (Bits -
// len) slots that start with it. In a 6-bit table "001" is code 1, so it fills slots 8 to 15. No
// code may be longer than Bits, or the shifts go negative, and no code may be the prefix of
// another, or slots get overwritten.
template <int Bits>
struct VlcTable {
  Vlc entries[1 << Bits];
  VlcTable(const CodeList* codes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      int len = static_cast<int>(std::strlen(codes[i].bits));
      uint32_t code = 0;
      for (int k = 0; k < len; ++k) code = (code << 1) | static_cast<uint32_t>(codes[i].bits[k] - '0');
      uint32_t base = code << (Bits - len);
      for (uint32_t k = 0; k < (1u << (Bits - len)); ++k) entries[base + k] = {codes[i].value, static_cast<uint8_t>(len)};
    }
  }
  // Peeks a full index but consumes only the length of the matched code. A miss returns -1 and
  // consumes nothing, so values in the lists must not be negative; 0 is a valid result.
  int Read(IppMpeg2Bits& bits) const {
    const Vlc& e = entries[bits.Peek(Bits)];
    if (e.value < 0) return -1;
    bits.Skip(e.length);
    return e.value;
  }
};

#define PLV_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// B.1: 34 is the escape (+33), 35 the stuffing code.
const CodeList kAddress[] = {
    {"1", 1}, {"011", 2}, {"010", 3}, {"0011", 4}, {"0010", 5}, {"00011", 6}, {"00010", 7}, {"0000111", 8},
    {"0000110", 9}, {"00001011", 10}, {"00001010", 11}, {"00001001", 12}, {"00001000", 13}, {"00000111", 14},
    {"00000110", 15}, {"0000010111", 16}, {"0000010110", 17}, {"0000010101", 18}, {"0000010100", 19},
    {"0000010011", 20}, {"0000010010", 21}, {"00000100011", 22}, {"00000100010", 23}, {"00000100001", 24},
    {"00000100000", 25}, {"00000011111", 26}, {"00000011110", 27}, {"00000011101", 28}, {"00000011100", 29},
    {"00000011011", 30}, {"00000011010", 31}, {"00000011001", 32}, {"00000011000", 33}, {"00000001000", 34},
    {"00000001111", 35}};
// B.2 to B.4.
const CodeList kTypeI[] = {{"1", kIntra}, {"01", kIntra | kQuant}};
// A P type without kForward or kIntra, such as "01", carries no vector; Macroblock() gives it a
// zero one.
const CodeList kTypeP[] = {{"1", kForward | kPattern}, {"01", kPattern}, {"001", kForward},
                           {"00011", kIntra}, {"00010", kForward | kPattern | kQuant}, {"00001", kPattern | kQuant},
                           {"000001", kIntra | kQuant}};
const CodeList kTypeB[] = {{"10", kForward | kBackward},
                           {"11", kForward | kBackward | kPattern},
                           {"010", kBackward},
                           {"011", kBackward | kPattern},
                           {"0010", kForward},
                           {"0011", kForward | kPattern},
                           {"00011", kIntra},
                           {"00010", kForward | kBackward | kPattern | kQuant},
                           {"000011", kForward | kPattern | kQuant},
                           {"000010", kBackward | kPattern | kQuant},
                           {"000001", kIntra | kQuant}};
// B.9.
const CodeList kPatternCodes[] = {
    {"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},      {"1010", 32},
    {"10011", 12},     {"10010", 48},     {"10001", 20},     {"10000", 40},     {"01111", 28},
    {"01110", 44},     {"01101", 52},     {"01100", 56},     {"01011", 1},      {"01010", 61},
    {"01001", 2},      {"01000", 62},     {"001111", 24},    {"001110", 36},    {"001101", 3},
    {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},   {"0010100", 33},
    {"0010011", 6},    {"0010010", 10},   {"0010001", 18},   {"0010000", 34},   {"00011111", 7},
    {"00011110", 11},  {"00011101", 19},  {"00011100", 35},  {"00011011", 13},  {"00011010", 49},
    {"00011001", 21},  {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},
    {"00010100", 42},  {"00010011", 15},  {"00010010", 51},  {"00010001", 23},  {"00010000", 43},
    {"00001111", 25},  {"00001110", 37},  {"00001101", 26},  {"00001100", 38},  {"00001011", 29},
    {"00001010", 45},  {"00001001", 53},  {"00001000", 57},  {"00000111", 30},  {"00000110", 46},
    {"00000101", 54},  {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
    {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0}};
// B.10, magnitudes; a sign bit follows every code but "1".
const CodeList kMotionCodes[] = {
    {"1", 0},           {"01", 1},          {"001", 2},         {"0001", 3},        {"000011", 4},
    {"0000101", 5},     {"0000100", 6},     {"0000011", 7},     {"000001011", 8},   {"000001010", 9},
    {"000001001", 10},  {"0000010001", 11}, {"0000010000", 12}, {"0000001111", 13}, {"0000001110", 14},
    {"0000001101", 15}, {"0000001100", 16}};

// The tables are function-local statics: built on the first call, with initialisation that C++
// makes thread-safe, then only read.
const VlcTable<11>& AddressTable() {
  static const VlcTable<11> t(kAddress, PLV_COUNT(kAddress));
  return t;
}
const VlcTable<6>& TypeTable(int codingType) {
  static const VlcTable<6> i(kTypeI, PLV_COUNT(kTypeI));
  static const VlcTable<6> p(kTypeP, PLV_COUNT(kTypeP));
  static const VlcTable<6> b(kTypeB, PLV_COUNT(kTypeB));
  return codingType == 1 ? i : (codingType == 2 ? p : b);
}
const VlcTable<9>& PatternTable() {
  static const VlcTable<9> t(kPatternCodes, PLV_COUNT(kPatternCodes));
  return t;
}
const VlcTable<10>& MotionTable() {
  static const VlcTable<10> t(kMotionCodes, PLV_COUNT(kMotionCodes));
  return t;
}

// Indexed by the 5-bit scale code when qScaleType is set. Code 31 gives 112 here against 62 on the
// linear scale. Entry 0 is a placeholder, as both readers of the code refuse 0.
const uint8_t kNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18,  20,  22,
                                     24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// One plane seen as a frame or as one of its fields.
struct PlaneView {
  uint8_t* base;
  // Bytes from one row of the view to the next; for a field view this is twice the picture's
  // stride.
  int step;
  int width;
  int height;
};

// What the macroblock layer needs of the picture being decoded.
struct SliceContext {
  // Supplies the picture coding parameters, such as fCode and framePredFrameDct, that change how
  // bits are read.
  MPEG2VideoDecoder::Parser* ps;
  IppMpeg2Bits bits;
  bool fieldPicture;
  bool bottom;
  bool secondField;
  // Set when the target keeps only one macroblock row, so that mbY no longer moves the
  // destination.
  bool strip;
  int codingType;
  int mbWidth;
  int frameRows;  // coded luma rows of a frame
  MPEG2VideoDecoder::Picture* target;
  // Either entry may be null; PredictDirection() refuses a macroblock that needs a missing one.
  const MPEG2VideoDecoder::Picture* refs[2];  // forward, backward
  // Holds the current quantiser scale, which stays in force across macroblocks until one with
  // kQuant replaces it.
  IppMpeg2BlockParams block;
  int dcPred[3];
  // Vector predictors by vector number, direction and component (0 horizontal, 1 vertical). In
  // frame pictures the vertical entries are kept in frame lines, also after field vectors.
  int pmv[2][2][2];  // [r][s][t]
  // The previous macroblock, for skipped macroblocks of B pictures.
  int lastFlags;
  int lastMotionType;
  int lastVectors[2][2][2];
  int lastSelect[2][2];
};

int QuantiserScale(const MPEG2VideoDecoder::Parser& ps, int code) {
  return ps.qScaleType ? kNonLinearScale[code] : code * 2;
}

// Reads one motion vector (both components) into v, updating the predictors.
int ReadVector(SliceContext& c, int r, int s, bool fieldFormat, int v[2]) {
  for (int t = 0; t < 2; ++t) {
    int fCode = c.ps->fCode[s][t];
    // PictureHeader() presets every fCode to 15, so vectors are refused here if no coding
    // extension supplied usable values.
    if (fCode < 1 || fCode > 9) return kBadVector;
    int rSize = fCode - 1;
    int code = MotionTable().Read(c.bits);
    if (code < 0) return kBadVector;
    if (code != 0 && c.bits.GetBit()) code = -code;
    // A zero code has neither sign nor residual, and with fCode 1 there is no residual at all.
    int residual = (rSize != 0 && code != 0) ? static_cast<int>(c.bits.Get(rSize)) : 0;
    int f = 1 << rSize;
    int delta = code;
    if (f != 1 && code != 0) {
      // The code picks a step of size f and the residual a place within it. With fCode 2, f is 2,
      // and code 3 with residual 1 gives (3 - 1) * 2 + 1 + 1 = 6.
      int magnitude = ((code < 0 ? -code : code) - 1) * f + residual + 1;
      delta = code < 0 ? -magnitude : magnitude;
    }
    // Field vectors in a frame picture count field lines vertically, while the predictor counts
    // frame lines. A predictor of 10 is used as 5; with delta 2 the vector is 7 and 14 is stored
    // back.
    bool halve = t == 1 && fieldFormat && !c.fieldPicture;
    int prediction = halve ? (c.pmv[r][s][t] >> 1) : c.pmv[r][s][t];
    int value = prediction + delta;
    // Values wrap modulo 32 * f. With f = 2 the range is -32 to 31, so 30 + 6 = 36 becomes -28. A
    // delta is at most 16 * f in size, so a single correction brings an in-range prediction back
    // into range.
    int low = -16 * f, high = 16 * f - 1, range = 32 * f;
    if (value < low) value += range;
    if (value > high) value -= range;
    v[t] = value;
    c.pmv[r][s][t] = halve ? value * 2 : value;
  }
  return 0;
}

// motion_vectors(s) for motion type `mt`; fills vectors[r][t] and select[r].
int ReadVectors(SliceContext& c, int s, int mt, int vectors[2][2], int select[2]) {
  // The same motion type number means different things: 1 is field prediction in both picture
  // kinds, with two vectors in a frame picture but one in a field picture; 2 is frame prediction
  // in a frame picture and 16x8 in a field picture.
  bool twoVectors = c.fieldPicture ? mt == 2 : mt == 1;
  bool fieldFormat = c.fieldPicture || mt == 1;
  if (!twoVectors) {
    select[0] = fieldFormat ? static_cast<int>(c.bits.Get(1)) : 0;
    int err = ReadVector(c, 0, s, fieldFormat, vectors[0]);
    if (err) return err;
    // A single vector updates both predictor rows, so a following macroblock with two vectors
    // predicts each of them from it.
    c.pmv[1][s][0] = c.pmv[0][s][0];
    c.pmv[1][s][1] = c.pmv[0][s][1];
    vectors[1][0] = vectors[0][0];
    vectors[1][1] = vectors[0][1];
    select[1] = select[0];
    return 0;
  }
  for (int r = 0; r < 2; ++r) {
    select[r] = static_cast<int>(c.bits.Get(1));
    int err = ReadVector(c, r, s, true, vectors[r]);
    if (err) return err;
  }
  return 0;
}

// Chroma is halved in both directions (4:2:0): a 720x480 luma plane has 360x240 chroma planes.
PlaneView FrameView(const MPEG2VideoDecoder::Picture& p, int plane, int frameRows, int mbWidth) {
  int shift = plane == 0 ? 0 : 1;
  return {p.planes[plane], p.strides[plane], (mbWidth * 16) >> shift, frameRows >> shift};
}

// A field is every second row of the frame: the bottom one starts a row lower, and both have
// double step and half height.
PlaneView FieldView(const MPEG2VideoDecoder::Picture& p, int plane, int bottom, int frameRows, int mbWidth) {
  PlaneView v = FrameView(p, plane, frameRows, mbWidth);
  v.base += bottom ? v.step : 0;
  v.step *= 2;
  v.height /= 2;
  return v;
}

// Predicts a w x h block at (x, y) of dst from src displaced by the
// half-sample vector (vx, vy); refuses a source area outside the plane.
int PredictBlock(const PlaneView& src, uint8_t* dst, int dstStep, int x, int y, int vx, int vy, int w, int h,
                 bool average) {
  // The shift rounds down and the low bit keeps the half sample, also for negative vectors: -3
  // gives -2 plus a half, that is -1.5.
  int sx = x + (vx >> 1), sy = y + (vy >> 1);
  int hx = vx & 1, hy = vy & 1;
  // Half-sample interpolation reads one more column or row. A 16-wide block at x = 704 in a
  // 720-wide plane fits with vx = 0, but vx = 1 needs 721 columns and is refused.
  if (sx < 0 || sy < 0 || sx + w + hx > src.width || sy + h + hy > src.height) return kBadVector;
  const uint8_t* s = src.base + static_cast<ptrdiff_t>(sy) * src.step + sx;
  if (average)
    ippiMCPredAvg_MPEG2(s, src.step, dst, dstStep, w, h, hx, hy);
  else
    ippiMCPredPut_MPEG2(s, src.step, dst, dstStep, w, h, hx, hy);
  return 0;
}

// The destination of the macroblock in one plane: view of the picture being
// written (frame or field), and the row the macroblock's top lands at.
struct Dest {
  uint8_t* base[3];
  int step[3];
};

Dest MacroblockDest(SliceContext& c, int mbX, int mbY) {
  Dest d;
  MPEG2VideoDecoder::Picture& p = *c.target;
  for (int plane = 0; plane < 3; ++plane) {
    int size = plane == 0 ? 16 : 8;
    int step = p.strides[plane];
    uint8_t* base = p.planes[plane];
    if (c.fieldPicture) {
      // A field picture writes to alternate rows of the frame buffer, the bottom field starting on
      // the second one.
      base += c.bottom ? step : 0;
      step *= 2;
    }
    // In a strip, rows from different slices land on the same 16 luma lines, so the client has to
    // take each slice before the next overwrites it.
    int row = c.strip ? 0 : mbY * size;
    d.base[plane] = base + static_cast<ptrdiff_t>(row) * step + mbX * size;
    d.step[plane] = step;
  }
  return d;
}

// Forms the prediction of one direction (s 0 forward, 1 backward).
int PredictDirection(SliceContext& c, const Dest& d, int mbX, int mbY, int s, int mt, const int vectors[2][2],
                     const int select[2], bool average) {
  const MPEG2VideoDecoder::Picture* ref = c.refs[s];
  if (ref == nullptr) return kBadReference;
  for (int plane = 0; plane < 3; ++plane) {
    bool chroma = plane != 0;
    int size = chroma ? 8 : 16;
    int x = mbX * size;
    // Chroma vectors are half the luma ones, and the division truncates toward zero: -3 becomes
    // -1, where a shift would give -2.
    auto vec = [&](int r, int t) {
      int v = vectors[r][t];
      return chroma ? v / 2 : v;
    };
    if (!c.fieldPicture && mt == 2) {  // frame prediction
      PlaneView src = FrameView(*ref, plane, c.frameRows, c.mbWidth);
      int err = PredictBlock(src, d.base[plane], d.step[plane], x, mbY * size, vec(0, 0), vec(0, 1), size, size,
                             average);
      if (err) return err;
    } else if (!c.fieldPicture) {  // field prediction in a frame picture: one vector per field
      for (int r = 0; r < 2; ++r) {
        PlaneView src = FieldView(*ref, plane, select[r], c.frameRows, c.mbWidth);
        // Vector r fills every second line of the macroblock, starting at line r. Positions in the
        // reference count field rows, so for luma at mbY = 5 the block starts at row 40, not 80.
        int err = PredictBlock(src, d.base[plane] + r * d.step[plane], d.step[plane] * 2, x, mbY * size / 2,
                               vec(r, 0), vec(r, 1), size, size / 2, average);
        if (err) return err;
      }
    } else {  // field picture: field (one vector) or 16x8 (two)
      int parts = mt == 2 ? 2 : 1;
      int h = size / parts;
      for (int r = 0; r < parts; ++r) {
        const MPEG2VideoDecoder::Picture* field = ref;
        // The second field of a P picture may predict from the first field of its own frame.
        if (c.codingType == 2 && c.secondField && select[r] != (c.bottom ? 1 : 0)) field = c.target;
        PlaneView src = FieldView(*field, plane, select[r], c.frameRows, c.mbWidth);
        // With 16x8 prediction the second vector covers the lower half, so destination and source
        // position both move down by h rows.
        int err = PredictBlock(src, d.base[plane] + r * h * d.step[plane], d.step[plane], x, mbY * size + r * h,
                               vec(r, 0), vec(r, 1), size, h, average);
        if (err) return err;
      }
    }
  }
  return 0;
}

// The first direction used overwrites the destination and a second one is averaged into it. The
// caller must pass at least one direction flag, or the destination keeps its old contents.
int Predict(SliceContext& c, const Dest& d, int mbX, int mbY, int flags, int mt, const int vectors[2][2][2],
            const int select[2][2]) {
  bool done = false;
  for (int s = 0; s < 2; ++s) {
    if (!(flags & (s == 0 ? kForward : kBackward))) continue;
    int err = PredictDirection(c, d, mbX, mbY, s, mt, vectors[s], select[s], done);
    if (err) return err;
    done = true;
  }
  return 0;
}

void ResetVectors(SliceContext& c) { std::memset(c.pmv, 0, sizeof c.pmv); }

// Sets the DC predictors to mid-range for the current precision: 128 at precision 0, 1024 at
// precision 3. Runs at the slice start and for every skipped or non-intra macroblock, so DC
// prediction only links neighbouring intra macroblocks.
void ResetDc(SliceContext& c) {
  int v = 1 << (7 + c.ps->intraDcPrecision);
  c.dcPred[0] = c.dcPred[1] = c.dcPred[2] = v;
}

// Block k's destination: luma blocks 0-3 (frame or field DCT), Cb 4, Cr 5.
void BlockDest(const Dest& d, int k, bool fieldDct, uint8_t** dst, int* step) {
  if (k < 4) {
    if (fieldDct) {
      *dst = d.base[0] + (k >> 1) * d.step[0] + (k & 1) * 8;
      *step = d.step[0] * 2;
    } else {
      *dst = d.base[0] + (k >> 1) * 8 * d.step[0] + (k & 1) * 8;
      *step = d.step[0];
    }
    return;
  }
  *dst = d.base[k - 3];
  *step = d.step[k - 3];
}

int SkippedMacroblock(SliceContext& c, int mbX, int mbY) {
  ResetDc(c);
  Dest d = MacroblockDest(c, mbX, mbY);
  // In a P picture a skipped macroblock is a plain copy: zero vector, same position, same parity
  // in a field picture. The predictors are cleared too, so the next coded vector starts from zero.
  if (c.codingType == 2) {
    ResetVectors(c);
    int vectors[2][2][2] = {};
    int parity = c.bottom ? 1 : 0;
    int select[2][2] = {{parity, parity}, {parity, parity}};
    int mt = c.fieldPicture ? 1 : 2;
    c.lastFlags = kForward;
    return Predict(c, d, mbX, mbY, kForward, mt, vectors, select);
  }
  // After an intra macroblock there is no prediction direction to repeat, so a skip there is an
  // error.
  if (c.lastFlags & kIntra || !(c.lastFlags & (kForward | kBackward))) return kBadSkip;
  return Predict(c, d, mbX, mbY, c.lastFlags, c.lastMotionType, c.lastVectors, c.lastSelect);
}

// Decodes one coded macroblock. The reads follow the bitstream order: type, motion type, DCT type,
// quantiser, vectors, pattern, blocks. Moving one of them would misread everything after it.
int Macroblock(SliceContext& c, int mbX, int mbY) {
  MPEG2VideoDecoder::Parser& ps = *c.ps;
  int flags = TypeTable(c.codingType).Read(c.bits);
  if (flags < 0) return kBadType;
  // Default for when the stream sends no motion type: field prediction in a field picture, frame
  // prediction in a frame picture.
  int mt = c.fieldPicture ? 1 : 2;
  if (flags & (kForward | kBackward)) {
    if (c.fieldPicture || !ps.framePredFrameDct) mt = static_cast<int>(c.bits.Get(2));
    if (mt == 0) return kBadMotionType;
    if (mt == 3) return kDualPrime;
  }
  bool fieldDct = false;
  if (!c.fieldPicture && !ps.framePredFrameDct && (flags & (kIntra | kPattern))) fieldDct = c.bits.GetBit();
  if (flags & kQuant) {
    int code = static_cast<int>(c.bits.Get(5));
    if (code == 0) return kBadQuant;
    c.block.quantiserScale = QuantiserScale(ps, code);
  }
  Dest d = MacroblockDest(c, mbX, mbY);
  alignas(16) int16_t coefficients[64];
  if (flags & kIntra) {
    // Concealment vectors are read to stay in step with the stream and to update the predictors;
    // no prediction is made from them.
    if (ps.concealment) {
      int vectors[2][2], select[2];
      int err = ReadVectors(c, 0, c.fieldPicture ? 1 : 2, vectors, select);
      if (err) return err;
      c.bits.Skip(1);  // marker
    } else {
      ResetVectors(c);
    }
    for (int k = 0; k < 6; ++k) {
      int last = 0;
      int component = k < 4 ? 0 : k - 3;
      if (ippiDecodeIntraBlock_MPEG2(&c.bits, &c.block, component, &c.dcPred[component], coefficients, &last) != 0)
        return kBadBlock;
      uint8_t* dst;
      int step;
      BlockDest(d, k, fieldDct, &dst, &step);
      // Intra blocks replace the destination, so no prediction is formed first.
      ippiIdctPut8x8_MPEG2(coefficients, last, dst, step);
    }
    c.lastFlags = kIntra;
    return c.bits.overrun ? kOverrun : 0;
  }
  ResetDc(c);
  int vectors[2][2][2] = {};
  int select[2][2] = {};
  // The implied forward flag is added here so that Predict() and lastFlags see an ordinary forward
  // macroblock.
  if (c.codingType == 2 && !(flags & kForward)) {
    // No motion compensation: a zero vector from the same parity.
    ResetVectors(c);
    flags |= kForward;
    mt = c.fieldPicture ? 1 : 2;
    select[0][0] = select[0][1] = c.bottom ? 1 : 0;
  } else {
    // Forward vectors come before backward ones in the stream, and both are read before any
    // prediction is formed.
    for (int s = 0; s < 2; ++s) {
      if (!(flags & (s == 0 ? kForward : kBackward))) continue;
      int err = ReadVectors(c, s, mt, vectors[s], select[s]);
      if (err) return err;
    }
  }
  // Has to precede the coefficient blocks, because their residuals are added onto the predicted
  // samples.
  int err = Predict(c, d, mbX, mbY, flags, mt, vectors, select);
  if (err) return err;
  c.lastFlags = flags & (kForward | kBackward);
  c.lastMotionType = mt;
  std::memcpy(c.lastVectors, vectors, sizeof vectors);
  std::memcpy(c.lastSelect, select, sizeof select);
  if (flags & kPattern) {
    int cbp = PatternTable().Read(c.bits);
    if (cbp < 0) return kBadPattern;
    for (int k = 0; k < 6; ++k) {
      // Block 0 is the highest of the six pattern bits. A pattern of 60 (111100) codes the four
      // luma blocks and leaves both chroma blocks as predicted.
      if (!(cbp & (1 << (5 - k)))) continue;
      int last = 0;
      if (ippiDecodeInterBlock_MPEG2(&c.bits, &c.block, coefficients, &last) != 0) return kBadBlock;
      uint8_t* dst;
      int step;
      BlockDest(d, k, fieldDct, &dst, &step);
      ippiIdctAdd8x8_MPEG2(coefficients, last, dst, step);
    }
  }
  return c.bits.overrun ? kOverrun : 0;
}

}  // namespace

// Decodes one slice, which lies within a single macroblock row. mbX and mbY are updated as it
// goes, so after a failure they hold the position that the caller reports.
int MPEG2VideoDecoder::Parser::DecodeSlice(int vertical, const uint8_t* data, size_t length,
                                           MPEG2VideoDecoder::Picture& target, bool strip,
                                           const MPEG2VideoDecoder::Picture* forward,
                                           const MPEG2VideoDecoder::Picture* backward, bool secondField, int* mbX,
                                           int* mbY) {
  SliceContext c{};
  c.ps = this;
  c.bits.Init(data, length);
  c.fieldPicture = structure != 3;
  c.bottom = structure == 2;
  c.secondField = secondField;
  c.strip = strip;
  c.codingType = codingType;
  c.mbWidth = MbWidth();
  c.frameRows = MbHeight() * 16;
  c.target = &target;
  c.refs[0] = forward;
  c.refs[1] = backward;
  c.block = {intraMatrix, nonIntraMatrix, 0, intraDcPrecision, intraVlcFormat, alternateScan};
  int rows = c.fieldPicture ? MbHeight() / 2 : MbHeight();
  int y = vertical - 1;
  *mbY = y;
  *mbX = 0;
  // Checks the row and the target's size once, so later writes only need x to be tested against
  // mbWidth.
  if (y < 0 || y >= rows || target.rows < c.frameRows || target.strides[0] < c.mbWidth * 16) return kBadPosition;
  int code = static_cast<int>(c.bits.Get(5));
  if (code == 0) return kBadQuant;
  c.block.quantiserScale = QuantiserScale(*this, code);
  // A set bit announces optional slice data: 9 bits are dropped, then an extra byte for each
  // further 1 bit. The overrun test ends the loop when data runs out.
  if (c.bits.Peek(1)) {
    c.bits.Skip(9);
    while (c.bits.GetBit()) {
      c.bits.Skip(8);
      if (c.bits.overrun) return kOverrun;
    }
  } else {
    c.bits.Skip(1);
  }
  ResetDc(c);
  ResetVectors(c);
  int x = -1;
  bool first = true;
  for (;;) {
    int increment = 0;
    for (;;) {
      int v = AddressTable().Read(c.bits);
      if (v < 0) return kBadAddress;
      if (v == 35) continue;  // stuffing
      if (v == 34) {
        increment += 33;
        // Bounds the run of escapes; without it a damaged stream could keep adding 33.
        if (increment > c.mbWidth) return kBadAddress;
        continue;
      }
      increment += v;
      break;
    }
    if (first) {
      // The first increment gives the starting column and implies no skipped macroblocks. An
      // escape followed by "011" makes 33 + 2 = 35, so the slice starts at column 34.
      x = increment - 1;
      first = false;
    } else {
      // Later increments count from the previous macroblock: 3 means two skipped ones, then a
      // coded one.
      for (int k = 1; k < increment; ++k) {
        ++x;
        *mbX = x;
        // Tested before reconstruction, so a bad increment cannot write past the end of the row.
        if (x >= c.mbWidth) return kBadAddress;
        int err = SkippedMacroblock(c, x, y);
        if (err) return err;
      }
      ++x;
    }
    *mbX = x;
    if (x >= c.mbWidth) return kBadAddress;
    int err = Macroblock(c, x, y);
    if (err) return err;
    // 23 zero bits are the start of the next start code's prefix, which ends the slice.
    if (c.bits.Peek(23) == 0) break;
  }
  return 0;
}
