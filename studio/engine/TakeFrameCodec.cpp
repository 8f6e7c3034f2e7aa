// The take frame codec over the imaging kit's JPEG block primitives.
#include "studio/engine/TakeFrameCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/ipp/CpuFeatures.h"
#include "studio/engine/TakeFramePackers.h"
#include "studio/imaging/FrameCodecTables.h"

namespace {

// Encoding and decoding run the same walk in opposite directions: bands of eight lines, then steps
// of 16 pixels, four blocks a step. Initialize must succeed first, because both directions work in
// its buffers, tables and coder states. Encoding packs pixels into encBlocks_, then transforms,
// quantises and entropy-codes them there; decoding fills decBlocks_, then decPixels_, then the
// picture. Both directions share dc_, so one object cannot interleave two frames. The scan carries
// neither tables nor size, so both sides must agree on them.
constexpr int kQuality = 85;
constexpr int kPartialRowBytes = 64;  // 16 pixels of at most 4 bytes

// The processor-level choice of the dispatch table, made once.
bool DispatchReady() {
  // The outcome is kept for the life of the process, a failure included. A variant that is already
  // selected is left alone.
  static const bool ready = [] {
    const CpuFeatureFlags& cpu = GetCpuFeatures();
    return IppSelectedVariant() >= 0 || SelectIppCpuVariant(cpu.sse2 ? 2 : cpu.sse ? 1 : 0) != 0;
  }();
  return ready;
}

bool Is422(uint32_t format) {
  return format == PixelFormat::YUY2 || format == PixelFormat::PBPR || format == PixelFormat::U709 ||
         format == PixelFormat::UYVY || format == PixelFormat::YVYU;
}

}  // namespace

TakeFrameCodec::~TakeFrameCodec() { Free(); }

// Nulling each pointer makes a second call harmless. Initialize relies on that, since it starts
// here and also ends here on failure, before the destructor runs.
void TakeFrameCodec::Free() {
  if (encState_) ippiEncodeHuffmanStateFree_JPEG_8u(encState_);
  if (decState_) ippiDecodeHuffmanStateFree_JPEG_8u(decState_);
  encState_ = nullptr;
  decState_ = nullptr;
  for (int i = 0; i < 4; ++i) {
    if (encSpec_[i]) ippiEncodeHuffmanSpecFree_JPEG_8u(encSpec_[i]);
    if (decSpec_[i]) ippiDecodeHuffmanSpecFree_JPEG_8u(decSpec_[i]);
    encSpec_[i] = nullptr;
    decSpec_[i] = nullptr;
  }
  IppFree(encBlocks_);
  IppFree(partial_);
  IppFree(decBlocks_);
  IppFree(decPixels_);
  encBlocks_ = decBlocks_ = nullptr;
  partial_ = decPixels_ = nullptr;
  ready_ = false;
}

// The vector flag changes only which packer is returned, never whether there is one, so this
// answer also holds for EncodeFrame.
bool TakeFrameCodec::CanEncode(uint32_t format) { return takecodec::ChooseRowPacker(format, false) != nullptr; }

HRESULT TakeFrameCodec::Initialize() {
  Free();
  if (!DispatchReady()) return E_FAIL;
  uint8_t raw[64];
  // Changing the quality makes scans already stored decode with the wrong scale, since the inverse
  // tables below are built from the same constant.
  ScaledQuantTable(kLuminanceQuant, kQuality, raw);
  ippiQuantFwdTableInit_JPEG_8u16u(raw, fwdLuma_);
  ScaledQuantTable(kChrominanceQuant, kQuality, raw);
  ippiQuantFwdTableInit_JPEG_8u16u(raw, fwdChroma_);
  // EncodeMcu and DecodeFrame index this order: 0 and 1 are DC and AC for luminance, 2 and 3 for
  // chrominance.
  const HuffmanTable* tables[4] = {&kDcLuminance, &kAcLuminance, &kDcChrominance, &kAcChrominance};
  bool ok = ippiEncodeHuffmanStateInitAlloc_JPEG_8u(&encState_) == ippStsNoErr;
  for (int i = 0; ok && i < 4; ++i)
    ok = ippiEncodeHuffmanSpecInitAlloc_JPEG_8u(tables[i]->bits, tables[i]->values, &encSpec_[i]) == ippStsNoErr;
  encBlocks_ = IppAlloc16(256);
  partial_ = IppAllocBytes(8 * kPartialRowBytes);
  if (partial_) std::memset(partial_, 0, 8 * kPartialRowBytes);
  ScaledQuantTable(kLuminanceQuant, kQuality, raw);
  ippiQuantInvTableInit_JPEG_8u16u(raw, invLuma_);
  ScaledQuantTable(kChrominanceQuant, kQuality, raw);
  ippiQuantInvTableInit_JPEG_8u16u(raw, invChroma_);
  ok = ok && ippiDecodeHuffmanStateInitAlloc_JPEG_8u(&decState_) == ippStsNoErr;
  for (int i = 0; ok && i < 4; ++i)
    ok = ippiDecodeHuffmanSpecInitAlloc_JPEG_8u(tables[i]->bits, tables[i]->values, &decSpec_[i]) == ippStsNoErr;
  decPixels_ = IppAllocBytes(256);
  decBlocks_ = IppAlloc16(256);
  // Allocations are not checked one by one; this single test catches any failure, and Free
  // releases whatever was obtained.
  if (!ok || !encBlocks_ || !partial_ || !decPixels_ || !decBlocks_) {
    Free();
    return E_FAIL;
  }
  ready_ = true;
  return 0;
}

