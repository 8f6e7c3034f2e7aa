#include "flvlib/mp3encoder/core/bitmux/HuffmanCoder.h"
#include "flvlib/mp3encoder/core/mathlib/TargetClones.h"

#include <algorithm>
#include <climits>

#include "flvlib/mp3encoder/core/bitmux/HuffmanTables.h"

const int32_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

namespace {

struct Group {
  int32_t limit;
  int32_t count;
  int32_t tables[3];
};
const Group kGroups[19] = {
    {0, 1, {0}},         {1, 1, {1}},         {2, 2, {2, 3}},      {3, 2, {5, 6}},      {5, 3, {7, 8, 9}},
    {7, 3, {10, 11, 12}}, {15, 2, {13, 15}},      {16, 2, {16, 24}},   {18, 2, {17, 24}},   {22, 2, {18, 24}},
    {30, 2, {19, 24}},   {46, 2, {20, 25}},   {78, 2, {20, 26}},   {142, 2, {21, 27}},  {270, 2, {21, 28}},
    {526, 2, {22, 29}},  {1038, 2, {22, 30}}, {2062, 2, {23, 30}}, {8206, 2, {23, 31}},
};

// MPEG-1 scalefac_compress -> (slen1, slen2).
const int32_t kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                              {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};

// The group of tables that codes values up to `top`.
int GroupIndex(int32_t top) {
  int g = 0;
  while (g < 18 && top > kGroups[g].limit) ++g;
  return g;
}

// Bits of lines [a, b) under one table: code lengths, sign bits and, for the
// escape tables (16-31), the linbits of values above 14.
int32_t TableBits(const int32_t* ix, int32_t a, int32_t b, int32_t tableIndex) {
  const HuffmanTable& t = kHuffmanTables[tableIndex];
  int32_t bits = 0;
  if (tableIndex < 16) {
    const int32_t w = t.width;
    for (int32_t i = a; i < b; i += 2) {
      const int32_t x = ix[i], y = ix[i + 1];
      bits += t.length[x * w + y] + (x != 0) + (y != 0);
    }
    return bits;
  }
  int32_t escapes = 0;
  for (int32_t i = a; i < b; i += 2) {
    const int32_t x = ix[i], y = ix[i + 1];
    escapes += (x > 14) + (y > 14);
    bits += t.length[std::min(x, 15) * 16 + std::min(y, 15)] + (x != 0) + (y != 0);
  }
  return bits + escapes * t.linbits;
}

// A group's costs of a value pair in one word, so that a region is counted
// with one lookup and one add a pair: three 21-bit fields, each a table's
// code length plus the pair's sign bits; for the escape groups the third
// field counts the pair's escapes (values above 14) instead. A region of
// 288 pairs stays far below 2^21 in every field.
constexpr int kFieldBits = 21;
constexpr uint64_t kFieldMask = (uint64_t{1} << kFieldBits) - 1;

struct PackedGroup {
  int32_t width = 0;
  uint64_t pair[256] = {};
};

const PackedGroup* PackedGroups() {
  static const auto* groups = [] {
    auto* out = new PackedGroup[19];
    for (int g = 1; g < 19; ++g) {
      const Group& grp = kGroups[g];
      const bool escape = grp.limit > 15;
      const int32_t w = escape ? 16 : kHuffmanTables[grp.tables[0]].width;
      out[g].width = w;
      for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < w; ++y) {
          const uint64_t signs = static_cast<uint64_t>((x != 0) + (y != 0));
          uint64_t word = 0;
          for (int k = 0; k < grp.count; ++k)
            word |= (kHuffmanTables[grp.tables[k]].length[x * w + y] + signs) << (kFieldBits * k);
          if (escape) word |= static_cast<uint64_t>((x > 14) + (y > 14)) << (2 * kFieldBits);
          out[g].pair[x * w + y] = word;
        }
    }
    return out;
  }();
  return groups;
}

