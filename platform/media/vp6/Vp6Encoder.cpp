/*
 * Encodes 4:2:0 pictures as VP6 frames, one Encode call for each frame. CodeFrame makes a whole
 * attempt at one quantiser: it picks a type and vector for each macroblock, codes the blocks, and
 * records the symbols as tokens that name a probability slot instead of a probability. Only when
 * all tokens are counted are the probabilities chosen, the header written and the tokens run
 * through the arithmetic coder. An attempt works on work_ and cur_, so Encode can repeat it at
 * another quantiser; model_ and ref_ change only once a frame has fitted its buffer. The
 * reconstruction must follow the decoder's arithmetic exactly, because the next frame is predicted
 * from it.
 */
#include "platform/media/vp6/Vp6Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/media/vp6/BoolEncoder.h"
#include "platform/media/vp6/Vp6Motion.h"
#include "platform/media/vp6/Vp6Tables.h"
#include "platform/media/vp6/Vp6Transform.h"

namespace plv::vp6 {

namespace {

// Must exceed the longest vector: 31 whole samples let a macroblock at the picture edge read 31
// samples outside, and interpolation needs a little more.
constexpr int kBorder = 48;
constexpr int kMaxVector = 31 * 4;  // quarter samples
constexpr int kSubVersion = 7;
// Slot of left_ for each block: the two luma rows have one each, then U and V. Blocks 0 and 1
// share slot 0, so block 0 becomes the left neighbour of block 1.
constexpr uint8_t kBlockToLeft[6] = {0, 0, 1, 1, 2, 3};

// The slots number all adaptive coefficient probabilities in one range: dccv from 0, dcct from 22,
// ract from 52 and runv from 448, ending at 476. WriteHeaderAndTokens copies the model arrays
// straight to these offsets, so the index order here must match the arrays' layout.
constexpr int DccvSlot(int pt, int node) { return pt * 11 + node; }
constexpr int DcctSlot(int pt, int ctx, int node) { return 22 + (pt * 3 + ctx) * 5 + node; }
constexpr int RactSlot(int pt, int ct, int cg, int node) { return 52 + ((pt * 3 + ct) * 6 + cg) * 11 + node; }
constexpr int RunvSlot(int i, int node) { return 448 + i * 14 + node; }
constexpr int kSlotCount = 476;

// Root-to-leaf paths for each symbol, worked out once so that pricing and emitting a symbol is a
// plain loop over its branches.
struct Paths {
  TreePath pc[6], pcr[9], pva[8], pmbt[10];
  Paths() {
    for (int i = 0; i < 6; ++i) pc[i] = FindTreePath(kPcTree, i);
    for (int i = 0; i < 9; ++i) pcr[i] = FindTreePath(kPcrTree, i);
    for (int i = 0; i < 8; ++i) pva[i] = FindTreePath(kPvaTree, i);
    for (int i = 0; i < 10; ++i) pmbt[i] = FindTreePath(kPmbtTree, i);
  }
};
const Paths& TreePaths() {
  static const Paths paths;
  return paths;
}

// Price of coding c[0] zeros and c[1] ones, in 1/256 bit. The cap at 2^30 keeps the result within
// int.
inline int CountCost(const uint32_t c[2], int prob) {
  return int(std::min<uint64_t>((uint64_t(c[0]) * BitCost(0, prob) + uint64_t(c[1]) * BitCost(1, prob)), 1u << 30));
}
// lrint under the default rounding mode (to nearest, ties to even), inline.
inline int RoundToInt(float v) {
#if defined(__SSE2__)
  return _mm_cvtss_si32(_mm_set_ss(v));
#else
  return int(std::lrint(v));
#endif
}

inline void ZeroCoefficients(int16_t c[64]) {
#if defined(__SSE2__)
  // Written out: as a loop the compiler turns it back into memset.
  const __m128i z = _mm_setzero_si128();
  // The aligned stores need c on a 16-byte boundary, hence the alignas(16) on the caller's array.
  __m128i* v = reinterpret_cast<__m128i*>(c);
  _mm_store_si128(v + 0, z);
  _mm_store_si128(v + 1, z);
  _mm_store_si128(v + 2, z);
  _mm_store_si128(v + 3, z);
  _mm_store_si128(v + 4, z);
  _mm_store_si128(v + 5, z);
  _mm_store_si128(v + 6, z);
  _mm_store_si128(v + 7, z);
#else
  std::memset(c, 0, 64 * sizeof(int16_t));
#endif
}

inline bool AllZero(const int16_t c[64]) {
#if defined(__SSE2__)
  const __m128i* v = reinterpret_cast<const __m128i*>(c);
  const __m128i any = _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_load_si128(v), _mm_load_si128(v + 1)),
                                                _mm_or_si128(_mm_load_si128(v + 2), _mm_load_si128(v + 3))),
                                   _mm_or_si128(_mm_or_si128(_mm_load_si128(v + 4), _mm_load_si128(v + 5)),
                                                _mm_or_si128(_mm_load_si128(v + 6), _mm_load_si128(v + 7))));
  // All sixteen bytes of the combined value must equal zero to set all sixteen mask bits.
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
#else
  for (int i = 0; i < 64; ++i)
    if (c[i]) return false;
  return true;
#endif
}

// Maps 0..127 to 1, 2, 4 up to 254. Zero is replaced by 1 because a probability of zero cannot be
// coded.
inline int Representable(int v) { return v ? v << 1 : 1; }

// The best probability a 7-bit update can send for these counts.
int BestProbability(const uint32_t c[2]) {
  const uint64_t n = uint64_t(c[0]) + c[1];
  // With no counts every value costs the same, so the middle one is returned; callers then see no
  // gain and send no update.
  if (!n) return 128;
  // Counts {30, 10} give (7680 + 20) / 40 = 192, halved to 96, which stands for 192.
  const int v = int(std::clamp<uint64_t>((c[0] * 256 + n / 2) / n, 1, 255)) >> 1;
  int best = Representable(v);
  int bestCost = CountCost(c, best);
  // Halving drops a bit, so the neighbours are priced as well: for 96 these are 190 and 194.
  for (int d = -1; d <= 1; d += 2) {
    const int w = std::clamp(v + d, 0, 127);
    const int cost = CountCost(c, Representable(w));
    if (cost < bestCost) {
      bestCost = cost;
      best = Representable(w);
    }
  }
  return best;
}

