#include "flvlib/mp3encoder/core/psych/Thresholds.h"
#include "flvlib/mp3encoder/core/mathlib/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

namespace {

const char* const kModule = "mp3encoder\\core\\psych\\enc\\l3\\threshold";
constexpr float kFixedChaos = 1.0f;
constexpr float kFltMin = 1.1754944e-38f;

inline float Re(const float* x, int32_t k) { return k == 0 ? x[0] : x[2 * k]; }
inline float Im(const float* x, int32_t k) { return k == 0 ? 0.0f : x[2 * k + 1]; }

float Euclid(const float* x, const float* x1, const float* x2, int32_t k, bool geometric) {
  const float r = Re(x, k), i = Im(x, k), r1 = Re(x1, k), i1 = Im(x1, k), r2 = Re(x2, k), i2 = Im(x2, k);
  const float p = r * r + i * i, p1 = r1 * r1 + i1 * i1, p2 = r2 * r2 + i2 * i2;
  float pr, pi;
  if (!geometric) {
    if (p <= 1e-6f || p1 <= 1e-6f || p2 <= 1e-6f) return kFixedChaos;
    // X2 reflected about X1's direction, scaled to 2|X1| - |X2|.
    const float j = 2.0f * (r1 * r2 + i1 * i2) / p1;
    const float kk = 2.0f * std::sqrt(p1 / p2) - 1.0f;
    pr = kk * (j * r1 - r2);
    pi = kk * (j * i1 - i2);
  } else {
    if (p < 1e-6f || p1 < 1e-6f || p2 < 1e-6f) return kFixedChaos;
    const float d = 2.0f * (r1 * r2 + i1 * i2);
    pr = (d * r1 - p1 * r2) / p2;
    pi = (d * i1 - p1 * i2) / p2;
  }
  const float dr = r - pr, di = i - pi;
  const float den = std::sqrt(p) + std::sqrt(pr * pr + pi * pi);
  return den > 0.0f ? std::sqrt(dr * dr + di * di) / den : kFixedChaos;
}

// The peak filter over magnitudes a (n lines) from line `from`.
void PeakFilter(const float* a, int32_t from, int32_t n, float* chaos) {
  for (int32_t k = std::max(from, 2); k < n - 2; ++k) {
    const float h = std::max(0.0f, (a[k] - 0.5f * (a[k - 2] + a[k + 2])) / std::max(a[k], kFltMin));
    chaos[k] = std::min(1.0f, std::max(0.0f, (h - 2.0f) * h + 1.0f));
  }
}

}  // namespace

// Built for AVX2 as well: method 0 runs eight lines a vector. The library is
// built without contraction, so both forms give the same values.
MP3_KERNEL_CLONES
void CalculateChaosMeasure(int32_t method, const float* x, const float* x1, const float* x2, int32_t n,
                           int32_t combLine, float* chaos) {
  int32_t euclidTo = method == 0 || method == 1 ? n : method == 4 ? std::clamp(combLine, 0, n) : 0;
  if (euclidTo > 0) chaos[0] = Euclid(x, x1, x2, 0, method == 1);
  if (method == 1) {
    for (int32_t k = 1; k < euclidTo; ++k) chaos[k] = Euclid(x, x1, x2, k, true);
  } else {
    // Method 0 without branches, so the loop vectorises; the same values
    // as Euclid().
    for (int32_t k = 1; k < euclidTo; ++k) {
      const float r = x[2 * k], i = x[2 * k + 1], r1 = x1[2 * k], i1 = x1[2 * k + 1], r2 = x2[2 * k], i2 = x2[2 * k + 1];
      const float p = r * r + i * i, p1 = r1 * r1 + i1 * i1, p2 = r2 * r2 + i2 * i2;
      const bool weak = p <= 1e-6f || p1 <= 1e-6f || p2 <= 1e-6f;
      const float sp1 = weak ? 1.0f : p1, sp2 = weak ? 1.0f : p2;
      const float j = 2.0f * (r1 * r2 + i1 * i2) / sp1;
      const float kk = 2.0f * std::sqrt(sp1 / sp2) - 1.0f;
      const float pr = kk * (j * r1 - r2), pi = kk * (j * i1 - i2);
      const float dr = r - pr, di = i - pi;
      const float den = std::sqrt(p) + std::sqrt(pr * pr + pi * pi);
      const float v = std::sqrt(dr * dr + di * di) / (den > 0.0f ? den : 1.0f);
      chaos[k] = weak || !(den > 0.0f) ? kFixedChaos : v;
    }
  }
  if (euclidTo >= n) return;
  float a[512];
  for (int32_t k = 0; k < n; ++k) a[k] = std::sqrt(Re(x, k) * Re(x, k) + Im(x, k) * Im(x, k));
  PeakFilter(a, euclidTo, n, chaos);
  if (euclidTo <= 2) chaos[0] = chaos[1] = chaos[2];
  const float tail = (chaos[n - 6] + chaos[n - 5] + chaos[n - 4]) / 3.0f;
  for (int32_t k = n - 3; k < n; ++k) chaos[k] = tail;
}