// The cheapest table for lines [a, b) (first on ties) and its bits. Built
// for AVX2 as well (the largest value's scan).
MP3_KERNEL_CLONES
int32_t RegionBits(const int32_t* ix, int32_t a, int32_t b, int32_t* table) {
  if (b <= a) {
    *table = 0;
    return 0;
  }
  int32_t top = 0;
  for (int32_t n = a; n < b; ++n) top = std::max(top, ix[n]);
  const int g = GroupIndex(top);
  const Group& grp = kGroups[g];
  if (grp.tables[0] == 0) {
    *table = 0;
    return 0;
  }
  const PackedGroup& packed = PackedGroups()[g];
  // Two sums, alternate pairs: each add waits on a lookup.
  uint64_t sum0 = 0, sum1 = 0;
  int32_t bits[3];
  int32_t i = a;
  if (grp.limit <= 15) {
    const int32_t w = packed.width;
    for (; i + 4 <= b; i += 4) {
      sum0 += packed.pair[ix[i] * w + ix[i + 1]];
      sum1 += packed.pair[ix[i + 2] * w + ix[i + 3]];
    }
    if (i < b) sum0 += packed.pair[ix[i] * w + ix[i + 1]];
    const uint64_t sum = sum0 + sum1;
    for (int k = 0; k < 3; ++k) bits[k] = static_cast<int32_t>((sum >> (kFieldBits * k)) & kFieldMask);
  } else {
    auto at = [ix](int32_t n) { return std::min(ix[n], 15) * 16 + std::min(ix[n + 1], 15); };
    for (; i + 4 <= b; i += 4) {
      sum0 += packed.pair[at(i)];
      sum1 += packed.pair[at(i + 2)];
    }
    if (i < b) sum0 += packed.pair[at(i)];
    const uint64_t sum = sum0 + sum1;
    const int32_t escapes = static_cast<int32_t>((sum >> (2 * kFieldBits)) & kFieldMask);
    for (int k = 0; k < 2; ++k) {
      bits[k] = static_cast<int32_t>((sum >> (kFieldBits * k)) & kFieldMask) +
                escapes * kHuffmanTables[grp.tables[k]].linbits;
    }
  }
  int best = 0;
  for (int k = 1; k < grp.count; ++k)
    if (bits[k] < bits[best]) best = k;
  *table = grp.tables[best];
  return bits[best];
}

// The big-value lines cut at the band starts below 2 x big_values: every
// region the split search tries is a run of these segments, so each
// segment's largest value and its bits under a table (found when first
// asked) serve all 128 splits instead of a scan of the lines per split.
class Segments {
 public:
  Segments(const int32_t* ix, const SfbTable* bands, int32_t count, int32_t big) : ix_(ix) {
    for (int32_t s = 0; s < count; ++s) edge_[s] = bands->start[s];
    edge_[count] = big;
    for (int32_t s = 0; s < count; ++s) {
      int32_t top = 0;
      for (int32_t i = edge_[s]; i < edge_[s + 1]; ++i) top = std::max(top, ix[i]);
      top_[s] = top;
    }
    std::fill(&bits_[0][0], &bits_[0][0] + 32 * 23, -1);
  }
  // As RegionBits for the lines of segments [a, b).
  int32_t Region(int32_t a, int32_t b, int32_t* table) {
    if (b <= a) {
      *table = 0;
      return 0;
    }
    int32_t top = 0;
    for (int32_t s = a; s < b; ++s) top = std::max(top, top_[s]);
    const Group& grp = kGroups[GroupIndex(top)];
    if (grp.tables[0] == 0) {
      *table = 0;
      return 0;
    }
    int32_t best = 0, bestBits = 0;
    for (int k = 0; k < grp.count; ++k) {
      int32_t bits = 0;
      for (int32_t s = a; s < b; ++s) bits += Bits(grp.tables[k], s);
      if (k == 0 || bits < bestBits) {
        best = k;
        bestBits = bits;
      }
    }
    *table = grp.tables[best];
    return bestBits;
  }

 private:
  int32_t Bits(int32_t table, int32_t s) {
    int32_t& bits = bits_[table][s];
    if (bits < 0) bits = TableBits(ix_, edge_[s], edge_[s + 1], table);
    return bits;
  }
  const int32_t* ix_;
  int32_t edge_[23];
  int32_t top_[22];
  int32_t bits_[32][23];
};

