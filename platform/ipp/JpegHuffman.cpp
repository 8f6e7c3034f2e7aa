// Baseline Huffman coding of 8 x 8 blocks (T.81 Annex C and F.1.2, F.2.2):
// specifications, coder states, block coding with byte stuffing and block
// decoding through a 9-bit look-ahead table, with an 11-bit table of whole
// AC coefficients (code and extra bits) in front.
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ipp/IppJpeg.h"
#include "platform/ipp/JpegKernels.h"

struct IppiEncodeHuffmanSpec {
  uint16_t code[256];
  uint8_t size[256];  // 0: the value has no code
};

// An AC coefficient whose code and extra bits fit the fast table's 11 bits:
// value << 16 | run << 8 | bits taken; the end of block: kFastEnd | 64 << 8 |
// bits taken (its run passes the block's end); 0 for every other case.
constexpr int kFastBits = 11;
constexpr int32_t kFastEnd = 0x8000;

struct IppiDecodeHuffmanSpec {
  int32_t fastAc[1 << kFastBits];
  uint16_t lookahead[512];  // 9 leading bits: length << 8 | value, 0 for a longer code
  int32_t maxCode[18];      // largest code of each length, -1 when none
  int32_t valueOffset[17];  // index into values of a code of each length, minus its code
  uint8_t values[256];
};

struct IppiEncodeHuffmanState {
  uint64_t bits;  // pending bits in the low `count` bits, oldest first
  int count;
};

struct IppiDecodeHuffmanState {
  uint64_t bits;  // buffered bits in the low `count` bits, oldest first
  int count;
  int padding;    // zero bits added behind the data (its end or a marker)
  int marker;     // the marker's second byte, 0 when none was met
};

namespace {

// The code lengths and codes of a table (Annex C); false when it is no valid table.
bool GenerateCodes(const Ipp8u* bits, const Ipp8u* values, int* count, uint8_t* sizes, uint16_t* codes) {
  int n = 0;
  for (int len = 1; len <= 16; ++len) {
    if (n + bits[len - 1] > 256) return false;
    for (int i = 0; i < bits[len - 1]; ++i) sizes[n++] = static_cast<uint8_t>(len);
  }
  uint32_t code = 0;
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    while (k < n && sizes[k] == len) codes[k++] = static_cast<uint16_t>(code++);
    if (code > (1u << len)) return false;  // more codes than the length holds
    code <<= 1;
  }
  *count = n;
  (void)values;
  return true;
}

// Bits of |v| (0 for 0) without a branch: |v| < 2^16 here.
inline int Magnitude(int v) {
  const unsigned a = static_cast<unsigned>(v < 0 ? -v : v);
  return 31 - __builtin_clz(2 * a + 1);
}

// The coder's bit buffer in registers over a block: pending bits in the low
// `count` bits of `bits` (oldest first, at most 64). A code that does not fit
// fills the buffer, which goes out as eight bytes, and starts the next one.
struct BitWriter {
  uint64_t bits;
  int count;
  uint8_t* out;

  // 1 to 32 bits.
  void Put(uint32_t value, int length) {
    if (count + length <= 64) [[likely]] {
      bits = (bits << length) | value;
      count += length;
      return;
    }
    const int rest = count + length - 64;
    Emit((bits << (64 - count)) | (uint64_t{value} >> rest));
    bits = value;
    count = rest;
  }

  // Eight bytes at once when none of them is 0xFF, else byte by byte with stuffing.
  void Emit(uint64_t word) {
    const uint64_t inverted = ~word;
    if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) [[likely]] {
      const uint64_t bigEndian = __builtin_bswap64(word);
      std::memcpy(out, &bigEndian, 8);
      out += 8;
      return;
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
      const uint8_t b = static_cast<uint8_t>(word >> shift);
      *out++ = b;
      if (b == 0xFF) *out++ = 0;
    }
  }
};

// Worst case of one block: 64 codes of at most 16 + 16 bits (a table may code
// every category) and 64 pending bits, every byte stuffed.
constexpr int kBlockWorstBytes = 64 * 32 / 8 * 2 + 16;

// The extra bits of a nonzero value of magnitude category m: v, or v - 1 when negative.
inline uint32_t ExtraBits(int v, int m) { return static_cast<uint32_t>(v + (v >> 31)) & ((1u << m) - 1); }