inline uint8_t DcctFrom(int dccv, int ctx, int node) {
  return uint8_t(std::clamp(((dccv * kDccvLc[ctx][node][0] + 128) >> 8) + kDccvLc[ctx][node][1], 1, 255));
}

// Builds the type probabilities for each context and previous type t. Entry [0] of a statistic
// counts repeats of the type, entry [1] its appearances after another type. The 1 added to each
// divisor prevents division by zero and holds every result at 255 or less.
void ComputeMbTypeProbabilities(Model& m, const uint8_t stats[3][10][2]) {
  for (int ctx = 0; ctx < 3; ++ctx) {
    int p[10];
    for (int t = 0; t < 10; ++t) p[t] = 100 * stats[ctx][t][1];
    for (int t = 0; t < 10; ++t) {
      // Probability that the type changes: 9 repeats against 90 others give 255 - 2295 / 100 =
      // 233.
      m.mbType[ctx][t][0] =
          uint8_t(255 - (255 * stats[ctx][t][0]) / (1 + stats[ctx][t][0] + stats[ctx][t][1]));
      // A repeat is signalled by q[0] alone, so t can't occur in the tree below and its weight is
      // removed. It is put back before the next previous type is handled.
      p[t] = 0;
      const int p02 = p[0] + p[2], p34 = p[3] + p[4], p0234 = p02 + p34;
      const int p17 = p[1] + p[7], p56 = p[5] + p[6], p89 = p[8] + p[9];
      const int p5689 = p56 + p89, p156789 = p17 + p5689;
      uint8_t* q = m.mbType[ctx][t];
      q[1] = uint8_t(1 + 255 * p0234 / (1 + p0234 + p156789));
      q[2] = uint8_t(1 + 255 * p02 / (1 + p0234));
      q[3] = uint8_t(1 + 255 * p17 / (1 + p156789));
      q[4] = uint8_t(1 + 255 * p[0] / (1 + p02));
      q[5] = uint8_t(1 + 255 * p[3] / (1 + p34));
      q[6] = uint8_t(1 + 255 * p[1] / (1 + p17));
      q[7] = uint8_t(1 + 255 * p56 / (1 + p5689));
      q[8] = uint8_t(1 + 255 * p[5] / (1 + p56));
      q[9] = uint8_t(1 + 255 * p[8] / (1 + p89));
      p[t] = 100 * stats[ctx][t][1];
    }
  }
}

// The coefficient-probability updates of one frame, in coding order.
struct Updates {
  // Each entry holds the new probability, or -1 to keep the old one.
  int16_t dccv[2][11];
  int16_t runv[2][14];
  int16_t ract[3][2][6][11];  // [code type][plane type][group][node]
};
// Hands the choices of ChooseProbabilities to WriteHeaderAndTokens, so both must run on the same
// thread with no other frame coded between them. Encoders on different threads don't disturb each
// other.
thread_local Updates tUpdates;

}  // namespace

void Plane::Init(int32_t w, int32_t h, int32_t pad) {
  width = w;
  height = h;
  border = pad;
  // Rounds each row up to a multiple of 16 bytes: a width of 88 with a border of 48 needs 184 and
  // gets 192.
  stride = (w + 2 * pad + 15) & ~15;
  buffer.assign(size_t(stride) * size_t(h + 2 * pad), 128);
  // Taken after the assign, which may move the buffer. Row 0, column 0 lies past the top border
  // and the left border.
  origin = buffer.data() + size_t(pad) * stride + pad;
}

// Repeats the picture's edge samples into the border, so that vectors may point outside the
// picture. The sides are filled first, because the rows copied above and below include them and
// thereby fill the corners.
void Plane::ExtendEdges() {
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* r = Row(y);
    std::memset(r - border, r[0], size_t(border));
    std::memset(r + width, r[width - 1], size_t(border));
  }
  for (int32_t y = 1; y <= border; ++y) {
    std::memcpy(Row(-y) - border, Row(0) - border, size_t(width + 2 * border));
    std::memcpy(Row(height - 1 + y) - border, Row(height - 1) - border, size_t(width + 2 * border));
  }
}

Encoder::Encoder(const EncoderConfig& config) : config_(config) {
  mbw_ = config.width / 16;
  mbh_ = config.height / 16;
  for (int p = 0; p < 3; ++p) {
    const int w = p ? config.width / 2 : config.width;
    const int h = p ? config.height / 2 : config.height;
    ref_[p].Init(w, h, kBorder);
    cur_[p].Init(w, h, kBorder);
  }
  mbs_.resize(size_t(mbw_) * mbh_);
  // Luma has two 8x8 block columns in a macroblock, each chroma plane one.
  aboveY_.resize(size_t(2 * mbw_));
  aboveU_.resize(size_t(mbw_));
  aboveV_.resize(size_t(mbw_));
  tokens_.reserve(size_t(mbw_) * mbh_ * 64);
  rate_.Init(config.kbps, config.fps, config.maxKeyDistance, config.worstQ, config.width, config.height);
}

// Shows the last frame that Encode accepted, since the accepted picture is swapped into ref_. The
// view borrows that plane's memory; a bad plane number gives an empty view.
PlaneView Encoder::Reconstruction(int plane) const {
  if (plane < 0 || plane > 2) return {};
  const Plane& p = ref_[plane];
  return {p.origin, p.stride, p.width, p.height};
}

// Loads the key-frame defaults into work_, leaving model_ alone until the frame stands. The dccv
// and ract arrays are absent here because ChooseProbabilities writes every entry of them on a key
// frame and then derives dcct.
void Encoder::ResetKeyModels() {
  Model& m = work_;
  m.vecDct[0] = 0xA2;
  m.vecDct[1] = 0xA4;
  m.vecSig[0] = m.vecSig[1] = 0x80;
  std::memcpy(m.vecFdv, kDefFdvVector, sizeof(m.vecFdv));
  std::memcpy(m.vecPdv, kDefPdvVector, sizeof(m.vecPdv));
  std::memcpy(m.runv, kDefRunvCoeff, sizeof(m.runv));
  ComputeMbTypeProbabilities(m, kDefMbTypesStats);
}

