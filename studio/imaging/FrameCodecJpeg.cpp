// The shared part of the JPEG frame codecs: tables, coder states, the
// picture walk and the block steps.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/ipp/CpuFeatures.h"
#include "studio/imaging/FrameCodecTables.h"
#include "studio/imaging/FrameCodecs.h"
#include "studio/imaging/ImageProps.h"
#include "studio/imaging/ImageResults.h"

namespace {

struct CodecStatics {
  QBAtom quality = 0;
  QBAtom divisor = 0;
  bool dispatchFailed = false;
};

// Set up by the first JPEG codec: the property names and the processor-level dispatch.
const CodecStatics& GetCodecStatics() {
  // A function-local static is initialised once even when several threads create codecs together.
  // A failed dispatch is only recorded here, since a constructor returns no result; Init reports
  // it.
  static const CodecStatics statics = [] {
    CodecStatics s;
    s.quality = GetImageAtoms().quality;
    s.divisor = AtomFromName("DIVISOR");
    const CpuFeatureFlags& cpu = GetCpuFeatures();
    s.dispatchFailed = SelectIppCpuVariant(cpu.sse2 ? 2 : cpu.sse ? 1 : 0) == 0;
    return s;
  }();
  return statics;
}

// Bytes one block may take at most: a DC code of up to 11 bits with 11 extra
// bits, 63 AC codes of up to 16 bits with 10 extra bits, every byte stuffed.
constexpr uint64_t kMaxBlockBytes = (11 + 11 + 63 * (16 + 10) + 7) / 8 * 2;

}  // namespace

CQBCodec_JPEG::CQBCodec_JPEG(float quality, uint32_t mcuWidth, bool chrominance)
    : m_quality(quality), m_mcuWidth(mcuWidth), m_chrominance(chrominance) {
  GetCodecStatics();
}

CQBCodec_JPEG::~CQBCodec_JPEG() { FreeCoding(); }

// Serves the destructor, a repeated Init and a failed Init. Nulling each pointer makes a second
// call harmless, and clearing m_ready makes Compress and Decompress refuse work until Init
// succeeds again.
void CQBCodec_JPEG::FreeCoding() {
  if (m_encoderState) ippiEncodeHuffmanStateFree_JPEG_8u(m_encoderState);
  if (m_decoderState) ippiDecodeHuffmanStateFree_JPEG_8u(m_decoderState);
  m_encoderState = nullptr;
  m_decoderState = nullptr;
  for (int i = 0; i < 4; ++i) {
    if (m_encSpec[i]) ippiEncodeHuffmanSpecFree_JPEG_8u(m_encSpec[i]);
    if (m_decSpec[i]) ippiDecodeHuffmanSpecFree_JPEG_8u(m_decSpec[i]);
    m_encSpec[i] = nullptr;
    m_decSpec[i] = nullptr;
  }
  m_ready = false;
}

// Derives the quantisation tables from the quality, then rebuilds the Huffman states and specs. A
// missing or NaN quality keeps the current value; others are clamped to 0..1.
HRESULT CQBCodec_JPEG::Init(IQBPropertySet* parameters) {
  const CodecStatics& statics = GetCodecStatics();
  if (statics.dispatchFailed) return QBIMG_E_INVALID;
  float quality = 0;
  if (parameters && GetFloatProp(parameters, statics.quality, &quality) && !std::isnan(quality))
    m_quality = std::clamp(quality, 0.0f, 1.0f);
  // Scales to whole percent with a floor of 1: 0.75 gives 75, and 0.004 rounds to 0 and becomes 1.
  const int q = std::max(1, static_cast<int>(std::lround(100.0f * m_quality)));
  uint8_t raw[64];
  ScaledQuantTable(kLuminanceQuant, q, raw);
  ippiQuantFwdTableInit_JPEG_8u16u(raw, m_fwdLuma);
  ippiQuantInvTableInit_JPEG_8u16u(raw, m_invLuma);
  if (m_chrominance) {
    ScaledQuantTable(kChrominanceQuant, q, raw);
    ippiQuantFwdTableInit_JPEG_8u16u(raw, m_fwdChroma);
    ippiQuantInvTableInit_JPEG_8u16u(raw, m_invChroma);
  }
  FreeCoding();
  // The order matters: EncodeBlock and DecodeBlock use specs 0 and 1 for luminance DC and AC, 2
  // and 3 for chrominance.
  const HuffmanTable* tables[4] = {&kDcLuminance, &kAcLuminance, &kDcChrominance, &kAcChrominance};
  bool ok = ippiEncodeHuffmanStateInitAlloc_JPEG_8u(&m_encoderState) == ippStsNoErr &&
            ippiDecodeHuffmanStateInitAlloc_JPEG_8u(&m_decoderState) == ippStsNoErr;
  for (int i = 0; ok && i < (m_chrominance ? 4 : 2); ++i)
    ok = ippiEncodeHuffmanSpecInitAlloc_JPEG_8u(tables[i]->bits, tables[i]->values, &m_encSpec[i]) == ippStsNoErr &&
         ippiDecodeHuffmanSpecInitAlloc_JPEG_8u(tables[i]->bits, tables[i]->values, &m_decSpec[i]) == ippStsNoErr;
  // Allocation stops at the first failure, so FreeCoding releases whatever part was already built.
  if (!ok) {
    FreeCoding();
    return QBIMG_E_OUTOFMEMORY;
  }
  m_ready = true;
  return S_OK;
}