IppStatus TakeFrameCodec::EncodeMcu(uint8_t* dst, int capacity, int* position) {
  // All four transforms first: they are independent and overlap, where the
  // branches of the entropy coder between them would keep them apart.
  for (int b = 0; b < 4; ++b) ippiDCTQuantFwd8x8_JPEG_16s_C1I(encBlocks_ + 64 * b, b >= 2 ? fwdChroma_ : fwdLuma_);
  // Y left, Y right, Cb, Cr: each with its predictor and tables.
  Ipp16s* const predictor[4] = {&dc_[0], &dc_[0], &dc_[1], &dc_[2]};
  // The first failing block ends the loop, and its status goes back to the caller.
  IppStatus st = ippStsNoErr;
  for (int b = 0; b < 4 && st == ippStsNoErr; ++b) {
    // Selects a DC and AC pair: block 3 (Cr) gives t = 2, so it uses specs 2 and 3 with predictor
    // dc_[2].
    const int t = b < 2 ? 0 : 2;
    st = ippiEncodeHuffman8x8_JPEG_16s1u_C1(encBlocks_ + 64 * b, dst, capacity, position, predictor[b], encSpec_[t],
                                            encSpec_[t + 1], encState_, 0);
  }
  return st;
}

HRESULT TakeFrameCodec::EncodeFrame(const ImageBuffer& source, uint8_t* destination, uint32_t* length) {
  if (!ready_ || !destination || !length) return E_FAIL;
  const takecodec::RowPacker pack = takecodec::ChooseRowPacker(source.format, GetCpuFeatures().mmx);
  const int bpp = takecodec::PackedBytesPerPixel(source.format);
  if (!pack || !source.plane[0] || source.width == 0 || source.stride[0] <= 0) return E_FAIL;
  // Computed in 64 bits so that a huge width cannot wrap around and pass the stride test.
  const uint64_t rowBytes = uint64_t{source.width} * bpp;
  if (rowBytes > static_cast<uint64_t>(source.stride[0])) return E_FAIL;
  // Restarting the coder state for each frame keeps bits of an earlier or failed frame out of this
  // scan.
  if (ippiEncodeHuffmanStateInit_JPEG_8u(encState_) != ippStsNoErr) return E_FAIL;
  // The primitives take an int capacity, so a larger buffer is used only up to INT_MAX.
  const int capacity = static_cast<int>(std::min<uint32_t>(*length, INT_MAX));
  const ptrdiff_t step = source.IsBottomUp() ? -static_cast<ptrdiff_t>(source.stride[0]) : source.stride[0];
  // A 4:2:2 pair shares its chroma: partial MCUs copy whole pairs.
  const uint32_t unit = bpp == 2 ? 4 : static_cast<uint32_t>(bpp);
  // Predictors restart only here, not per band. DecodeFrame resets at the same point; the two must
  // stay in step or every later DC value shifts.
  std::fill(std::begin(dc_), std::end(dc_), int16_t{0});
  int position = 0;
  // Lines after the last full band are not coded: a height of 486 gives 60 bands, or 480 lines.
  for (uint32_t band = 0; band + 8 <= source.height; band += 8) {
    const uint8_t* row = source.PictureRow(band);
    for (uint32_t x = 0; x < source.width; x += 16) {
      const uint8_t* p = row + static_cast<size_t>(x) * bpp;
      ptrdiff_t s = step;
      const uint32_t remain = source.width - x;
      if (remain < 16) {
        // Width 726 in RGB24 leaves 6 pixels at x = 720: copy is 18 bytes, and ten repeats of the
        // last pixel fill the row to 48.
        const uint32_t copy = (remain * bpp + unit - 1) / unit * unit;
        for (int r = 0; r < 8; ++r) {
          uint8_t* d = partial_ + r * kPartialRowBytes;
          std::memcpy(d, p + r * step, copy);
          // Padding repeats the last pixel (or pair); the decoder drops it.
          for (uint32_t at = copy; at + unit <= 16u * bpp; at += unit) std::memcpy(d + at, d + copy - unit, unit);
        }
        p = partial_;
        s = kPartialRowBytes;
      }
      pack(p, s, encBlocks_);
      // A failure leaves *length as the caller set it, though part of the scan may already be in
      // the destination.
      if (EncodeMcu(destination, capacity, &position) != ippStsNoErr) return E_FAIL;
    }
  }
  // The state holds bits that do not yet fill a byte. This last call, without a block, flushes
  // them; without it the end of the scan would be lost.
  if (ippiEncodeHuffman8x8_JPEG_16s1u_C1(nullptr, destination, capacity, &position, nullptr, nullptr, nullptr,
                                         encState_, 1) != ippStsNoErr)
    return E_FAIL;
  *length = static_cast<uint32_t>(position);
  return 0;
}

