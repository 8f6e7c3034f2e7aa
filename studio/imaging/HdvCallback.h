// The client interface of the HDV decoder. Every call comes on the thread
// that feeds the decoder, from inside its feeding call. Times are 100 ns
// units (90 kHz PTS x 1000 / 9).
#pragma once

#include <cstdint>

class HDVCallback {
 public:
  virtual ~HDVCallback() = default;
  // Decoded audio of one PES packet, interleaved 16-bit stereo; `count` 16-bit values.
  virtual void AudioSamples(int64_t time, const int16_t* samples, int32_t count) = 0;
  // A picture buffer has been taken for a new picture; returns the client's handle for it.
  virtual uint32_t BeginPicture(int64_t time) = 0;
  // The picture's buffer is free again.
  virtual void ReleasePicture(uint32_t handle) = 0;
  // `rowCount` luma rows of the picture, starting at `bufferRow` of the planes
  // (Y, Cb, Cr), belong at `pictureRow`; chroma rows follow the chroma format.
  virtual void SliceDecoded(uint32_t handle, int32_t pictureRow, int32_t bufferRow, int32_t rowCount,
                            uint8_t* const planes[3], const int32_t strides[3]) = 0;
  // A whole picture, in display order (coding type 1 I, 2 P, 3 B). A B
  // picture's planes hold only its last slice.
  virtual void PictureReady(int64_t time, uint8_t* const planes[3], const int32_t strides[3], uint32_t handle,
                            int32_t codingType, uint32_t decodeNumber) = 0;
  // Before the first picture of a sequence and when the size or the colour
  // primaries change. Chroma format 1 4:2:0; frame period in 90 kHz ticks.
  virtual void SequenceInfo(int32_t width, int32_t height, int32_t chromaFormat, int32_t framePeriod, float aspect,
                            int32_t reserved, int32_t colourPrimaries) = 0;
  // Whole PES packets; never called by this decoder.
  virtual void VideoPacket(int64_t time, const uint8_t* packet, int32_t length) = 0;
  virtual void AudioPacket(int64_t time, const uint8_t* packet, int32_t length) = 0;
};

// A client that ignores everything; derive and override what is needed.
class HDVCallbackBase : public HDVCallback {
 public:
  void AudioSamples(int64_t, const int16_t*, int32_t) override {}
  uint32_t BeginPicture(int64_t) override { return 0; }
  void ReleasePicture(uint32_t) override {}
  void SliceDecoded(uint32_t, int32_t, int32_t, int32_t, uint8_t* const[3], const int32_t[3]) override {}
  void PictureReady(int64_t, uint8_t* const[3], const int32_t[3], uint32_t, int32_t, uint32_t) override {}
  void SequenceInfo(int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t) override {}
  void VideoPacket(int64_t, const uint8_t*, int32_t) override {}
  void AudioPacket(int64_t, const uint8_t*, int32_t) override {}
};
