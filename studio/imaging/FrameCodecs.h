// The four frame codecs behind IQBCodec: uncompressed A8R8G8B8 rows, and the
// headerless baseline JPEG codecs whose frames are one flag byte (bit 0: the
// rows lie bottom-up) and one entropy-coded segment of MCUs in memory order.
// CQBCodec_JPEG holds the tables, the coder states and the picture walk; a
// variant supplies the format check and the coding of one MCU.
#pragma once

#include "platform/ipp/IppJpeg.h"
#include "platform/win32/Sync.h"
#include "studio/imaging/FrameCodec.h"
#include "studio/imaging/ImageResults.h"

// Shared reference counting of the codecs.
template <typename Interface>
class CodecRefCount : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IQBCodec)) {
      this->AddRef();
      *object = static_cast<IQBCodec*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG Release() override {
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  virtual ~CodecRefCount() = default;

 private:
  volatile LONG m_refs = 1;
};

class CQBCodec_RAW final : public CodecRefCount<IQBCodec> {
 public:
  HRESULT Init(IQBPropertySet*) override { return S_OK; }
  HRESULT GetMaxCompressedSize(const ImageBuffer* picture, uint32_t* size) override;
  HRESULT Compress(const ImageBuffer* picture, uint8_t* destination, uint32_t* size, IQBPropertySet*) override;
  HRESULT PrepareOutput(ImageBuffer*) override { return S_OK; }
  HRESULT Decompress(ImageBuffer* picture, const uint8_t* source, uint32_t size, IQBPropertySet*) override;
};

class CQBCodec_JPEG : public CodecRefCount<IQBCodec> {
 public:
  HRESULT Init(IQBPropertySet* parameters) override;
  HRESULT GetMaxCompressedSize(const ImageBuffer* picture, uint32_t* size) override;
  HRESULT Compress(const ImageBuffer* picture, uint8_t* destination, uint32_t* size, IQBPropertySet*) override;
  HRESULT PrepareOutput(ImageBuffer*) override { return S_OK; }
  HRESULT Decompress(ImageBuffer* picture, const uint8_t* source, uint32_t size, IQBPropertySet* parameters) override;

  // 0 when the picture's format suits the mode (0 compress, 1 full size, 2 half size).
  virtual HRESULT CheckFormat(uint32_t mode, const ImageBuffer* picture) = 0;
  virtual HRESULT EncodeMCU(const uint8_t* pixel) = 0;
  virtual HRESULT DecodeMCU(uint8_t* pixel) = 0;
  // The processor-level slots: the block primitives choose their own level,
  // so these give the level-0 results.
  virtual HRESULT DecodeMCU1(uint8_t* pixel) { return DecodeMCU(pixel); }
  virtual HRESULT DecodeMCU2(uint8_t* pixel) { return DecodeMCU(pixel); }
  virtual HRESULT DecodeMCUHalf(uint8_t*) { return QBIMG_E_FORMAT; }
  virtual HRESULT DecodeMCUHalf1(uint8_t* pixel) { return DecodeMCUHalf(pixel); }
  virtual HRESULT DecodeMCUHalf2(uint8_t* pixel) { return DecodeMCUHalf(pixel); }


 protected:
  CQBCodec_JPEG(float quality, uint32_t mcuWidth, bool chrominance);
  ~CQBCodec_JPEG() override;

  // Blocks of one MCU: how many, to bound the compressed size.
  virtual uint32_t BlocksPerMcu() const = 0;

  // Entropy-codes a quantised block with the given tables and predictor (0-3).
  IppStatus EncodeBlock(int16_t* samples, bool chroma, int predictor);
  // Decodes the next block into 8 x 8 level-shifted samples.
  IppStatus DecodeBlock(uint8_t* samples, bool chroma, int predictor);

  float m_quality;
  const uint32_t m_mcuHeight = 8;
  const uint32_t m_mcuWidth;
  const bool m_chrominance;  // the YUV variants also build chrominance tables
  IppiEncodeHuffmanState* m_encoderState = nullptr;
  IppiDecodeHuffmanState* m_decoderState = nullptr;
  alignas(16) uint16_t m_fwdLuma[64] = {};
  alignas(16) uint16_t m_fwdChroma[64] = {};
  alignas(16) uint16_t m_invLuma[64] = {};
  alignas(16) uint16_t m_invChroma[64] = {};
  // DC luminance, AC luminance, DC chrominance, AC chrominance.
  IppiEncodeHuffmanSpec* m_encSpec[4] = {};
  IppiDecodeHuffmanSpec* m_decSpec[4] = {};

  // Encoding state.
  uint32_t m_encWidth = 0, m_encHeight = 0;
  int32_t m_srcStride = 0;
  uint8_t* m_dst = nullptr;
  uint32_t m_srcFormat = 0;
  uint32_t m_dstCapacity = 0;
  int m_writePos = 0;
  int16_t m_encDC[4] = {};
  // Decoding state.
  uint32_t m_decWidth = 0, m_decHeight = 0;
  int32_t m_dstStride = 0;
  uint32_t m_dstFormat = 0;
  const uint8_t* m_src = nullptr;
  uint32_t m_srcSize = 0;
  int m_readPos = 0;
  int16_t m_decDC[4] = {};

 private:
  void FreeCoding();
  bool m_ready = false;  // Init built the tables
};

class CQBCodec_JPEG_RGBA final : public CQBCodec_JPEG {
 public:
  CQBCodec_JPEG_RGBA() : CQBCodec_JPEG(0.75f, 8, false) {}
  HRESULT CheckFormat(uint32_t mode, const ImageBuffer* picture) override;
  HRESULT EncodeMCU(const uint8_t* pixel) override;
  HRESULT DecodeMCU(uint8_t* pixel) override;

 protected:
  uint32_t BlocksPerMcu() const override { return 4; }
};

class CQBCodec_JPEG_YUVA final : public CQBCodec_JPEG {
 public:
  CQBCodec_JPEG_YUVA() : CQBCodec_JPEG(0.9f, 16, true) {}
  HRESULT CheckFormat(uint32_t mode, const ImageBuffer* picture) override;
  HRESULT PrepareOutput(ImageBuffer* picture) override;
  HRESULT EncodeMCU(const uint8_t* pixel) override;
  HRESULT DecodeMCU(uint8_t* pixel) override;
  HRESULT DecodeMCUHalf(uint8_t* pixel) override;

 protected:
  uint32_t BlocksPerMcu() const override { return 6; }
};

class CQBCodec_JPEG_YUV final : public CQBCodec_JPEG {
 public:
  CQBCodec_JPEG_YUV() : CQBCodec_JPEG(0.9f, 16, true) {}
  HRESULT CheckFormat(uint32_t mode, const ImageBuffer* picture) override;
  HRESULT EncodeMCU(const uint8_t* pixel) override;
  HRESULT DecodeMCU(uint8_t* pixel) override;

 protected:
  uint32_t BlocksPerMcu() const override { return 4; }
};
