// The MPEG-2 decoder's parser state: the values of the sequence, extension
// and picture headers, the quantiser matrices, and the slice decoder that
// reconstructs macroblocks into a picture buffer.
#pragma once

#include <cstdint>

#include "platform/ipp/IppMpeg2.h"
#include "studio/imaging/Mpeg2VideoDecoder.h"

struct MPEG2VideoDecoder::Parser {
  // Sequence header and extensions.
  bool haveSequence = false;
  int32_t width = 0, height = 0;
  int32_t aspectCode = 0, frameRateCode = 0;
  int32_t bitRate = 0, vbvSize = 0, constrained = 0;
  uint8_t intraMatrix[64];
  uint8_t nonIntraMatrix[64];
  int32_t progressiveSequence = 1, chromaFormat = 1, lowDelay = 0, frameRateN = 0, frameRateD = 0;
  int32_t videoFormat = 5, colourPrimaries = 2, transfer = 2, matrixCoefficients = 2;
  // Group of pictures.
  bool closedGop = false, brokenLink = false;
  // Picture header and picture coding extension.
  int32_t temporalReference = 0, codingType = 0, vbvDelay = 0;
  int32_t fCode[2][2] = {{15, 15}, {15, 15}};
  int32_t intraDcPrecision = 0, structure = 3, topFieldFirst = 0, framePredFrameDct = 1;
  int32_t concealment = 0, qScaleType = 0, intraVlcFormat = 0, alternateScan = 0;
  int32_t repeatFirstField = 0, chroma420Type = 0, progressiveFrame = 1;

  void DefaultMatrices();
  int MbWidth() const { return (width + 15) / 16; }
  // Macroblock rows of a frame.
  int MbHeight() const { return progressiveSequence ? (height + 15) / 16 : 2 * ((height + 31) / 32); }

  // Decodes one slice into `target` (row 0 of a B strip when `strip`);
  // forward/backward are the reference frames of the picture's type
  // (`sameFrame` for a second field that may predict from its first).
  // Returns 0 or a negative error, with the failing macroblock in *mbX/*mbY.
  int DecodeSlice(int vertical, const uint8_t* data, size_t length, MPEG2VideoDecoder::Picture& target, bool strip,
                  const MPEG2VideoDecoder::Picture* forward, const MPEG2VideoDecoder::Picture* backward,
                  bool secondField, int* mbX, int* mbY);
};
