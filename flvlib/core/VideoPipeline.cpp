// The video frame pipeline: fetches a frame from the video data source,
// decodes it (libswscale from the sources' 'raw ' 24/32-bit pictures into the
// cropped, scaled B,G,R,A picture), drops frames to meet the frame rate,
// encodes with Sorenson Spark, VP6 or screen video and writes the tag.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "flvlib/core/FLVEncoder.h"
#include "flvlib/core/ScreenVideoBlocks.h"
#include "flvlib/core/Vp6Pipeline.h"
#include "platform/flv/FlvTags.h"
#include "platform/gdi/Gdi.h"
#include "platform/media/SorensonKit.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace FLVCore {

namespace {
constexpr int32_t kParamErr = -50;
constexpr int32_t kMemFullErr = -108;
constexpr int32_t kMinimumOutputSize = 32;
// Must be a multiple of 16, since the screen-video header stores size / 16 - 1, here 3.
constexpr int32_t kBlockSize = 64;
constexpr int32_t kSorensonQuality = 75;


// The description is a handle, a pointer to a pointer, and either level may be null.
const plv::media::ImageDescription* ImageOf(const plv::media::MovieExportGetDataParams& r) {
  if (!r.desc || !*r.desc) return nullptr;
  return reinterpret_cast<const plv::media::ImageDescription*>(*r.desc);
}

// Turns track time into milliseconds, rounded to the nearest, then adds the audio delay: time 1001
// at scale 30000 is 33.37, so 33, and a delay of 20 makes it 53.
uint32_t StampOf(const VideoTrack& t) {
  const double ms = double(t.time) * 1000.0 / double(t.source.timeScale);
  return uint32_t(int64_t(ms + 0.5) + t.audioDelayMs);
}
}  // namespace

VideoTrack::~VideoTrack() { ReleaseFrameResources(); }

// The swap gives the memory back, which clear() would not. The pixels belong to the bitmap and go
// with it. Fields are reset to null, so the destructor can run this again after an earlier
// release.
void VideoTrack::ReleaseFrameResources() {
  std::vector<uint8_t>().swap(outBuffer);
  sws_freeContext(scaler);
  scaler = nullptr;
  if (frameBitmap) DeleteObject(frameBitmap);
  frameBitmap = nullptr;
  pixels = nullptr;
}

VideoEncoders::VideoEncoders() = default;
VideoEncoders::~VideoEncoders() { CloseSorenson(); }
void VideoEncoders::CloseSorenson() {
  plv::media::SorensonClose(sorenson);
  sorenson = nullptr;
}

// Fetches the sample for the track's current time and rebuilds crop, bitmap and scaler only when
// the description seed changed. It leaves the track's own seed alone, so that EncodeVideoFrame,
// which must run next, still sees the change and sets up its codec.
int32_t FLVEncoder::GetVideoFrame() {
  VideoTrack& t = *video_;
  auto& r = t.request;
  r = {};
  r.recordSize = 56;
  r.trackID = int32_t(t.source.trackId);
  r.sourceTimeScale = int32_t(t.source.timeScale);
  r.requestedTime = t.time;
  r.durationPerSample = 1;
  std::fprintf(stderr, "ENCODE: Requesting video frame at (%d/%d: %f) seconds\n", t.time, int32_t(t.source.timeScale),
               double(t.time) / double(t.source.timeScale));
  if (int16_t e = t.source.dataProc(t.source.refCon, &r)) return e;
  if (r.descType != kVideoTrackType) return kParamErr;
  // The source may answer with another time; taking it over keeps the time stamp and the next
  // request in line with the picture received.
  if (r.actualTime != r.requestedTime) {
    std::fprintf(stderr, "ENCODE: Got video frame at (%d/%d: %f) seconds\n", r.actualTime,
                 int32_t(t.source.timeScale), double(r.actualTime) / double(t.source.timeScale));
    t.time = r.actualTime;
  }
  if (r.descSeed == t.descSeed) return 0;
  const plv::media::ImageDescription* id = ImageOf(r);
  if (!id || id->width == 0 || id->height == 0 || (id->depth != 24 && id->depth != 32) ||
      id->cType != plv::media::FourCC("raw "))
    return kParamErr;
  // This also empties the output buffer, which EncodeVideoFrame fills again for the codecs that
  // use it.
  t.ReleaseFrameResources();
  const EncodingSettings& s = t.settings;
  // The setting is 16.16 fixed point, so 1966080 is 30.0; zero falls back to 30.
  if (t.fps == 0.0) t.fps = s.frameRate ? double(s.frameRate) / 65536.0 : 30.0;
  int32_t left = 0, top = 0, right = id->width, bottom = id->height;
  // The crop values are margins from each edge: width 640 with left 10 and right 20 keeps columns
  // 10 to 619, so 610 pixels.
  if (s.cropLeft || s.cropTop || s.cropRight || s.cropBottom) {
    left = int16_t(s.cropLeft);
    top = int16_t(s.cropTop);
    right = int16_t(id->width - s.cropRight);
    bottom = int16_t(id->height - s.cropBottom);
  }
  // A crop that leaves nothing, or lies outside the picture, is refused.
  if (left < 0 || top < 0 || right > id->width || bottom > id->height || right <= left || bottom <= top)
    return kParamErr;
  const int32_t cw = right - left, ch = bottom - top;
  // The output size is settled by the first description only; later ones are scaled to it, since
  // the codecs were opened for that size.
  if (t.outWidth == 0) {
    // Zero means the cropped size and a percentage refers to it: 50 percent of 610 gives 305. The
    // upper limit of 4095 is the most that screen video's 12-bit size field can hold.
    t.outWidth = s.width ? (s.sizeInPercent ? int32_t(int64_t(s.width) * cw / 100) : int32_t(s.width)) : cw;
    t.outHeight = s.height ? (s.sizeInPercent ? int32_t(int64_t(s.height) * ch / 100) : int32_t(s.height)) : ch;
    t.outWidth = std::clamp(t.outWidth, kMinimumOutputSize, 4095);
    t.outHeight = std::clamp(t.outHeight, kMinimumOutputSize, 4095);
  }
  t.cropLeft = left;
  t.cropTop = top;
  t.cropWidth = cw;
  t.cropHeight = ch;
  t.srcDepth = id->depth;
  t.stride = (t.outWidth * 4 + 3) & ~3;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = t.outWidth;
  // Top-down rows, the order that ScreenVideoBlocks::Fill expects.
  info.bmiHeader.biHeight = -t.outHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  info.bmiHeader.biSizeImage = DWORD(t.outHeight * t.stride);
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(nullptr);
  t.frameBitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  DeleteDC(dc);
  if (!t.frameBitmap || !bits) return kMemFullErr;
  t.pixels = static_cast<uint8_t*>(bits);
  // The 32-bit pictures carry alpha first and the 24-bit ones are R, G, B; the output order
  // matches the 32-bit bitmap.
  t.scaler = sws_getContext(cw, ch, id->depth == 32 ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24, t.outWidth, t.outHeight,
                            AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!t.scaler) return int32_t(kErrNoDecompressor);
  return 0;
}