// Returns the size in bytes or an error code. A negative quantiser leaves the choice to the rate
// control; otherwise the given value is only a starting point, raised if the frame doesn't fit.
// result, if not null, reports the one finally used.
int32_t Encoder::Encode(const PlaneSet& planes, uint8_t* out, size_t room, int32_t quantiser, FrameResult* result) {
  if (planes.yWidth != config_.width || planes.yHeight != config_.height || planes.uvWidth != config_.width / 2 ||
      planes.uvHeight != config_.height / 2 || planes.yStride < planes.yWidth || planes.uvStride < planes.uvWidth ||
      !planes.y || !planes.u || !planes.v || !out)
    return kKitParamErr;
  const bool key = forceKey_ || !started_ || sinceKey_ >= config_.maxKeyDistance;
  int32_t q = quantiser >= 0 ? std::min(quantiser, 63) : rate_.Choose(key);
  size_t bytes = 0;
  bool ok = CodeFrame(planes, key, q, out, room, &bytes);
  if (ok && quantiser < 0 && key && frames_ == 0) {
    // The first key frame, far from its share, is coded again at the
    // quantiser its measured complexity asks for.
    const double target = rate_.Target(true);
    const double bits = double(bytes) * 8.0;
    if (bits > target * 1.4 || bits < target * 0.6) {
      // Bits times step size serves as the measure of complexity from which the new quantiser is
      // worked out.
      const int32_t q2 = rate_.ForBits(bits * RateControl::Step(q), target);
      if (q2 != q) {
        q = q2;
        ok = CodeFrame(planes, key, q, out, room, &bytes);
      }
    }
  }
  // A frame that overflows the buffer is retried with coarser steps: from 50 the attempts go to
  // 58, then 63. Failing at 63 ends the call with ref_, model_ and the key-frame counters
  // unchanged.
  while (!ok) {
    if (q >= 63) return kKitMemFullErr;
    q = std::min(63, q + 8);
    ok = CodeFrame(planes, key, q, out, room, &bytes);
  }
  // The frame stands: it becomes the reference and its models the decoder's.
  for (int p = 0; p < 3; ++p) {
    // The old reference becomes the scratch picture for the next frame. The borders are filled
    // only now, as the search of the next frame is what reads them.
    std::swap(ref_[p], cur_[p]);
    ref_[p].ExtendEdges();
  }
  model_ = work_;
  rate_.Update(key, q, uint32_t(bytes));
  forceKey_ = false;
  started_ = true;
  // The key frame counts itself, so a maxKeyDistance of 30 puts key frames at 0, 30, 60 and so on.
  sinceKey_ = key ? 1 : sinceKey_ + 1;
  ++frames_;
  if (result) {
    result->bytes = int32_t(bytes);
    result->key = key;
    result->quantiser = q;
  }
  return int32_t(bytes);
}

// Makes one complete attempt at a frame and returns false if it doesn't fit in room. Everything
// carried through the frame is reset first, so attempts don't affect each other's models, tokens
// or counts.
bool Encoder::CodeFrame(const PlaneSet& src, bool key, int32_t q, uint8_t* out, size_t room, size_t* bytes) {
  // The stream's index runs opposite to q: a larger q means a lower index and coarser steps.
  const int qi = 63 - q;
  dqDc_ = kDcDequant[qi] << 2;
  dqAc_ = kAcDequant[qi] << 2;
  // Weight of rate against distortion, growing with the step size. Costs are in 1/256 bit, so each
  // product is shifted down by 8 before it joins a SAD. The floor of 1 keeps bits from becoming
  // free at fine steps.
  lambda_ = std::max(1, dqAc_ / 16);
  // With both steps at 160 this is min(112, 80) * 2 = 160, and stillSad_ then takes its floor of
  // 256, one level for each luma sample of a macroblock.
  skipBound_ = std::min(dqAc_ * 7 / 10, dqDc_ / 2) * 2;
  stillSad_ = uint32_t(std::max(256, skipBound_));
  // Each attempt starts from the models the decoder holds after the last accepted frame, not from
  // what a failed attempt left.
  work_ = model_;
  if (key) ResetKeyModels();
  tokens_.clear();
  std::memset(counts_, 0, sizeof(counts_));

  if (!key) {
    // Vector costs under this frame's (unchanged) vector models.
    const Paths& paths = TreePaths();
    // Tabulates both components for -255..255, at index d + 255, so the search prices a vector
    // with two lookups.
    for (int comp = 0; comp < 2; ++comp)
      for (int d = -255; d <= 255; ++d) {
        const int a = std::abs(d);
        int c = 0;
        if (a < 8) {
          c += BitCost(0, work_.vecDct[comp]);
          const TreePath& tp = paths.pva[a];
          for (int i = 0; i < tp.length; ++i) c += BitCost(tp.bit[i], work_.vecPdv[comp][tp.prob[i]]);
        } else {
          // The long form is priced at a flat eight bits; EmitVectorDelta sends seven or eight.
          c += BitCost(1, work_.vecDct[comp]) + 8 * 256;
        }
        if (a) c += BitCost(d < 0, work_.vecSig[comp]);
        mvCost_[comp][d + 255] = c;
      }
  }

  for (auto& a : aboveY_) a = RefDc{};
  for (auto& a : aboveU_) a = RefDc{};
  for (auto& a : aboveV_) a = RefDc{};
  std::memset(prevDc_, 0, sizeof(prevDc_));
  // Starting DC predictions for intra chroma (reference index 0); all the others start at zero.
  prevDc_[1][0] = 128;
  prevDc_[2][0] = 128;
  prevType_ = kInterNoVec;
  for (int row = 0; row < mbh_; ++row) {
    // The first macroblock of a row has no left neighbour, so nothing may carry over from the end
    // of the row above.
    for (auto& l : left_) l = RefDc{};
    for (int col = 0; col < mbw_; ++col) CodeMacroblock(src, row, col, key);
  }

  // Needs the counts of the whole frame, and must precede writing because the updates stand in the
  // header, ahead of the tokens.
  ChooseProbabilities(key);


  size_t head = 0;
  // The top bit marks an inter frame and the index sits just below it: q = 40 gives index 23, so
  // 0x2E for a key frame and 0xAE otherwise.
  out[0] = uint8_t((key ? 0 : 0x80) | (qi << 1));
  head = 1;
  if (key) {
    if (room < 6) return false;
    out[1] = uint8_t((kSubVersion << 3) | 0x06);
    // The size in macroblocks goes out twice, first as coded and then as displayed.
    out[2] = uint8_t(mbh_);
    out[3] = uint8_t(mbw_);
    out[4] = uint8_t(mbh_);
    out[5] = uint8_t(mbw_);
    head = 6;
  }
  if (room < head) return false;
  BoolEncoder bc(out + head, room - head);
  WriteHeaderAndTokens(bc, key);
  // Encode answers this with a coarser quantiser.
  if (bc.overflowed()) return false;
  *bytes = head + bc.size();
  return true;
}