// Magnitude category and extra bits of each AC value in -1023 .. 1023 (all a
// quantised block holds): m << 16 | extra, at index v + 1023.
struct AcValueTable {
  uint32_t entry[2047];
  constexpr AcValueTable() : entry{} {
    for (int v = -1023; v <= 1023; ++v) {
      const int a = v < 0 ? -v : v;
      int m = 0;
      while ((1 << m) <= a) ++m;
      const uint32_t extra = m ? static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << m) - 1) : 0;
      entry[v + 1023] = static_cast<uint32_t>(m) << 16 | extra;
    }
  }
};
constexpr AcValueTable kAcValues;

// Inlined into its callers so that the writer stays in registers.
[[gnu::always_inline]] inline bool EncodeBlock(const Ipp16s* block, BitWriter& w, Ipp16s* lastDC,
                                               const IppiEncodeHuffmanSpec* dc, const IppiEncodeHuffmanSpec* ac) {
  const int diff = block[0] - *lastDC;
  *lastDC = block[0];
  int m = Magnitude(diff);
  if (!dc->size[m]) return false;
  w.Put((static_cast<uint32_t>(dc->code[m]) << m) | ExtraBits(diff, m), dc->size[m] + m);
  // Only the nonzero AC terms are visited, in zig-zag order.
  uint64_t mask = ippjpeg::CurrentKernels().nonzeroMask(block) & ~uint64_t{1};
  int last = 0;
  while (mask) {
    const int k = __builtin_ctzll(mask);
    mask &= mask - 1;
    int run = k - last - 1;
    last = k;
    if (run > 15) [[unlikely]] {
      if (!ac->size[0xF0]) return false;
      do {
        w.Put(ac->code[0xF0], ac->size[0xF0]);
        run -= 16;
      } while (run > 15);
    }
    const int v = block[kIppZigZagToNatural[k]];
    uint32_t extra;
    if (static_cast<unsigned>(v + 1023) < 2047u) [[likely]] {
      const uint32_t e = kAcValues.entry[v + 1023];
      m = static_cast<int>(e >> 16);
      extra = e & 0xFFFF;
    } else {
      m = Magnitude(v);
      if (m > 15) return false;
      extra = ExtraBits(v, m);
    }
    const int symbol = (run << 4) | m;
    if (!ac->size[symbol]) return false;
    // The code and its extra bits in one go: at most 16 + 15 bits.
    w.Put((static_cast<uint32_t>(ac->code[symbol]) << m) | extra, ac->size[symbol] + m);
  }
  if (last != 63) {
    if (!ac->size[0]) return false;
    w.Put(ac->code[0], ac->size[0]);
  }
  return true;
}

}  // namespace

IppStatus ippiEncodeHuffmanSpecInitAlloc_JPEG_8u(const Ipp8u* bits, const Ipp8u* values,
                                                 IppiEncodeHuffmanSpec** spec) {
  if (!bits || !values || !spec) return ippStsNullPtrErr;
  *spec = nullptr;
  uint8_t sizes[256];
  uint16_t codes[256];
  int n = 0;
  if (!GenerateCodes(bits, values, &n, sizes, codes)) return ippStsJPEGHuffTableErr;
  auto* s = new (std::nothrow) IppiEncodeHuffmanSpec;
  if (!s) return ippStsMemAllocErr;
  std::memset(s, 0, sizeof(*s));
  for (int i = 0; i < n; ++i) {
    s->code[values[i]] = codes[i];
    s->size[values[i]] = sizes[i];
  }
  *spec = s;
  return ippStsNoErr;
}

IppStatus ippiEncodeHuffmanSpecFree_JPEG_8u(IppiEncodeHuffmanSpec* spec) {
  delete spec;
  return ippStsNoErr;
}

