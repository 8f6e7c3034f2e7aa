#include "flvlib/mp3encoder/wrappers/enc/ChunkFilter.h"
#include "flvlib/mp3encoder/core/mathlib/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>


namespace {

constexpr int32_t kPoints = 512;  // table points per zero crossing
constexpr double kFilterPi = 3.1415926;

inline float Tap(const float* table, int32_t tableSize, uint32_t fixed) {
  // fixed: position in 2^-18 zero crossings; the table index is fixed >> 9.
  uint32_t index = fixed >> 9;
  if (static_cast<int32_t>(index) >= tableSize) return 0.0f;
  float x = static_cast<float>(fixed) * (1.0f / 262144.0f);
  return table[2 * index] + x * table[2 * index + 1];
}

// The taps of the current phase (left wing, then the right wing at 1024);
// they depend on the phase only, so they are computed once for all channels
// and kept while the phase stays, the table advancing by `step` (cutoff in
// 2^-18 units) per input sample. *nl, *nr: the wings' lengths.
const float* PhaseTaps(flfChunkBuf* b, int32_t* nl, int32_t* nr) {
  const double t = b->time;
  const int32_t left = static_cast<int32_t>(b->width - t);
  const int32_t right = static_cast<int32_t>(b->width + t) - 1;
  const double scale = b->cutoff * 262144.0;
  float* taps = b->taps;
  *nl = std::min(left, 1024);
  *nr = std::min(right, 1024);
  if (t != b->tapsTime) {
    uint32_t fl = static_cast<uint32_t>(t * scale), fr = static_cast<uint32_t>((1.0 - t) * scale);
    for (int32_t j = 0; j < *nl; ++j, fl += b->step) taps[j] = Tap(b->table, b->tableSize, fl);
    for (int32_t j = 0; j < *nr; ++j, fr += b->step) taps[1024 + j] = Tap(b->table, b->tableSize, fr);
    b->tapsTime = t;
  }
  return taps;
}

// Stereo frames of one phase (an integer rate ratio) in float sums: the
// taps of even index add into one sum, those of odd index into another
// (each in tap order, the left wing first), and the frame is their sum.
// Eight consecutive frames' interleaved samples sit side by side in the
// buffer at every tap, so the eight-frame kernel runs the same sums in 16
// vector lanes; a frame comes out the same whether it was made alone or
// among eight, however the input arrived.
constexpr int32_t kBlockFrames = 8;

void StereoFrame(const float* buffer, int32_t k, const float* taps, int32_t nl, int32_t nr, float* out) {
  float even[2] = {0.0f, 0.0f}, odd[2] = {0.0f, 0.0f};
  for (int32_t j = 0; j < nl; ++j) {
    float* acc = j & 1 ? odd : even;
    const float* p = buffer + 2 * (k - j);
    acc[0] += taps[j] * p[0];
    acc[1] += taps[j] * p[1];
  }
  const float* tr = taps + 1024;
  for (int32_t j = 0; j < nr; ++j) {
    float* acc = j & 1 ? odd : even;
    const float* p = buffer + 2 * (k + 1 + j);
    acc[0] += tr[j] * p[0];
    acc[1] += tr[j] * p[1];
  }
  out[0] = even[0] + odd[0];
  out[1] = even[1] + odd[1];
}

using Lanes8 = float __attribute__((vector_size(32)));

// Products and sums stay apart (the library is built without contraction),
// so both forms give StereoFrame's values. Everything is in the one body:
// helpers would not be built for the clone's instruction set.
MP3_KERNEL_CLONES
void OutputStereoFrames(const float* buffer, int32_t k, const float* taps, int32_t nl, int32_t nr, float* out) {
  Lanes8 e0 = {}, e1 = {}, o0 = {}, o1 = {}, v0, v1, w0, w1;
  for (int32_t wing = 0; wing < 2; ++wing) {
    const float* t = wing ? taps + 1024 : taps;
    const int32_t n = wing ? nr : nl, dir = wing ? 2 : -2;
    const float* first = buffer + (wing ? 2 * (k + 1) : 2 * k);
    int32_t j = 0;
    for (; j + 2 <= n; j += 2) {
      const float* p = first + dir * j;
      std::memcpy(&v0, p, sizeof v0);
      std::memcpy(&v1, p + 8, sizeof v1);
      std::memcpy(&w0, p + dir, sizeof w0);
      std::memcpy(&w1, p + dir + 8, sizeof w1);
      const float tj = t[j], tk = t[j + 1];
      const Lanes8 te = {tj, tj, tj, tj, tj, tj, tj, tj}, to = {tk, tk, tk, tk, tk, tk, tk, tk};
      e0 += te * v0;
      e1 += te * v1;
      o0 += to * w0;
      o1 += to * w1;
    }
    if (j < n) {
      const float* p = first + dir * j;
      std::memcpy(&v0, p, sizeof v0);
      std::memcpy(&v1, p + 8, sizeof v1);
      const float tj = t[j];
      const Lanes8 te = {tj, tj, tj, tj, tj, tj, tj, tj};
      e0 += te * v0;
      e1 += te * v1;
    }
  }
  e0 += o0;
  e1 += o1;
  std::memcpy(out, &e0, sizeof e0);
  std::memcpy(out + 8, &e1, sizeof e1);
}

void OutputFrame(flfChunkBuf* b, float* out) {
  const int32_t ch = b->channels;
  const int32_t k = b->readPos + (b->span - b->offset);
  int32_t nl = 0, nr = 0;
  const float* taps = PhaseTaps(b, &nl, &nr);
  if (ch == 2 && b->ratio == 1.0 && b->time == 0.0) {
    StereoFrame(b->buffer, k, taps, nl, nr, out);
  } else if (ch == 2) {
    // Both channels of a frame in one pass over the taps.
    const float* past = b->buffer + k * 2;
    const float* next = b->buffer + (k + 1) * 2;
    double l[2] = {0.0, 0.0}, r[2] = {0.0, 0.0};
    int32_t j = 0;
    for (; j + 2 <= nl; j += 2) {
      l[0] += past[-2 * j] * taps[j];
      r[0] += past[-2 * j + 1] * taps[j];
      l[1] += past[-2 * j - 2] * taps[j + 1];
      r[1] += past[-2 * j - 1] * taps[j + 1];
    }
    for (; j < nl; ++j) {
      l[0] += past[-2 * j] * taps[j];
      r[0] += past[-2 * j + 1] * taps[j];
    }
    const float* tr = taps + 1024;
    for (j = 0; j + 2 <= nr; j += 2) {
      l[0] += next[2 * j] * tr[j];
      r[0] += next[2 * j + 1] * tr[j];
      l[1] += next[2 * j + 2] * tr[j + 1];
      r[1] += next[2 * j + 3] * tr[j + 1];
    }
    for (; j < nr; ++j) {
      l[0] += next[2 * j] * tr[j];
      r[0] += next[2 * j + 1] * tr[j];
    }
    out[0] = static_cast<float>(l[0] + l[1]);
    out[1] = static_cast<float>(r[0] + r[1]);
  }
  for (int32_t c = 0; ch != 2 && c < ch; ++c) {
    const float* past = b->buffer + k * ch + c;
    const float* next = b->buffer + (k + 1) * ch + c;
    // Four partial sums keep the additions from waiting on each other.
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    int32_t j = 0;
    for (; j + 4 <= nl; j += 4)
      for (int u = 0; u < 4; ++u) a[u] += past[-(j + u) * ch] * taps[j + u];
    for (; j < nl; ++j) a[0] += past[-j * ch] * taps[j];
    const float* tr = taps + 1024;
    for (j = 0; j + 4 <= nr; j += 4)
      for (int u = 0; u < 4; ++u) a[u] += next[(j + u) * ch] * tr[j + u];
    for (; j < nr; ++j) a[1] += next[j * ch] * tr[j];
    out[c] = static_cast<float>((a[0] + a[1]) + (a[2] + a[3]));
  }
  b->time += 1.0 / b->ratio;
  int32_t advance = static_cast<int32_t>(b->time);
  b->time -= advance;
  b->readPos += advance;
}

}  // namespace