// Collects the first two different non-zero vectors among up to twelve neighbours. candPos keeps
// the position of the first one, since the second ends the loop before it is stored. ctx becomes 0
// for two vectors, 1 for none and 2 for one, and selects the type probabilities.
void Encoder::FindCandidates(int row, int col, MotionVector cand[2], int* candPos, int* ctx) const {
  int n = 0;
  cand[0] = cand[1] = MotionVector{};
  *candPos = 12;
  for (int pos = 0; pos < 12; ++pos) {
    const int x = col + kCandidatePos[pos][0];
    const int y = row + kCandidatePos[pos][1];
    if (x < 0 || x >= mbw_ || y < 0 || y >= mbh_) continue;
    const MbInfo& mb = mbs_[size_t(y) * mbw_ + x];
    const int t = mb.type;
    const bool previous = t == kInterNoVec || t == kInterDelta || t == kInterNear || t == kInterNearer ||
                          t == kInterFourMv;
    if (!previous) continue;
    // Before anything is found cand[0] is zero; after that this test drops repeats of the first
    // vector.
    if (mb.mv == cand[0] || mb.mv.zero()) continue;
    cand[n++] = mb.mv;
    if (n > 1) break;
    *candPos = pos;
  }
  *ctx = n == 2 ? 0 : n == 0 ? 1 : 2;
}

// Price of a type given the previous macroblock's type. It must be asked before EmitMbType, which
// moves prevType_ on.
int Encoder::MbTypeCost(int type, int ctx) const {
  const uint8_t* probs = work_.mbType[ctx][prevType_];
  if (type == prevType_) return BitCost(1, probs[0]);
  const TreePath& tp = TreePaths().pmbt[type];
  int c = BitCost(0, probs[0]);
  for (int i = 0; i < tp.length; ++i) c += BitCost(tp.bit[i], probs[tp.prob[i]]);
  return c;
}

void Encoder::EmitMbType(int type, int ctx) {
  const uint8_t* probs = work_.mbType[ctx][prevType_];
  if (type == prevType_) {
    EmitFixed(probs[0], 1);
  } else {
    EmitFixed(probs[0], 0);
    const TreePath& tp = TreePaths().pmbt[type];
    for (int i = 0; i < tp.length; ++i) EmitFixed(probs[tp.prob[i]], tp.bit[i]);
  }
  prevType_ = type;
}

// Differences outside the table get a prohibitive price. A coded one stays inside: both vectors
// are within 124, so it is at most 248.
int Encoder::VectorCost(MotionVector d) const {
  if (std::abs(d.x) > 255 || std::abs(d.y) > 255) return 1 << 20;
  return mvCost_[0][d.x + 255] + mvCost_[1][d.y + 255];
}

void Encoder::EmitVectorDelta(MotionVector d) {
  const Paths& paths = TreePaths();
  const int v[2] = {d.x, d.y};
  for (int comp = 0; comp < 2; ++comp) {
    const int a = std::abs(v[comp]);
    if (a < 8) {
      EmitFixed(work_.vecDct[comp], 0);
      const TreePath& tp = paths.pva[a];
      for (int i = 0; i < tp.length; ++i) EmitFixed(work_.vecPdv[comp][tp.prob[i]], tp.bit[i]);
    } else {
      EmitFixed(work_.vecDct[comp], 1);
      // The long form sends bit 3 last, and only if a higher bit is set. For 12 the higher bits
      // are all zero, so bit 3 must be one and is left out; for 20 it is sent as 0.
      static constexpr int kOrder[7] = {0, 1, 2, 7, 6, 5, 4};
      for (int j : kOrder) EmitFixed(work_.vecFdv[comp][j], (a >> j) & 1);
      if (a & 0xF0) EmitFixed(work_.vecFdv[comp][3], (a >> 3) & 1);
    }
    // The sign follows the magnitude, and zero has none.
    if (a) EmitFixed(work_.vecSig[comp], v[comp] < 0);
  }
}

