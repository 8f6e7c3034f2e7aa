// The VP6 encoder kit: the library's VP6 encoder, called as a kit of C-style
// functions. Lifecycle: KitStartup() once per user in a process (counted),
// StartEncoder() with a 1720-byte configuration record per stream,
// EncodeFrame() per picture (4:2:0 planes in, one VP6 frame out), and
// StopEncoder(), then KitFinish(). An encoder is used by one thread at a
// time; instances are independent (the alpha channel is a second instance).
//
// Record words read (32-bit little-endian at byte offsets): 0 coded size
// (w16 << 16 | h16, multiples of 16), 4 target kilobits per second, 8 frames
// per second, 12 and 44 longest key-frame distance, 40 shortest, 20 worst
// quantiser allowed (0 finest .. 63 coarsest). Other words are kept and
// ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plv::vp6 {

inline constexpr size_t kRecordSize = 1720;
inline constexpr int32_t kKitParamErr = -50;
inline constexpr int32_t kKitMemFullErr = -108;

// Process-wide start and finish; the kit counts its users.
void KitStartup();
void KitFinish();
int32_t KitUsers();

// A picture as planes: luma yWidth x yHeight at yStride, chroma uvWidth x
// uvHeight at uvStride (the order of the kit's plane description).
struct PlaneSet {
  int32_t yWidth = 0, yHeight = 0, yStride = 0;
  int32_t uvWidth = 0, uvHeight = 0, uvStride = 0;
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
};

struct FrameResult {
  int32_t bytes = 0;
  bool key = false;
  int32_t quantiser = 0;  // 0 finest .. 63 coarsest
};

class Encoder;

// 0 and a new encoder, or kKitParamErr for a record it cannot honour (size
// 0, not a multiple of 16 or above 4080, rate 0, frames per second 0), or
// kKitMemFullErr.
int32_t StartEncoder(const uint8_t* record, size_t size, Encoder** encoder);
void StopEncoder(Encoder* encoder);
// The next frame is a key frame.
void ForceKeyFrame(Encoder* encoder);
// Encodes one picture of the coded size into `out`, never writing past
// `room` bytes (a frame that does not fit is coded again more coarsely).
// `quantiser` -1 lets rate control choose. Returns the byte count, or
// kKitMemFullErr when even the coarsest frame does not fit, kKitParamErr for
// planes that do not match the coded size.
int32_t EncodeFrame(Encoder* encoder, const PlaneSet& planes, uint8_t* out, size_t room, int32_t quantiser,
                    FrameResult* result);

// The reconstructed picture of the last frame (plane 0 Y, 1 U, 2 V), as a
// decoder shows it.
struct PlaneView {
  const uint8_t* data = nullptr;
  int32_t stride = 0;
  int32_t width = 0;
  int32_t height = 0;
};
PlaneView Reconstruction(const Encoder* encoder, int plane);

// Pixel formats of the converter.
inline constexpr int32_t kFormatBgra = 3;
// Converts a top-down picture (width x height, rowBytes apart) into 4:2:0
// planes (BT.601, studio range, 2x2 averaged chroma), repeating the last
// column and row into the planes' padding. kKitParamErr for an unknown
// format or planes smaller than the picture.
int32_t ConvertToYuv420(int32_t format, int32_t width, int32_t height, int32_t flags, int32_t rowBytes,
                        const uint8_t* base, const PlaneSet& planes);

}  // namespace plv::vp6
