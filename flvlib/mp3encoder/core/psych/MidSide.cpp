/*
 * Weighs coding a stereo granule as mid and side against left and right, then carries the choice
 * out on its lines and band ratios. DecideMidSide measures partition energies in the long FFT
 * spectra and leaves them in the module with one shared threshold. ApplyMidSide turns the same
 * numbers into band ratios, so it has to follow the decision for the same granule. The module
 * keeps only a pointer to the configuration, which must outlive it.
 */
#include "flvlib/mp3encoder/core/psych/MidSide.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

namespace {
const char* const kModule = "mp3encoder\\core\\psych\\enc\\l3\\ms_stereo";
constexpr float kSqrtHalf = 0.70710677f;
}  // namespace

Mp3EncError* CreateMidSideModule(MidSideModule** out, const PsyConfig* config) {
  *out = nullptr;
  // The three lookups ask for kind 0, so only a null configuration makes them fail.
  if (!GetCbParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetCbBlockParam() failed");
  if (!GetPsyParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetPsyBlockParam() failed");
  if (!GetAdaptParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetAdaptBlockParam() failed");
  // Zeroed memory leaves previous at 0, so the first granule is judged as if left/right coding
  // came before it.
  MidSideModule* m = static_cast<MidSideModule*>(std::calloc(1, sizeof(MidSideModule)));
  if (!m) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  m->config = config;
  UciGetFlag("starving", "starve the side channel", nullptr, &m->starving);
  *out = m;
  return nullptr;
}

void ReleaseMidSideModule(MidSideModule* m) { std::free(m); }

// Sums width x log2(energy / threshold) over the partitions whose energy exceeds the threshold,
// less 2.32 for each one counted, with a floor of 0. Width 4, energy 15.9 and threshold 1 give 4 x
// log2(16) - 2.32 = 13.68.
float PartitionEntropy(const float* e, const float* nb, const PartitionTable& t) {
  double pe = 0.0;
  int32_t counted = 0;
  for (int32_t b = 0; b < t.count; ++b)
    if (nb[b] < e[b]) {
      pe += t.width[b] * std::log2((e[b] + 0.1) / nb[b]);
      ++counted;
    }
  return static_cast<float>(std::max(0.0, pe - 2.32 * counted));
}

void DecideMidSide(MidSideModule* m, int32_t granuleIndex, AnalysisChannel* const* a, ThresholdChannel* const* th,
                   int32_t blockType) {
  const PartitionTable& t = m->config->part[0];
  const float* l = SpectrumFifoItem(a[0]->longSpectra, 0);
  const float* r = SpectrumFifoItem(a[1]->longSpectra, 0);
  for (int32_t b = 0; b < t.count; ++b) {
    double mid = 0.0, side = 0.0;
    for (int32_t k = t.start[b]; k < t.start[b + 1]; ++k) {
      // Bin 0 is real, so the slot after it is not taken as its imaginary part.
      const float lr = k == 0 ? l[0] : l[2 * k], li = k == 0 ? 0.0f : l[2 * k + 1];
      const float rr = k == 0 ? r[0] : r[2 * k], ri = k == 0 ? 0.0f : r[2 * k + 1];
      // The factor 0.5 is (1 / sqrt 2) squared: mid and side together hold the energy of left and
      // right.
      mid += 0.5 * ((lr + rr) * (lr + rr) + (li + ri) * (li + ri));
      side += 0.5 * ((lr - rr) * (lr - rr) + (li - ri) * (li - ri));
    }
    m->midEnergy[b] = static_cast<float>(mid);
    m->sideEnergy[b] = static_cast<float>(side);
    m->threshold[b] = std::min(th[0]->longFft.nb[b], th[1]->longFft.nb[b]);
  }
  m->peMid = PartitionEntropy(m->midEnergy, m->threshold, t);
  m->peSide = PartitionEntropy(m->sideEnergy, m->threshold, t);
  m->peLeft = th[0]->longFft.pe;
  m->peRight = th[1]->longFft.pe;
  // Staying in mid/side is easier than entering it. With left + right at 100 and mid + side at
  // 150, 1.6 gives 160 and stays, while 1.4 gives 140 and does not enter.
  const float c = m->previous ? 1.6f : 1.4f;
  const int32_t now = c * (m->peLeft + m->peRight) > m->peMid + m->peSide;
  if (granuleIndex == 0) m->decision = now;
  m->previous = now;
  m->exchange = blockType <= 6 ? 22 : 0;
}

void ApplyMidSide(MidSideModule* m, TransformChannel* tr, ThresholdChannel* const* th, int32_t intensityBand) {
  m->starved = 0;
  if (!m->decision) return;
  tr[0].midSide = tr[1].midSide = 1;
  float* l = tr[0].lines;
  float* r = tr[1].lines;
  const bool isShort = tr[0].blockType == 2 || tr[0].blockType == 5;
  const SfbTable& lineBands = m->config->block[isShort ? 1 : 0].bands;
  const int32_t end = std::min(intensityBand, lineBands.bands);
  const int32_t lines = isShort ? 3 * lineBands.start[end] : lineBands.start[end];
  for (int i = 0; i < lines; ++i) {
    const float a = l[i], b = r[i];
    l[i] = (a + b) * kSqrtHalf;
    r[i] = (a - b) * kSqrtHalf;
  }
  // Band thresholds, energies and ratios of mid and side.
  const AdaptationTable& ad = m->config->adapt[0];
  // In a short block intensityBand counts short bands, but the loop below runs over long ones, so
  // it is no limit there.
  const int32_t exchange = isShort ? m->exchange : std::min(m->exchange, intensityBand);
  for (int32_t b = 0; b < ad.bands && b < exchange; ++b) {
    double em = 0.0, es = 0.0, thr = 0.0;
    for (int32_t p = ad.lo[b]; p < ad.hi[b]; ++p) {
      em += ad.weight[b][p] * m->midEnergy[p];
      es += ad.weight[b][p] * m->sideEnergy[p];
      thr += ad.weight[b][p] * m->threshold[p];
    }
    th[0]->energy[b] = static_cast<float>(em);
    th[1]->energy[b] = static_cast<float>(es);
    th[0]->threshold[b] = th[1]->threshold[b] = static_cast<float>(thr);
    th[0]->ratio[b] = em > 0.0 ? static_cast<float>(thr / em) : 1.0f;
    th[1]->ratio[b] = es > 0.0 ? static_cast<float>(thr / es) : 1.0f;
  }
  if (!m->starving || isShort) return;
  // Side pairs far below their band's masking share are dropped.
  const SfbTable& bands = m->config->block[0].bands;
  for (int32_t b = 8; b < std::min(bands.bands, intensityBand); ++b) {
    double eS = 0.0, eM = 0.0;
    for (int32_t i = bands.start[b]; i < bands.start[b + 1]; ++i) {
      eS += static_cast<double>(r[i]) * r[i];
      eM += static_cast<double>(l[i]) * l[i];
    }
    // With eS = 1 and eM = 9 the ratio is 0.3; at f = 0.5 a pair is dropped when its side holds
    // less than 0.5 x 0.09 = 4.5 % of its energy. The tiny floor keeps a silent band from dividing
    // by zero.
    const double ratio = 3.0 * eS / std::max(eS + eM, 1.1754944e-38);
    const double f = std::min(1.0, static_cast<double>(th[1]->ratio[b]));
    for (int32_t i = bands.start[b]; i + 1 < bands.start[b + 1]; i += 2) {
      const double s2 = static_cast<double>(r[i]) * r[i] + static_cast<double>(r[i + 1]) * r[i + 1];
      const double m2 = static_cast<double>(l[i]) * l[i] + static_cast<double>(l[i + 1]) * l[i + 1];
      if (s2 < f * ratio * ratio * (s2 + m2)) {
        r[i] = r[i + 1] = 0.0f;
        m->starved += 2;
      }
    }
  }
}