// Zero tail, count1 region and table; returns the count1 bits.
int32_t SplitRegions(GranuleCode* g) {
  int32_t i = 576 - (std::clamp(g->zeroTail, 0, 576) & ~1);
  // Blocks of eight zeros first (four zero pairs each), then pair by pair.
  while (i >= 8) {
    int32_t any = 0;
    for (int32_t u = 0; u < 8; ++u) any |= g->ix[i - 8 + u];
    if (any) break;
    i -= 8;
  }
  while (i > 1 && g->ix[i - 1] == 0 && g->ix[i - 2] == 0) i -= 2;
  int32_t bitsA = 0, bitsB = 0, quads = 0;
  while (i > 3 && g->ix[i - 1] <= 1 && g->ix[i - 2] <= 1 && g->ix[i - 3] <= 1 && g->ix[i - 4] <= 1) {
    const int32_t* q = g->ix + i - 4;
    int32_t index = q[0] * 8 + q[1] * 4 + q[2] * 2 + q[3];
    int32_t signs = q[0] + q[1] + q[2] + q[3];
    bitsA += kCount1Tables[0].length[index] + signs;
    bitsB += 4 + signs;
    ++quads;
    i -= 4;
  }
  g->count1 = quads;
  g->bigValues = i / 2;
  g->count1Table = bitsB < bitsA ? 1 : 0;
  return std::min(bitsA, bitsB);
}

int32_t BandsCovering(const SfbTable* bands, int32_t lines) {
  int32_t i = 0;
  while (i < bands->bands && bands->start[i] < lines) ++i;
  return i;
}

int32_t CandidateBits(const GranuleCode* g, const SfbTable* bands, int32_t r0, int32_t r1, int32_t* tables) {
  int32_t big = 2 * g->bigValues;
  int32_t b1 = std::min(bands->start[std::min(r0, bands->bands)], big);
  int32_t b2 = std::min(bands->start[std::min(r0 + r1, bands->bands)], big);
  return RegionBits(g->ix, 0, b1, &tables[0]) + RegionBits(g->ix, b1, b2, &tables[1]) +
         RegionBits(g->ix, b2, big, &tables[2]);
}

void DefaultSplit(int32_t i, int32_t* r0, int32_t* r1) {
  int32_t a = i < 2 ? 1 : std::min(static_cast<int32_t>(i / 3.0 + 0.5), 16);
  int32_t r = i - a;
  int32_t b;
  if (r < 1)
    b = 1;
  else
    b = r < 2 ? 1 : std::min((r + 1) / 2, 8);
  *r0 = a;
  *r1 = b;
}

int32_t BigValueBits(GranuleCode* g, const SfbTable* bands, int32_t fullSearch) {
  if (g->blockType != 0) {
    // Window switching: region 0 is fixed, region 1 runs to the big values' end.
    const int32_t big = 2 * g->bigValues, b1 = std::min(g->region0Lines, big);
    g->tables[2] = 0;
    g->region0 = g->region1 = 0;
    return RegionBits(g->ix, 0, b1, &g->tables[0]) + RegionBits(g->ix, b1, big, &g->tables[1]);
  }
  int32_t i = BandsCovering(bands, 2 * g->bigValues);
  int32_t r0, r1;
  DefaultSplit(i, &r0, &r1);
  const int32_t tied = bands->tiedBand;
  if (tied && (r0 == tied || r0 + r1 == tied)) {
    if (r0 + r1 == tied && r1 < 8 && r0 + r1 < i) ++r1;
    else if (r0 + r1 == tied && r1 > 1) --r1;
    if (r0 == tied) --r0;
  }
  int32_t best = CandidateBits(g, bands, r0, r1, g->tables);
  g->region0 = r0;
  g->region1 = r1;
  if (!fullSearch) return best;
  bool any = false;
  int32_t bestBits = INT_MAX;
  Segments segments(g->ix, bands, i, 2 * g->bigValues);
  for (int32_t j = 1; j <= 16; ++j)
    for (int32_t k = 1; k <= 8; ++k) {
      if (i - j - k <= 0 || (tied && (j == tied || j + k == tied))) continue;
      // j + k < i: both region starts are band starts below the big values.
      int32_t t[3];
      int32_t bits = segments.Region(0, j, &t[0]) + segments.Region(j, j + k, &t[1]) + segments.Region(j + k, i, &t[2]);
      any = true;
      if (bits < bestBits) {
        bestBits = bits;
        g->region0 = j;
        g->region1 = k;
        std::copy(t, t + 3, g->tables);
      }
    }
  if (!any) {
    g->region0 = 1;
    g->region1 = 1;
    return CandidateBits(g, bands, 1, 1, g->tables);
  }
  return bestBits;
}

}  // namespace

