/*
 * Gathers the fixed numbers the psychoacoustic model needs for one combination of sample rate, bit
 * rate per channel and channel count. CreatePsyConfig runs twice, for long and for short blocks:
 * it looks up band borders, a bandwidth and a threshold row, lets named options override them, and
 * then derives line limits, partitions and the partition-to-band mapping. That order matters,
 * since the derived values are not computed again. Afterwards the getters hand out pointers into
 * the one allocated block, valid until ReleasePsyConfig.
 */
#include "flvlib/mp3encoder/core/psych/PsyConfig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "flvlib/mp3encoder/core/mathlib/Uci.h"

namespace {

const char* const kModule = "mp3encoder\\core\\psych\\enc\\common\\psy_configuration";

// Band widths by rate index (44100, 48000, 32000, 22050, 24000, 16000, 11025,
// 12000, 8000).
const int32_t kLongWidths[9][22] = {
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158},
    {4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 10, 12, 16, 18, 22, 28, 34, 40, 46, 54, 54, 192},
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 10, 12, 16, 20, 24, 30, 38, 46, 56, 68, 84, 102, 26},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 18, 22, 26, 32, 38, 46, 54, 62, 70, 76, 36},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 76, 90, 2, 2, 2, 2, 2},
};
// Widths of one window, adding up to 192 lines; three windows fill the 576 of a granule. The rows
// follow the same rate order as the long ones.
const int32_t kShortWidths[9][13] = {
    {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56},
    {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26, 66},
    {4, 4, 4, 4, 6, 8, 12, 16, 20, 26, 34, 42, 12},
    {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 32, 44, 12},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26},
};

// Turns the width rows into running borders: start[b] is the first line of band b and start[bands]
// the line count, so readers can use start[b + 1] for the last band as well. At 44100 Hz the long
// borders run 0, 4, 8 and so on up to 576.
struct Tables {
  SfbTable longBands[9], shortBands[9];
  Tables() {
    for (int r = 0; r < 9; ++r) {
      Fill(&longBands[r], kLongWidths[r], 22, 576);
      // Fill resets tiedBand to 0, so this assignment has to come after it.
      longBands[r].tiedBand = r == 4 ? 18 : 0;
      Fill(&shortBands[r], kShortWidths[r], 13, 192);
    }
  }
  static void Fill(SfbTable* t, const int32_t* widths, int32_t bands, int32_t lines) {
    t->lines = lines;
    t->bands = bands;
    t->tiedBand = 0;
    t->start[0] = 0;
    for (int b = 0; b < bands; ++b) {
      t->width[b] = widths[b];
      t->start[b + 1] = t->start[b] + widths[b];
    }
  }
};

// Built on the first call and kept for the rest of the program, so the band pointers handed out
// stay valid without an owner.
const Tables& GetTables() {
  static const Tables t;
  return t;
}

