// The thumbnail cache's client of the HDV decoder for ".m2t" files: feeds the
// file one transport packet at a time and keeps every picture in progress as
// a YUY2 picture of the sequence size, filled slice by slice; stops at the
// wanted picture (display order) or at the end of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "studio/imaging/HdvCallback.h"
#include "platform/win32/ResultCodes.h"
#include "studio/imaging/ImageBuffer.h"

class IconMPEG2Grabber : public HDVCallback {
 public:
  IconMPEG2Grabber();
  ~IconMPEG2Grabber() override;

  // Decodes `path` up to its picture `index` (0 the first shown) and copies it
  // into `picture` (YUY2). S_OK, or 0x86710008 when the file holds no such
  // picture, QBIMG_E_UNKNOWN when it cannot be read.
  HRESULT Grab(const std::string& path, ImageBuffer* picture, int32_t index = 0);

  void AudioSamples(int64_t, const int16_t*, int32_t) override {}
  uint32_t BeginPicture(int64_t time) override;
  void ReleasePicture(uint32_t handle) override;
  void SliceDecoded(uint32_t handle, int32_t pictureRow, int32_t bufferRow, int32_t rowCount,
                    uint8_t* const planes[3], const int32_t strides[3]) override;
  void PictureReady(int64_t time, uint8_t* const planes[3], const int32_t strides[3], uint32_t handle,
                    int32_t codingType, uint32_t decodeNumber) override;
  void SequenceInfo(int32_t width, int32_t height, int32_t chromaFormat, int32_t framePeriod, float aspect,
                    int32_t reserved, int32_t colourPrimaries) override;
  void VideoPacket(int64_t, const uint8_t*, int32_t) override {}
  void AudioPacket(int64_t, const uint8_t*, int32_t) override {}

 private:
  struct Slot {
    bool used = false;
    ImageBuffer picture;
  };
  Slot slots_[4];
  int32_t width_ = 0, height_ = 0, chroma_ = 1;
  float aspect_ = 1.0f;
  int32_t wanted_ = 0;
  int32_t shown_ = 0;
  bool done_ = false;
  ImageBuffer* result_ = nullptr;
};