// Sets up the codec if the description changed, scales the picture, drops or encodes it, writes
// the tag and moves the track time on. A forced call with a non-zero time encodes the picture
// still in the bitmap again under that time, without touching the source data or the track time.
int32_t FLVEncoder::EncodeVideoFrame(plv::flv::ByteSink& sink, plv::flv::StreamState& state, VideoEncoders& enc,
                                     bool force, uint32_t forcedTime) {
  VideoTrack& t = *video_;
  const EncodingSettings& s = t.settings;
  const bool again = force && forcedTime != 0;
  const uint32_t k = s.keyFrameInterval;
  if (!again) {
    if (t.request.descSeed != t.descSeed) {
      if (s.videoCodec == 1) {
        if (!enc.vp6) enc.vp6.reset(new (std::nothrow) Vp6Pipeline);
        if (!enc.vp6) return kMemFullErr;
        uint8_t record[1720];
        FillVp6Record(record, t.outWidth, t.outHeight, s.videoBitrate, t.fps, k);
        const plv::media::ImageDescription* id = ImageOf(t.request);
        if (int32_t e = enc.vp6->Setup(record, t.outWidth, t.outHeight, s.encodeAlpha && id && id->depth == 32))
          return e;
      } else if (s.videoCodec == 2) {
        if (!enc.screen || !enc.screen->setUp()) {
          enc.screen.reset(new (std::nothrow) ScreenVideoBlocks(t.outWidth, t.outHeight, kBlockSize, kBlockSize));
          // Intervals 0 and 1 make every frame a key frame, so no earlier picture has to be kept.
          if (!enc.screen || !enc.screen->Allocate(k > 1)) return kMemFullErr;
        }
        try {
          t.outBuffer.assign(enc.screen->MaxFrameBytes(), 0);
        } catch (const std::bad_alloc&) {
          return kMemFullErr;
        }
      } else {
        if (!enc.sorenson) {
          std::fprintf(stderr, "Opening Sorenson Codec for %d x %d\n", t.outWidth, t.outHeight);
          if (plv::media::SorensonOpen(&enc.sorenson, t.outWidth, t.outHeight)) {
            std::fprintf(stderr, "Opening Sorenson Codec Failed\n");
            return kParamErr;
          }
          const int32_t record[7] = {28, 0, 0, 0, 0, 0, 1};
          if (plv::media::SorensonSetup(enc.sorenson, record)) {
            std::fprintf(stderr, "Setting Up Sorenson Codec Failed\n");
            return kParamErr;
          }
        }
        // Twice the size of a planar picture with half-size chroma and rows aligned to 16: 320 x
        // 240 gives (76800 + 38400) * 2 = 230400 bytes.
        const uint32_t size = uint32_t(((t.outWidth + 15) & ~15) * t.outHeight +
                                       (((t.outWidth + 1) / 2 + 15) & ~15) * ((t.outHeight + 1) / 2) * 2) *
                              2;
        try {
          t.outBuffer.assign(size, 0);
        } catch (const std::bad_alloc&) {
          return kMemFullErr;
        }
      }
      // Recorded only after the setup succeeded, so a failed one is tried again on the next call.
      t.descSeed = t.request.descSeed;
    }
    // Decompress: crop and scale the source picture into the frame bitmap.
    const auto* id = ImageOf(t.request);
    const int32_t bpp = int32_t(t.srcDepth / 8);
    if (!id || !t.request.dataPtr || !t.scaler) return kParamErr;
    const int64_t srcRow = int64_t(id->width) * bpp;
    // Rows are taken as packed without padding; a shorter sample would make the scaler read past
    // its end.
    if (t.request.dataSize < srcRow * id->height) return kParamErr;
    // Starts at the crop's top left pixel: top 8 and left 10 in a 640-wide 32-bit picture is 8 *
    // 2560 + 40 = 20520 bytes in.
    const uint8_t* src[4] = {static_cast<const uint8_t*>(t.request.dataPtr) + t.cropTop * srcRow + t.cropLeft * bpp,
                             nullptr, nullptr, nullptr};
    const int srcStride[4] = {int(srcRow), 0, 0, 0};
    uint8_t* dst[4] = {t.pixels, nullptr, nullptr, nullptr};
    const int dstStride[4] = {t.stride, 0, 0, 0};
    sws_scale(t.scaler, src, srcStride, 0, t.cropHeight, dst, dstStride);
    // Frame dropping, only when the encoder's own settings ask for a rate.
    if (settings_.frameRate != 0 && !force) {
      const uint32_t ms = StampOf(t);
      // Compares the rate reached so far with the target: 10 frames encoded at 333 ms is about 30,
      // so with a target of 15 this frame is skipped. Stamp 0 counts as rate 0, which keeps the
      // first frame.
      const double achieved = ms ? double(t.framesEncoded) * 1000.0 / double(ms) : 0.0;
      if (achieved > double(s.frameRate) / 65536.0) goto considered;
    }
  }
  {
    // Counts encoded frames, so dropped ones do not shift the interval: 30 gives key frames at
    // counts 0, 30 and 60.
    const bool key = k == 0 || t.framesEncoded % k == 0 || force;
    bool keyOut = key;
    uint32_t size = 0;
    int kind = plv::flv::kSorensonKind;
    const uint8_t* data = t.outBuffer.data();
    bool alpha = false;
    if (s.videoCodec == 2) {
      // The mask does not change the stride, as 4095 * 4 = 16380 fits in 14 bits.
      enc.screen->Fill(t.pixels, t.stride & 0x3FFF);
      // A frame not asked to be a key frame still becomes one when no block was left out, so the
      // tag uses keyOut.
      if (!enc.screen->Encode(t.outBuffer.data(), &size, &keyOut, !key)) return kMemFullErr;
      kind = plv::flv::kScreenVideoKind;
    } else if (s.videoCodec == 1) {
      if (int32_t e = enc.vp6->Encode(t.pixels, t.stride & 0x3FFF, force, again, -1)) return e;
      data = enc.vp6->data();
      size = enc.vp6->size();
      keyOut = enc.vp6->key();
      alpha = enc.vp6->withAlpha();
      kind = plv::flv::kVp6Kind;
    } else {
      const plv::media::SorensonPicture pic{3, t.outWidth, t.outHeight, 0, t.stride & 0x3FFF, t.pixels};
      // The bit rate spread over the frames, in bytes: 400000 at 30 frames per second gives 1666.
      const int32_t bytesPerFrame = int32_t(double(s.videoBitrate) / t.fps * 0.125);
      int32_t unused = 0, flag = 1;
      if (int32_t e = plv::media::SorensonEncode(enc.sorenson, pic, key, bytesPerFrame, kSorensonQuality,
                                                 float(t.fps), t.outBuffer.data(), uint32_t(t.outBuffer.size()),
                                                 &size, &unused, &flag))
        return e;
      keyOut = flag == 0;
    }
    const uint32_t stamp = again ? forcedTime : StampOf(t);
    if (uint32_t e = plv::flv::WriteVideoFrameTag(kind, sink, state, keyOut, data, size, stamp, t.outWidth,
                                                  t.outHeight, alpha))
      return int32_t(e);
    // Reached only once the tag is written, so a failed frame does not count.
    ++t.framesEncoded;
  }
considered:
  // Dropped frames arrive here too, so the track time still moves past them.
  ++t.framesConsidered;
  if (again) return 0;
  if (t.request.durationPerSample != 0) {
    t.time += t.request.durationPerSample;
  } else {
    // Without a sample duration the time comes from the frame count, which keeps rounding errors
    // from adding up: frame 1 at scale 600 and 30 frames per second gives 20. A rate too small for
    // 16.16 makes den zero, and the time jumps to the maximum.
    const int64_t num = int64_t(t.framesConsidered) * int64_t(t.source.timeScale);
    const int64_t den = int64_t(t.fps * 65536.0);
    const int64_t v = den ? (num * 65536) / den : 0x7FFFFFFF;
    t.time = int32_t(std::min<int64_t>(v, 0x7FFFFFFF));
  }
  return 0;
}

}  // namespace FLVCore
