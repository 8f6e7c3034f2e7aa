// The bitstream encoder: before each frame is quantised it divides the bits
// among the frame's granules and channels from their perceptual entropy and
// the reservoir's fill; afterwards it writes header, optional CRC-16, side
// information and main data (11172-3 / 13818-3 Layer III, with the MPEG-2.5
// extension), and releases whole frames once their main data is complete.
// Create -> Advance per granule -> Write per frame -> Flush -> Release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "flvlib/mp3encoder/core/bitmux/BitWriter.h"
#include "flvlib/mp3encoder/core/bitmux/FrameMux.h"
#include "flvlib/mp3encoder/core/bitmux/LoopKernel.h"
#include "flvlib/mp3encoder/core/mathlib/Mp3Error.h"
#include "flvlib/mp3encoder/core/psych/PsyModel.h"

struct PendingFrame {
  std::vector<uint8_t> head;  // header, CRC and side information
  int32_t owed;               // main-data bytes still to come
  bool headSent;
};

// The entropy range a block kind's spend fraction is scaled over.
struct EntropyRange {
  float lo, hi;
};

struct BitstreamEncoder {
  int32_t version, sampleRate, rateIndex, stereoMode, protection;
  int32_t headerBits, sideBits, fixedBits, crcBits, reserve;
  int32_t channels, granules;
  int32_t privateBit, copyright, original, emphasis;
  int32_t blockType[2][2];
  float entropy[2][2];
  int32_t midSide[2][2], intensity[2][2];
  int32_t modeExtension;
  int32_t frameBits, mainBits, meanBits, ancillaryBits;
  int32_t allocation[2][2];
  int32_t granuleIndex;
  EntropyRange range[2];  // long, short
  CodingParams coding[2];
  FrameMux mux;
  FrameResult frame;
  std::vector<uint8_t> mainData;  // bytes not yet released
  size_t mainRead;
  std::vector<PendingFrame> ring;
  std::vector<uint8_t> output;
  int64_t framesWritten;
  bool flushed;
};

Mp3EncError* CreateBitstreamEncoder(BitstreamEncoder** out, int32_t sampleRate, int32_t bitRate, int32_t reserve,
                                    int32_t protection, int32_t privateBit, int32_t copyright, int32_t original,
                                    int32_t emphasis, int32_t stereoMode, int32_t channels,
                                    const PsyConfig* config);
// Records the granule; at the frame's last granule fills allocation[4]
// (granule-major). Returns 0 on a channel mismatch.
int32_t AdvanceBitstreamEncoder(BitstreamEncoder* enc, const PsyModel* model, int32_t ancillaryBytes,
                                int32_t* allocation);
// Writes the frame the kernel has finished and copies the released frames to
// out; 0 (nothing copied, the frames stay staged) when they pass `room`.
int32_t WriteBitstream(BitstreamEncoder* enc, const LoopKernel* kernel, const uint8_t* ancillary, int32_t* written,
                       uint8_t* out, int32_t room);
// Pays the reservoir out and releases the last frames; 0 like WriteBitstream.
int32_t FlushBitstreamEncoder(BitstreamEncoder* enc, int32_t* written, uint8_t* out, int32_t room);
void ReleaseBitstreamEncoder(BitstreamEncoder* enc);

// The perceptual entropy estimate of one coded channel.
float BitstreamEntropy(const CodingChannel& coding);
// CRC-16 (0x8005, from 0xFFFF) over bits of a byte string.
uint16_t LayerCrc16(const uint8_t* data, int32_t bits, uint16_t crc);