IppStatus ippiDecodeHuffmanSpecInitAlloc_JPEG_8u(const Ipp8u* bits, const Ipp8u* values,
                                                 IppiDecodeHuffmanSpec** spec) {
  if (!bits || !values || !spec) return ippStsNullPtrErr;
  *spec = nullptr;
  uint8_t sizes[256];
  uint16_t codes[256];
  int n = 0;
  if (!GenerateCodes(bits, values, &n, sizes, codes)) return ippStsJPEGHuffTableErr;
  auto* s = new (std::nothrow) IppiDecodeHuffmanSpec;
  if (!s) return ippStsMemAllocErr;
  std::memset(s, 0, sizeof(*s));
  std::memcpy(s->values, values, static_cast<size_t>(n));
  int k = 0;
  for (int len = 1; len <= 16; ++len) {
    if (bits[len - 1]) {
      s->valueOffset[len] = k - codes[k];
      k += bits[len - 1];
      s->maxCode[len] = codes[k - 1];
    } else {
      s->maxCode[len] = -1;
    }
  }
  s->maxCode[17] = 0x7FFFFFFF;
  for (int i = 0; i < n; ++i) {
    if (sizes[i] > 9) break;
    const int shift = 9 - sizes[i];
    const int first = codes[i] << shift;
    for (int j = 0; j < (1 << shift); ++j)
      s->lookahead[first + j] = static_cast<uint16_t>((sizes[i] << 8) | values[i]);
  }
  // Read as an AC table: run/size symbols with their extra bits.
  for (int i = 0; i < n; ++i) {
    const int length = sizes[i], run = values[i] >> 4, m = values[i] & 15;
    if (values[i] == 0 && length <= kFastBits) {
      const int shift = kFastBits - length;
      for (int j = 0; j < (1 << shift); ++j) s->fastAc[(codes[i] << shift) + j] = kFastEnd | 64 << 8 | length;
      continue;
    }
    if (m == 0 || m > 10 || length + m > kFastBits) continue;
    const int shift = kFastBits - length - m;
    for (int extra = 0; extra < (1 << m); ++extra) {
      const int v = extra < (1 << (m - 1)) ? extra - (1 << m) + 1 : extra;
      const int first = ((codes[i] << m) | extra) << shift;
      const int32_t entry = static_cast<int32_t>(static_cast<uint32_t>(v) << 16) | (run << 8) | (length + m);
      for (int j = 0; j < (1 << shift); ++j) s->fastAc[first + j] = entry;
    }
  }
  *spec = s;
  return ippStsNoErr;
}

IppStatus ippiDecodeHuffmanSpecFree_JPEG_8u(IppiDecodeHuffmanSpec* spec) {
  delete spec;
  return ippStsNoErr;
}

IppStatus ippiEncodeHuffmanStateInitAlloc_JPEG_8u(IppiEncodeHuffmanState** state) {
  if (!state) return ippStsNullPtrErr;
  *state = new (std::nothrow) IppiEncodeHuffmanState{0, 0};
  return *state ? ippStsNoErr : ippStsMemAllocErr;
}

IppStatus ippiEncodeHuffmanStateInit_JPEG_8u(IppiEncodeHuffmanState* state) {
  if (!state) return ippStsNullPtrErr;
  *state = {0, 0};
  return ippStsNoErr;
}

IppStatus ippiEncodeHuffmanStateFree_JPEG_8u(IppiEncodeHuffmanState* state) {
  delete state;
  return ippStsNoErr;
}

IppStatus ippiDecodeHuffmanStateInitAlloc_JPEG_8u(IppiDecodeHuffmanState** state) {
  if (!state) return ippStsNullPtrErr;
  *state = new (std::nothrow) IppiDecodeHuffmanState{0, 0, 0, 0};
  return *state ? ippStsNoErr : ippStsMemAllocErr;
}

IppStatus ippiDecodeHuffmanStateInit_JPEG_8u(IppiDecodeHuffmanState* state) {
  if (!state) return ippStsNullPtrErr;
  *state = {0, 0, 0, 0};
  return ippStsNoErr;
}

IppStatus ippiDecodeHuffmanStateFree_JPEG_8u(IppiDecodeHuffmanState* state) {
  delete state;
  return ippStsNoErr;
}