namespace {

bool IsShortLayout(const GranuleCode& g) { return ::IsShortLayout(g.blockType); }

// The right channel of an MPEG-2 or 2.5 intensity frame (never a mixed block).
bool UsesLsfIntensity(const GranuleCode& g, int32_t version) {
  return g.intensity && version != 0 && g.blockType != 5;
}

bool ShortBandZero(const GranuleCode& g, int32_t j) {
  for (int32_t i = g.codeStart[j], e = g.codeStart[j + 1]; i < e; ++i)
    if (g.ix[i]) return false;
  return true;
}

// Coded band b holds no value: a window-band of a short block, else a long band.
bool BandZero(const GranuleCode& g, const SfbTable* bands, int32_t b) {
  if (IsShortLayout(g)) return ShortBandZero(g, b);
  return std::all_of(g.ix + bands->start[b], g.ix + bands->start[b + 1], [](int32_t v) { return v == 0; });
}

// The scale-factor group (slen index) of coded band j: MPEG-1 bands 0-5
// (with the long bands of a mixed block) and 6-11; MPEG-2 partitions of
// three bands (a mixed block's first: its six long bands).
int32_t SfGroup(const GranuleCode& g, int32_t j, int32_t version) {
  const int32_t l = g.longBands;
  if (version == 0) return j < l + 3 * (6 - (l ? 3 : 0)) ? 0 : 1;
  if (l) return j < l ? 0 : 1 + (j - l) / 9;
  return j / 9;
}

constexpr int32_t kNoIntensity = 7;

// The scale factor band `b` carries when the intensity marks apply (-1: its
// own). Long bands: b in 0..20; short: window-band j in 0..35.
class IntensityMarks {
 public:
  IntensityMarks(const GranuleCode& g, const SfbTable* bands) : g_(g) {
    if (!g.intensity) return;
    if (g.blockType == 2) {
      for (int w = 0; w < 3; ++w) {
        int32_t first = 0;  // the window's first band above its last non-zero one
        for (int32_t b = 0; b < 13; ++b)
          if (!ShortBandZero(g, 3 * b + w)) first = b + 1;
        firstZero_[w] = first;
      }
    } else {
      int32_t last = -1;
      for (int32_t i = 0; i < 576; ++i)
        if (g.ix[i]) last = i;
      int32_t first = 0;
      while (first < bands->bands && bands->start[first] <= last) ++first;
      firstZero_[0] = first;
    }
  }
  int32_t Mark(int32_t b) const {
    if (!g_.intensity) return -1;
    const bool isShort = g_.blockType == 2;
    const int32_t band = isShort ? b / 3 : b;
    if (band < firstZero_[isShort ? b % 3 : 0]) return -1;
    return band >= g_.intensityStart ? g_.position[b] : kNoIntensity;
  }

