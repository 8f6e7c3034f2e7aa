#include "flvlib/mp3encoder/core/psych/Filterbank.h"
#include "flvlib/mp3encoder/core/mathlib/TargetClones.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "flvlib/mp3encoder/core/mathlib/VectorMath.h"

namespace {

const char* const kModule = "mp3encoder\\core\\psych\\enc\\l3\\filterbank";

// The window of 11172-3 table B.3 in units of 2^-16 (entries 0..256; the
// analysis window C is this divided by 32).
const int32_t kWindow[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038,};

constexpr double kPi = 3.14159265358979323846;

struct Constants {
  float c[512];            // analysis window C
  // Polyphase matrixing: the 64 windowed sums fold into 32 (the cosine
  // cos((2k + 1)(i - 16) pi / 64) is even about i = 16 and odd about 48),
  // then cos((2k + 1) j pi / 64), by j then k.
  float m[32][32];
  float win[4][36];        // MDCT windows: normal, start, short (first 12), stop
  // The transforms of n = 36 and 12 samples fold into type-IV cosine
  // transforms of n / 2 (cos(2 pi / n (i + 1/2)(k + 1/2)), by i then k),
  // scaled by 4 / n so that the decoder's inverse transform and overlap
  // restore the subband samples.
  float dctLong[18][18];
  float dctShort[6][6];
  float cs[8], ca[8];
  Constants() {
    for (int i = 0; i < 512; ++i) {
      int32_t v = i <= 256 ? kWindow[i] : (i % 64 == 0 ? kWindow[512 - i] : -kWindow[512 - i]);
      c[i] = static_cast<float>(v / 65536.0 / 32.0);
    }
    for (int k = 0; k < 32; ++k)
      for (int j = 0; j < 32; ++j) m[j][k] = static_cast<float>(std::cos((2 * k + 1) * j * kPi / 64));
    for (int i = 0; i < 36; ++i) win[0][i] = static_cast<float>(std::sin(kPi / 36 * (i + 0.5)));
    for (int i = 0; i < 18; ++i) win[1][i] = win[0][i];
    for (int i = 18; i < 24; ++i) win[1][i] = 1.0f;
    for (int i = 24; i < 30; ++i) win[1][i] = static_cast<float>(std::sin(kPi / 12 * (i - 18 + 0.5)));
    for (int i = 30; i < 36; ++i) win[1][i] = 0.0f;
    for (int i = 0; i < 36; ++i) win[2][i] = i < 12 ? static_cast<float>(std::sin(kPi / 12 * (i + 0.5))) : 0.0f;
    for (int i = 0; i < 6; ++i) win[3][i] = 0.0f;
    for (int i = 6; i < 12; ++i) win[3][i] = static_cast<float>(std::sin(kPi / 12 * (i - 6 + 0.5)));
    for (int i = 12; i < 18; ++i) win[3][i] = 1.0f;
    for (int i = 18; i < 36; ++i) win[3][i] = win[0][i];
    for (int k = 0; k < 18; ++k)
      for (int i = 0; i < 18; ++i) dctLong[i][k] = static_cast<float>(std::cos(kPi / 18 * (i + 0.5) * (k + 0.5)) / 9.0);
    for (int k = 0; k < 6; ++k)
      for (int i = 0; i < 6; ++i) dctShort[i][k] = static_cast<float>(std::cos(kPi / 6 * (i + 0.5) * (k + 0.5)) / 3.0);
    const double coef[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
      double sq = std::sqrt(1.0 + coef[i] * coef[i]);
      cs[i] = static_cast<float>(1.0 / sq);
      ca[i] = static_cast<float>(coef[i] / sq);
    }
  }
};

const Constants& K() {
  static const Constants k;
  return k;
}

// One time slot: 32 new samples in (oldest first), 32 subband samples out.
// Built for AVX2 as well (the library is built without contraction, so both
// forms give the same values).
MP3_KERNEL_CLONES
void Polyphase(AnalysisChannel* ch, const float* in, float* out) {
  const Constants& k = K();
  ch->polyOffset = (ch->polyOffset - 32) & 511;
  float* x = ch->polyphase;
  for (int i = 0; i < 32; ++i) {
    float v = in[31 - i];
    x[ch->polyOffset + i] = v;
    x[ch->polyOffset + i + 512] = v;
  }
  const float* xs = x + ch->polyOffset;  // xs[i] is X[i], newest first
  float y[64];
  for (int i = 0; i < 64; ++i) {
    float s = 0.0f;
    for (int j = 0; j < 8; ++j) s += k.c[i + 64 * j] * xs[i + 64 * j];
    y[i] = s;
  }
  // y[48] meets a cosine of 0.
  float u[32];
  u[0] = y[16];
  for (int j = 1; j <= 16; ++j) u[j] = y[16 + j] + y[16 - j];
  for (int j = 17; j < 32; ++j) u[j] = y[16 + j] - y[80 - j];
  // The 32 sums in four vectors of eight (registers, not memory), each
  // adding its products in j order.
  using Lanes8 = float __attribute__((vector_size(32)));
  Lanes8 acc[4] = {}, row;
  for (int j = 0; j < 32; ++j) {
    const float v = u[j];
    const Lanes8 vv = {v, v, v, v, v, v, v, v};
    for (int q = 0; q < 4; ++q) {
      std::memcpy(&row, k.m[j] + 8 * q, sizeof row);
      acc[q] += row * vv;
    }
  }
  std::memcpy(out, acc, sizeof acc);
}

// The transform of 2n windowed samples w into n lines (n = 18 or 6): folded
// to n values, then the type-IV cosine transform of table d.
template <int n>
inline void Mdct(const float* w, const float (*d)[n], float* out) {
  constexpr int h = n / 2;
  float v[n];
  for (int i = 0; i < h; ++i) v[i] = -w[3 * h - 1 - i] - w[3 * h + i];
  for (int i = h; i < n; ++i) v[i] = w[i - h] - w[3 * h - 1 - i];
  float acc[n] = {};
  for (int i = 0; i < n; ++i)
    for (int kk = 0; kk < n; ++kk) acc[kk] += d[i][kk] * v[i];
  for (int kk = 0; kk < n; ++kk) out[kk] = acc[kk];
}

}  // namespace

