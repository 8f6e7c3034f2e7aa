// The settings record and its cue points.
#include "flvlib/core/api/FLVCore.h"

namespace FLVCore {

// Both fields start with all bits set, so an unfilled cue point cannot be mistaken for one at time
// 0 with type 0.
CuePoint::CuePoint() : time(0xFFFFFFFF), type(0xFFFFFFFF) {}

EncodingSettings::EncodingSettings()
    : encodeVideo(1),
      videoCodec(1),
      encodeAlpha(0),
      frameRate(0),
      keyFrameInterval(0),
      videoBitrate(400000),
      width(0),
      height(0),
      lockAspect(1),
      sizeInPercent(0),
      encodeAudio(1),
      audioBitrate(96000),
      mono(0),
      cropTop(0),
      cropBottom(0),
      cropLeft(0),
      cropRight(0),
      inPoint(0),
      outPoint(0) {}

// The crop values and the in and out points are left as they were in the target, so encoding
// fields can be taken over without disturbing the trimming of this source.
void EncodingSettings::CopyEncodingFields(const EncodingSettings& o) {
  encodeVideo = o.encodeVideo;
  videoCodec = o.videoCodec;
  encodeAlpha = o.encodeAlpha;
  frameRate = o.frameRate;
  keyFrameInterval = o.keyFrameInterval;
  videoBitrate = o.videoBitrate;
  width = o.width;
  height = o.height;
  lockAspect = o.lockAspect;
  sizeInPercent = o.sizeInPercent;
  encodeAudio = o.encodeAudio;
  audioBitrate = o.audioBitrate;
  mono = o.mono;
}

bool EncodingSettings::EncodingFieldsEqual(const EncodingSettings& o) const {
  if (encodeVideo != o.encodeVideo || videoCodec != o.videoCodec || encodeAlpha != o.encodeAlpha ||
      frameRate != o.frameRate || keyFrameInterval != o.keyFrameInterval || videoBitrate != o.videoBitrate ||
      width != o.width || height != o.height || audioBitrate != o.audioBitrate || mono != o.mono)
    return false;
  // The sizes are known to match by now. At 0 x 0 the two size options are ignored, so records
  // differing only in lockAspect are equal there but differ at 320 x 240.
  if (width != 0 || height != 0) return sizeInPercent == o.sizeInPercent && lockAspect == o.lockAspect;
  return true;
}

}  // namespace FLVCore