 private:
  const GranuleCode& g_;
  int32_t firstZero_[3] = {0, 0, 0};
};

// The right channel of an MPEG-2 intensity frame: three partitions of 7 long
// bands (12 window-bands) with one slen each (at most 4, 5, 5); a partition
// with positions needs 3 bits, and the bands the decoder reads as intensity
// bands without being one carry the partition's largest value, its "no
// intensity". Written with intensity_scale 0.
struct Mpeg2IntensityLayout {
  int32_t slen[3];
  int32_t part2, compress;
  int32_t per;  // bands a partition
};

Mpeg2IntensityLayout Mpeg2Intensity(const GranuleCode& g, const SfbTable* bands, int32_t* values) {
  Mpeg2IntensityLayout l{};
  l.per = g.blockType == 2 ? 12 : 7;
  const int32_t count = 3 * l.per;
  const IntensityMarks marks(g, bands);
  int32_t top[3] = {0, 0, 0};
  bool positions[3] = {false, false, false};
  for (int32_t b = 0; b < count; ++b) {
    const int32_t p = b / l.per, mark = marks.Mark(b);
    if (mark == kNoIntensity) continue;
    if (mark >= 0) {
      positions[p] = true;
      top[p] = std::max(top[p], mark);
    } else if (!BandZero(g, bands, b)) {
      top[p] = std::max(top[p], g.sf[b]);
    }
  }
  static const int32_t kMax[3] = {4, 5, 5};
  for (int p = 0; p < 3; ++p) {
    l.slen[p] = std::min(std::max(SfBitsNeeded(top[p]), positions[p] ? 3 : 0), kMax[p]);
    l.part2 += l.per * l.slen[p];
  }
  l.compress = (l.slen[0] * 36 + l.slen[1] * 6 + l.slen[2]) << 1;
  if (values)
    for (int32_t b = 0; b < count; ++b) {
      const int32_t mark = marks.Mark(b);
      values[b] = mark == kNoIntensity ? (1 << l.slen[b / l.per]) - 1 : mark >= 0 ? mark : g.sf[b];
    }
  return l;
}

// The largest scale factor and the band count of each group.
void ShortGroupTops(const GranuleCode& g, int32_t version, int32_t top[4], int32_t count[4]) {
  for (int p = 0; p < 4; ++p) top[p] = count[p] = 0;
  const IntensityMarks marks(g, nullptr);
  for (int32_t j = 0; j < g.sfCount; ++j) {
    const int32_t p = SfGroup(g, j, version);
    ++count[p];
    const int32_t mark = marks.Mark(j);
    if (mark >= 0)
      top[p] = std::max(top[p], mark);
    else if (g.sf[j] > top[p] && !ShortBandZero(g, j))
      top[p] = g.sf[j];
  }
}

// slen and part2 from the groups' largest values; *compress gets the value.
int32_t ShortScaleFactorBits(const int32_t top[4], const int32_t count[4], int32_t version, int32_t* slen,
                             int32_t* compress) {
  if (version == 0) {
    const int32_t n1 = SfBitsNeeded(top[0]), n2 = SfBitsNeeded(top[1]);
    int32_t best = 15, bestBits = INT_MAX;
    for (int c = 0; c < 16; ++c) {
      const int32_t bits = count[0] * kSlen[c][0] + count[1] * kSlen[c][1];
      if (kSlen[c][0] >= n1 && kSlen[c][1] >= n2 && bits < bestBits) {
        bestBits = bits;
        best = c;
      }
    }
    if (slen) {
      slen[0] = kSlen[best][0];
      slen[1] = kSlen[best][1];
      slen[2] = slen[3] = 0;
    }
    if (compress) *compress = best;
    return bestBits;
  }
  int32_t s[4], bits = 0;
  for (int p = 0; p < 4; ++p) {
    s[p] = std::min(SfBitsNeeded(top[p]), p < 2 ? 4 : 3);
    bits += count[p] * s[p];
  }
  if (slen) std::copy(s, s + 4, slen);
  if (compress) *compress = (s[0] * 5 + s[1]) * 16 + s[2] * 4 + s[3];
  return bits;
}

}  // namespace

int32_t SfBitsNeeded(int32_t v) { return v <= 0 ? 0 : v == 1 ? 1 : v <= 3 ? 2 : v <= 7 ? 3 : 4; }

void SfLimits(int32_t version, int32_t* limits) {
  for (int b = 0; b < 22; ++b) {
    if (b == 21)
      limits[b] = 0;
    else if (version == 0)
      limits[b] = b < 11 ? 15 : 7;
    else
      limits[b] = b < 11 ? 15 : 7;
  }
}

