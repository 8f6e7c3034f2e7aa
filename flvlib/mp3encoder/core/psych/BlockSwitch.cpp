/*
 * Turns the three short spectra of a granule into one channel's MP3 block type. Partition energies
 * become dB levels held at or above a quiet floor, and their width-weighted rises and falls
 * against earlier windows set attack and decay flags. Levels, ages and flags carry over between
 * calls, so granules must arrive in order, once each. A forced mode replaces only the final type;
 * detection still runs.
 */
#include "flvlib/mp3encoder/core/psych/BlockSwitch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

namespace {
const char* const kModule = "mp3encoder\\core\\psych\\enc\\l3\\blockswitch";
}  // namespace

Mp3EncError* CreateBlockSwitch(BlockSwitchState** out, const PsyConfig* config) {
  *out = nullptr;
  const PartitionTable* p = GetCbParam(config, 2);
  if (!p || p->count <= 0) return Mp3ErrRaise(kModule, __LINE__, nullptr, "GetCbParam() failed");
  BlockSwitchState* s = static_cast<BlockSwitchState*>(std::calloc(1, sizeof(BlockSwitchState)));
  if (!s) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  if (Mp3EncError* e = CreateSpectrumFifo(&s->levels, 5, kMaxPartitions)) {
    std::free(s);
    return Mp3ErrTrace(kModule, __LINE__, nullptr, e);
  }
  // Borrowed, not copied: the table must outlive this state, and Release leaves it alone.
  s->partitions = p;
  for (int32_t b = 0; b < p->count; ++b) {
    const float q = p->quiet[b];
    // The floor lies 5 dB under the quiet value: 1000 gives 30 - 5 = 25 dB. Zero has no logarithm
    // and gets -130 dB.
    s->quietDb[b] = q > 0.0f ? 10.0f * std::log10(q) - 5.0f : -130.0f;
    s->quietLinear[b] = std::pow(10.0f, s->quietDb[b] / 10.0f);
  }
  // The history starts at the quiet floor; the zeroed items would read as 0 dB and distort the
  // first rises and falls.
  for (int k = 0; k < 5; ++k) PushSpectrumFifo(s->levels, s->quietDb);
  s->attackAge = 4;
  s->decayAge = 3;
  const float rate = config->block[1].sampleRate;
  s->threshold = rate > 24000 ? 160.0f : rate > 16000 ? 200.0f : 250.0f;
  s->useLastWindow = s->carryMiddleWindow = rate > 24000;
  UciGetInt("blm", 0, 2, "block switch mode", "0 = automatic, 1 = long blocks only, 2 = short blocks only", &s->mode);
  *out = s;
  return nullptr;
}

void ReleaseBlockSwitch(BlockSwitchState* s) {
  if (!s) return;
  ReleaseSpectrumFifo(s->levels);
  std::free(s);
}

int32_t DecideBlockSwitch(BlockSwitchState* s, const SpectrumFifo* spectra, int32_t* blockType) {
  const PartitionTable& p = *s->partitions;
  for (int w = 1; w < 4; ++w) s->flags[w] = 0;
  for (int w = 0; w < 3; ++w) {
    const float* x = SpectrumFifoItem(spectra, 2 - w);
    float* level = RotateSpectrumFifo(s->levels);
    for (int32_t b = 0; b < p.count; ++b) {
      double e = 0.0;
      for (int32_t k = p.start[b]; k < p.start[b + 1]; ++k)
        e += k == 0 ? static_cast<double>(x[0]) * x[0] : static_cast<double>(x[2 * k]) * x[2 * k] + static_cast<double>(x[2 * k + 1]) * x[2 * k + 1];
      // quietLinear is above zero, so a silent partition takes the floor and log10 never sees 0.
      level[b] = e >= s->quietLinear[b] ? static_cast<float>(10.0 * std::log10(e)) : s->quietDb[b];
    }
    // Sixths of the width-weighted rises and falls against the levels 1-4
    // windows back (divided once, at the end); the four ages in one pass, so
    // their eight sums run side by side.
    float rise[4], fall[4];
    const float* old[4];
    for (int a = 0; a < 4; ++a) old[a] = SpectrumFifoItem(s->levels, a + 1);
    double r[4] = {0.0, 0.0, 0.0, 0.0}, f[4] = {0.0, 0.0, 0.0, 0.0};
    for (int32_t b = 0; b < p.count; ++b) {
      const double width = p.width[b];
      for (int a = 0; a < 4; ++a) {
        const double d = level[b] - old[a][b];
        r[a] += std::max(d, 0.0) * width;
        f[a] += std::max(-d, 0.0) * width;
      }
    }
    for (int a = 0; a < 4; ++a) {
      rise[a] = static_cast<float>(r[a] / 6.0);
      fall[a] = static_cast<float>(f[a] / 6.0);
    }
    bool attack = false, decay = false;
    // Older windows need a larger rise: with T = 160 the limits are 160, 210, 260 and 310.
    for (int a = 0; a < s->attackAge && !attack; ++a)
      if (rise[a] > 50.0f * a + s->threshold) attack = true;
    if (attack) {
      s->flags[w + 1] = 1;
      s->attackAge = 0;
      s->attackMemory = 1;
    }
    // After an attack the age goes from 0 to 1, so the next window is compared only with the
    // attack window, not with the quieter ones before it.
    if (s->attackAge < 3) ++s->attackAge;
    for (int a = 0; a < s->decayAge && !decay; ++a)
      if (fall[a] > 200.0f) decay = true;
    if (decay) {
      // A decay mark never hides an attack of the same window.
      if (!attack) s->flags[w + 1] = 4;
      s->decayAge = 0;
    }
    if (s->decayAge < 2) ++s->decayAge;
    if (!attack && !decay) s->attackMemory = 0;
  }
  if (s->carryMiddleWindow && s->middleBefore) s->flags[0] = 1;
  s->middleBefore = s->flags[2] == 1;
  const bool attack = s->flags[0] == 1 || s->flags[1] == 1 || s->flags[2] == 1 || (s->useLastWindow && s->flags[3] == 1);
  // At 24000 Hz and below, an attack in the last window counts only in the next granule, through
  // flags[0].
  s->flags[0] = s->flags[3];
  int32_t t = *blockType;
  if (s->mode == 1) {
    t = 0;
  } else if (s->mode == 2) {
    t = 2;
  } else if (attack) {
    t = (t == 0 || t == 3) ? 1 : 2;
  } else if (!s->attackBefore) {
    t = t == 2 ? 3 : t == 3 ? 0 : t;
  } else {
    // One attack granule entered with type 0, the type being fed back unchanged, gives 1, then 2
    // here, then 3 and 0 without further attacks.
    t = (t == 1 || t == 2) ? 2 : t;
  }
  *blockType = t;
  s->attackBefore = attack;
  return 1;
}
