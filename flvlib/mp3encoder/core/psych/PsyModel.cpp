/*
 * Turns one granule of samples per channel into the spectrum, band energies and allowed
 * distortions that quantisation works from. Each granule takes three passes over the channels, and
 * none can be merged with the next: all channels are analysed to agree on a block type, then
 * transformed and given thresholds with that type, then reduced to per-band figures. Between the
 * last two passes the joint-stereo steps work on both channels' lines and thresholds together.
 * Creation builds the configuration first, because the sub-modules are built from it, and release
 * frees it last.
 */
#include "flvlib/mp3encoder/core/psych/PsyModel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

namespace {

const char* const kModule = "mp3encoder\\core\\psych\\enc\\l3\\psymain";

// Block-type synchronisation: row the current common type, column a
// channel's proposal.
const int32_t kSync[4][4] = {{0, 1, 2, 3}, {1, 1, 2, 2}, {2, 2, 2, 2}, {3, 2, 2, 3}};

// The long bands below a mixed block's short ones: 8 at the MPEG-1 rates, 6
// below (both end at line 36).
int32_t MixedLongBands(const PsyConfig* config) { return config->rateClass == 0 ? 8 : 6; }

// Short blocks: per window and band, E x the window's ratio; with mid/side
// the smaller ratio of the two channels serves both (the short ratios stay
// those of left and right). A mixed block's long bands come first, as long
// bands are prepared.
void PrepareShortCoding(const PsyModel* m, int32_t c, int32_t longBands) {
  // The model is const in the signature only: this writes the channel's coding data and clears
  // lines of its transform.
  CodingChannel& cc = const_cast<PsyModel*>(m)->coding[c];
  TransformChannel& tr = const_cast<PsyModel*>(m)->transform[c];
  const BlockParams& p = m->config->block[1];
  const BlockParams& lp = m->config->block[0];
  for (int f = p.bandwidthLine; f < 192; ++f)
    for (int w = 0; w < 3; ++w) tr.lines[3 * f + w] = 0.0f;
  for (int b = 0; b < longBands; ++b) {
    double e = 0.0;
    for (int i = lp.bands.start[b]; i < lp.bands.start[b + 1]; ++i) e += static_cast<double>(tr.lines[i]) * tr.lines[i];
    const ThresholdChannel* th = m->threshold[c];
    cc.energy[b] = static_cast<float>(e);
    cc.value[b] = static_cast<float>(std::sqrt(e / lp.bands.width[b]));
    cc.allowed[b] = e > 0.0 ? static_cast<float>(0.5 * e * th->ratio[b] + 0.253125 * 9.876543e-6 * th->quiet[b]) : 1.0f;
  }
  // In a mixed block the short bands start at band 3, where the long ones end. With 13 short bands
  // that gives 8 + 3 x 10 = 38 entries at the MPEG-1 rates and 6 + 30 = 36 below, within the 39
  // the arrays hold.
  const int32_t firstShort = longBands ? 3 : 0;
  cc.bands = longBands + 3 * (p.bands.bands - firstShort);
  for (int b = firstShort; b < p.bands.bands; ++b)
    for (int w = 0; w < 3; ++w) {
      double e = 0.0;
      for (int f = p.bands.start[b]; f < p.bands.start[b + 1]; ++f)
        e += static_cast<double>(tr.lines[3 * f + w]) * tr.lines[3 * f + w];
      float ratio = m->threshold[c]->shortRatio[w][b];
      // Reads the other channel's ratios too, so both channels' thresholds must be finished before
      // either is prepared.
      if (tr.midSide) ratio = std::min(m->threshold[0]->shortRatio[w][b], m->threshold[1]->shortRatio[w][b]);
      const int j = longBands + 3 * (b - firstShort) + w;
      cc.energy[j] = static_cast<float>(e);
      cc.value[j] = static_cast<float>(std::sqrt(e / p.bands.width[b]));
      // A silent band gets 1 instead of 0, so a division by the allowed distortion stays defined.
      cc.allowed[j] = e > 0.0 ? static_cast<float>(e * ratio) : 1.0f;
      assert(std::isfinite(cc.allowed[j]) && cc.allowed[j] >= 0.0f && std::isfinite(cc.energy[j]));
    }
}

void PrepareCoding(const PsyModel* m, int32_t c) {
  CodingChannel& cc = const_cast<PsyModel*>(m)->coding[c];
  TransformChannel& tr = const_cast<PsyModel*>(m)->transform[c];
  const BlockParams& p = m->config->block[0];
  cc.blockType = tr.blockType;
  // A pointer into the transform, not a copy: the lines cleared below are cleared for the reader
  // too, and the next granule overwrites them.
  cc.spectrum = tr.lines;
  if (tr.blockType == 2) return PrepareShortCoding(m, c, 0);
  // Type 5 is the mixed form of short (2 + 3). The mixed start and stop types, 4 and 6, have long
  // bands throughout and take the path below.
  if (tr.blockType == 5) return PrepareShortCoding(m, c, MixedLongBands(m->config));
  cc.bands = p.bands.bands;
  // Must precede the energy sums: a band wholly above the bandwidth then has energy 0 and allowed
  // distortion 1, and one that straddles the limit counts only its lower lines.
  for (int i = p.bandwidthLine; i < 576; ++i) tr.lines[i] = 0.0f;
  for (int b = 0; b < p.bands.bands; ++b) {
    double e = 0.0;
    for (int i = p.bands.start[b]; i < p.bands.start[b + 1]; ++i) e += static_cast<double>(tr.lines[i]) * tr.lines[i];
    cc.energy[b] = static_cast<float>(e);
    cc.value[b] = static_cast<float>(std::sqrt(e / p.bands.width[b]));
    const ThresholdChannel* th = m->threshold[c];
    cc.allowed[b] = e > 0.0 ? static_cast<float>(0.5 * e * th->ratio[b] + 0.253125 * 9.876543e-6 * th->quiet[b]) : 1.0f;
    // The loop kernel divides by these: nothing infinite or undefined.
    assert(std::isfinite(cc.allowed[b]) && cc.allowed[b] >= 0.0f && std::isfinite(cc.energy[b]));
  }
}

}  // namespace