int32_t CountScaleFactors(GranuleCode* g, const SfbTable* bands, int32_t version) {
  if (UsesLsfIntensity(*g, version)) {
    const int32_t count = g->blockType == 2 ? 36 : 21;
    for (int32_t b = 0; b < kMaxCodeBands; ++b)
      if (b >= count || BandZero(*g, bands, b)) g->sf[b] = 0;
    int32_t values[kMaxCodeBands] = {};
    const Mpeg2IntensityLayout l = Mpeg2Intensity(*g, bands, values);
    std::copy(values, values + count, g->sf);
    std::copy(l.slen, l.slen + 3, g->slen);
    g->slen[3] = 0;
    g->sfCompress = l.compress;
    g->part2 = l.part2;
    return g->part2;
  }
  if (IsShortLayout(*g)) {
    for (int32_t j = 0; j < kMaxCodeBands; ++j)
      if (j >= g->sfCount || ShortBandZero(*g, j)) g->sf[j] = 0;
    const IntensityMarks marks(*g, nullptr);
    for (int32_t j = 0; j < g->sfCount; ++j)
      if (marks.Mark(j) >= 0) g->sf[j] = marks.Mark(j);
    int32_t top[4], count[4];
    ShortGroupTops(*g, version, top, count);
    g->part2 = ShortScaleFactorBits(top, count, version, g->slen, &g->sfCompress);
    return g->part2;
  }
  for (int b = 0; b < 21; ++b) {
    if (bands->tiedBand && (b == bands->tiedBand || b == bands->tiedBand - 1)) continue;
    bool zero = true;
    for (int i = bands->start[b]; i < bands->start[b + 1] && zero; ++i) zero = g->ix[i] == 0;
    if (zero) g->sf[b] = 0;
  }
  g->sf[21] = 0;
  const IntensityMarks marks(*g, bands);
  for (int b = 0; b < 21; ++b)
    if (marks.Mark(b) >= 0) g->sf[b] = marks.Mark(b);
  if (version == 0) {
    int32_t m1 = 0, m2 = 0;
    for (int b = 0; b < 11; ++b) m1 = std::max(m1, g->sf[b]);
    for (int b = 11; b < 21; ++b) m2 = std::max(m2, g->sf[b]);
    int32_t n1 = SfBitsNeeded(m1), n2 = SfBitsNeeded(m2);
    int32_t best = 15, bestBits = INT_MAX;
    for (int c = 0; c < 16; ++c)
      if (kSlen[c][0] >= n1 && kSlen[c][1] >= n2 && 11 * kSlen[c][0] + 10 * kSlen[c][1] < bestBits) {
        bestBits = 11 * kSlen[c][0] + 10 * kSlen[c][1];
        best = c;
      }
    g->sfCompress = best;
    g->slen[0] = kSlen[best][0];
    g->slen[1] = kSlen[best][1];
    g->slen[2] = g->slen[3] = 0;
    g->part2 = bestBits;
    return g->part2;
  }
  // MPEG-2 and 2.5, long blocks without intensity: partitions 6, 5, 5, 5.
  static const int32_t kParts[4] = {6, 5, 5, 5};
  int32_t b = 0, part2 = 0;
  for (int p = 0; p < 4; ++p) {
    int32_t m = 0;
    for (int k = 0; k < kParts[p]; ++k, ++b) m = std::max(m, g->sf[b]);
    g->slen[p] = std::min(SfBitsNeeded(m), p < 2 ? 4 : 3);
    part2 += g->slen[p] * kParts[p];
  }
  g->sfCompress = (g->slen[0] * 5 + g->slen[1]) * 16 + g->slen[2] * 4 + g->slen[3];
  g->part2 = part2;
  return part2;
}

int32_t ScaleFactorBits(const GranuleCode& g, const SfbTable* bands, int32_t version) {
  if (UsesLsfIntensity(g, version)) return Mpeg2Intensity(g, bands, nullptr).part2;
  if (IsShortLayout(g)) {
    int32_t top[4], count[4];
    ShortGroupTops(g, version, top, count);
    return ShortScaleFactorBits(top, count, version, nullptr, nullptr);
  }
  // The largest scale factor of each band group, all-zero bands counting 0
  // (the tied pair at 24 kHz always counts).
  int32_t top[4] = {0, 0, 0, 0};
  static const int32_t kGroup1[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  static const int32_t kGroup2[21] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3};
  const int32_t* group = version == 0 ? kGroup1 : kGroup2;
  const IntensityMarks marks(g, bands);
  for (int b = 0; b < 21; ++b) {
    if (const int32_t mark = marks.Mark(b); mark >= 0) {
      top[group[b]] = std::max(top[group[b]], mark);
      continue;
    }
    if (g.sf[b] <= top[group[b]]) continue;
    bool tied = bands->tiedBand && (b == bands->tiedBand || b == bands->tiedBand - 1);
    bool zero = !tied;
    for (int i = bands->start[b]; i < bands->start[b + 1] && zero; ++i) zero = g.ix[i] == 0;
    if (!zero) top[group[b]] = g.sf[b];
  }
  if (version == 0) {
    int32_t n1 = SfBitsNeeded(top[0]), n2 = SfBitsNeeded(top[1]), best = INT_MAX;
    for (int c = 0; c < 16; ++c)
      if (kSlen[c][0] >= n1 && kSlen[c][1] >= n2) best = std::min(best, 11 * kSlen[c][0] + 10 * kSlen[c][1]);
    return best;
  }
  static const int32_t kParts[4] = {6, 5, 5, 5};
  int32_t bits = 0;
  for (int p = 0; p < 4; ++p) bits += std::min(SfBitsNeeded(top[p]), p < 2 ? 4 : 3) * kParts[p];
  return bits;
}