// Coding-parameter rows: bit rate per channel [from, below), sample rates
// [low, high], bandwidth with one and with two channels. The bandwidth is
// interpolated inside a row towards the next row's one-channel value; the
// last row keeps its own.
struct CodingRow {
  int32_t from, below;
  float rateLow, rateHigh;
  float bw1, bw2;
};
// Row order matters: interpolation uses whichever row comes next in the array, so a row inserted
// or moved also changes the bandwidths of the one before it.
const CodingRow kCodingRows[] = {
    {8000, 16000, 8000, 8000, 3000, 3500},
    {16000, 320000, 8000, 8000, 4000, 4000},
    {8000, 16000, 11025, 12000, 3500, 4000},
    {16000, 320001, 11025, 12000, 4500, 5000},
    {8000, 16000, 16000, 16000, 4000, 4500},
    {16000, 24000, 16000, 16000, 5000, 5500},
    {24000, 32000, 16000, 16000, 6000, 6500},
    {32000, 320001, 16000, 16000, 7000, 7500},
    {8000, 16000, 22050, 24000, 3500, 4000},
    {16000, 24000, 22050, 24000, 4000, 5500},
    {24000, 32000, 22050, 24000, 6000, 7500},
    {32000, 40000, 22050, 24000, 8000, 10500},
    {40000, 48000, 22050, 24000, 9500, 11000},
    {48000, 56000, 22050, 24000, 10500, 11500},
    {56000, 320001, 22050, 24000, 12000, 12000},
    {8000, 24000, 32000, 32000, 5000, 5500},
    {24000, 32000, 32000, 32000, 6500, 7500},
    {32000, 40000, 32000, 32000, 8000, 9500},
    {40000, 48000, 32000, 32000, 9500, 11000},
    {48000, 56000, 32000, 32000, 11000, 12000},
    {56000, 64000, 32000, 32000, 12000, 13000},
    {64000, 80000, 32000, 32000, 13000, 14500},
    {80000, 320001, 32000, 32000, 15000, 15000},
    {8000, 24000, 44100, 48000, 5000, 5500},
    {24000, 32000, 44100, 48000, 6500, 7500},
    {32000, 40000, 44100, 48000, 8000, 9500},
    {40000, 48000, 44100, 48000, 9500, 11000},
    {48000, 56000, 44100, 48000, 11000, 12000},
    {56000, 64000, 44100, 48000, 12300, 14200},
    {64000, 80000, 44100, 48000, 13000, 15500},
    {80000, 256000, 44100, 48000, 16000, 20000},
    {256000, 320001, 44100, 48000, 24000, 24000},
};
constexpr int kCodingRowCount = sizeof kCodingRows / sizeof kCodingRows[0];

// Threshold rows by bit rate per channel: bounds, then long and short values
// of tonality limit, masklow, maskhigh, TMN, NMT, rpre, rpmin, CB_MODE and the
// chaos method. Rows 0, 2, 6 and 9 are the tuned ones; the others lie between
// them by the row's middle rate (modes from the nearer tuned row).
struct ThresholdRow {
  // Both bounds are inclusive here, unlike the coding rows, where the upper one is excluded.
  int32_t from, to;
  float values[2][7];  // toneLimit, maskLow, maskHigh, TMN, NMT, rpre, rpmin
  int32_t cbMode[2], chaos[2];
};
const ThresholdRow kTuned[4] = {
    {8000, 12000, {{2500, 1.5f, 1.0f, 8, 4, 4, 0}, {2500, 1.5f, 1.0f, 10, 5, 6, 0.05f}}, {0, 0}, {3, 3}},
    {20001, 28000, {{3000, 2.0f, 1.0f, 18, 7, 6, 0}, {3000, 2.0f, 1.0f, 18, 7, 8, 0.1f}}, {6, 0}, {3, 3}},
    {52001, 72000, {{9500, 2.0f, 1.0f, 18, 9, 2, 0}, {9500, 2.0f, 1.0f, 18, 6, 4, 0.01f}}, {0, 0}, {0, 0}},
    {128001, 320000, {{6000, 5.0f, 2.0f, 30, 18, 2, 0}, {6000, 5.0f, 2.0f, 30, 18, 2, 0.001f}}, {0, 0}, {3, 3}},
};
const int32_t kRowBounds[10][2] = {{8000, 12000},  {12001, 20000}, {20001, 28000}, {28001, 36000},
                                   {36001, 44400}, {44001, 52000}, {52001, 72000}, {72001, 96000},
                                   {96001, 128000}, {128001, 320000}};
// Entry i gives the place of kTuned[i] in kRowBounds. It has to ascend and end with the last row:
// the search for the upper neighbour has no other stop.
const int32_t kTunedAt[4] = {0, 2, 6, 9};

}  // namespace