double KaiserI0(double x) {
  double sum = 1.0, term = 1.0, half = x / 2.0;
  for (int k = 1; k < 1000; ++k) {
    term *= half / k;
    double t2 = term * term;
    sum += t2;
    if (t2 < 1e-21 * sum) break;
  }
  return sum;
}

ChunkFilterDesign DesignChunkFilter(double inputRate, double outputRate, int32_t quality, double bandwidth) {
  ChunkFilterDesign d;
  float b = 80.0f * (80.0f * -0.0001f + 0.126f) - 1.5297f;
  d.beta = b;
  d.ratio = outputRate / inputRate;
  double t = quality < 1 ? d.ratio : bandwidth * 2.0 / inputRate;
  t = std::min({t, d.ratio, 1.0});
  double u = 0.9 + 0.03 * (std::atan((inputRate * t / 2.0 - 9000.0) * 0.004) / kFilterPi + 0.5);
  d.passBand = u;
  d.length = static_cast<int32_t>(((std::exp((u - 0.87) * 14.5) - 1.0) * std::pow(static_cast<double>(b), 0.83) + b + 2.0) * 2.0);
  d.cutoff = t * u;
  d.bypass = !(inputRate != outputRate || quality >= 4);
  return d;
}

int32_t flfChunkBufInit(flfChunkBuf* b, double ratio, int32_t channels, double cutoff, int32_t length, double beta,
                        int32_t bypass) {
  if (!b) return 5;
  std::memset(b, 0, sizeof *b);
  b->ratio = ratio;
  b->channels = channels;
  b->bypass = bypass ? 1 : 0;
  if (b->bypass) {
    b->self = b;
    return 0;
  }
  if (cutoff > 1.0) return 3;
  b->step = static_cast<uint32_t>(cutoff * 262144.0);
  if (b->step == 0) return 2;
  b->cutoff = b->step / 262144.0;
  b->width = length / b->cutoff;
  b->tableSize = length * kPoints;
  int32_t n = b->tableSize;
  double* c = static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(n + 1)));
  b->table = static_cast<float*>(std::malloc(sizeof(float) * 2 * static_cast<size_t>(n)));
  b->span = static_cast<int32_t>(length / b->cutoff * 2);
  b->offset = static_cast<int32_t>(b->width - 1);
  b->capacity = 2 * channels * (b->span + 4);
  b->buffer = static_cast<float*>(std::calloc(static_cast<size_t>(b->capacity), sizeof(float)));
  b->taps = static_cast<float*>(std::malloc(sizeof(float) * 2048));
  b->tapsTime = -1.0;
  if (!c || !b->table || !b->buffer || !b->taps) {
    std::free(c);
    flfChunkBufRelease(b);
    return 1;
  }
  double i0b = KaiserI0(beta);
  c[0] = 2 * 0.5;
  for (int32_t i = 1; i < n; ++i) {
    double x = kFilterPi * i / kPoints;
    double r = static_cast<double>(i) / (n - 1);
    c[i] = std::sin(2 * x * 0.5) / x * KaiserI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0b;
  }
  c[n] = 0.0;
  double g = b->cutoff * 0.99;
  for (int32_t i = 0; i < n; ++i) {
    double slope = i < n - 1 ? g * (c[i + 1] - c[i]) * kPoints : 0.0;
    double value = g * c[i] - (static_cast<double>(i) / kPoints) * slope;
    b->table[2 * i] = static_cast<float>(value);
    b->table[2 * i + 1] = static_cast<float>(slope);
  }
  std::free(c);
  b->fill = channels * b->span;
  b->self = b;
  return 0;
}