IppStatus ippiEncodeHuffman8x8_JPEG_16s1u_C1(const Ipp16s* block, Ipp8u* dst, int capacity, int* position,
                                             Ipp16s* lastDC, const IppiEncodeHuffmanSpec* dcSpec,
                                             const IppiEncodeHuffmanSpec* acSpec, IppiEncodeHuffmanState* state,
                                             int flush) {
  if (!dst || !position || !state) return ippStsNullPtrErr;
  if (capacity < 0 || *position < 0 || *position > capacity) return ippStsSizeErr;
  if (flush) {
    const int pad = (8 - state->count % 8) % 8;
    state->bits = (state->bits << pad) | ((1u << pad) - 1);
    state->count += pad;
    int pos = *position;
    while (state->count >= 8) {
      const uint8_t b = static_cast<uint8_t>(state->bits >> (state->count - 8));
      if (pos + (b == 0xFF ? 2 : 1) > capacity) return ippStsJPEGOutOfBufErr;
      dst[pos++] = b;
      if (b == 0xFF) dst[pos++] = 0;
      state->count -= 8;
    }
    *position = pos;
    return ippStsNoErr;
  }
  if (!block || !lastDC || !dcSpec || !acSpec) return ippStsNullPtrErr;
  if (capacity - *position >= kBlockWorstBytes) {
    BitWriter w{state->bits, state->count, dst + *position};
    if (!EncodeBlock(block, w, lastDC, dcSpec, acSpec)) return ippStsJPEGBadCodeErr;
    *state = {w.bits, w.count};
    *position = static_cast<int>(w.out - dst);
    return ippStsNoErr;
  }
  // Near the end: code into a scratch block and keep it only when it fits.
  uint8_t scratch[kBlockWorstBytes];
  const Ipp16s savedDC = *lastDC;
  BitWriter w{state->bits, state->count, scratch};
  const bool ok = EncodeBlock(block, w, lastDC, dcSpec, acSpec);
  const int n = static_cast<int>(w.out - scratch);
  if (!ok || n > capacity - *position) {
    *lastDC = savedDC;
    return ok ? ippStsJPEGOutOfBufErr : ippStsJPEGBadCodeErr;
  }
  *state = {w.bits, w.count};
  std::memcpy(dst + *position, scratch, static_cast<size_t>(n));
  *position += n;
  return ippStsNoErr;
}