// Builds the threshold parameters for a rate by interpolating between the two tuned rows around
// it. A rate of 48000 falls in row 5, between tuned rows 2 and 6: the middles 48000.5, 24000.5 and
// 62000.5 give f = 24000 / 38000 = 0.63, so the long NMT is 7 + 0.63 x 2 = 8.26. Returns false
// outside 8000..320000 and then leaves out untouched.
bool PsyThresholdRow(int32_t bitRate, int32_t kind, int32_t twoChannels, ThresholdParams* out) {
  int32_t row = -1;
  for (int i = 0; i < 10 && row < 0; ++i)
    if (bitRate >= kRowBounds[i][0] && bitRate <= kRowBounds[i][1]) row = i;
  if (row < 0) return false;
  const int k = kind == 2 ? 1 : 0;
  auto mid = [](int r) { return 0.5 * (kRowBounds[r][0] + kRowBounds[r][1]); };
  int32_t hi = 0;
  while (kTunedAt[hi] < row) ++hi;
  // A tuned row is its own neighbour on both sides, which makes f 0 and avoids 0 / 0. Row 0 is
  // tuned, so hi - 1 is not reached with hi at 0.
  int32_t lo = kTunedAt[hi] == row ? hi : hi - 1;
  double f = lo == hi ? 0.0 : (mid(row) - mid(kTunedAt[lo])) / (mid(kTunedAt[hi]) - mid(kTunedAt[lo]));
  const ThresholdRow& a = kTuned[lo];
  const ThresholdRow& b = kTuned[hi];
  float v[7];
  for (int i = 0; i < 7; ++i) v[i] = static_cast<float>(a.values[k][i] + f * (b.values[k][i] - a.values[k][i]));
  // Modes are method numbers and cannot be blended, so they come from the closer row; in the 48000
  // example f is above 0.5 and the upper row decides.
  const ThresholdRow& nearer = f <= 0.5 ? a : b;
  *out = ThresholdParams{};
  out->toneLimitFreq = v[0];
  out->maskLow = v[1];
  out->maskHigh = v[2];
  out->tmn = v[3];
  out->nmt = v[4];
  for (float& r : out->rpre) r = v[5];
  out->rpmin = v[6];
  out->rpre2 = 32.0f;
  out->cbMode = nearer.cbMode[k];
  out->chaosMethod = nearer.chaos[k];
  out->maskNoHole = 0;
  out->toneCombLimitFreq = 0.0f;
  // Minimum SNRs of the lowest Barks, where noise is heard first.
  static const float kBmax[6] = {8, 8, 6, 6, 4, 3};
  static const float kBmaxTwo[6] = {15, 15, 12, 12, 9, 6};
  for (int z = 0; z < 6; ++z) out->bmax[z] = twoChannels ? kBmaxTwo[z] : kBmax[z];
  return true;
}

// Kinds are the block types 0 to 3: 2 selects the short tables, while 0, 1 and 3 share the long
// ones. The mixed types 4 to 6 give null, as does a null configuration. The other two getters
// follow the same rule.
const PartitionTable* GetCbParam(const PsyConfig* config, int32_t kind) {
  if (!config || kind < 0 || kind > 3) return nullptr;
  return &config->part[kind == 2 ? 1 : 0];
}

const AdaptationTable* GetAdaptParam(const PsyConfig* config, int32_t kind) {
  if (!config || kind < 0 || kind > 3) return nullptr;
  return &config->adapt[kind == 2 ? 1 : 0];
}

// The position found here selects the row in both width tables, so the three orders must agree.
// Rates are compared exactly; one that is not listed gives -1, which the band lookups turn into
// null.
int32_t PsySampleRateIndex(float rate) {
  static const float kRates[9] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  for (int i = 0; i < 9; ++i)
    if (rate == kRates[i]) return i;
  return -1;
}

const SfbTable* PsyLongBands(int32_t rateIndex) {
  return rateIndex >= 0 && rateIndex < 9 ? &GetTables().longBands[rateIndex] : nullptr;
}
const SfbTable* PsyShortBands(int32_t rateIndex) {
  return rateIndex >= 0 && rateIndex < 9 ? &GetTables().shortBands[rateIndex] : nullptr;
}

