// MPEG-2 video decoder (4:2:0, I/P/B, frame and field pictures): cuts an
// elementary stream into start-code units, follows sequence and picture
// headers, decodes slices into four picture buffers and hands each slice to
// the derived class while the picture is still being decoded; pictures come
// out in display order as references arrive. Created waiting for a sequence
// header; Flush drops the pictures, Reset also waits for a new sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ipp/IppMpeg2.h"

class MPEG2VideoDecoder {
 public:
  MPEG2VideoDecoder();
  virtual ~MPEG2VideoDecoder();
  MPEG2VideoDecoder(const MPEG2VideoDecoder&) = delete;
  MPEG2VideoDecoder& operator=(const MPEG2VideoDecoder&) = delete;

  // Consumes a piece of elementary stream; a nonzero PTS becomes the current PTS. Returns 0.
  int32_t Decode(const uint8_t* begin, const uint8_t* end, int64_t pts);
  // Releases the current picture and both references (none shown) and restarts unit collection.
  void Flush();
  // Flush, then wait for a sequence header again.
  void Reset();

  static constexpr size_t kUnitLimit = 1222656;

  struct Picture {
    int32_t width = 0, height = 0;
    int32_t aspectCode = 0, frameRateCode = 0;
    int32_t duration = 0;  // 90 kHz ticks
    int32_t repeatFirstField = 0, topFieldFirst = 0, progressiveFrame = 0;
    int32_t structure = 3;  // 1 top field, 2 bottom field, 3 frame
    bool skip = false;
    int64_t pts = 0;
    uint32_t decodeNumber = 0;
    int32_t codingType = 0;
    int32_t temporalReference = 0;
    int32_t chromaFormat = 1;
    int32_t colourPrimaries = 2;
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int32_t strides[3] = {0, 0, 0};
    bool shown = false;
    uint32_t handle = 0;
    // Our own: allocation, rows per plane, whether it is free, fields still expected.
    uint8_t* block = nullptr;
    int32_t allocWidth = 0, allocHeight = 0, allocChroma = 0;
    int32_t rows = 0;
    bool free = true;
    int32_t fieldsDecoded = 0;
  };

 protected:
  // The client operations; empty here.
  virtual void OnPictureReady(Picture& picture) { (void)picture; }
  virtual uint32_t OnBeginPicture(int64_t time) {
    (void)time;
    return 0;
  }
  virtual void OnSliceDecoded(Picture& picture, int32_t pictureRow, int32_t bufferRow, int32_t rowCount) {
    (void)picture;
    (void)pictureRow;
    (void)bufferRow;
    (void)rowCount;
  }
  virtual void OnSequenceInfo(int32_t width, int32_t height, int32_t chromaFormat, int32_t framePeriod,
                              float aspect, int32_t colourPrimaries) {
    (void)width, (void)height, (void)chromaFormat, (void)framePeriod, (void)aspect, (void)colourPrimaries;
  }
  virtual void OnReleasePicture(Picture& picture) { (void)picture; }

 public:
  struct Parser;  // header values, matrices, slice state (Mpeg2Slice.cpp)

 private:
  void HandleUnit(uint32_t code, const uint8_t* data, size_t length);
  void SequenceHeader(const uint8_t* data, size_t length);
  void Extension(const uint8_t* data, size_t length);
  void PictureHeader(const uint8_t* data, size_t length);
  bool StartPicture();
  void FinishPicture();
  void Slice(uint32_t code, const uint8_t* data, size_t length);
  Picture* TakeBuffer();
  bool PrepareBuffer(Picture& p);
  void Release(Picture*& p);
  int32_t FramePeriod() const;
  int32_t Duration();

  std::unique_ptr<Parser> parser_;
  bool waitingForSequence_ = true;
  bool sliceSeen_ = false;
  bool announce_ = false;
  int32_t lastColourPrimaries_ = 2;
  uint8_t* unit_ = nullptr;  // assembly buffer, 16-byte aligned
  size_t unitFill_ = 0;
  bool collecting_ = false;  // the unit's first bytes are in the assembly buffer
  uint32_t shift_ = 0xFFFFFF00u;
  uint32_t unitCode_ = 0xB4;
  int64_t pts_ = 0;
  Picture buffers_[4];
  Picture* current_ = nullptr;
  Picture* newer_ = nullptr;
  Picture* older_ = nullptr;
  uint8_t repeatHistory_ = 0;
  bool picturePending_ = false;  // a picture header waits for its first slice
};
