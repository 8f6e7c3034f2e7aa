// HDV transport-stream decoder: finds the video (stream type 2) and MPEG
// audio (stream type 3) streams through the program association and program
// map tables, reassembles their PES packets, decodes the video with
// MPEG2VideoDecoder and the audio with CMP3File, and reports everything to
// its HDVCallback (not owned, assigned before feeding). One thread feeds it
// and receives every client call synchronously.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "studio/imaging/HdvCallback.h"
#include "studio/imaging/Mpeg2VideoDecoder.h"

class CMP3File;

class HDVVideoDecoder : public MPEG2VideoDecoder {
 public:
  HDVVideoDecoder();
  ~HDVVideoDecoder() override;

  // Consumes `count` consecutive 188-byte transport packets. Returns 0.
  int32_t FeedTransportPackets(const uint8_t* packets, int32_t count);

  HDVCallback* callback = nullptr;

  static constexpr size_t kPacketSize = 188;
  static constexpr size_t kUnboundedPes = 524416;

  struct Stream {
    uint8_t type = 0;
    uint16_t pid = 0;
    std::vector<uint8_t> buffer;  // capacity grows, never shrinks
    size_t capacity = 0;
    size_t fill = 0;
    bool lost = true;
  };

 protected:
  void OnPictureReady(Picture& picture) override;
  uint32_t OnBeginPicture(int64_t time) override;
  void OnSliceDecoded(Picture& picture, int32_t pictureRow, int32_t bufferRow, int32_t rowCount) override;
  void OnSequenceInfo(int32_t width, int32_t height, int32_t chromaFormat, int32_t framePeriod, float aspect,
                      int32_t colourPrimaries) override;
  void OnReleasePicture(Picture& picture) override;

 private:
  void Packet(const uint8_t* packet);
  void ProgramAssociation(const uint8_t* payload, size_t length);
  void ProgramMap(const uint8_t* payload, size_t length);
  void StreamPayload(Stream& stream, const uint8_t* payload, size_t length);
  void CompletePes(Stream& stream);
  void HandleVideo(const uint8_t* data, size_t length, int64_t pts);
  void HandleAudio(const uint8_t* data, size_t length, int64_t pts);

  bool patSeen_ = false;
  uint16_t ignoredPid_ = 0x1FFF;
  uint16_t pmtPid_ = 0x1FFF;
  int32_t streamCount_ = 0;
  Stream streams_[8];
  CMP3File* audio_ = nullptr;
  std::vector<int16_t> pcm_;
};