Mp3EncError* CreatePsyModel(PsyModel** out, int32_t channels, int32_t granules, float sampleRate, int32_t bitRate,
                            int32_t midSide, int32_t intensity) {
  *out = nullptr;
  if (channels > 2) return Mp3ErrRaise(kModule, __LINE__, nullptr, "invalid procedure parameters");
  if (channels != 1 && channels != 2) return Mp3ErrRaise(kModule, __LINE__, nullptr, "only mono and stereo case implemented");
  if (PsySampleRateIndex(sampleRate) < 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "not a valid ISO sampling rate");
  // Zeroed memory matters here: pointers not yet filled in are null when a failed creation hands
  // the model to ReleasePsyModel.
  PsyModel* m = static_cast<PsyModel*>(std::calloc(1, sizeof(PsyModel)));
  if (!m) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  m->channels = channels;
  m->granules = granules;
  m->midSide = channels == 2 ? midSide : 0;
  m->intensity = channels == 2 ? intensity : 0;
  m->blockSync = 1;
  // The index advances before use, so the first granule gets 0: with two granules it starts at 1
  // and (1 + 1) % 2 = 0. The count must be positive for that remainder.
  m->granuleIndex = granules - 1;
  Mp3EncError* e = CreatePsyConfig(&m->config, sampleRate, bitRate / channels, channels == 2);
  for (int c = 0; !e && c < channels; ++c) {
    e = CreateAnalysisChannel(&m->analysis[c], m->config);
    if (!e) e = CreateThresholdChannel(&m->threshold[c], m->config);
  }
  // Intensity needs this module even without mid/side, since the intensity step runs only inside
  // its branch of AnalysePsyModel.
  if (!e && (m->midSide || m->intensity)) e = CreateMidSideModule(&m->midSideModule, m->config);
  UciGetFlag("mixed", "Use mixed blocks", nullptr, &m->mixed);
  // A mixed block's two long subbands hold 36 lines, the long bands below
  // the short ones at 8000 Hz 72: no mixed blocks there.
  if (sampleRate == 8000.0f) m->mixed = 0;
  if (!e && m->intensity && !m->mixed)
    e = CreateIntensityModule(&m->intensityModule, m->config, bitRate / channels, sampleRate);
  if (e) {
    ReleasePsyModel(m);
    return Mp3ErrTrace(kModule, __LINE__, nullptr, e);
  }
  *out = m;
  return nullptr;
}