HRESULT TakeFrameCodec::DecodeFrame(const uint8_t* source, uint32_t length, const ImageBuffer& destination) {
  if (!ready_ || !Is422(destination.format) || !destination.plane[0] || destination.stride[0] <= 0) return E_FAIL;
  if (uint64_t{destination.width} * 2 > static_cast<uint64_t>(destination.stride[0])) return E_FAIL;
  static const uint8_t kNothing[1] = {0};
  // A null source becomes an empty scan with a valid pointer, so the primitive is never handed
  // null.
  if (!source) {
    source = kNothing;
    length = 0;
  }
  if (ippiDecodeHuffmanStateInit_JPEG_8u(decState_) != ippStsNoErr) return E_FAIL;
  const int size = static_cast<int>(std::min<uint32_t>(length, INT_MAX));
  const bool vector = GetCpuFeatures().mmx;
  const takecodec::OutputPacker write = vector ? takecodec::WriteYuy2Sse2 : takecodec::WriteYuy2;
  const ptrdiff_t step =
      destination.IsBottomUp() ? -static_cast<ptrdiff_t>(destination.stride[0]) : destination.stride[0];
  // Mirrors the reset in EncodeFrame, as DC values are stored as differences.
  std::fill(std::begin(dc_), std::end(dc_), int16_t{0});
  int position = 0;
  for (uint32_t band = 0; band + 8 <= destination.height; band += 8) {
    uint8_t* row = destination.PictureRow(band);
    for (uint32_t x = 0; x < destination.width; x += 16) {
      // All four blocks decoded first: the transforms then read coefficients
      // whose stores have completed.
      for (int b = 0; b < 4; ++b) {
        const bool chroma = b >= 2;
        int marker = 0;
        // position runs on from block to block through the whole scan. The predictor index is 0
        // for both Y blocks, 1 for Cb and 2 for Cr. On failure, the MCUs written before stay in
        // the destination.
        if (ippiDecodeHuffman8x8_JPEG_1u16s_C1(source, size, &position, decBlocks_ + 64 * b, &dc_[chroma ? b - 1 : 0],
                                               &marker, decSpec_[chroma ? 2 : 0], decSpec_[chroma ? 3 : 1],
                                               decState_) != ippStsNoErr)
          return E_FAIL;
      }
      // Each block becomes an 8-byte-wide tile at column 8 * b of a 32-byte row, which puts Y at 0
      // and 8, Cb at 16 and Cr at 24, as the output packer expects.
      for (int b = 0; b < 4; ++b)
        ippiDCTQuantInv8x8LS_JPEG_16s8u_C1R(decBlocks_ + 64 * b, decPixels_ + 8 * b, 32, b >= 2 ? invChroma_ : invLuma_);
      // At width 726 the last MCU starts at 720 and writes 6 pixels, dropping the encoder's
      // padding.
      write(decPixels_, row + static_cast<size_t>(x) * 2, step, static_cast<int>(std::min<uint32_t>(16, destination.width - x)));
    }
  }
  return 0;
}
