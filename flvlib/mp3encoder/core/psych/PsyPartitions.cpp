/*
 * Builds the tables that carry masking from FFT lines to scale-factor bands. BuildPartitions cuts
 * the spectrum into partitions of roughly equal Bark width, then works out each one's threshold in
 * quiet and how strongly every other one masks it. BuildAdaptation needs that finished table,
 * since it measures how far each partition overlaps each band.
 */
#include "flvlib/mp3encoder/core/psych/PsyPartitions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
const char* const kModule = "mp3encoder\\core\\psych\\enc\\common\\psy_configuration";
}  // namespace

double PsyBark(double f) {
  double a = std::atan(f / 7500.0);
  return 13.3 * std::atan(0.00076 * f) + 3.5 * a * a;
}

double PsyQuietLevel(double f) {
  double k = std::max(f, 20.0) / 1000.0;
  return 3.64 * std::pow(k, -0.8) - 6.5 * std::exp(-0.6 * (k - 3.3) * (k - 3.3)) + 1e-3 * k * k * k * k;
}

Mp3EncError* BuildPartitions(PartitionTable* t, float sampleRate, int32_t fftLines, float quietOffsetDb,
                             const SpreadParams& sp) {
  std::memset(t, 0, sizeof *t);
  t->fftLines = fftLines;
  const double lineHz = sampleRate / 2.0 / fftLines;
  int32_t n = 0;
  int32_t line = 0;
  while (line < fftLines) {
    // Tested before anything is written; on this error the table is left partly filled.
    if (n == kMaxPartitions) return Mp3ErrRaise(kModule, __LINE__, nullptr, "MAX_CB too small");
    const double z0 = PsyBark(line * lineHz);
    // A partition holds at least one line, so the loop advances even where a single line spans
    // more than 0.333 Bark, as at the bottom of the spectrum.
    int32_t end = line + 1;
    // Past 24 Bark the last partition takes the rest.
    if (z0 < 24.0)
      while (end < fftLines && PsyBark(end * lineHz) <= z0 + 0.333) ++end;
    else
      end = fftLines;
    t->start[n] = line;
    t->width[n] = end - line;
    t->bark[n] = static_cast<float>(PsyBark((line + end - 1) * 0.5 * lineHz));
    // The quietest point of the partition, looked at every 0.01 line.
    double level = 1e9;
    for (int32_t s = line * 100; s <= (end - 1) * 100; ++s) level = std::min(level, PsyQuietLevel(s * 0.01 * lineHz));
    t->quiet[n] = static_cast<float>(std::pow(10.0, (level - quietOffsetDb) / 10.0) * 16887.8 * (end - line));
    ++n;
    line = end;
  }
  t->count = n;
  // Closes the last partition, so start[b + 1] is valid for every b.
  t->start[n] = fftLines;
  for (int32_t b = 0; b < n; ++b) {
    double sum = 0.0;
    t->spreadLo[b] = n;
    t->spreadHi[b] = 0;
    for (int32_t j = 0; j < n; ++j) {
      // dz: the maskee's distance above the masker.
      const double dz = t->bark[b] - t->bark[j];
      const double scaled = dz >= 0 ? dz * sp.maskHigh : dz * sp.maskLow;
      const double x = scaled + 0.474;
      // Close to 0 dB at dz = 0, where x is 0.474, and falling away on both sides.
      double db = 15.811389 + 7.5 * x - 17.5 * std::sqrt(1.0 + x * x);
      if (!sp.noHole) {
        // The standard's dip just above the masker.
        const double u = scaled - 0.5;
        // Negative only for scaled distances between 0.5 and 2.5, and deepest at 1.5, where u = 1
        // gives -8 dB.
        db += 8.0 * std::min(u * u - 2.0 * u, 0.0);
      }
      double v = std::pow(10.0, db / 10.0);
      // Dropping everything below -50 dB keeps the range from spreadLo to spreadHi short, and the
      // spreading sums walk only that range.
      if (v < 1e-5) v = 0.0;
      t->spread[b][j] = static_cast<float>(v);
      if (v > 0.0) {
        t->spreadLo[b] = std::min(t->spreadLo[b], j);
        t->spreadHi[b] = std::max(t->spreadHi[b], j + 1);
      }
      sum += v;
    }
    // Scales the weights to sum to 1, so equal energy in all partitions comes through spreading
    // unchanged.
    t->norm[b] = sum > 0.0 ? static_cast<float>(1.0 / sum) : 1.0f;
    if (t->spreadLo[b] >= t->spreadHi[b]) t->spreadLo[b] = t->spreadHi[b] = b;
  }
  return nullptr;
}

void BuildAdaptation(AdaptationTable* a, const PartitionTable& t, const int32_t* bandStart, int32_t bands,
                     int32_t lines) {
  std::memset(a, 0, sizeof *a);
  a->bands = bands;
  // FFT lines per coded line: 512 / 576 for long blocks, 128 / 192 for short.
  const double k = static_cast<double>(t.fftLines) / lines;
  for (int32_t b = 0; b < bands; ++b) {
    const double lo = bandStart[b] * k, hi = bandStart[b + 1] * k;
    a->fftLines[b] = static_cast<float>(hi - lo);
    a->lo[b] = t.count;
    a->hi[b] = 0;
    for (int32_t p = 0; p < t.count; ++p) {
      const double overlap = std::min<double>(hi, t.start[p + 1]) - std::max<double>(lo, t.start[p]);
      if (overlap <= 0.0) continue;
      // A partition cut by a band edge is shared: if a band ends at 3.56, a one-line partition
      // starting at 3 gives it 0.56 and the next band 0.44.
      a->weight[b][p] = static_cast<float>(overlap / t.width[p]);
      a->lo[b] = std::min(a->lo[b], p);
      a->hi[b] = std::max(a->hi[b], p + 1);
    }
    // A band that no partition reaches gets an empty range, so loops over it do nothing.
    if (a->lo[b] >= a->hi[b]) a->lo[b] = a->hi[b] = 0;
  }
}