Mp3EncError* AnalysePsyModel(PsyModel* m, const float* samples) {
  m->granuleIndex = (m->granuleIndex + 1) % m->granules;
  int32_t common = 0;
  for (int c = 0; c < m->channels; ++c) {
    AnalyseGranule(m->analysis[c], samples + 576 * c);
    // Folds the proposals one by one, starting from 0. If the first channel proposes 1 and the
    // second 3, the steps are kSync[0][1] = 1 and kSync[1][3] = 2, so both are coded short.
    common = kSync[common][m->analysis[c]->blockType & 3];
  }
  m->proposedType = common;
  // With mixed blocks on, start, short and stop become their mixed forms.
  const int32_t coded = m->mixed && common ? common + 3 : common;
  for (int c = 0; c < m->channels; ++c) {
    // Replaces the channel's own proposal, so the transform and the thresholds see the same type
    // in both channels.
    m->analysis[c]->blockType = common;
    m->blockType[c] = coded;
    TransformGranule(&m->transform[c], m->analysis[c], coded);
    Thresholds(m->threshold[c], m->analysis[c], coded);
  }
  // Without intensity the limit is the band count, so no band lies beyond it. Mixed blocks use the
  // long count here.
  int32_t intensityBand = coded == 2 ? m->config->block[1].bands.bands : m->config->block[0].bands.bands;
  if (m->midSideModule) {
    DecideMidSide(m->midSideModule, m->granuleIndex, m->analysis, m->threshold, coded);
    if (m->intensityModule) {
      ApplyIntensity(m->intensityModule, m->transform, m->threshold);
      intensityBand = m->intensityModule->start;
    }
    // The module may exist for intensity alone, hence the separate flag. This comes after the
    // intensity step because it needs the band where intensity starts.
    if (m->midSide) ApplyMidSide(m->midSideModule, m->transform, m->threshold, intensityBand);
  }
  for (int c = 0; c < m->channels; ++c) {
    PrepareCoding(m, c);
    CodingChannel& cc = m->coding[c];
    const bool right = c == 1 && m->transform[c].intensity;
    // Relies on PrepareCoding having just set the block type and band count. Pure short blocks
    // count bands rather than windows: 39 / 3 = 13.
    cc.intensityStart = right ? intensityBand : cc.blockType == 2 ? cc.bands / 3 : cc.bands;
    if (right) std::copy(m->intensityModule->position, m->intensityModule->position + 39, cc.position);
  }
  return nullptr;
}

void ReleasePsyModel(PsyModel* m) {
  if (!m) return;
  // Both slots are visited even for mono or after a failed creation; the unused ones are still
  // null.
  for (int c = 0; c < 2; ++c) {
    ReleaseAnalysisChannel(m->analysis[c]);
    ReleaseThresholdChannel(m->threshold[c]);
  }
  ReleaseMidSideModule(m->midSideModule);
  ReleaseIntensityModule(m->intensityModule);
  // Comes after the channels, because the threshold channels keep a pointer to this configuration.
  ReleasePsyConfig(m->config);
  std::free(m);
}