// Finds a luma vector in quarter samples by minimising SAD plus weighted vector cost. On entry
// *sad holds the SAD of the zero vector, start[0], which is therefore not measured again; on
// return it holds that of the chosen vector. Vectors are priced as they stand, not as the
// difference finally coded.
MotionVector Encoder::Search(const uint8_t* src, int srcStride, int x0, int y0, MotionVector start[3],
                             uint32_t* sad) {
  const Plane& ref = ref_[0];
  auto cost = [&](int dx, int dy, uint32_t* s) {
    *s = Sad16(src, srcStride, ref.Row(y0 + dy) + x0 + dx, ref.stride);
    return int64_t(*s) + ((int64_t(lambda_) * VectorCost(MotionVector{int16_t(dx * 4), int16_t(dy * 4)})) >> 8);
  };
  const int lim = kMaxVector / 4;
  int bx = 0, by = 0;
  uint32_t bs = *sad;
  int64_t best = int64_t(bs) + ((int64_t(lambda_) * VectorCost(MotionVector{})) >> 8);
  for (int i = 1; i < 3; ++i) {
    // The candidates drop to whole samples, rounding towards zero, and are held within 31 samples
    // so that reads stay inside the border.
    const int dx = std::clamp(start[i].x / 4, -lim, lim), dy = std::clamp(start[i].y / 4, -lim, lim);
    if (dx == bx && dy == by) continue;
    uint32_t s;
    const int64_t c = cost(dx, dy, &s);
    if (c < best) {
      best = c;
      bx = dx;
      by = dy;
      bs = s;
    }
  }
  static constexpr int kSteps[4] = {8, 4, 2, 1};
  static constexpr int kDir[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  // At each step size the centre moves to the best of its four neighbours until none is better, at
  // most eight times.
  for (int step : kSteps) {
    int from = -1;  // the direction back to the last centre, which lost to this one
    for (int iter = 0; iter < 8; ++iter) {
      bool moved = false;
      const int cx = bx, cy = by;
      int dir = -1;
      for (int k = 0; k < 4; ++k) {
        if (k == from) continue;
        const auto& d = kDir[k];
        const int dx = cx + d[0] * step, dy = cy + d[1] * step;
        if (dx < -lim || dx > lim || dy < -lim || dy > lim) continue;
        uint32_t s;
        const int64_t c = cost(dx, dy, &s);
        if (c < best) {
          best = c;
          bx = dx;
          by = dy;
          bs = s;
          moved = true;
          dir = k;
        }
      }
      if (!moved) break;
      // The directions lie in opposite pairs, so flipping the low bit turns right into left and
      // down into up.
      from = dir ^ 1;
    }
  }
  // Half then quarter samples around the best whole-sample vector.
  int mx = bx * 4, my = by * 4;
  // The shift rounds down and the mask gives a non-negative fraction: -5 becomes -2 whole samples
  // plus 3 quarters. Doubling turns quarters into the eighths that the predictor takes.
  auto subCost = [&](int vx, int vy, uint32_t* s) {
    *s = PredictSad16(ref.Row(y0 + (vy >> 2)) + x0 + (vx >> 2), ref.stride, (vx & 3) * 2, (vy & 3) * 2, src,
                      srcStride);
    return int64_t(*s) + ((int64_t(lambda_) * VectorCost(MotionVector{int16_t(vx), int16_t(vy)})) >> 8);
  };
  // Tries the eight neighbours at half a sample, then at a quarter, and stops early once the match
  // is close enough to count as still.
  for (int step = 2; step >= 1 && bs > stillSad_; --step) {
    const int cx = mx, cy = my;
    for (int dy = -step; dy <= step; dy += step)
      for (int dx = -step; dx <= step; dx += step) {
        if (!dx && !dy) continue;
        const int vx = cx + dx, vy = cy + dy;
        if (std::abs(vx) > kMaxVector || std::abs(vy) > kMaxVector) continue;
        uint32_t s;
        const int64_t c = subCost(vx, vy, &s);
        if (c < best) {
          best = c;
          mx = vx;
          my = vy;
          bs = s;
        }
      }
  }
  *sad = bs;
  return MotionVector{int16_t(mx), int16_t(my)};
}

// Codes one macroblock: chooses type and vector, emits them, then passes six blocks to CodeBlock.
// Key frames skip the choice and emit no type, as all their macroblocks are intra.
void Encoder::CodeMacroblock(const PlaneSet& src, int row, int col, bool key) {
  const int x0 = col * 16, y0 = row * 16;
  const uint8_t* sy = src.y + ptrdiff_t(y0) * src.yStride + x0;
  const uint8_t* sc[2] = {src.u + ptrdiff_t(y0 / 2) * src.uvStride + x0 / 2,
                          src.v + ptrdiff_t(y0 / 2) * src.uvStride + x0 / 2};
  int type = kIntra;
  MotionVector mv;
  MotionVector delta;
  if (!key) {
    MotionVector cand[2];
    int candPos = 12, ctx = 1;
    FindCandidates(row, col, cand, &candPos, &ctx);
    const uint32_t sad0 = Sad16(sy, src.yStride, ref_[0].Row(y0) + x0, ref_[0].stride);
    int64_t best = int64_t(sad0) + ((int64_t(lambda_) * MbTypeCost(kInterNoVec, ctx)) >> 8);
    type = kInterNoVec;
    // A difference is taken from the first candidate only if it came from one of the first two
    // positions, otherwise from zero. The decoder applies the same rule, so it must not be altered
    // here alone.
    const MotionVector base = candPos < 2 ? cand[0] : MotionVector{};
    MotionVector starts[3] = {MotionVector{}, cand[0], cand[1]};
    uint32_t sad = sad0;
    // A macroblock that already matches where it is (its differences too
    // small for any block to get a level, or one level a sample) is not
    // searched.
    const MotionVector found = sad0 > stillSad_ ? Search(sy, src.yStride, x0, y0, starts, &sad) : MotionVector{};
    if (!found.zero()) {
      int t = kInterDelta;
      int bits = 0;
      // A vector equal to a candidate is named by the type alone and costs no vector bits.
      if (found == cand[0]) {
        t = kInterNear;
        bits = MbTypeCost(t, ctx);
      } else if (found == cand[1]) {
        t = kInterNearer;
        bits = MbTypeCost(t, ctx);
      } else {
        const MotionVector d{int16_t(found.x - base.x), int16_t(found.y - base.y)};
        bits = MbTypeCost(t, ctx) + VectorCost(d);
        delta = d;
      }
      const int64_t c = int64_t(sad) + ((int64_t(lambda_) * bits) >> 8);
      if (c < best) {
        best = c;
        type = t;
        mv = found;
      }
    }
    // Intra is tried only for a poor inter match, and must win by a further 4 * lambda_.
    if (sad0 > stillSad_ && best > int64_t(lambda_) * 8) {
      // Intra: deviation from each 8x8 block's mean.
      int64_t dev = 0;
      for (int b = 0; b < 4; ++b) dev += Deviation8(sy + (b >> 1) * 8 * src.yStride + (b & 1) * 8, src.yStride);
      const int64_t c = dev + ((int64_t(lambda_) * MbTypeCost(kIntra, ctx)) >> 8) + 4 * lambda_;
      if (c < best) {
        type = kIntra;
        mv = MotionVector{};
      }
    }
    EmitMbType(type, ctx);
    if (type == kInterDelta) EmitVectorDelta(delta);
  }
  MbInfo& info = mbs_[size_t(row) * mbw_ + col];
  info.type = uint8_t(type);
  // Stored for FindCandidates, which reads it as a neighbour's vector in later macroblocks.
  info.mv = type == kIntra ? MotionVector{} : mv;

  const bool intra = type == kIntra;
  for (int b = 0; b < 6; ++b) {
    // Blocks 0 to 3 are luma; 4 and 5 become planes 1 and 2.
    const int plane = b < 4 ? 0 : b - 3;
    const int bx = b < 4 ? x0 + 8 * (b & 1) : x0 / 2;
    const int by = b < 4 ? y0 + 8 * (b >> 1) : y0 / 2;
    const uint8_t* s = b < 4 ? sy + (b >> 1) * 8 * src.yStride + (b & 1) * 8 : sc[b - 4];
    const int ss = b < 4 ? src.yStride : src.uvStride;
    Plane& cp = cur_[plane];
    uint8_t* dst = cp.Row(by) + bx;
    int16_t residual[64];
    bool skip = false;
    if (intra) {
      static const struct Grey {
        uint8_t v[64];
        Grey() { std::memset(v, 128, sizeof v); }
      } kGrey;
      // Intra blocks have no spatial prediction, only a flat 128.
      Residual8(s, ss, kGrey.v, 8, residual);
    } else {
      const Plane& rp = ref_[plane];
      int ix, iy, fx, fy;
      if (plane == 0) {
        ix = bx + (mv.x >> 2);
        iy = by + (mv.y >> 2);
        fx = (mv.x & 3) * 2;
        fy = (mv.y & 3) * 2;
      } else {
        // Chroma has half the resolution, so the same number counts eighths of a sample: 13 is 3
        // and 1/4 samples in luma, but 1 and 5/8 in chroma.
        ix = bx + (mv.x >> 3);
        iy = by + (mv.y >> 3);
        fx = mv.x & 7;
        fy = mv.y & 7;
      }
      // The prediction goes straight into the reconstruction, where CodeBlock adds the residual or
      // leaves it as it is.
      Predict8(rp.Row(iy) + ix, rp.stride, fx, fy, dst, cp.stride);
      const int sum = Residual8(s, ss, dst, cp.stride, residual);
      // Every coefficient is at most the sum of the differences: below the
      // smallest step that rounds to a level, the block has none. Twice
      // that bound still loses little and saves the transforms.
      skip = sum < skipBound_;
    }
    // CodeBlock finds its above neighbours through this, so it must be set first.
    curCol_ = col;
    CodeBlock(b, residual, intra, skip, dst, cp.stride, plane);
  }
}

// Quantises one block, predicts its DC, emits its tokens and rebuilds the samples in dst. For
// inter blocks dst must already hold the prediction. A skipped block still passes through DC
// prediction and token writing.
void Encoder::CodeBlock(int b, const int16_t residual[64], bool intra, bool skip, uint8_t* dst, int dstStride,
                        int plane) {
  int16_t scan[64];
  int level = 0;
  int last = -1;
  if (skip) {
    // The token writer reads no further than the first zero after `last`.
    scan[1] = 0;
  } else {
    float f[64];
    ForwardDct(residual, f);
    alignas(16) int16_t raster[64];
    level = RoundToInt(f[0] / float(dqDc_));
    Quantise(f, 1.0f / float(dqAc_), intra ? 0.35f : 0.15f, raster);
    // DC is handled apart, through level, so it is cleared here and AllZero tests the AC
    // coefficients alone.
    raster[0] = 0;
    if (!AllZero(raster)) {
      for (int i = 1; i < 64; ++i) {
        scan[i] = raster[kZigzag[i]];
        if (scan[i]) last = i;
      }
    } else {
      scan[1] = 0;
    }
  }
  // DC prediction from the left and above blocks of the same reference.
  const int ref = intra ? 0 : 1;
  // Both neighbours are overwritten below with this block's DC, so blocks must be coded in
  // decoding order.
  RefDc& l = left_[kBlockToLeft[b]];
  RefDc& a = b < 4 ? aboveY_[size_t(2 * curCol_ + (b & 1))] : b == 4 ? aboveU_[size_t(curCol_)]
                                                                      : aboveV_[size_t(curCol_)];
  int dc = 0, count = 0;
  if (l.ref == ref) {
    dc += l.dc;
    ++count;
  }
  if (a.ref == ref) {
    dc += a.dc;
    ++count;
  }
  if (count == 0) {
    // Without a usable neighbour, the last DC coded in this plane with the same reference serves
    // as the prediction.
    dc = prevDc_[plane][ref];
  } else if (count == 2) {
    // The mean rounds towards zero: a sum of -3 gives -1.
    dc /= 2;
  }
  // Limits the coded difference, not the level itself, to what the tokens can carry.
  const int dcLevel = std::clamp(level, dc - kMaxCoeff, dc + kMaxCoeff);
  // Even a skipped block may need a token here: level 0 with a prediction of 5 codes -5.
  scan[0] = int16_t(dcLevel - dc);
  if (scan[0] && last < 0) last = 0;
  prevDc_[plane][ref] = int16_t(dcLevel);
  l.dc = a.dc = int16_t(dcLevel);
  l.ref = a.ref = int8_t(ref);
  // Counts the neighbours, 0 to 2, whose coded DC difference was non-zero. It must be read before
  // the next line replaces their flags.
  const int ctx = l.nonZero + a.nonZero;
  l.nonZero = a.nonZero = scan[0] != 0;
  EmitBlockTokens(scan, last, plane ? 1 : 0, ctx);

  // Reconstruct as the decoder does.
  if (!intra && !dcLevel && last <= 0) return;  // the prediction stands
  alignas(16) int16_t deq[64];
  ZeroCoefficients(deq);
  deq[0] = int16_t(dcLevel * dqDc_);
  // Stops at last, because entries of scan beyond it may not have been set.
  for (int i = 1; i <= last; ++i)
    if (scan[i]) deq[kZigzag[i]] = int16_t(scan[i] * dqAc_);
  if (intra) {
    InversePut(deq, dst, dstStride);
  } else {
    InverseAdd(deq, dst, dstStride);
  }
}

// Turns one block, in scan order, into tokens and counts. DC uses the dccv and dcct slots; after
// it both bases point to a ract group selected by plane type, the kind of the last coefficient and
// the position. ct is that kind: 0 for zero, 1 for magnitude one, 2 for larger.
void Encoder::EmitBlockTokens(const int16_t scan[64], int last, int pt, int dcContext) {
  const Paths& paths = TreePaths();
  // model1 / model2 slot bases: DC first, AC after.
  int m1 = DccvSlot(pt, 0);
  int m2 = DcctSlot(pt, dcContext, 0);
  int ct = 1;
  int i = 0;
  for (;;) {
    const int v = scan[i];
    int run = 1;
    if (v) {
      // After a run of zeros the next coefficient is known to be non-zero, so the flag is left
      // out. A zero DC has no run, so position 1 still needs it.
      if (!(i > 1 && ct == 0)) Emit(m2 + 0, 1);
      const int a = std::abs(v);
      if (a == 1) {
        Emit(m2 + 2, 0);
        ct = 1;
      } else {
        Emit(m2 + 2, 1);
        if (a <= 4) {
          Emit(m2 + 3, 0);
          if (a == 2) {
            Emit(m2 + 4, 0);
          } else {
            Emit(m2 + 4, 1);
            Emit(m1 + 5, a == 4);
          }
        } else {
          Emit(m2 + 3, 1);
          // Magnitudes from 5 upwards fall into six ranges, the last starting at 67. The range is
          // coded by the tree and the offset within it by extra bits, highest first, with fixed
          // probabilities.
          const int cat = a <= 6 ? 0 : a <= 10 ? 1 : a <= 18 ? 2 : a <= 34 ? 3 : a <= 66 ? 4 : 5;
          const TreePath& tp = paths.pc[cat];
          for (int k = 0; k < tp.length; ++k) Emit(m1 + tp.prob[k], tp.bit[k]);
          const int extra = a - kCoeffBias[cat + 5];
          for (int bit = kCoeffBitLength[cat]; bit >= 0; --bit)
            EmitFixed(kCoeffParseTable[cat][bit], (extra >> bit) & 1);
        }
        ct = 2;
      }
      EmitFixed(128, v < 0);
    } else {
      ct = 0;
      if (i > 0) {
        Emit(m2 + 0, 0);
        // The end can be signalled only after position 0, so an empty block sends a zero DC and
        // then the end mark at position 1.
        if (i > last) {
          Emit(m2 + 1, 0);
          break;
        }
        Emit(m2 + 1, 1);
        // A non-zero coefficient must follow, since scan[i] is zero and i is not past last, so the
        // loop needs no bound.
        int next = i + 1;
        while (!scan[next]) ++next;
        run = next - i;
        // Runs have two sets of models, one for those starting before position 6 and one for the
        // rest.
        const int rv = RunvSlot(i >= 6, 0);
        if (run <= 8) {
          const TreePath& tp = paths.pcr[run];
          for (int k = 0; k < tp.length; ++k) Emit(rv + tp.prob[k], tp.bit[k]);
        } else {
          // Leaf 0 announces a long run, sent as run - 9 in six bits, lowest first: a run of 20
          // sends 11 as 1, 1, 0, 1, 0, 0.
          const TreePath& tp = paths.pcr[0];
          for (int k = 0; k < tp.length; ++k) Emit(rv + tp.prob[k], tp.bit[k]);
          for (int k = 0; k < 6; ++k) Emit(rv + 8 + k, ((run - 9) >> k) & 1);
        }
      } else {
        Emit(m2 + 0, 0);
      }
    }
    i += run;
    // A coefficient in position 63 ends the block without an end mark.
    if (i >= 64) break;
    m1 = m2 = RactSlot(pt, ct, kCoeffGroups[i], 0);
  }
}

// Chooses the probabilities to send and applies them to work_, so that tokens are coded with
// exactly what the decoder will hold. An update is made only if the bits saved exceed its
// seven-bit value plus the extra price of its flag.
void Encoder::ChooseProbabilities(bool key) {
  Updates& u = tUpdates;
  Model& m = work_;
  const int flagOn = 7 * 256;
  int def[11];
  // On key frames the default for a node is the last value sent for it, or 128. It passes from
  // dccv on to ract, so these loops must keep the header's order.
  for (int& d : def) d = 128;
  for (int pt = 0; pt < 2; ++pt)
    for (int node = 0; node < 11; ++node) {
      const int pct = kDccvPct[pt][node];
      const int alt = key ? def[node] : m.dccv[pt][node];
      int bestValue = alt;
      int64_t gain = 0;
      if (node == 1) {
        // unused by the coefficient coding
      } else if (node < 5) {
        // The lower nodes are not used directly: each value yields three context probabilities
        // through DcctFrom, so all 128 sendable values are tried against the three sets of counts
        // together.
        auto total = [&](int p) {
          int64_t c = 0;
          for (int ctx = 0; ctx < 3; ++ctx) c += CountCost(counts_[DcctSlot(pt, ctx, node)], DcctFrom(p, ctx, node));
          return c;
        };
        const int64_t altCost = total(alt);
        int64_t bestCost = altCost;
        for (int v = 0; v < 128; ++v) {
          const int64_t c = total(Representable(v));
          if (c < bestCost) {
            bestCost = c;
            bestValue = Representable(v);
          }
        }
        gain = altCost - bestCost;
      } else {
        const uint32_t* c = counts_[DccvSlot(pt, node)];
        bestValue = BestProbability(c);
        gain = int64_t(CountCost(c, alt)) - CountCost(c, bestValue);
      }
      const bool update = bestValue != alt && gain > BitCost(1, pct) + flagOn - BitCost(0, pct);
      u.dccv[pt][node] = int16_t(update ? bestValue : -1);
      if (update) {
        def[node] = bestValue;
        m.dccv[pt][node] = uint8_t(bestValue);
      } else if (key) {
        // On a key frame, sending nothing still changes the model: the entry takes the running
        // default.
        m.dccv[pt][node] = uint8_t(def[node]);
      }
    }
  for (int i = 0; i < 2; ++i)
    for (int node = 0; node < 14; ++node) {
      const int pct = kRunvPct[i][node];
      const uint32_t* c = counts_[RunvSlot(i, node)];
      // Run models take the present model as their base even on key frames, where ResetKeyModels
      // has just loaded it.
      const int alt = m.runv[i][node];
      const int bestValue = BestProbability(c);
      const int64_t gain = int64_t(CountCost(c, alt)) - CountCost(c, bestValue);
      const bool update = bestValue != alt && gain > BitCost(1, pct) + flagOn - BitCost(0, pct);
      u.runv[i][node] = int16_t(update ? bestValue : -1);
      if (update) m.runv[i][node] = uint8_t(bestValue);
    }
  for (int ct = 0; ct < 3; ++ct)
    for (int pt = 0; pt < 2; ++pt)
      for (int cg = 0; cg < 6; ++cg)
        for (int node = 0; node < 11; ++node) {
          // The update tables put the coefficient kind before the plane type, while the model and
          // the slots have them the other way round.
          const int pct = kRactPct[ct][pt][cg][node];
          const uint32_t* c = counts_[RactSlot(pt, ct, cg, node)];
          const int alt = key ? def[node] : m.ract[pt][ct][cg][node];
          const int bestValue = BestProbability(c);
          const int64_t gain = int64_t(CountCost(c, alt)) - CountCost(c, bestValue);
          const bool update = (c[0] | c[1]) && bestValue != alt && gain > BitCost(1, pct) + flagOn - BitCost(0, pct);
          u.ract[ct][pt][cg][node] = int16_t(update ? bestValue : -1);
          if (update) {
            def[node] = bestValue;
            m.ract[pt][ct][cg][node] = uint8_t(bestValue);
          } else if (key) {
            m.ract[pt][ct][cg][node] = uint8_t(def[node]);
          }
        }
  // Waits until all dccv values are final; the decoder derives the same numbers, so they are not
  // transmitted.
  for (int pt = 0; pt < 2; ++pt)
    for (int ctx = 0; ctx < 3; ++ctx)
      for (int node = 0; node < 5; ++node) m.dcct[pt][ctx][node] = DcctFrom(m.dccv[pt][node], ctx, node);
}

// Writes the fields in the order the decoder reads them, then the tokens through the same coder.
// The updates must be those ChooseProbabilities has just made for this frame.
void Encoder::WriteHeaderAndTokens(BoolEncoder& bc, bool key) {
  if (key) {
    bc.PutBits(0, 2);  // no scaling
    bc.Put(0, 128);    // not the adaptive filter
    bc.Put(0, 128);    // not the bicubic filter: bilinear
  } else {
    bc.Put(0, 128);    // the golden frame stays
    bc.Put(0, 128);    // no prediction edge filtering
  }
  bc.Put(0, 128);      // arithmetic-coded coefficients
  if (!key) {
    // All type and vector update flags are zero, so the decoder keeps the models with which those
    // tokens were priced and emitted.
    for (int ctx = 0; ctx < 3; ++ctx) {
      bc.Put(0, 174);
      bc.Put(0, 254);
    }
    for (int comp = 0; comp < 2; ++comp) {
      bc.Put(0, kSigDctPct[comp][0]);
      bc.Put(0, kSigDctPct[comp][1]);
    }
    for (int comp = 0; comp < 2; ++comp)
      for (int node = 0; node < 7; ++node) bc.Put(0, kPdvPct[comp][node]);
    for (int comp = 0; comp < 2; ++comp)
      for (int node = 0; node < 8; ++node) bc.Put(0, kFdvPct[comp][node]);
  }
  const Updates& u = tUpdates;
  auto update = [&](int value, int pct) {
    // The flag comes first, and the value follows only when there is one.
    bc.Put(value >= 0, pct);
    if (value >= 0) bc.PutProbability(value);
  };
  for (int pt = 0; pt < 2; ++pt)
    for (int node = 0; node < 11; ++node) update(u.dccv[pt][node], kDccvPct[pt][node]);
  bc.Put(0, 128);  // the default scan
  for (int i = 0; i < 2; ++i)
    for (int node = 0; node < 14; ++node) update(u.runv[i][node], kRunvPct[i][node]);
  for (int ct = 0; ct < 3; ++ct)
    for (int pt = 0; pt < 2; ++pt)
      for (int cg = 0; cg < 6; ++cg)
        for (int node = 0; node < 11; ++node) update(u.ract[ct][pt][cg][node], kRactPct[ct][pt][cg][node]);

  uint8_t probs[kSlotCount + 256];
  const Model& m = work_;
  // Relies on each model array having the same dimensions and index order as its slot function.
  std::memcpy(probs + DccvSlot(0, 0), m.dccv, sizeof(m.dccv));
  std::memcpy(probs + DcctSlot(0, 0, 0), m.dcct, sizeof(m.dcct));
  std::memcpy(probs + RactSlot(0, 0, 0, 0), m.ract, sizeof(m.ract));
  std::memcpy(probs + RunvSlot(0, 0), m.runv, sizeof(m.runv));
  uint8_t table[768];
  std::memcpy(table, probs, kSlotCount);
  // Entries from 512 up map a number to itself, which lets tokens with a fixed probability use the
  // same lookup as those naming a slot.
  for (int p = 0; p < 256; ++p) table[512 + p] = uint8_t(p);

  bc.PutCodes(tokens_.data(), tokens_.size(), table);
  // Must come before CodeFrame checks for overflow and reads the size.
  bc.Flush();
}

}  // namespace plv::vp6