Mp3EncError* CreateThresholdChannel(ThresholdChannel** out, const PsyConfig* config) {
  *out = nullptr;
  if (!GetCbParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetCbBlockParam() failed");
  if (!GetPsyParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetPsyBlockParam() failed");
  if (!GetAdaptParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetAdaptBlockParam() failed");
  ThresholdChannel* t = static_cast<ThresholdChannel*>(std::calloc(1, sizeof(ThresholdChannel)));
  if (!t) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  t->config = config;
  // The pre-echo history starts from the thresholds in quiet.
  for (int h = 0; h < 2; ++h) {
    std::memcpy(t->longHistory[h], config->part[0].quiet, sizeof t->longHistory[h]);
    std::memcpy(t->shortHistory[h], config->part[1].quiet, sizeof t->shortHistory[h]);
  }
  UciGetFlag("cst", "check short block thresholds against long ones", nullptr, &t->cst);
  UciGetFlag("preNoTone", "pre-echo history without tonality", nullptr, &t->preNoTone);
  *out = t;
  return nullptr;
}

void ReleaseThresholdChannel(ThresholdChannel* t) { std::free(t); }

namespace {

using Lanes8 = float __attribute__((vector_size(32)));

// The spread energy and chaos-weighted energy of one partition: sums of
// e[j] w[j] and c[j] w[j] over [lo, hi), eight float lanes each (lane u
// takes j = lo + u mod 8, in order), the lanes then added in double.
// Built for AVX2 as well; without contraction both forms agree.
MP3_KERNEL_CLONES
void SpreadSums(const float* e, const float* c, const float* w, int32_t lo, int32_t hi, double* ec, double* ct) {
  Lanes8 se = {}, sc = {}, ve, vc, vw;
  int32_t j = lo;
  for (; j + 8 <= hi; j += 8) {
    std::memcpy(&ve, e + j, sizeof ve);
    std::memcpy(&vc, c + j, sizeof vc);
    std::memcpy(&vw, w + j, sizeof vw);
    se += ve * vw;
    sc += vc * vw;
  }
  for (int32_t u = 0; j < hi; ++j, ++u) {
    se[u] += e[j] * w[j];
    sc[u] += c[j] * w[j];
  }
  double a = 0.0, b = 0.0;
  for (int32_t u = 0; u < 8; ++u) {
    a += se[u];
    b += sc[u];
  }
  *ec = a;
  *ct = b;
}

// Steps 1-7 for one FFT; history[0] is the previous threshold, history[1]
// the one before, both moved on.
void OneFft(ThresholdFft& f, const float* x, const PartitionTable& pt, const BlockParams& bp, float (*history)[kMaxPartitions],
            bool preNoTone) {
  const ThresholdParams& th = bp.thr;
  float power[512];
  power[0] = x[0] * x[0];
  for (int32_t k = 1; k < pt.fftLines; ++k) power[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
  for (int32_t k = bp.toneLimitLine; k < pt.fftLines; ++k) f.chaos[k] = kFixedChaos;
  for (int32_t b = 0; b < pt.count; ++b) {
    double e = 0.0, c = 0.0;
    for (int32_t k = pt.start[b]; k < pt.start[b + 1]; ++k) {
      e += power[k];
      c += power[k] * f.chaos[k];
    }
    f.e[b] = static_cast<float>(e);
    f.c[b] = static_cast<float>(c);
  }
  float fresh[kMaxPartitions];
  double pe = 0.0;
  int32_t counted = 0;
  // 10^(-snr / 10) = 2^(-snr x log2(10) / 10). A noise-like partition
  // (ratio >= 0.5, tb = 0) has snr = max(bmax, nmt), the same factor as the
  // tonality-free threshold: worked out once per Bark and kept.
  double noiseFactor[25];
  bool noiseKnown[25] = {};
  const auto noise = [&](int32_t z) {
    if (!noiseKnown[z]) {
      noiseFactor[z] = std::exp2(-std::max<double>(th.bmax[z], th.nmt) * 0.33219281);
      noiseKnown[z] = true;
    }
    return noiseFactor[z];
  };
  for (int32_t b = 0; b < pt.count; ++b) {
    double ec = 0.0, ct = 0.0;
    SpreadSums(f.e, f.c, pt.spread[b], pt.spreadLo[b], pt.spreadHi[b], &ec, &ct);
    f.ec[b] = static_cast<float>(ec);
    f.ct[b] = static_cast<float>(ct);
    // Silence: the fixed chaos, i.e. noise.
    const double ratio = ec > 0.0 ? ct / ec : kFixedChaos;
    // -log10(2 x 0.5) is -0 exactly.
    const double tb = ratio >= 0.5 ? -0.0 : -std::log10(2.0 * std::max(ratio, 0.05));
    f.t[b] = static_cast<float>(tb);
    const int32_t z = std::clamp(static_cast<int32_t>(pt.bark[b]), 0, 24);
    const double scaled = pt.norm[b] * ec;
    double factor;
    if (tb == 0.0) {
      factor = noise(z);
    } else {
      const double snr = std::max<double>(th.bmax[z], (1.0 - tb) * th.nmt + tb * (th.tmn + th.tmnOffset[z]));
      factor = std::exp2(-snr * 0.33219281);
    }
    double nb = std::max(scaled * factor, static_cast<double>(pt.quiet[b]));
    const double noTone = preNoTone ? std::max(scaled * noise(z), static_cast<double>(pt.quiet[b])) : nb;
    // The history keeps the thresholds before pre-echo control, so a
    // steady signal's threshold is back after two granules.
    fresh[b] = static_cast<float>(preNoTone ? noTone : nb);
    const double limited = std::min({nb, static_cast<double>(th.rpre[z]) * history[0][b],
                                     static_cast<double>(th.rpre2) * history[1][b]});
    nb = std::max(th.rpmin * nb, limited);
    f.nb[b] = static_cast<float>(nb);
    if (nb < f.e[b]) {
      pe += pt.width[b] * std::log2((f.e[b] + 0.1) / nb);
      ++counted;
    }
  }
  f.pe = static_cast<float>(std::max(0.0, pe - 2.32 * counted));
  std::memcpy(history[1], history[0], sizeof(float) * kMaxPartitions);
  std::memcpy(history[0], fresh, sizeof(float) * kMaxPartitions);
}

void ToBands(const ThresholdFft& f, const PartitionTable& pt, const AdaptationTable& ad, int32_t cbMode, float* energy,
             float* threshold, float* ratio, float* quiet) {
  for (int32_t b = 0; b < ad.bands; ++b) {
    double e = 0.0, t = 0.0, q = 0.0, least = 1e38;
    for (int32_t p = ad.lo[b]; p < ad.hi[b]; ++p) {
      const double w = ad.weight[b][p];
      e += w * f.e[p];
      t += w * f.nb[p];
      q += w * pt.quiet[p];
      least = std::min(least, static_cast<double>(f.nb[p]) / pt.width[p]);
    }
    if (b < cbMode && ad.hi[b] > ad.lo[b]) t = least * ad.fftLines[b];
    energy[b] = static_cast<float>(e);
    threshold[b] = static_cast<float>(t);
    ratio[b] = e > 0.0 ? static_cast<float>(t / e) : 1.0f;
    if (quiet) quiet[b] = static_cast<float>(q);
  }
}

}  // namespace

int32_t Thresholds(ThresholdChannel* t, const AnalysisChannel* a, int32_t blockType) {
  const PsyConfig* cfg = t->config;
  t->blockType = blockType;
  const BlockParams& lp = cfg->block[0];
  const BlockParams& sp = cfg->block[1];
  // Only the lines below the tonality limits are read (the long ones' mean
  // of the short windows too; OneFft fixes the rest). The measure is taken
  // over 6 lines more, so the peak filter's edge and tail rules fall on
  // lines nobody reads and the rest are as over the whole spectrum.
  const int32_t shortNeeded = std::max(sp.toneLimitLine, (lp.toneLimitLine + 3) / 4);
  const int32_t shortLines = std::min(sp.halfFft, shortNeeded + 6);
  const int32_t longLines = std::min(lp.halfFft, lp.toneLimitLine + 6);
  // Short windows, oldest first: FIFO items 2, 1, 0 against the two before each.
  for (int w = 0; w < 3; ++w) {
    const int32_t item = 2 - w;
    CalculateChaosMeasure(sp.thr.chaosMethod, SpectrumFifoItem(a->shortSpectra, item),
                          SpectrumFifoItem(a->shortSpectra, item + 1), SpectrumFifoItem(a->shortSpectra, item + 2),
                          shortLines, sp.toneCombLine, t->shortFft[w].chaos);
  }
  CalculateChaosMeasure(lp.thr.chaosMethod, SpectrumFifoItem(a->longSpectra, 0), SpectrumFifoItem(a->longSpectra, 1),
                        SpectrumFifoItem(a->longSpectra, 2), longLines, lp.toneCombLine, t->longFft.chaos);
  // Between the short and the long tonality limit the long chaos is held
  // to the short windows' mean.
  for (int32_t k = sp.toneLimitLine * 4; k < lp.toneLimitLine; ++k) {
    const int32_t s = k / 4;
    const float mean = (t->shortFft[0].chaos[s] + t->shortFft[1].chaos[s] + t->shortFft[2].chaos[s]) / 3.0f;
    t->longFft.chaos[k] = std::min(t->longFft.chaos[k], mean);
  }
  OneFft(t->longFft, SpectrumFifoItem(a->longSpectra, 0), cfg->part[0], lp, t->longHistory, t->preNoTone);
  for (int w = 0; w < 3; ++w)
    OneFft(t->shortFft[w], SpectrumFifoItem(a->shortSpectra, 2 - w), cfg->part[1], sp, t->shortHistory, t->preNoTone);
  if (t->cst) {
    // Short partitions a single line wide see too little of the spectrum:
    // where the long ratio is lower they take it.
    const PartitionTable& ps = cfg->part[1];
    const PartitionTable& pl = cfg->part[0];
    for (int w = 0; w < 3; ++w)
      for (int32_t b = 0; b < ps.count; ++b) {
        if (ps.width[b] > 1 || t->shortFft[w].e[b] <= 0.0f) continue;
        int32_t lb = 0;
        while (lb + 1 < pl.count && pl.start[lb + 1] <= ps.start[b] * 4) ++lb;
        if (pl.count == 0 || t->longFft.e[lb] <= 0.0f) continue;
        const float longRatio = t->longFft.nb[lb] / t->longFft.e[lb];
        t->shortFft[w].nb[b] = std::min(t->shortFft[w].nb[b], longRatio * t->shortFft[w].e[b]);
      }
  }
  ToBands(t->longFft, cfg->part[0], cfg->adapt[0], lp.thr.cbMode, t->energy, t->threshold, t->ratio, t->quiet);
  for (int w = 0; w < 3; ++w)
    ToBands(t->shortFft[w], cfg->part[1], cfg->adapt[1], sp.thr.cbMode, t->shortEnergy[w], t->shortThreshold[w],
            t->shortRatio[w], w == 0 ? t->shortQuiet : nullptr);
  return 0;
}
