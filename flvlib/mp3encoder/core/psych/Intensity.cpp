#include "flvlib/mp3encoder/core/psych/Intensity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

const char* const kModule = "mp3encoder\\core\\psych\\enc\\l3\\is_stereo";

// The bits a band of `width` lines is expected to take at this ratio of
// threshold to energy.
double BandBits(int32_t width, double ratio) {
  if (!(ratio > 0.0) || ratio >= 1.0) return 0.0;
  return width * std::log2(1.0 / ratio);
}

struct Band {
  double left = 0, right = 0, both = 0;  // MDCT energies
  double bits[3] = {0, 0, 0};            // left, right, combined
};

}  // namespace

Mp3EncError* CreateIntensityModule(IntensityModule** out, const PsyConfig* config, int32_t bitRate,
                                   float sampleRate) {
  *out = nullptr;
  if (!GetCbParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetCbBlockParam() failed");
  if (!GetPsyParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetPsyBlockParam() failed");
  if (!GetAdaptParam(config, 0)) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetAdaptBlockParam() failed");
  auto* m = static_cast<IntensityModule*>(std::calloc(1, sizeof(IntensityModule)));
  if (!m) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  m->config = config;
  m->version = sampleRate > 24000 ? 0 : 1;
  const double granuleBits = std::trunc(double(bitRate) * 2.0 / sampleRate * 576.0) - 120.0;
  m->budget[0] = static_cast<int32_t>(granuleBits * 0.85);
  m->budget[1] = static_cast<int32_t>(granuleBits * 0.8);
  m->previousStart = -1;
  *out = m;
  return nullptr;
}

void ReleaseIntensityModule(IntensityModule* m) { std::free(m); }

int32_t IntensityPosition(double left, double right, int32_t version) {
  if (version != 0) {
    // Even positions 2k make the right channel 2^(-k/4) of the left, odd
    // ones -2k - 1 the left 2^(k/4) of the right: k = 2 log2(E_L / E_R).
    const double ratio = std::max(left, 1e-10) / std::max(right, 1e-10);
    const int32_t k = static_cast<int32_t>(std::trunc(std::log10(ratio) * 6.643856));
    if (k >= 0) return std::min(2 * k, 6);
    const int32_t p = -2 * k - 1;
    return p > 6 ? 5 : p;
  }
  const double y = std::sqrt(left / std::max({right, 1e-10 * left, 1e-10}));
  int32_t p = static_cast<int32_t>(std::lround(std::atan(y) * 3.8197186));
  if (p == 0 && y > 0.03) p = 1;
  if (p == 6 && y < 33.0) p = 5;
  return std::clamp(p, 0, 6);
}

int32_t IntensityLine(const PsyConfig* config, int32_t blockType, int32_t band) {
  if (blockType == 2) return 3 * config->block[1].bands.start[band];
  return config->block[0].bands.start[band];
}

void ApplyIntensity(IntensityModule* m, TransformChannel* tr, ThresholdChannel* const* th) {
  const bool isShort = tr[0].blockType == 2;
  const SfbTable& t = m->config->block[isShort ? 1 : 0].bands;
  const int32_t windows = isShort ? 3 : 1;
  m->bands = t.bands;
  m->count = 0;
  float* l = tr[0].lines;
  float* r = tr[1].lines;
  auto line = [&](int32_t f, int32_t w) { return isShort ? 3 * f + w : f; };
  // Energies and expected bits per band (and window).
  Band band[13][3];
  Band longBand[22];
  double total = 0.0;
  for (int32_t b = 0; b < t.bands; ++b)
    for (int32_t w = 0; w < windows; ++w) {
      Band& d = isShort ? band[b][w] : longBand[b];
      for (int32_t f = t.start[b]; f < t.start[b + 1]; ++f) {
        const double a = l[line(f, w)], c = r[line(f, w)];
        d.left += a * a;
        d.right += c * c;
        d.both += (a + c) * (a + c);
      }
      const double rl = isShort ? th[0]->shortRatio[w][b] : th[0]->ratio[b];
      const double rr = isShort ? th[1]->shortRatio[w][b] : th[1]->ratio[b];
      d.bits[0] = BandBits(t.width[b], rl);
      d.bits[1] = BandBits(t.width[b], rr);
      // The combined band against the tighter of the two thresholds.
      const double tl = rl * d.left, tr2 = rr * d.right, thr = std::min(tl > 0 ? tl : tr2, tr2 > 0 ? tr2 : tl);
      d.bits[2] = d.both > 0 && thr > 0 ? BandBits(t.width[b], thr / d.both) : 0.0;
      total += d.bits[0] + d.bits[1];
    }
  auto bandBits = [&](int32_t b, int k) {
    double s = 0;
    for (int32_t w = 0; w < windows; ++w) s += (isShort ? band[b][w] : longBand[b]).bits[k];
    return s;
  };
  // From the top band down while the bits pass the target.
  const double budget = m->budget[isShort ? 1 : 0];
  const double target = budget + (total - budget) * (isShort ? 0.4 : 0.5);
  const int32_t keep = isShort ? 8 : 10;
  // MPEG-2's positions reach three steps of 2^(1/4) either way: a band
  // panned further would put one channel's sound into the other, so the
  // intensity bands end above it.
  auto representable = [&](int32_t b) {
    if (m->version == 0) return true;
    for (int32_t w = 0; w < windows; ++w) {
      const Band& d = isShort ? band[b][w] : longBand[b];
      const double k = std::log10(std::max(d.left, 1e-10) / std::max(d.right, 1e-10)) * 6.643856;
      if (std::fabs(std::trunc(k)) > 3) return false;
    }
    return true;
  };
  int32_t start = t.bands;
  for (int32_t b = t.bands - 1; b >= keep && total > target && representable(b); --b) {
    total += bandBits(b, 2) - bandBits(b, 0) - bandBits(b, 1);
    start = b;
  }
  // Held within two bands of the last granule's start, when that counted
  // bands of the same table and leaves the bands that must stay stereo.
  if (m->previousStart >= keep && m->previousBands == t.bands && std::abs(start - m->previousStart) <= 2)
    start = m->previousStart;
  m->previousStart = start;
  m->previousBands = t.bands;
  // The top band has no scale factor: it goes with the band below it.
  if (start == t.bands - 1) start = t.bands;
  m->start = start;
  if (start >= t.bands) {
    if (!isShort) std::fill(m->keepCombined, m->keepCombined + 22, 0);
    return;
  }
  for (int32_t b = start; b < t.bands - 1; ++b)
    for (int32_t w = 0; w < windows; ++w) {
      const bool top = b == t.bands - 2;  // with the last band
      Band d = isShort ? band[b][w] : longBand[b];
      if (top) {
        const Band& e = isShort ? band[b + 1][w] : longBand[b + 1];
        d.left += e.left;
        d.right += e.right;
        d.both += e.both;
      }
      const int32_t pos = IntensityPosition(d.left, d.right, m->version);
      const int32_t j = isShort ? 3 * b + w : b;
      m->position[j] = pos;
      if (top) m->position[isShort ? 3 * (b + 1) + w : b + 1] = pos;
      // The decoder gives the combined signal back at the louder channel's
      // level (MPEG-2) or split by the balance (MPEG-1).
      double scale = m->version ? std::sqrt(std::max(d.left, d.right) / std::max(d.both, 1e-10))
                                : (std::sqrt(d.left) + std::sqrt(d.right)) / std::sqrt(std::max(d.both, 1e-10));
      bool combined = true;
      if (!isShort) {
        // Long windows: channels far from in phase keep the left signal,
        // scaled so that the decoder's balance gives it back.
        uint8_t& flag = m->keepCombined[b];
        if (scale < 1.35) flag = 1;
        else if (scale >= 3.05) flag = 0;
        combined = flag != 0;
        if (!combined) {
          if (m->version)
            scale = d.right < d.left || d.left <= 0 ? 1.0 : std::sqrt(d.right / d.left);
          else
            scale = d.left > 0 ? 1.0 + std::sqrt(d.right / d.left) : 1.0;
        }
      }
      const int32_t end = top ? t.start[b + 2] : t.start[b + 1];
      for (int32_t f = t.start[b]; f < end; ++f) {
        float& a = l[line(f, w)];
        float& c = r[line(f, w)];
        a = static_cast<float>((combined ? a + c : a) * scale);
        c = 0.0f;
      }
      ++m->count;
    }
  tr[0].intensity = tr[1].intensity = 1;
}