namespace {

// Tops the buffer up to more than 56 bits; past the data (or at a marker) zero bits are added.
inline void Fill(IppiDecodeHuffmanState* s, const Ipp8u* src, int size, int* position) {
  int pos = *position;
  if (s->padding == 0 && pos + 8 <= size) {
    // Whole bytes at once when none of them is 0xFF (a false alarm only takes the byte path).
    uint64_t word;
    std::memcpy(&word, src + pos, 8);
    word = __builtin_bswap64(word);
    const int take = (63 - s->count) / 8;
    const uint64_t inverted = ~word;
    const uint64_t marks = (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
    if (take > 0 && (marks >> (64 - 8 * take)) == 0) {
      s->bits = (s->bits << (8 * take)) | (word >> (64 - 8 * take));
      s->count += 8 * take;
      *position = pos + take;
      return;
    }
  }
  while (s->count <= 56) {
    uint32_t b = 0;
    if (s->padding == 0 && pos >= size) s->padding = 1;
    if (s->padding == 0) {
      b = src[pos];
      if (b == 0xFF) {
        if (pos + 1 < size && src[pos + 1] == 0) {
          pos += 2;
        } else {
          if (pos + 1 < size) s->marker = src[pos + 1];
          s->padding = 1;  // from here on only zero bits
          b = 0;
        }
      } else {
        ++pos;
      }
    }
    if (s->padding) s->padding += 8;
    s->bits = (s->bits << 8) | b;
    s->count += 8;
  }
  *position = pos;
}

// The next symbol, or -1 for a code no table holds. Needs 16 buffered bits.
inline int DecodeSymbol(IppiDecodeHuffmanState* s, const IppiDecodeHuffmanSpec* t) {
  const uint32_t peek = static_cast<uint32_t>(s->bits >> (s->count - 9)) & 511;
  const uint32_t e = t->lookahead[peek];
  if (e) {
    s->count -= static_cast<int>(e >> 8);
    return static_cast<int>(e & 0xFF);
  }
  for (int len = 10; len <= 16; ++len) {
    const int32_t code = static_cast<int32_t>(s->bits >> (s->count - len)) & ((1 << len) - 1);
    if (t->maxCode[len] >= 0 && code <= t->maxCode[len]) {
      const int index = t->valueOffset[len] + code;
      if (index < 0 || index > 255) return -1;
      s->count -= len;
      return t->values[index];
    }
  }
  return -1;
}

inline int Receive(IppiDecodeHuffmanState* s, int m) {
  const int v = static_cast<int>(s->bits >> (s->count - m)) & ((1 << m) - 1);
  s->count -= m;
  return v < (1 << (m - 1)) ? v - (1 << m) + 1 : v;
}

}  // namespace

namespace {

// Eight straight vector stores: the compiler turns a memset or a loop of
// stores of the block into a string instruction, slow for 128 bytes.
inline void ClearBlock(Ipp16s* block) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto* v = reinterpret_cast<__m128i*>(block);
  _mm_storeu_si128(v, zero);
  _mm_storeu_si128(v + 1, zero);
  _mm_storeu_si128(v + 2, zero);
  _mm_storeu_si128(v + 3, zero);
  _mm_storeu_si128(v + 4, zero);
  _mm_storeu_si128(v + 5, zero);
  _mm_storeu_si128(v + 6, zero);
  _mm_storeu_si128(v + 7, zero);
#else
  std::memset(block, 0, 64 * sizeof(Ipp16s));
#endif
}

// One block's decoding on a state the caller holds in locals.
inline IppStatus DecodeBlock(const Ipp8u* src, int size, int* position, Ipp16s* block, Ipp16s* lastDC, int* marker,
                             const IppiDecodeHuffmanSpec* dcSpec, const IppiDecodeHuffmanSpec* acSpec,
                             IppiDecodeHuffmanState* s) {
  ClearBlock(block);
  if (s->count < 32) Fill(s, src, size, position);
  int m = DecodeSymbol(s, dcSpec);
  if (m < 0 || m > 11) return ippStsJPEGBadCodeErr;
  int dc = *lastDC;
  if (m) dc += Receive(s, m);
  if (dc < -32768 || dc > 32767) return ippStsJPEGBadCodeErr;
  *lastDC = static_cast<Ipp16s>(dc);
  block[0] = static_cast<Ipp16s>(dc);
  for (int k = 1; k < 64;) {
    if (s->count < 32) Fill(s, src, size, position);
    const int32_t fast = acSpec->fastAc[(s->bits >> (s->count - kFastBits)) & ((1 << kFastBits) - 1)];
    if (fast) {
      s->count -= fast & 0xFF;
      k += (fast >> 8) & 127;
      if (k > 63) [[unlikely]] {
        if (fast & kFastEnd) break;
        return ippStsJPEGBadCodeErr;
      }
      block[kIppZigZagToNatural[k]] = static_cast<Ipp16s>(fast >> 16);
      ++k;
      continue;
    }
    const int rs = DecodeSymbol(s, acSpec);
    if (rs < 0) return ippStsJPEGBadCodeErr;
    const int run = rs >> 4;
    m = rs & 15;
    if (m) {
      k += run;
      if (k > 63 || m > 10) return ippStsJPEGBadCodeErr;
      block[kIppZigZagToNatural[k]] = static_cast<Ipp16s>(Receive(s, m));
      ++k;
    } else if (run == 15) {
      k += 16;
      if (k > 64) return ippStsJPEGBadCodeErr;
    } else {
      break;
    }
  }
  if (marker) *marker = s->marker;
  // Bits taken from behind the data mean the data ended inside this block.
  const int padded = s->padding ? s->padding - 1 : 0;
  if (padded > s->count) return ippStsJPEGBadCodeErr;
  return ippStsNoErr;
}

}  // namespace

IppStatus ippiDecodeHuffman8x8_JPEG_1u16s_C1(const Ipp8u* src, int size, int* position, Ipp16s* block,
                                             Ipp16s* lastDC, int* marker, const IppiDecodeHuffmanSpec* dcSpec,
                                             const IppiDecodeHuffmanSpec* acSpec, IppiDecodeHuffmanState* s) {
  if (!src || !position || !block || !lastDC || !dcSpec || !acSpec || !s) return ippStsNullPtrErr;
  if (size < 0 || *position < 0 || *position > size) return ippStsSizeErr;
  // The bit buffer and the read position stay in registers over the block.
  IppiDecodeHuffmanState state = *s;
  int pos = *position;
  const IppStatus status = DecodeBlock(src, size, &pos, block, lastDC, marker, dcSpec, acSpec, &state);
  *s = state;
  *position = pos;
  return status;
}