int32_t flfChunkBufPending(const flfChunkBuf* b) { return b->granuleFill; }

int32_t flfChunkBufProcess(flfChunkBuf* b, const float* input, int32_t inputSamples, float* granule,
                           int32_t granuleSamples) {
  const int32_t ch = b->channels;
  if (b->bypass) {
    if (inputSamples == 0) return 2;
    int32_t n = std::min(inputSamples - b->consumed, granuleSamples - b->granuleFill);
    std::memcpy(granule + b->granuleFill, input + b->consumed, sizeof(float) * static_cast<size_t>(n));
    b->granuleFill += n;
    b->consumed += n;
    if (b->granuleFill == granuleSamples) {
      b->granuleFill = 0;
      return 1;
    }
    b->consumed = 0;
    return 2;
  }
  for (;;) {
    // An integer ratio keeps the phase: stereo frames go eight at a time.
    if (ch == 2 && b->ratio == 1.0 && b->time == 0.0) {
      for (;;) {
        const int32_t ready = b->fill / 2 - b->readPos - (b->span + 2);
        if (ready < kBlockFrames || granuleSamples - b->granuleFill < 2 * kBlockFrames) break;
        int32_t nl = 0, nr = 0;
        const float* taps = PhaseTaps(b, &nl, &nr);
        OutputStereoFrames(b->buffer, b->readPos + (b->span - b->offset), taps, nl, nr, granule + b->granuleFill);
        b->readPos += kBlockFrames;
        b->granuleFill += 2 * kBlockFrames;
        if (b->granuleFill >= granuleSamples) {
          b->granuleFill = 0;
          return 1;
        }
      }
    }
    while (b->fill / ch - b->readPos >= b->span + 3) {
      OutputFrame(b, granule + b->granuleFill);
      b->granuleFill += ch;
      if (b->granuleFill >= granuleSamples) {
        b->granuleFill = 0;
        return 1;
      }
    }
    bool usedUp = inputSamples == 0 || b->consumed >= inputSamples;
    if (usedUp && (inputSamples > 0 || b->end)) {
      if (inputSamples > 0) {
        b->consumed = 0;
        return 2;
      }
      std::memset(granule + b->granuleFill, 0, sizeof(float) * static_cast<size_t>(granuleSamples - b->granuleFill));
      return 2;
    }
    // Move the unread frames to the front, then append input (or, at the
    // end, one filter span of silence so the tail comes out).
    int32_t keep = b->readPos * ch;
    std::memmove(b->buffer, b->buffer + keep, sizeof(float) * static_cast<size_t>(b->fill - keep));
    b->fill -= keep;
    b->readPos = 0;
    if (inputSamples == 0) {
      b->end = 1;
      int32_t zeros = std::min(b->capacity - b->fill, ch * (b->span + 3));
      std::memset(b->buffer + b->fill, 0, sizeof(float) * static_cast<size_t>(zeros));
      b->fill += zeros;
    } else {
      int32_t n = std::min(inputSamples - b->consumed, b->capacity - b->fill);
      n -= n % ch;
      std::memcpy(b->buffer + b->fill, input + b->consumed, sizeof(float) * static_cast<size_t>(n));
      b->fill += n;
      b->consumed += n;
    }
  }
}

void flfChunkBufRelease(flfChunkBuf* b) {
  if (!b || b->self != b) {
    if (b && !b->self) {
      std::free(b->table);
      std::free(b->buffer);
      std::free(b->taps);
      b->table = nullptr;
      b->buffer = nullptr;
      b->taps = nullptr;
    }
    return;
  }
  std::free(b->table);
  std::free(b->buffer);
  std::free(b->taps);
  b->table = nullptr;
  b->buffer = nullptr;
  b->taps = nullptr;
  b->self = nullptr;
}
