// Media types for FFmpeg streams and back: the subtypes and format blocks
// of compressed and decoded video and audio.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include "platform/dshow/DShowInterfaces.h"
#include "platform/dshow/MediaType.h"

// Subtype of a codec with no standard subtype of its own:
// {codec id-504C-4356-8C0D-EC00504C5643}.
constexpr GUID CodecSubtype(DWORD codecId) {
  return GUID{codecId, 0x504C, 0x4356, {0x8C, 0x0D, 0xEC, 0x00, 0x50, 0x4C, 0x56, 0x43}};
}
// A byte stream whose container libavformat reads.
inline constexpr GUID MEDIASUBTYPE_MediaContainer = DShowIid(0x200);
inline constexpr GUID MEDIASUBTYPE_MPEG1System = {0xE436EB84, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_Asf = {0x3DB80F90, 0x9412, 0x11D1, {0xAD, 0xED, 0x00, 0x00, 0xF8, 0x75, 0x4B, 0x99}};

// The uncompressed video subtype of a pixel format (GUID_NULL when none)
// and back (AV_PIX_FMT_NONE).
GUID SubtypeOfPixelFormat(AVPixelFormat format);
AVPixelFormat PixelFormatOfSubtype(REFGUID subtype);
// Full-range YUV formats as the limited-range twin that stores the same
// bytes.
AVPixelFormat PlainPixelFormat(AVPixelFormat format);
// Bits per pixel of an uncompressed subtype (0 when unknown).
WORD BitsOfSubtype(REFGUID subtype);
// Bytes of one frame of an uncompressed subtype, rows packed as the subtype
// lays them out (RGB rows padded to 4 bytes).
LONG FrameBytes(REFGUID subtype, LONG width, LONG height);
// True when the subtype is RGB (stored bottom-up for a positive height).
bool IsRgbSubtype(REFGUID subtype);
// The planes and strides of a frame of an uncompressed subtype stored in
// `buffer` as FrameBytes lays it out, top row first for FFmpeg (bottom-up RGB
// gets a negative stride; YV12 and YV16 have their chroma planes swapped).
bool FramePlanes(REFGUID subtype, LONG width, LONG height, bool topDown, BYTE* buffer, uint8_t* planes[4],
                 int strides[4]);

// An uncompressed video type: VIDEOINFOHEADER, RGB bottom-up, YUV top-down.
bool MakeVideoType(CMediaType* mt, REFGUID subtype, LONG width, LONG height, REFERENCE_TIME frameTime);
#pragma pack(push, 1)
// WAVEFORMATEX followed by the Layer-3 fields (cbSize 12).
struct Mp3WaveFormat {
  WAVEFORMATEX wfx;
  WORD id;
  DWORD flags;
  WORD blockSize;
  WORD framesPerBlock;
  WORD codecDelay;
};
#pragma pack(pop)
static_assert(sizeof(Mp3WaveFormat) == sizeof(WAVEFORMATEX) + 12);

// A PCM type with a WAVEFORMATEX.
bool MakePcmType(CMediaType* mt, WORD channels, DWORD rate, WORD bits);

// The media type of a stream as a splitter offers it (compressed, or
// uncompressed where the stream is raw). `frameTime` in 100-ns units.
bool MediaTypeOfStream(const AVCodecParameters* par, REFERENCE_TIME frameTime, CMediaType* mt);
// The codec parameters a decoder opens for a media type; false when no
// FFmpeg decoder reads it. *frameTime gets the type's frame duration (0 when
// not known).
bool CodecOfMediaType(const AM_MEDIA_TYPE* mt, AVCodecParameters* par, REFERENCE_TIME* frameTime);

// The bitmap header in a video type's format block (VIDEOINFOHEADER for
// FORMAT_VideoInfo and FORMAT_MPEGVideo, VIDEOINFOHEADER2 for FORMAT_VideoInfo2
// and FORMAT_MPEG2Video); null without a block of that size.
const BITMAPINFOHEADER* BitmapHeaderOf(const AM_MEDIA_TYPE* mt);
// Width, height and frame duration of a video type; false for other types.
bool VideoDimensions(const AM_MEDIA_TYPE* mt, LONG* width, LONG* height, REFERENCE_TIME* frameTime);
// The wave format of an audio type (null when none).
const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE* mt);
// True for PCM 8/16/24/32-bit integer types.
bool IsPcmType(const AM_MEDIA_TYPE* mt);