// On success the caller owns *out; on failure it stays null and the partly filled block is freed.
// The sample rate must be one of the nine listed, and the bit rate has to find a row in the coding
// table as well as in the threshold table.
Mp3EncError* CreatePsyConfig(PsyConfig** out, float sampleRate, int32_t bitRatePerChannel, int32_t twoChannels) {
  *out = nullptr;
  PsyConfig* c = static_cast<PsyConfig*>(std::calloc(1, sizeof(PsyConfig)));
  if (!c) return Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  // The three classes match MPEG-1, MPEG-2 and MPEG-2.5 sample rates.
  c->rateClass = sampleRate > 24000 ? 0 : sampleRate > 12000 ? 1 : 2;
  int32_t rateIndex = PsySampleRateIndex(sampleRate);
  // Index 0 is long and 1 is short in block, part and adapt alike; the getters map block type 2 to
  // index 1.
  for (int kind = 0; kind < 2; ++kind) {
    BlockParams& p = c->block[kind];
    p.sampleRate = sampleRate;
    p.bitRatePerChannel = bitRatePerChannel;
    const SfbTable* t = kind == 0 ? PsyLongBands(rateIndex) : PsyShortBands(rateIndex);
    if (!t) {
      std::free(c);
      return Mp3ErrRaise(kModule, __LINE__, nullptr, "error initializing sfbParam");
    }
    p.bands = *t;
    int row = -1;
    // The first row that fits both the bit rate and the sample rate wins.
    for (int i = 0; i < kCodingRowCount && row < 0; ++i)
      if (bitRatePerChannel >= kCodingRows[i].from && bitRatePerChannel < kCodingRows[i].below &&
          sampleRate >= kCodingRows[i].rateLow && sampleRate <= kCodingRows[i].rateHigh)
        row = i;
    if (row < 0) {
      std::free(c);
      return Mp3ErrRaise(kModule, __LINE__, nullptr,
                         "error initializing codParam: no parameter set found for this combination of bit rate, "
                         "sample rate and channel mode");
    }
    const CodingRow& r = kCodingRows[row];
    float bw = twoChannels ? r.bw2 : r.bw1;
    // For 60000 bit/s and one channel at 44100 Hz the row starts at 12300 and the next at 13000;
    // halfway through it the bandwidth is 12300 + 0.5 x 700 = 12650. The guard keeps the last row
    // from reading past the table.
    if (row + 1 < kCodingRowCount)
      bw += static_cast<float>(bitRatePerChannel - r.from) / static_cast<float>(r.below - r.from) *
            (kCodingRows[row + 1].bw1 - bw);
    CodingParams& cp = p.coding;
    cp.bandwidth = bw;
    cp.peMin = 0;
    cp.peMax = 0;
    if (kind == 0) {
      const float save[4] = {0.25f, 0.9f, 0.25f, 0.05f};
      for (int i = 0; i < 4; ++i) cp.bitSave[i] = save[i];
      cp.bitSpend[0] = 0.2f;
      cp.bitSpend[1] = 0.9f;
      cp.minBitSp = -0.1f;
      cp.maxBitSp = 0.4f;
    } else {
      const float save[4] = {0.02f, 0.35f, 0.03f, -0.2f};
      for (int i = 0; i < 4; ++i) cp.bitSave[i] = save[i];
      cp.bitSpend[0] = 0.02f;
      cp.bitSpend[1] = 0.6f;
      cp.minBitSp = -0.01f;
      cp.maxBitSp = 1.3f;
    }
    // Short blocks have option names of their own: a lower-case "_s" for these reservoir settings,
    // but an upper-case "_S" for the threshold options further down.
    const char* s = kind == 0 ? "" : "_s";
    char name[32];
    std::snprintf(name, sizeof name, "peMin%s", s);
    UciGetInt(name, 0, 10000, kind == 0 ? "bitres tuning: pe Min long block " : "bitres tuning: pe Min short block ",
              nullptr, &cp.peMin);
    std::snprintf(name, sizeof name, "peMax%s", s);
    UciGetInt(name, 0, 10000, kind == 0 ? "bitres tuning: pe Max long block " : "bitres tuning: pe Max short block ",
              nullptr, &cp.peMax);
    std::snprintf(name, sizeof name, "minBitSp%s", s);
    UciGetFloat(name, 0, 10000,
                kind == 0 ? "bitres tuning: minBitSpend long block " : "bitres tuning: minBitSpend  short block",
                nullptr, &cp.minBitSp);
    std::snprintf(name, sizeof name, "maxBitSp%s", s);
    UciGetFloat(name, 0, 10000,
                kind == 0 ? "bitres tuning: maxBitSpend  long block" : "bitres tuning: maxBitSpend short block",
                nullptr, &cp.maxBitSp);
    // This name has no suffix, so one option serves both block kinds. It must be read before the
    // bandwidth is turned into a line.
    UciGetFloat("bw", 0, 48000, "Encoder bandwidth", nullptr, &cp.bandwidth);
    // The lines span half the sample rate: 12650 Hz at 44100 gives 576 x 12650 x 2 / 44100 = 330.
    p.bandwidthLine = static_cast<int32_t>(p.bands.lines * cp.bandwidth * 2 / sampleRate);
    if (p.bandwidthLine > p.bands.lines) p.bandwidthLine = p.bands.lines;
    // "lp-adjust": the lowpass line moves to the nearest band border within
    // 2.5 % (long) or 5 % (short).
    int32_t lpAdjust = 0;
    UciGetFlag("lp-adjust", "adjust the lowpass to a band border", nullptr, &lpAdjust);
    if (lpAdjust) {
      int32_t best = p.bandwidthLine;
      for (int b = 0; b <= p.bands.bands; ++b)
        if (std::abs(p.bands.start[b] - p.bandwidthLine) < std::abs(best - p.bandwidthLine) || best == p.bandwidthLine)
          best = p.bands.start[b];
      if (std::abs(best - p.bandwidthLine) <= (kind == 0 ? 0.025 : 0.05) * p.bandwidthLine) p.bandwidthLine = best;
    }

    // The threshold lookup takes a block type, not the loop index, so short blocks are passed as
    // 2.
    if (!PsyThresholdRow(bitRatePerChannel, kind == 0 ? 0 : 2, twoChannels, &p.thr)) {
      std::free(c);
      return Mp3ErrRaise(kModule, __LINE__, nullptr, "error initializing thrParam");
    }
    ThresholdParams& th = p.thr;
    // Adds the block suffix and reads one option into its threshold field. The calls below have to
    // precede the tonality lines and the spreading parameters, which are computed from these
    // fields.
    auto tunable = [&](const char* base, float lo, float hi, const char* help, float* v) {
      std::snprintf(name, sizeof name, "%s%s", base, kind == 0 ? "" : "_S");
      UciGetFloat(name, lo, hi, help, nullptr, v);
    };
    tunable("NMT", -100, 100, "noise masking tone", &th.nmt);
    tunable("TMN", -100, 100, "tone masking noise", &th.tmn);
    tunable("masklow", 0, 100, "spreading: lower slope factor", &th.maskLow);
    tunable("maskhigh", 0, 100, "spreading: upper slope factor", &th.maskHigh);
    tunable("TONE_LIMIT_FREQ", 0, 48000, "upper frequency of tonality estimation", &th.toneLimitFreq);
    tunable("TONE_COMB_LIMIT_FREQ", 0, 48000, "chaos method 4: upper frequency of method 0", &th.toneCombLimitFreq);
    tunable("rpmin", 0, 1, "pre-echo: minimum threshold factor", &th.rpmin);
    // One option sets the whole rpre array. The start value -1 lies below the option's range, so a
    // result still negative means that nothing was set and the row's values stay.
    float rpre = -1.0f;
    tunable("rpre", 0, 1000, "pre-echo: threshold rise factor", &rpre);
    if (rpre >= 0.0f)
      for (float& r : th.rpre) r = rpre;
    std::snprintf(name, sizeof name, "maskNoHole%s", kind == 0 ? "" : "_S");
    UciGetFlag(name, "spreading without the hole", nullptr, &th.maskNoHole);
    std::snprintf(name, sizeof name, "CB_MODE%s", kind == 0 ? "" : "_S");
    UciGetInt(name, 0, 22, "bands taking the minimum threshold", nullptr, &th.cbMode);
    std::snprintf(name, sizeof name, "CHAOS_METHOD%s", kind == 0 ? "" : "_S");
    UciGetInt(name, 0, 4, "chaos measure method", "0 euclid 1 geometric 2 peak filter 3 peak filter in place 4 combined",
              &th.chaosMethod);
    int32_t noBmax = 0;
    // Also without a suffix, so it clears the minimum SNRs of long and short blocks together.
    UciGetFlag("nobmax", "no minimum SNR", nullptr, &noBmax);
    if (noBmax)
      for (float& b : th.bmax) b = 0.0f;

    // Half the FFT length: 512 bins for the 1024-point long FFT, 128 for the 256-point short one.
    p.halfFft = kind == 0 ? 512 : 128;
    const int32_t e = p.halfFft, n = p.bands.lines;
    p.codedLineLimit = std::min(static_cast<int32_t>(std::lround(static_cast<double>(e) / n * p.bands.start[p.bands.bands])),
                                static_cast<int32_t>(static_cast<double>(e) / n * p.bandwidthLine + 1));
    p.codedLineLimit = std::min(p.codedLineLimit, e);
    const double half = sampleRate / 2.0;
    // 9500 Hz at 44100 is bin 9500 / 22050 x 512, rounded to 221. Tonality is not estimated past
    // the coded range, hence the cap.
    p.toneLimitLine = std::min(static_cast<int32_t>(std::lround(th.toneLimitFreq / half * e)), p.codedLineLimit);
    p.toneCombLine = std::min(static_cast<int32_t>(std::lround(th.toneCombLimitFreq / half * e)), p.codedLineLimit);

    // The two levels passed below, 10.04 and -2, differ by 12.04 dB, which is 10 log10(16).
    SpreadParams sp{th.maskLow, th.maskHigh, th.maskNoHole};
    // 0 dB SPL 96 dB below a full-scale sine's energy in the FFT: the short
    // FFT has a sixteenth of the long one's energy.
    if (Mp3EncError* pe = BuildPartitions(&c->part[kind], sampleRate, e, kind == 0 ? -2.0f : 10.04f, sp)) {
      std::free(c);
      return Mp3ErrTrace(kModule, __LINE__, nullptr, pe);
    }
    // Needs the partitions just built: it relates them to the scale factor bands, so that
    // partition values can be summed into band values with weights, as ApplyMidSide does.
    BuildAdaptation(&c->adapt[kind], c->part[kind], p.bands.start, p.bands.bands, n);
  }
  // The option is phrased as a negative, so the stored flag is its inverse.
  int32_t noCmdct = 0;
  UciGetFlag("noCmdct", "do not use complex mdct", nullptr, &noCmdct);
  c->useCmdct = !noCmdct;
  *out = c;
  return nullptr;
}

// Tables are held by value inside the configuration, so a single free ends them and the pointers
// from the getters with them.
void ReleasePsyConfig(PsyConfig* config) { std::free(config); }

const BlockParams* GetPsyParam(const PsyConfig* config, int32_t kind) {
  if (!config || kind < 0 || kind > 3) return nullptr;
  return &config->block[kind == 2 ? 1 : 0];
}