HRESULT CQBCodec_JPEG::GetMaxCompressedSize(const ImageBuffer* picture, uint32_t* size) {
  if (!picture || !size) return QBIMG_E_INVALID;
  const uint64_t w = picture->width, h = picture->height;
  // The classic estimate, raised to what the entropy coder can really write.
  const uint64_t estimate = uint64_t{2} * picture->bytesPerPixel * w * h / 5 + 10240;
  // Partial MCUs at the right and bottom count as whole ones. A 64 x 64 picture in 16 x 8 MCUs of
  // four blocks has 4 x 8 x 4 = 128 blocks.
  const uint64_t blocks = ((w + m_mcuWidth - 1) / m_mcuWidth) * ((h + m_mcuHeight - 1) / m_mcuHeight) * BlocksPerMcu();
  // The leading 1 is the orientation byte. Those 128 blocks at 416 bytes give 53265, well above
  // the estimate of 16793 for 4-byte pixels.
  const uint64_t bound = std::max(estimate, 1 + blocks * kMaxBlockBytes + 16);
  if (bound > 0xFFFFFFFFu) return QBIMG_E_RANGE;
  *size = static_cast<uint32_t>(bound);
  return S_OK;
}

// Transforms and quantises in place, so the samples are destroyed. The predictor index names the
// running DC value that this block is coded against; the decoder must use the same index for the
// same block.
IppStatus CQBCodec_JPEG::EncodeBlock(int16_t* samples, bool chroma, int predictor) {
  ippiDCT8x8Fwd_16s_C1I(samples);
  ippiQuantFwd8x8_JPEG_16s_C1I(samples, chroma ? m_fwdChroma : m_fwdLuma);
  return ippiEncodeHuffman8x8_JPEG_16s1u_C1(samples, m_dst, static_cast<int>(m_dstCapacity), &m_writePos,
                                            &m_encDC[predictor], m_encSpec[chroma ? 2 : 0], m_encSpec[chroma ? 3 : 1],
                                            m_encoderState, 0);
}

IppStatus CQBCodec_JPEG::DecodeBlock(uint8_t* samples, bool chroma, int predictor) {
  alignas(16) int16_t coefficients[64];
  int marker = 0;
  IppStatus st = ippiDecodeHuffman8x8_JPEG_1u16s_C1(m_src, static_cast<int>(m_srcSize), &m_readPos, coefficients,
                                                    &m_decDC[predictor], &marker, m_decSpec[chroma ? 2 : 0],
                                                    m_decSpec[chroma ? 3 : 1], m_decoderState);
  if (st != ippStsNoErr) return st;
  // This one call dequantises, applies the inverse DCT and undoes the level shift, giving 64
  // packed bytes in rows of 8.
  return ippiDCTQuantInv8x8LS_JPEG_16s8u_C1R(coefficients, samples, 8, chroma ? m_invChroma : m_invLuma);
}

namespace {

// Pixels present, bytes per pixel as the format says, rows within the stride.
bool UsablePixels(const ImageBuffer* picture) {
  // The picture walk steps by bytesPerPixel but the MCU code by the format's pixel size, so the
  // two must agree.
  return picture->RowsFit() && picture->bytesPerPixel == ImageFormatBytesPerPixel(picture->format);
}

}  // namespace

