// The take frame codec: one 4:2:2 or RGB frame to a headerless baseline
// JPEG scan and back (fixed quality-85 tables of T.81 Annex K, 16 x 8 MCUs of
// Y left, Y right, Cb, Cr, one DC predictor per component over the frame,
// full bands of 8 lines only). Decoding writes Y0 Cb Y1 Cr (YUY2 order).
// Lifecycle: construct (empty), Initialize once, then one thread at a time
// encodes or decodes any number of frames; the destructor frees everything.
#pragma once

#include <cstdint>

#include "platform/ipp/IppJpeg.h"
#include "platform/win32/ResultCodes.h"
#include "studio/imaging/ImageBuffer.h"

class TakeFrameCodec {
 public:
  TakeFrameCodec() = default;
  ~TakeFrameCodec();
  TakeFrameCodec(const TakeFrameCodec&) = delete;
  TakeFrameCodec& operator=(const TakeFrameCodec&) = delete;

  // Builds the tables, coder states and work buffers: 0, or E_FAIL.
  HRESULT Initialize();
  // *length goes in as the destination's capacity and comes back as the bytes
  // written. E_FAIL for a pixel format without a packer, rows that do not fit
  // the stride, or a scan that does not fit the destination.
  HRESULT EncodeFrame(const ImageBuffer& source, uint8_t* destination, uint32_t* length);
  // Decodes into a 16-bit 4:2:2 destination of the frame's size (only full
  // bands; a last MCU narrower than 16 pixels writes only what exists). Never
  // reads outside `source`. E_FAIL for a block that does not decode.
  HRESULT DecodeFrame(const uint8_t* source, uint32_t length, const ImageBuffer& destination);

  // Pixel formats EncodeFrame takes: YUY2, UYVY, YVYU, 20, 21, 22.
  static bool CanEncode(uint32_t format);

 private:
  void Free();
  IppStatus EncodeMcu(uint8_t* dst, int capacity, int* position);

  bool ready_ = false;
  Ipp16u fwdLuma_[64] = {}, fwdChroma_[64] = {};
  Ipp16u invLuma_[64] = {}, invChroma_[64] = {};
  IppiEncodeHuffmanState* encState_ = nullptr;
  IppiDecodeHuffmanState* decState_ = nullptr;
  IppiEncodeHuffmanSpec* encSpec_[4] = {};  // DC, AC luminance; DC, AC chrominance
  IppiDecodeHuffmanSpec* decSpec_[4] = {};
  int16_t* encBlocks_ = nullptr;   // 256 coefficients
  uint8_t* partial_ = nullptr;     // 512 bytes: 8 rows of 16 pixels of at most 4 bytes
  int16_t* decBlocks_ = nullptr;   // 256 coefficients
  uint8_t* decPixels_ = nullptr;   // 8 rows of 32 bytes
  int16_t dc_[3] = {};
};
