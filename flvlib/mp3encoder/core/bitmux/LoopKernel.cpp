/*
 * Chooses quantiser steps and scale factors for one frame so that each group of granules and
 * channels meets its bit budget with the least noise over the allowed level. AdvanceLoopKernel
 * takes one granule per call and Prepare copies what it needs from the model; only the frame's
 * last granule starts QuantiseFrame. There an outer loop alternates InnerLoop, which coarsens the
 * steps until the bits fit, with Distortion and Amplify, which refine the bands whose noise is too
 * high. The best round is remembered as parameters only, so the values are quantised again from
 * them at the end.
 */
#include "flvlib/mp3encoder/core/bitmux/LoopKernel.h"
#include "flvlib/mp3encoder/core/mathlib/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

namespace {

constexpr int32_t kMinStep = -150;
constexpr int32_t kMaxStep = 105;
constexpr int32_t kPowOffset = 256;

// Both power tables are indexed by a step plus kPowOffset. The quantising exponent is -3/4 of the
// dequantising one because the values are quantised as x^(3/4).
struct Powers {
  float quant[512];    // 2^(-3k/16), k = index - 256
  float dequant[512];  // 2^(k/4)
  // Reaches index 8206, which is 15 plus the largest 13-bit escape, 8191.
  float pow43[8207];
  Powers() {
    for (int i = 0; i < 512; ++i) {
      quant[i] = static_cast<float>(std::pow(2.0, -3.0 * (i - kPowOffset) / 16.0));
      dequant[i] = static_cast<float>(std::pow(2.0, (i - kPowOffset) / 4.0));
    }
    for (int i = 0; i < 8207; ++i) pow43[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
  }
};

// Built on the first call; CreateLoopKernel makes that call so that the first frame does not pay
// for it.
const Powers& P() {
  static const Powers p;
  return p;
}

// How much finer than the member's step band b is quantised, in quarter powers of two. A scale
// factor unit is worth 2, or 4 with sfScale, and a subblock gain unit 8. For a window band with sf
// 3, sfScale 0 and gain 1 the result is (3 << 1) + 8 = 14. Long bands, marked by a negative
// window, use the pre-emphasis instead of a gain.
inline int32_t Shift(const LoopMember& m, int32_t b) {
  if (m.window[b] >= 0) return (m.code.sf[b] << (m.code.sfScale + 1)) + 8 * m.code.subblockGain[m.window[b]];
  return (m.code.sf[b] + (m.code.preflag ? kPretab[b] : 0)) << (m.code.sfScale + 1);
}

// The largest scale factor each band can carry: the first 11 long bands
// (the first 6 short ones) 15, the rest 7; the bands without one 0.
int32_t SfLimit(const LoopMember& m, int32_t b) {
  if (b >= m.sfBands) return 0;
  return m.bandIndex[b] < (m.window[b] >= 0 ? 6 : 11) ? 15 : 7;
}


// Quantises every band at the member's step; false when a value passes 8191.
// A band whose step index is the one it was last quantised at is left as it
// is (the loops come back to the same steps and scale factors often).
// Built for AVX2 as well (the library is built without contraction, so both
// forms give the same values).
MP3_KERNEL_CLONES
bool Quantise(LoopMember& m) {
  const Powers& p = P();
  bool ok = true;
  ++m.quantisations;
  // Clears what an earlier granule left behind the last non-zero pair; the band loop stops at
  // m.lines and would not reach it.
  std::memset(m.code.ix + m.lines, 0, sizeof(int32_t) * (576 - m.lines));
  m.code.zeroTail = 576 - m.lines;  // lines is even
  for (int b = 0; b < m.bands; ++b) {
    int32_t a = m.start[b], e = std::min(m.start[b + 1], m.lines);
    if (a >= e) break;
    int32_t k = m.step - Shift(m, b) + kPowOffset;
    // Keeps the index inside the 512-entry tables. Distortion must clamp in the same way, or it
    // would rebuild the values with another step than the one used here.
    k = std::clamp(k, 0, 511);
    float f = p.quant[k];
    // The largest result in the band before truncation. It is checked before the early exit below,
    // so that a band left as it is still counts in the return value.
    const float top = m.bandMax34[b] * f + 0.4054f;
    if (top > 8191.0f) ok = false;
    if (m.quantisedAt[b] == k) continue;
    m.quantisedAt[b] = k;
    // Below 1 at the band's largest value (rounding keeps the order), every
    // value of the band is 0.
    if (top < 1.0f) {
      // A band that was all zero and stays so at the new step leaves the values unchanged, so the
      // known Huffman count remains valid.
      if (m.quantisedZero[b]) continue;
      std::fill(m.code.ix + a, m.code.ix + e, 0);
      m.quantisedZero[b] = true;
      m.huffmanKnown = false;
      continue;
    }
    m.quantisedZero[b] = false;
    m.huffmanKnown = false;
    for (int32_t i = a; i < e; ++i) {
      // Adding 0.4054 and truncating rounds up from a fraction of 0.5946: 2.60 becomes 3.0054 and
      // gives 3, while 2.59 becomes 2.9954 and gives 2.
      float v = m.x34[i] * f + 0.4054f;
      m.code.ix[i] = v > 8191.0f ? 8191 : static_cast<int32_t>(v);
    }
  }
  return ok;
}

// The non-zero quantised values: each step changes each of them by about
// 3/16 of a bit.
int32_t NonZeroValues(const LoopMember& m) {
  int32_t n = 0;
  for (int32_t i = 0; i < m.lines; ++i) n += m.code.ix[i] != 0;
  return n;
}

// The Huffman count depends on the values only, so a step that left every
// band as it was (scale factors moved with it) counts the scale factors alone.
int32_t MemberBits(LoopMember& m, const SfbTable* bands, int32_t version) {
  // Has to come first, since it is what clears huffmanKnown when a band changes. It also leaves
  // the values matching the current step, which Distortion relies on afterwards.
  Quantise(m);
  if (!m.huffmanKnown) {
    m.huffmanBits = CountHuffmanBits(&m.code, bands);
    m.huffmanKnown = true;
  }
  return m.huffmanBits + ScaleFactorBits(m.code, bands, version);
}

// Lines from m.lines on are zero in the spectrum and quantised, so they add
// nothing to a band's distortion.
MP3_KERNEL_CLONES
void Distortion(LoopMember& m) {
  // Rebuilds each value as ix^(4/3) * 2^(k/4) and divides the band's squared error by its allowed
  // noise, so a ratio above 1 means too much noise. Only bands with a scale factor whose allowed
  // noise is below their energy count as relevant or distorted, as only these can be helped by
  // Amplify.
  const Powers& p = P();
  m.maxRatio = 0.0f;
  m.relevant = m.distorted = 0;
  double sumDistorted = 0.0;
  for (int b = 0; b < m.bands; ++b) {
    int32_t a = m.start[b], e = std::min(m.start[b + 1], m.lines);
    int32_t k = std::clamp(m.step - Shift(m, b) + kPowOffset, 0, 511);
    float scale = p.dequant[k];
    double d = 0.0;
    for (int32_t i = a; i < e; ++i) {
      double diff = std::fabs(m.xr[i]) - p.pow43[std::min(m.code.ix[i], 8206)] * scale;
      d += diff * diff;
    }
    // invAllowed is 0 for a band without a positive allowance, so its ratio is 0 and it is never
    // amplified.
    m.ratio[b] = static_cast<float>(d * m.invAllowed[b]);
    if (b >= m.sfBands) continue;  // the last band (of each window) carries no scale factor
    if (m.allowed[b] < m.energy[b]) {
      ++m.relevant;
      if (m.ratio[b] > 1.0f) {
        ++m.distorted;
        sumDistorted += m.ratio[b];
      }
    }
    m.maxRatio = std::max(m.maxRatio, m.ratio[b]);
  }
  m.meanDistorted = m.distorted ? static_cast<float>(sumDistorted / m.distorted) : 0.0f;
}

// Keeps the parameters but not the quantised values; after RestoreBest the values are stale until
// Quantise runs.
void SaveBest(LoopMember& m) {
  m.bestStep = m.step;
  std::copy(m.code.sf, m.code.sf + kMaxCodeBands, m.bestSf);
  std::copy(m.code.subblockGain, m.code.subblockGain + 3, m.bestSubblockGain);
  m.bestPreflag = m.code.preflag;
  m.bestSfScale = m.code.sfScale;
}

void RestoreBest(LoopMember& m) {
  m.step = m.bestStep;
  std::copy(m.bestSf, m.bestSf + kMaxCodeBands, m.code.sf);
  std::copy(m.bestSubblockGain, m.bestSubblockGain + 3, m.code.subblockGain);
  m.code.preflag = m.bestPreflag;
  m.code.sfScale = m.bestSfScale;
}

// Amplifies one member's distorted bands; false when refused or nothing done.
bool Amplify(LoopMember& m, int32_t amp, int32_t version) {
  // The ratio a band must reach to be amplified. Mode 0 keeps 1 and takes every distorted band,
  // mode 1 only those at the maximum. Modes 2 and 3 use the mean when all, or at least 90%, of the
  // relevant bands are distorted: with 10 relevant and 9 distorted, 90 >= 90 holds and mode 3 uses
  // the mean.
  float threshold = 1.0f;
  if (amp == 1)
    threshold = m.maxRatio;
  else if (amp == 2)
    threshold = (m.relevant > 0 && m.distorted == m.relevant) ? m.meanDistorted : 1.0f;
  else if (amp == 3)
    threshold = (m.relevant > 0 && m.distorted * 10 >= m.relevant * 9) ? m.meanDistorted : 1.0f;
  threshold = std::max(threshold, 1.0f);
  // What a refused amplification gives back.
  const int32_t savedStep = m.step;
  GranuleCode& c = m.code;
  int32_t savedSf[kMaxCodeBands], savedGain[3];
  std::copy(c.sf, c.sf + kMaxCodeBands, savedSf);
  std::copy(c.subblockGain, c.subblockGain + 3, savedGain);
  const int32_t savedPreflag = c.preflag, savedScale = c.sfScale;
  const int32_t n = m.sfBands;
  const bool isShort = IsShortLayout(m.blockType);
  bool any = false;
  for (int b = 0; b < n; ++b)
    if (m.ratio[b] >= threshold && m.ratio[b] > 1.0f && m.allowed[b] < m.energy[b]) {
      // One unit more makes the band's step finer, which costs bits that the next InnerLoop has to
      // win back with a coarser overall step.
      c.sf[b] += 1;
      any = true;
    }
  if (!any) return false;
  // The tied band and the one before it must carry the same scale factor, so both take the larger;
  // 0 means there is no such pair.
  if (int32_t t = m.tiedBand) c.sf[t] = c.sf[t - 1] = std::max(c.sf[t], c.sf[t - 1]);
  if (version == 0 && !c.preflag && !isShort) {
    bool all = true;
    for (int b = 0; b < n; ++b)
      if (c.sf[b] < kPretab[b]) all = false;
    if (all) {
      // Shift adds kPretab back when preflag is set, so subtracting it here leaves the
      // quantisation as it was and only makes the scale factors smaller: 3 with a pre-emphasis of
      // 2 is sent as 1.
      c.preflag = 1;
      for (int b = 0; b < n; ++b) c.sf[b] -= kPretab[b];
    }
  }
  // What all scale factors share moves into the step. With d = 1 and sfScale 0 both step and shift
  // drop by 2, so these bands keep their quantisation, while the bands without a scale factor
  // become finer.
  int32_t d = *std::min_element(c.sf, c.sf + n);
  if (d > 0) {
    m.step -= 2 * d * (c.sfScale + 1);
    for (int b = 0; b < n; ++b) c.sf[b] -= d;
  }
  if (isShort) {
    // Subblock gains take over what a window's scale factors share.
    const int32_t lo = *std::min_element(c.subblockGain, c.subblockGain + 3);
    // Gains stop growing once every window has one or any has reached 7, the largest value allowed
    // here.
    const int32_t hi = *std::max_element(c.subblockGain, c.subblockGain + 3);
    if (lo == 0 && hi < 7)
      for (int w = 0; w < 3; ++w) {
        int32_t sum = 0, count = 0;
        for (int b = 0; b < n; ++b)
          if (m.window[b] == w) sum += c.sf[b], ++count;
        if (!count) continue;
        // One gain unit replaces 4 scale factor units, or 2 with sfScale. For 12 bands summing to
        // 18 at sfScale 0, 3 * 18 / 12 gives 4 and 4 * 2 / 8 gives a gain of 1. A scale factor of
        // 5 then becomes 1 with the same shift of 10, but a 1 is held at 0 and its shift rises
        // from 2 to 8.
        const int32_t grow = std::min(7 - c.subblockGain[w], (3 * sum / count) * (c.sfScale + 1) * 2 / 8);
        if (grow <= 0) continue;
        c.subblockGain[w] += grow;
        for (int b = 0; b < n; ++b)
          if (m.window[b] == w) c.sf[b] = std::max(0, c.sf[b] - 4 * grow / (c.sfScale + 1));
      }
  }
  int32_t excess = 0;
  for (int b = 0; b < n; ++b) excess = std::max(excess, c.sf[b] - SfLimit(m, b));
  if (excess > 0 && c.sfScale == 0) {
    c.sfScale = 1;
    // With sfScale set each unit counts double, so the scale factors are halved, rounding up so
    // that a band does not lose amplification: 16 becomes 8 and keeps its shift of 32, 5 becomes 3
    // and goes from 10 to 12.
    for (int b = 0; b < n; ++b) c.sf[b] = (c.sf[b] + 1) / 2;
    excess = 0;
    for (int b = 0; b < n; ++b) excess = std::max(excess, c.sf[b] - SfLimit(m, b));
  }
  if (excess > 0) {
    // What still passes a limit is taken off all bands and given to the step. Bands with at least
    // that much keep their quantisation; those held at 0 become finer.
    for (int b = 0; b < n; ++b) c.sf[b] = std::max(0, c.sf[b] - excess);
    m.step -= excess << (c.sfScale + 1);
  }
  // The changes above can lower the step, so the result is tested against the lowest step and,
  // with the peak formula of Quantise, against the largest codable value. A failure undoes
  // everything, including changes to preflag and sfScale.
  bool fits = m.step >= kMinStep;
  for (int b = 0; b < n && fits; ++b) {
    int32_t k = std::clamp(m.step - Shift(m, b) + kPowOffset, 0, 511);
    if (m.bandMax34[b] * P().quant[k] + 0.4054f > 8191.0f) fits = false;
  }
  if (!fits) {
    m.step = savedStep;
    std::copy(savedSf, savedSf + kMaxCodeBands, c.sf);
    std::copy(savedGain, savedGain + 3, c.subblockGain);
    c.preflag = savedPreflag;
    c.sfScale = savedScale;
    return false;
  }
  return true;
}

// Copies one granule and channel out of the model and resets all search state, so the model's
// coding data is not needed again once the call returns.
void Prepare(LoopKernel* k, int32_t gr, int32_t ch) {
  LoopMember& m = k->member[gr][ch];
  const CodingChannel& cc = k->model->coding[ch];
  const SfbTable* bands = k->bands;
  const SfbTable* shortBands = &k->model->config->block[1].bands;
  m.blockType = cc.blockType;
  m.code.blockType = cc.blockType;
  if (IsShortLayout(m.blockType)) {
    // A mixed block's long bands (its two long subbands), then the short
    // bands window-interleaved band by band: band b's lines of window 0, 1, 2.
    const int32_t longBands = m.blockType == 5 ? (k->version == 0 ? 8 : 6) : 0;
    const int32_t firstShort = longBands ? 3 : 0;
    int32_t j = 0;
    for (; j < longBands; ++j) {
      m.start[j] = bands->start[j];
      m.window[j] = -1;
      m.bandIndex[j] = j;
    }
    std::memcpy(m.xr, cc.spectrum, sizeof(float) * size_t(std::max(bands->start[longBands], 0)));
    int32_t i = bands->start[longBands];
    for (int b = firstShort; b < shortBands->bands; ++b)
      for (int w = 0; w < 3; ++w, ++j) {
        m.start[j] = i;
        m.window[j] = w;
        m.bandIndex[j] = b;
        for (int f = shortBands->start[b]; f < shortBands->start[b + 1]; ++f) m.xr[i++] = cc.spectrum[3 * f + w];
      }
    m.bands = j;
    m.start[j] = 576;
    m.sfBands = j - 3;  // the last band of each window carries none
    m.tiedBand = 0;
    m.code.region0Lines = 3 * shortBands->start[3];
    m.code.longBands = longBands;
  } else {
    m.bands = bands->bands;
    m.sfBands = bands->bands - 1;
    m.tiedBand = bands->tiedBand;
    std::copy(bands->start, bands->start + bands->bands + 1, m.start);
    std::fill(m.window, m.window + kMaxCodeBands, -1);
    for (int b = 0; b < kMaxCodeBands; ++b) m.bandIndex[b] = b;
    std::memcpy(m.xr, cc.spectrum, sizeof m.xr);
    m.code.region0Lines = bands->start[8];
    m.code.longBands = 0;
  }
  std::copy(m.start, m.start + m.bands + 1, m.code.codeStart);
  m.code.sfCount = m.sfBands;
  // Trailing zeros are dropped in pairs, which keeps the count even as pair coding needs. With the
  // last non-zero value at 100 or 101 the result is 102; silence gives 0.
  int32_t lines = 576;
  while (lines > 1 && m.xr[lines - 1] == 0.0f && m.xr[lines - 2] == 0.0f) lines -= 2;
  if (lines == 2 && m.xr[0] == 0.0f && m.xr[1] == 0.0f) lines = 0;
  m.lines = lines;
  float top = 0.0f;
  for (int i = 0; i < 576; ++i) {
    float a = std::fabs(m.xr[i]);
    // Two square roots give a^(3/4): 16 becomes sqrt(16 * 4) = 8.
    m.x34[i] = i < lines ? std::sqrt(a * std::sqrt(a)) : 0.0f;
    m.code.negative[i] = m.xr[i] < 0.0f;
    top = std::max(top, m.x34[i]);
  }
  for (int b = 0; b < m.bands; ++b) {
    m.allowed[b] = cc.allowed[b];
    m.invAllowed[b] = cc.allowed[b] > 0.0f ? 1.0f / cc.allowed[b] : 0.0f;
    m.energy[b] = cc.energy[b];
    float bm = 0.0f;
    for (int i = m.start[b]; i < m.start[b + 1]; ++i) bm = std::max(bm, m.x34[i]);
    m.bandMax34[b] = bm;
  }
  // Quantise clamps its index to 0 or more, so -1 never matches and every band with lines is
  // computed afresh instead of keeping the previous granule's values.
  std::fill(m.quantisedAt, m.quantisedAt + kMaxCodeBands, -1);
  std::fill(m.quantisedZero, m.quantisedZero + kMaxCodeBands, false);
  m.huffmanKnown = false;
  std::memset(m.code.sf, 0, sizeof m.code.sf);
  std::memset(m.code.subblockGain, 0, sizeof m.code.subblockGain);
  m.code.intensity = 0;  // set for the frame once all its granules are here
  m.code.intensityStart = cc.intensityStart;
  std::copy(cc.position, cc.position + kMaxCodeBands, m.code.position);
  m.code.preflag = 0;
  m.code.sfScale = 0;
  m.startStep = top > 0.0f ? LoopStartStep(top) : 0;
  m.step = m.startStep;
  m.quantisations = 0;
}

// The inner loop of one group; false when the budget cannot be reached.
bool InnerLoop(LoopKernel* k, LoopMember** members, int32_t count, int32_t budget) {
  // Coarsens all members by the same amount until their summed bits fit. Large estimated jumps
  // come first; after an overshoot it steps back, and if that goes over the budget again it climbs
  // by single steps.
  const SfbTable* bands = k->bands;
  int32_t floorStep[4];
  // No member goes below the step it came in with, so a group already under its budget is left
  // alone and only Amplify makes steps finer from round to round.
  for (int i = 0; i < count; ++i) floorStep[i] = members[i]->step;
  auto total = [&]() {
    int32_t b = 0;
    for (int i = 0; i < count; ++i) b += MemberBits(*members[i], bands, k->version);
    return b;
  };
  int32_t bits = total();
  bool usedOne = false;
  int32_t last = 0;
  for (;;) {
    if (bits == budget) break;
    // Under budget is good enough unless the last move was a large jump up, which may have gone
    // too far and is followed by a step back.
    if (bits < budget && (last <= 0 || usedOne)) break;
    int32_t c;
    if (usedOne) {
      c = 1;
    } else {
      int32_t n = 0;
      for (int i = 0; i < count; ++i) n += NonZeroValues(*members[i]);
      // One step scales a value by 2^(-3/16), so n non-zero values save about 3n/16 bits. With 300
      // bits too many and 200 values, 300 * 16 / 600 = 8 steps. The result is rounded away from
      // zero so that the step always moves.
      double est = static_cast<double>(bits - budget) * 16.0 / (3.0 * std::max(n, 1));
      c = static_cast<int32_t>(est > 0 ? std::ceil(est) : std::floor(est));
      if (c == 0) c = bits > budget ? 1 : -1;
    }
    if (c == 1 || c == -1) usedOne = true;
    bool changed = false;
    for (int i = 0; i < count; ++i) {
      int32_t s = std::clamp(members[i]->step + c, floorStep[i], kMaxStep);
      if (s != members[i]->step) changed = true;
      members[i]->step = s;
    }
    // With no member able to move, another pass would give the same count forever.
    if (!changed) return bits <= budget;
    last = c;
    bits = total();
    if (c < 0 && bits < budget) break;
    // Back over the budget after a step down: single steps up from here.
    if (c < 0) usedOne = true;
  }
  // The length of a granule and channel is sent in 12 bits, so each member must also stay within
  // 4095, whatever the group's budget allows.
  for (int i = 0; i < count; ++i) {
    LoopMember& m = *members[i];
    while (MemberBits(m, bands, k->version) > 4095 && m.step < kMaxStep) ++m.step;
  }
  return true;
}

void QuantiseFrame(LoopKernel* k) {
  const int32_t gpg = k->groupGranules, gpc = k->groupChannels;
  // Intensity stereo is a frame's mode: every right granule of such a frame
  // marks the bands its decoder will read as intensity bands.
  if (k->channels == 2) {
    bool intensity = false;
    for (int gr = 0; gr < k->granules; ++gr) {
      const GranuleCode& c = k->member[gr][1].code;
      // A start at or past the last band means the granule has no intensity bands; one granule
      // that has them sets the mode for both.
      intensity |= c.intensityStart < (c.blockType == 2 ? 13 : 22);
    }
    for (int gr = 0; gr < k->granules; ++gr) k->member[gr][1].code.intensity = intensity;
  }
  // Members that share a budget, so that one can use bits another leaves. With two granules and
  // two channels, iteration mode 2 makes two groups, each holding both channels of a granule.
  struct Group {
    LoopMember* members[4];
    int32_t count, budget;
    bool active;
    float bestMax;
  } groups[4];
  int32_t ng = 0;
  for (int g0 = 0; g0 < k->granules; g0 += gpg)
    for (int c0 = 0; c0 < k->channels; c0 += gpc) {
      Group& g = groups[ng++];
      g.count = 0;
      g.budget = 0;
      g.active = true;
      for (int gr = g0; gr < g0 + gpg; ++gr)
        for (int ch = c0; ch < c0 + gpc; ++ch) {
          g.members[g.count++] = &k->member[gr][ch];
          g.budget += k->allocation[gr][ch];
        }
      // All members start from the coarsest of their start steps, which keeps each one's peak in
      // range.
      int32_t top = kMinStep;
      for (int i = 0; i < g.count; ++i) top = std::max(top, g.members[i]->step);
      for (int i = 0; i < g.count; ++i) g.members[i]->step = top;
    }
  int32_t j = 0;
  while (j < k->mol) {
    bool stop = false;
    for (int gi = 0; gi < ng; ++gi)
      if (!InnerLoop(k, groups[gi].members, groups[gi].count, groups[gi].budget)) stop = true;
    for (int gi = 0; gi < ng; ++gi) {
      Group& g = groups[gi];
      float worst = 0.0f;
      for (int i = 0; i < g.count; ++i) {
        Distortion(*g.members[i]);
        worst = std::max(worst, g.members[i]->maxRatio);
      }
      // bestMax has no value before the first round, so that round is saved unconditionally. Later
      // ones must be strictly better, and an equal result keeps the earlier round.
      if (j == 0 || worst < g.bestMax) {
        g.bestMax = worst;
        for (int i = 0; i < g.count; ++i) SaveBest(*g.members[i]);
      }
    }
    ++j;
    if (stop) break;
    bool amplified = false;
    for (int gi = 0; gi < ng; ++gi) {
      Group& g = groups[gi];
      if (k->amp == 1) {
        // In mode 1 only the group's worst member is amplified in a round; the other modes treat
        // every member that has distorted bands.
        LoopMember* worst = nullptr;
        for (int i = 0; i < g.count; ++i)
          if (g.members[i]->distorted && (!worst || g.members[i]->maxRatio > worst->maxRatio)) worst = g.members[i];
        if (worst && Amplify(*worst, k->amp, k->version)) amplified = true;
      } else {
        for (int i = 0; i < g.count; ++i)
          if (g.members[i]->distorted && Amplify(*g.members[i], k->amp, k->version)) amplified = true;
      }
    }
    if (!amplified) break;
  }
  k->outerLoops = j;
  for (int gr = 0; gr < k->granules; ++gr)
    for (int ch = 0; ch < k->channels; ++ch) {
      LoopMember& m = k->member[gr][ch];
      RestoreBest(m);
      Quantise(m);
      CountGranule(&m.code, k->bands, k->version, k->fullSearch);
      // CountGranule's total can differ from the inner loop's estimate with the default region
      // split, so the 12-bit limit is enforced again on the final count.
      while (m.code.part2_3 > 4095 && m.step < kMaxStep) {
        ++m.step;
        Quantise(m);
        CountGranule(&m.code, k->bands, k->version, k->fullSearch);
      }
      // A zero is coded without a sign, so signs taken from the spectrum are dropped where the
      // value was quantised away.
      for (int i = 0; i < 576; ++i)
        if (!m.code.ix[i]) m.code.negative[i] = 0;
    }
}

}  // namespace

int32_t LoopStartStep(float maxX34) {
  if (maxX34 <= 0.0f) return 0;
  // The smallest whole step that brings maxX34 * 2^(-3s/16) down to 8191, solved for s. For maxX34
  // = 1 this is ceil(-69.3324) = -69, giving about 7845, whereas -70 would give about 8933.
  int32_t s = static_cast<int32_t>(std::ceil(7.6943736 * std::log(static_cast<double>(maxX34)) - 69.3324));
  if (s < -149) s = kMinStep;
  return std::min(s, kMaxStep);
}

// The kernel keeps pointers into the model and its configuration without owning them, so the model
// must outlive it. Returns null without a model or memory.
LoopKernel* CreateLoopKernel(PsyModel* model, int32_t version) {
  if (!model) return nullptr;
  LoopKernel* k = static_cast<LoopKernel*>(std::calloc(1, sizeof(LoopKernel)));
  if (!k) return nullptr;
  P();
  k->model = model;
  k->channels = model->channels;
  k->granules = model->granules;
  k->version = version;
  k->amp = 1;
  k->mol = 400;
  k->iterationMode = 2;
  UciGetInt("amp", 0, 3, "amplify mode",
            "0 = ALL DISTORTED 1=WORST DISTORTED 2=MEAN IF ALL DISTORTED 3=MEAN IF 90% DISTORTED", &k->amp);
  UciGetFlag("hfs", "huffman full search", "after last loop run, perform a full huffman search", &k->fullSearch);
  UciGetInt("mol", 1, 1000, "max outer loops", "The maximum number of outer loops that will be executed", &k->mol);
  UciGetInt("itm", 0, 3, "iteration mode", nullptr, &k->iterationMode);
  k->groupGranules = (k->iterationMode == 1 || k->iterationMode == 3) ? k->granules : 1;
  k->groupChannels = (k->iterationMode == 2 || k->iterationMode == 3) ? k->channels : 1;
  k->bands = &model->config->block[0].bands;
  // The first AdvanceLoopKernel call increments before use and so lands on granule 0.
  k->granuleIndex = -1;
  return k;
}

// Call once per granule, in order, while the model holds that granule. The allocation is read only
// on the frame's last granule and has two entries per granule even for mono; frameReady is 1 just
// after that call.
int32_t AdvanceLoopKernel(LoopKernel* k, const int32_t* allocation) {
  k->granuleIndex = (k->granuleIndex + 1) % k->granules;
  int32_t gr = k->granuleIndex;
  for (int ch = 0; ch < k->channels; ++ch) Prepare(k, gr, ch);
  k->frameReady = 0;
  if (gr == k->granules - 1) {
    for (int g = 0; g < k->granules; ++g)
      for (int ch = 0; ch < k->channels; ++ch) k->allocation[g][ch] = allocation[g * 2 + ch];
    QuantiseFrame(k);
    k->frameReady = 1;
  }
  return 1;
}

void ReleaseLoopKernel(LoopKernel* k) { std::free(k); }