const float* AnalysisWindow() { return K().c; }

bool CalculateWindow(int32_t type, float* window) {
  if (type != 0 && type != 2) {
    Mp3ErrDesignFailure("CalculateWindow() called with invalid window type", kModule, __LINE__);
    return false;
  }
  const int32_t n = type == 0 ? 1024 : 256;
  for (int i = 0; i < n; ++i) {
    double s = std::sin(3.141592654 * (i + 0.5) / n);
    window[i] = static_cast<float>(s * s);
  }
  return true;
}

Mp3EncError* CreateAnalysisChannel(AnalysisChannel** out, const PsyConfig* config) {
  *out = nullptr;
  AnalysisChannel* ch = static_cast<AnalysisChannel*>(std::calloc(1, sizeof(AnalysisChannel)));
  if (!ch) return Mp3ErrRaise(kModule, __LINE__, nullptr, "CreatePolyPhaseAnalyseChannel() failed");
  Mp3EncError* e = nullptr;
  if (CreateFloatModuleRing(&ch->pcm, kPcmRingLength))
    e = Mp3ErrRaise(kModule, __LINE__, nullptr, "CreateFloatModuleBuffer() failed");
  if (!e && (e = CreateSpectrumFifo(&ch->longSpectra, 3, 1024))) e = Mp3ErrTrace(kModule, __LINE__, nullptr, e);
  if (!e && (e = CreateSpectrumFifo(&ch->shortSpectra, 9, 256))) e = Mp3ErrTrace(kModule, __LINE__, nullptr, e);
  if (!e) {
    ch->longWindow = static_cast<float*>(std::malloc(sizeof(float) * 1024));
    ch->shortWindow = static_cast<float*>(std::malloc(sizeof(float) * 256));
    if (!ch->longWindow || !ch->shortWindow) e = Mp3ErrRaise(kModule, __LINE__, nullptr, "out of memory");
  }
  if (!e && config && (e = CreateBlockSwitch(&ch->blockSwitch, config))) e = Mp3ErrTrace(kModule, __LINE__, nullptr, e);
  if (e) {
    ReleaseAnalysisChannel(ch);
    return e;
  }
  CalculateWindow(0, ch->longWindow);
  CalculateWindow(2, ch->shortWindow);
  K();
  *out = ch;
  return nullptr;
}

