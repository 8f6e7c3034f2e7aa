// The FLV publishing kit: three DirectShow filters made in process only (no
// filter table names them): the VP6 compressor ("VP62_QX8 Compressor", RGB24
// or RGB32 in, 'VP6F' out), the FLV multiplexer ("FlvMux": inputs "video"
// and "audio", output "stream" into the File Writer's IStream) and the MP3
// encoder (16-bit PCM in, Layer III out). Each creation hands out one
// reference to the asked interface; an outer object is refused.
#pragma once

#include <cstdint>

#include "platform/dshow/DShowInterfaces.h"

// The VP6 compressor's settings: numbered values set before streaming, the
// pass mode and the first pass's statistics file.
struct IFlvVp6Config : IUnknown {
  virtual HRESULT SetValue(int32_t position, int32_t value) = 0;
  virtual HRESULT GetValue(int32_t position, int32_t* value) = 0;
  virtual HRESULT SetPassMode(int32_t mode) = 0;
  // UTF-8 path of the statistics file; refused at 256 bytes or more.
  virtual HRESULT SetStatisticsFile(const char* path) = 0;

 protected:
  ~IFlvVp6Config() = default;
};

// The multiplexer's onMetaData values, on its "stream" pin: written in the
// order they were first set; "duration" and "filesize" follow them.
struct IFlvMetadata : IUnknown {
  virtual HRESULT SetString(const char* name, const char* utf8) = 0;
  virtual HRESULT SetNumber(const char* name, double value) = 0;

 protected:
  ~IFlvMetadata() = default;
};

inline constexpr IID IID_IFlvVp6Config = {
    0xD1A4850C, 0xA15A, 0x491D, {0x9D, 0x4D, 0xA2, 0xBD, 0x42, 0xA8, 0x16, 0x43}};
inline constexpr IID IID_IFlvMetadata = {
    0x2D945E57, 0xC91D, 0x457A, {0x95, 0xEB, 0x8C, 0x76, 0x26, 0xEB, 0x1C, 0xC9}};
template <>
struct DShowIidOf<IFlvVp6Config> {
  static constexpr const IID& value = IID_IFlvVp6Config;
};
template <>
struct DShowIidOf<IFlvMetadata> {
  static constexpr const IID& value = IID_IFlvMetadata;
};

namespace plv::flvkit {

// Settings positions of IFlvVp6Config the encoder reads.
enum Vp6Position : int32_t {
  kLiveMode = 4,
  kTargetKbps = 8,
  kQualityCeiling = 9,  // the level: worst quantiser allowed, 0..63
  kKeyFrameFrames = 14,
  kAutoKeyFrames = 16,
  kBufferOptimal = 19,
  kBufferInitial = 20,
  kBufferMax = 26,      // the rate buffer, in ms
  kDropFrames = 31,
  kErrorResilient = 32,
  kKeyFrameMs = 74,
};
enum PassMode : int32_t { kSinglePass = 2, kFirstPass = 3, kSecondPass = 5 };

inline constexpr GUID MEDIASUBTYPE_VP6F = {
    0x46365056, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};  // 'VP6F'

}  // namespace plv::flvkit

HRESULT CreateVP6EncoderFilter(IUnknown* outer, REFIID iid, void** object);

// What codes each picture inside the compressor: VP6 unless another coder is
// given (a benchmark's peer codec in the same filter, threads and queue).
// Open once per streaming run, then Encode per picture (32-bit B,G,R,A rows,
// top row first) on the compressor's encoder thread.
struct FlvFrameCoder {
  virtual ~FlvFrameCoder() = default;
  virtual bool Open(int32_t width, int32_t height, double fps, int32_t kbps, int32_t keyInterval) = 0;
  // The packet's bytes, or < 0 on failure; *key := whether it is a key frame.
  virtual int32_t Encode(const uint8_t* bgra, bool keyRequest, uint8_t* out, size_t outSize, bool* key) = 0;
};
// The compressor ("VP62_QX8 Compressor", 'VP6F' out) over `coder`; it takes
// the coder over. Pass modes other than single are VP6's own.
HRESULT CreateFlvCompressorWithCoder(FlvFrameCoder* coder, REFIID iid, void** object);
HRESULT CreateFlvMuxFilter(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateMp3EncoderFilter(IUnknown* outer, REFIID iid, void** object);