int32_t CountHuffmanBits(GranuleCode* g, const SfbTable* bands) {
  int32_t c1 = SplitRegions(g);
  return c1 + BigValueBits(g, bands, 0);
}

int32_t CountGranule(GranuleCode* g, const SfbTable* bands, int32_t version, int32_t fullSearch) {
  int32_t c1 = SplitRegions(g);
  int32_t big = BigValueBits(g, bands, fullSearch);
  g->part2_3 = c1 + big + CountScaleFactors(g, bands, version);
  return g->part2_3;
}

void WriteGranule(const GranuleCode* g, const SfbTable* bands, int32_t version, BitWriter* out) {
  if (UsesLsfIntensity(*g, version)) {
    const int32_t per = g->blockType == 2 ? 12 : 7;
    for (int32_t b = 0; b < 3 * per; ++b) out->Put(static_cast<uint32_t>(g->sf[b]), g->slen[b / per]);
  } else if (IsShortLayout(*g)) {
    for (int32_t j = 0; j < g->sfCount; ++j) out->Put(static_cast<uint32_t>(g->sf[j]), g->slen[SfGroup(*g, j, version)]);
  } else if (version == 0) {
    for (int b = 0; b < 11; ++b) out->Put(static_cast<uint32_t>(g->sf[b]), g->slen[0]);
    for (int b = 11; b < 21; ++b) out->Put(static_cast<uint32_t>(g->sf[b]), g->slen[1]);
  } else {
    static const int32_t kParts[4] = {6, 5, 5, 5};
    int b = 0;
    for (int p = 0; p < 4; ++p)
      for (int k = 0; k < kParts[p]; ++k, ++b) out->Put(static_cast<uint32_t>(g->sf[b]), g->slen[p]);
  }
  int32_t big = 2 * g->bigValues;
  int32_t b1, b2;
  if (g->blockType != 0) {
    b1 = std::min(g->region0Lines, big);
    b2 = big;
  } else {
    b1 = std::min(bands->start[std::min(g->region0, bands->bands)], big);
    b2 = std::min(bands->start[std::min(g->region0 + g->region1, bands->bands)], big);
  }
  for (int32_t i = 0; i < big; i += 2) {
    int32_t r = i < b1 ? 0 : i < b2 ? 1 : 2;
    int32_t tableIndex = g->tables[r];
    if (tableIndex == 0) continue;
    const HuffmanTable& t = kHuffmanTables[tableIndex];
    int32_t x = g->ix[i], y = g->ix[i + 1];
    int32_t cx = std::min(x, 15), cy = std::min(y, 15);
    out->Put(t.code[cx * t.width + cy], t.length[cx * t.width + cy]);
    if (t.linbits && x > 14) out->Put(static_cast<uint32_t>(x - 15), t.linbits);
    if (x) out->Put(g->negative[i], 1);
    if (t.linbits && y > 14) out->Put(static_cast<uint32_t>(y - 15), t.linbits);
    if (y) out->Put(g->negative[i + 1], 1);
  }
  const HuffmanTable& q = kCount1Tables[g->count1Table];
  for (int32_t k = 0; k < g->count1; ++k) {
    int32_t i = big + 4 * k;
    const int32_t* v = g->ix + i;
    int32_t index = v[0] * 8 + v[1] * 4 + v[2] * 2 + v[3];
    out->Put(q.code[index], q.length[index]);
    for (int j = 0; j < 4; ++j)
      if (v[j]) out->Put(g->negative[i + j], 1);
  }
}