HRESULT CQBCodec_JPEG::Compress(const ImageBuffer* picture, uint8_t* destination, uint32_t* size, IQBPropertySet*) {
  if (!picture || !destination || !size || *size < 1024) return QBIMG_E_INVALID;
  if (HRESULT hr = CheckFormat(0, picture); FAILED(hr)) return hr;
  // The Huffman calls take int sizes, hence the upper limit on the capacity.
  if (!m_ready || !UsablePixels(picture) || *size > 0x7FFFFFFFu) return QBIMG_E_INVALID;
  if (ippiEncodeHuffmanStateInit_JPEG_8u(m_encoderState) != ippStsNoErr) return QBIMG_E_GDIPLUS;
  // Rows are coded in memory order without flipping, so this byte carries the orientation for
  // Decompress to restore.
  destination[0] = picture->IsBottomUp() ? 1 : 0;
  m_dst = destination;
  m_dstCapacity = *size;
  m_writePos = 1;
  m_srcStride = picture->stride[0];
  m_srcFormat = picture->format;
  // Starting the DC predictors from zero makes each block of bytes decodable without the pictures
  // before it.
  std::fill(std::begin(m_encDC), std::end(m_encDC), int16_t{0});
  const uint32_t bpp = picture->bytesPerPixel;
  for (uint32_t y = 0; y < picture->height; y += m_mcuHeight) {
    m_encHeight = std::min(m_mcuHeight, picture->height - y);
    const uint8_t* row = picture->MemoryRow(y);
    // Edge MCUs pass their real size through m_encWidth and m_encHeight: a width of 20 with
    // 16-pixel MCUs gives 16, then 4.
    for (uint32_t x = 0; x < picture->width; x += m_mcuWidth) {
      m_encWidth = std::min(m_mcuWidth, picture->width - x);
      if (HRESULT hr = EncodeMCU(row + static_cast<size_t>(x) * bpp); FAILED(hr)) return hr;
    }
  }
  // The final call has no block; its last argument makes the coder flush the bits still held in
  // its state, so m_writePos is complete only afterwards.
  if (ippiEncodeHuffman8x8_JPEG_16s1u_C1(nullptr, m_dst, static_cast<int>(m_dstCapacity), &m_writePos, nullptr,
                                         nullptr, nullptr, m_encoderState, 1) != ippStsNoErr)
    return QBIMG_E_RANGE;
  *size = static_cast<uint32_t>(m_writePos);
  return S_OK;
}

HRESULT CQBCodec_JPEG::Decompress(ImageBuffer* picture, const uint8_t* source, uint32_t size,
                                  IQBPropertySet* parameters) {
  if (!picture || !source || size < 2) return QBIMG_E_INVALID;
  // A missing, mistyped or zero DIVISOR means full size. Zero must not get through, because
  // CheckFormat takes mode 0 as the check for compressing.
  uint32_t divisor = 1;
  if (parameters) {
    int32_t type = 0;
    uint32_t value = 0, length = 4;
    if (SUCCEEDED(parameters->GetProp(&type, 0, GetCodecStatics().divisor, &value, &length)) &&
        type == QBATOM_UINT32 && length == 4 && value != 0)
      divisor = value;
  }
  if (HRESULT hr = CheckFormat(divisor, picture); FAILED(hr)) return hr;
  // Half size writes no pixels, so the pixel checks are skipped for it.
  if (!m_ready || (divisor != 2 && !UsablePixels(picture)) || size > 0x7FFFFFFFu) return QBIMG_E_INVALID;
  if (ippiDecodeHuffmanStateInit_JPEG_8u(m_decoderState) != ippStsNoErr) return QBIMG_E_GDIPLUS;
  if (source[0] & 1) {
    picture->flags |= ImageBuffer::kBottomUp;
  } else {
    picture->flags &= static_cast<uint16_t>(~ImageBuffer::kBottomUp);
  }
  m_src = source;
  m_srcSize = size;
  m_readPos = 1;
  m_dstStride = picture->stride[0];
  m_dstFormat = picture->format;
  // Mirrors the reset in Compress; any other start value would shift the DC of the blocks that
  // follow.
  std::fill(std::begin(m_decDC), std::end(m_decDC), int16_t{0});
  const CpuFeatureFlags& cpu = GetCpuFeatures();
  const int level = cpu.sse ? 2 : cpu.mmx ? 1 : 0;
  using Slot = HRESULT (CQBCodec_JPEG::*)(uint8_t*);
  // Indexed by processor level. Calling a virtual member through such a pointer still reaches the
  // derived codec's own function.
  static constexpr Slot kFull[3] = {&CQBCodec_JPEG::DecodeMCU, &CQBCodec_JPEG::DecodeMCU1, &CQBCodec_JPEG::DecodeMCU2};
  static constexpr Slot kHalf[3] = {&CQBCodec_JPEG::DecodeMCUHalf, &CQBCodec_JPEG::DecodeMCUHalf1,
                                    &CQBCodec_JPEG::DecodeMCUHalf2};
  const Slot slot = divisor == 2 ? kHalf[level] : kFull[level];
  const uint32_t bpp = picture->bytesPerPixel;
  // Must visit MCUs in the same order as Compress, since the stream holds no positions. An error
  // returns at once and leaves the MCUs already written in the picture.
  for (uint32_t y = 0; y < picture->height; y += m_mcuHeight) {
    m_decHeight = std::min(m_mcuHeight, picture->height - y);
    uint8_t* row = picture->MemoryRow(y);
    for (uint32_t x = 0; x < picture->width; x += m_mcuWidth) {
      m_decWidth = std::min(m_mcuWidth, picture->width - x);
      // The half-size decoder writes nothing, so it gets no address.
      uint8_t* pixel = divisor == 2 ? nullptr : row + static_cast<size_t>(x) * bpp;
      if (HRESULT hr = (this->*slot)(pixel); FAILED(hr)) return hr;
    }
  }
  return S_OK;
}