void ReleaseAnalysisChannel(AnalysisChannel* ch) {
  if (!ch) return;
  ReleaseFloatModuleRing(ch->pcm);
  ReleaseSpectrumFifo(ch->longSpectra);
  ReleaseSpectrumFifo(ch->shortSpectra);
  ReleaseBlockSwitch(ch->blockSwitch);
  std::free(ch->longWindow);
  std::free(ch->shortWindow);
  std::free(ch);
}

namespace {

// A windowed FFT of n ring samples starting `back` behind the write position,
// computed in place into the FIFO's new item 0.
void Spectrum(const FloatModuleRing* ring, SpectrumFifo* fifo, const float* window, int32_t n, int32_t back) {
  float* x = RotateSpectrumFifo(fifo);
  ReadFloatModuleRing(ring, x, n, back);
  for (int i = 0; i < n; ++i) x[i] *= window[i];
  mp3vec::RealFft(x, n);
}

}  // namespace

int32_t AnalyseGranule(AnalysisChannel* ch, const float* samples) {
  Spectrum(ch->pcm, ch->longSpectra, ch->longWindow, 1024, kLongFftBack);
  PushFloatModuleRing(ch->pcm, samples, 576);
  float slot[32];
  for (int t = 0; t < 18; ++t) {
    Polyphase(ch, samples + 32 * t, slot);
    // The decoder negates odd subbands in odd slots after its inverse
    // transform; the encoder does the same before its forward one.
    if (t & 1)
      for (int sb = 1; sb < 32; sb += 2) slot[sb] = -slot[sb];
    std::memcpy(ch->subbandRing + ch->ringWrite, slot, sizeof slot);  // 1344 is a multiple of 32
    ch->ringWrite += 32;
    if (ch->ringWrite == 1344) ch->ringWrite = 0;
  }
  for (int w = 0; w < 3; ++w) Spectrum(ch->pcm, ch->shortSpectra, ch->shortWindow, 256, kShortFftBack[w]);
  if (ch->blockSwitch) DecideBlockSwitch(ch->blockSwitch, ch->shortSpectra, &ch->blockType);
  return 1;
}

MP3_KERNEL_CLONES
void TransformGranule(TransformChannel* tr, AnalysisChannel* ch, int32_t blockType) {
  const Constants& k = K();
  tr->blockType = blockType;
  tr->midSide = 0;
  tr->intensity = 0;
  float fresh[32][18];
  int32_t at = (ch->ringWrite - 1152 + 1344) % 1344;
  for (int t = 0; t < 18; ++t) {
    for (int sb = 0; sb < 32; ++sb) fresh[sb][t] = ch->subbandRing[at + sb];
    at += 32;
    if (at == 1344) at = 0;
  }
  bool mixed = blockType >= 4;
  int32_t base = mixed ? blockType - 3 : blockType;
  for (int sb = 0; sb < 32; ++sb) {
    float z[36];
    std::memcpy(z, ch->overlap[sb], sizeof(float) * 18);
    std::memcpy(z + 18, fresh[sb], sizeof(float) * 18);
    std::memcpy(ch->overlap[sb], fresh[sb], sizeof(float) * 18);
    float* outLines = tr->lines + 18 * sb;
    int32_t type = (mixed && sb < 2) ? 0 : base;
    if (type != 2) {
      float w[36];
      for (int i = 0; i < 36; ++i) w[i] = z[i] * k.win[type][i];
      Mdct<18>(w, k.dctLong, outLines);
    } else {
      // Three overlapping 12-sample windows starting at 6, 12 and 18;
      // their six lines each are stored window by window interleaved.
      for (int wdw = 0; wdw < 3; ++wdw) {
        float w[12];
        for (int i = 0; i < 12; ++i) w[i] = z[6 + 6 * wdw + i] * k.win[2][i];
        float lines[6];
        Mdct<6>(w, k.dctShort, lines);
        for (int kk = 0; kk < 6; ++kk) outLines[3 * kk + wdw] = lines[kk];
      }
    }
  }
  // Alias reduction between adjacent long subbands.
  int32_t limit = (base == 2) ? (mixed ? 2 : 0) : 32;
  for (int sb = 1; sb < limit; ++sb) {
    float* x = tr->lines + 18 * sb;
    for (int i = 0; i < 8; ++i) {
      float bu = x[-1 - i], bd = x[i];
      x[-1 - i] = bu * k.cs[i] + bd * k.ca[i];
      x[i] = bd * k.cs[i] - bu * k.ca[i];
    }
  }
}
