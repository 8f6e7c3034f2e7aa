// Media-graph types: times, media types and their format blocks, the GUIDs
// that name major types, subtypes, formats and time formats, states, result
// codes and event codes.
//
// Major types, subtypes, format types and time formats keep their standard
// values: take files and property blocks store them.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/win32/Bitmap.h"

// Signed 64-bit count of 100-ns units.
using REFERENCE_TIME = LONGLONG;
using REFTIME = double;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;
using OAFilterState = LONG;
using OAHWND = LONG_PTR;
// IMediaEventEx::SetNotifyFlags: no notify-window messages.
constexpr LONG AM_MEDIAEVENT_NONOTIFY = 0x01;
using OAEVENT = LONG_PTR;
using LPCOLESTR = const WCHAR*;
using LPOLESTR = WCHAR*;

// Factor between seconds and REFERENCE_TIME: one frame at 25 Hz is 10000000 / 25 = 400000 units.
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
// The largest signed 64-bit value. Adding even one unit to it overflows, so compare against it
// before doing arithmetic with it.
constexpr REFERENCE_TIME kMaxReferenceTime = 0x7FFFFFFFFFFFFFFFLL;

// ---------------------------------------------------------------- GUIDs ----

// A FourCC as a little-endian 32-bit value, first character in the low byte.
constexpr DWORD DShowFourCC(char a, char b, char c, char d) {
  // Each char goes through BYTE first: a char above 0x7F may be negative, and widening it directly
  // would fill the higher bytes with ones. For 'd','v','s','d' the result is 0x64737664.
  return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}
// The subtype GUID of a FourCC or of a wave format tag.
constexpr GUID FourCCGuid(DWORD fourcc) {
  // Data1 carries the code and the remaining 12 bytes are fixed, so two such GUIDs differ just in
  // Data1. FourCCGuid(1), the PCM format tag, gives 00000001-0000-0010-8000-00AA00389B71.
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
// The array reference takes exactly four characters plus the terminator, so a literal that is too
// short or too long, such as "vid", does not compile instead of producing a wrong GUID.
constexpr GUID FourCCGuid(const char (&s)[5]) { return FourCCGuid(DShowFourCC(s[0], s[1], s[2], s[3])); }
// True when `g` has the FourCC pattern; *fourcc receives Data1.
bool IsFourCCGuid(REFGUID g, DWORD* fourcc = nullptr);

// The first three major types are FourCC GUIDs; MEDIATYPE_Stream is not, so its Data1 holds no
// readable code. Case matters in all of them, because the characters go into Data1 unchanged:
// "vids" and "VIDS" are different types.
inline constexpr GUID MEDIATYPE_Video = FourCCGuid("vids");
inline constexpr GUID MEDIATYPE_Audio = FourCCGuid("auds");
inline constexpr GUID MEDIATYPE_Interleaved = FourCCGuid("iavs");
inline constexpr GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

// The same value as TIME_FORMAT_NONE, since both are GUID_NULL. The meaning comes from the field
// it is stored in.
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
// The two audio subtypes are built from the wave format tags WAVE_FORMAT_PCM (1) and
// WAVE_FORMAT_IEEE_FLOAT (3), so a tag can be turned into its subtype with FourCCGuid.
inline constexpr GUID MEDIASUBTYPE_PCM = FourCCGuid(1);
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = FourCCGuid(3);
// The RGB subtypes have GUIDs of their own, because uncompressed RGB has no FourCC that would tell
// the depths apart. They run in sequence in Data1, from 0xE436EB7B to 0xE436EB7E; ARGB32 belongs
// to a different family and does not continue it.
inline constexpr GUID MEDIASUBTYPE_RGB565 = {0xE436EB7B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB555 = {0xE436EB7C, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB32 = {0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_ARGB32 = {0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
inline constexpr GUID MEDIASUBTYPE_Avi = {0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// YUY2 and YUYV name the same packed 4:2:2 byte order, Y U Y V, yet compare unequal, so code that
// accepts one has to list the other as well. UYVY puts chroma first, and YVYU swaps U and V.
inline constexpr GUID MEDIASUBTYPE_YUY2 = FourCCGuid("YUY2");
inline constexpr GUID MEDIASUBTYPE_YUYV = FourCCGuid("YUYV");
inline constexpr GUID MEDIASUBTYPE_UYVY = FourCCGuid("UYVY");
inline constexpr GUID MEDIASUBTYPE_YVYU = FourCCGuid("YVYU");
// YV12 and I420 are both planar 4:2:0 and differ in the order of the chroma planes: V then U for
// YV12, U then V for I420. Mixing them up swaps the colours without any error. NV12 holds U and V
// interleaved in one plane.
inline constexpr GUID MEDIASUBTYPE_YV12 = FourCCGuid("YV12");
inline constexpr GUID MEDIASUBTYPE_I420 = FourCCGuid("I420");
inline constexpr GUID MEDIASUBTYPE_YV16 = FourCCGuid("YV16");
inline constexpr GUID MEDIASUBTYPE_NV12 = FourCCGuid("NV12");
inline constexpr GUID MEDIASUBTYPE_IMC1 = FourCCGuid("IMC1");
inline constexpr GUID MEDIASUBTYPE_IMC2 = FourCCGuid("IMC2");
inline constexpr GUID MEDIASUBTYPE_IMC3 = FourCCGuid("IMC3");
inline constexpr GUID MEDIASUBTYPE_IMC4 = FourCCGuid("IMC4");
inline constexpr GUID MEDIASUBTYPE_dvsd = FourCCGuid("dvsd");
inline constexpr GUID MEDIASUBTYPE_MJPG = FourCCGuid("MJPG");
inline constexpr GUID MEDIASUBTYPE_PBPR = FourCCGuid("PBPR");
inline constexpr GUID MEDIASUBTYPE_U907 = FourCCGuid("U907");
inline constexpr GUID MEDIASUBTYPE_U709 = FourCCGuid("U709");

inline constexpr GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// The format type says which structure pbFormat points to, so check it, and cbFormat, before
// casting. VideoInfo goes with VIDEOINFOHEADER, VideoInfo2 with VIDEOINFOHEADER2, WaveFormatEx
// with WAVEFORMATEX, DvInfo with DVINFO, and the two MPEG formats with MPEG1VIDEOINFO and
// MPEG2VIDEOINFO.
inline constexpr GUID FORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_MPEGVideo = {0x05589F82, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_DvInfo = {0x05589F84, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_VideoInfo2 = {0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID FORMAT_MPEG2Video = {0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

inline constexpr GUID TIME_FORMAT_NONE = GUID_NULL;
inline constexpr GUID TIME_FORMAT_FRAME = {0x7B785570, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_BYTE = {0x7B785571, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_SAMPLE = {0x7B785572, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_FIELD = {0x7B785573, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// Pin categories (asked through IKsPropertySet, AMPROPERTY_PIN_CATEGORY).
inline constexpr GUID AMPROPSETID_Pin = {0x9B00F101, 0x1567, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
// The three categories differ in the last digit of Data1 alone (1, 2 and 5), so compare whole
// GUIDs and take care when copying a line.
inline constexpr GUID PIN_CATEGORY_CAPTURE = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PIN_CATEGORY_PREVIEW = {0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr GUID PIN_CATEGORY_VIDEOPORT = {0xFB6C4285, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
// These two are not pin categories. They are passed in the place of a category to limit a search
// for an interface to one direction from the starting filter.
inline constexpr GUID LOOK_UPSTREAM_ONLY = {0xAC798BE0, 0x98E3, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr GUID LOOK_DOWNSTREAM_ONLY = {0xAC798BE1, 0x98E3, 0x11D1, {0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
// Bits of one support mask: a property that can be both read and written reports 1 | 2 = 3.
constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

// ---------------------------------------------------------- structures ----

// Bytes of one image of the header's size: rows padded to 4 bytes.
constexpr DWORD DibSize(const BITMAPINFOHEADER& h) {
  // The row is counted in bits, rounded up to a multiple of 32 and then turned into bytes. Three
  // pixels of 24 bits are 72 bits, rounded to 96, which makes 12 bytes and not 9.
  const DWORD row = ((static_cast<DWORD>(h.biWidth) * h.biBitCount + 31) & ~31u) / 8;
  // A negative height marks a top-down image and takes the same space, so its sign is dropped. For
  // 720 x 480 at 24 bits this gives 2160 * 480 = 1036800 bytes.
  return row * static_cast<DWORD>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
}

// Format block of FORMAT_VideoInfo. A colour table or bit masks can follow bmiHeader in the same
// block, so cbFormat may be larger than this structure, and a copy must take cbFormat bytes.
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
// The block is stored in files, so its layout is fixed: two rectangles and two DWORDs take 40
// bytes, which puts the 64-bit frame time on its natural boundary without padding, and bmiHeader
// starts at offset 48.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

// Masks first, then the palette, for a block that holds both; in the VIDEOINFO union, masks or
// palette alone begin at the same offset.
struct TRUECOLORINFO {
  DWORD dwBitMasks[3];
  RGBQUAD bmiColors[256];
};

// VIDEOINFOHEADER with room for the largest trailing data. The leading members must stay the same
// as there, since blocks are read through either type.
struct VIDEOINFO {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
  union {
    RGBQUAD bmiColors[256];
    DWORD dwBitMasks[3];
    TRUECOLORINFO TrueColorInfo;
  };
};
// 88 bytes of header and 1036 of TRUECOLORINFO make 1124; the 8-byte alignment of AvgTimePerFrame
// rounds that up to 1128.
static_assert(sizeof(VIDEOINFO) == 1128);

// Matches VIDEOINFOHEADER up to AvgTimePerFrame. The six added DWORDs move bmiHeader from offset
// 48 to 72, so reading this block through the older structure finds interlace flags where the
// bitmap header should be.
struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  DWORD dwControlFlags;
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
constexpr DWORD AMINTERLACE_IsInterlaced = 0x1;
constexpr DWORD AMINTERLACE_1FieldPerSample = 0x2;
constexpr DWORD AMINTERLACE_Field1First = 0x4;
constexpr DWORD AMINTERLACE_FieldPatField2Only = 0x10;

// The sequence header runs on past the end of the structure: bSequenceHeader[1] is the first of
// cbSequenceHeader bytes. Work out a block's size from the offset of that member (96), not from
// sizeof, which includes the placeholder byte and padding.
struct MPEG1VIDEOINFO {
  VIDEOINFOHEADER hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  BYTE bSequenceHeader[1];
};

struct MPEG2VIDEOINFO {
  VIDEOINFOHEADER2 hdr;
  DWORD dwStartTimeCode;
  DWORD cbSequenceHeader;
  DWORD dwProfile;
  DWORD dwLevel;
  DWORD dwFlags;
  DWORD dwSequenceHeader[1];
};

#pragma pack(push, 1)
// For PCM, nBlockAlign is nChannels * wBitsPerSample / 8 and nAvgBytesPerSec is nSamplesPerSec *
// nBlockAlign: 48 kHz stereo at 16 bits gives 4 and 192000. cbSize counts the bytes that follow
// this structure.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
// Holds because of the 1-byte packing above; with default alignment the size would be 20 and
// SubFormat and the other extension fields would shift.
static_assert(sizeof(WAVEFORMATEX) == 18);

// Used when wFormatTag is WAVE_FORMAT_EXTENSIBLE; the real format is then in SubFormat, which for
// PCM equals MEDIASUBTYPE_PCM. Format.cbSize covers the extension: 40 - 18 = 22 bytes.
struct WAVEFORMATEXTENSIBLE {
  WAVEFORMATEX Format;
  union {
    WORD wValidBitsPerSample;
    WORD wSamplesPerBlock;
    WORD wReserved;
  } Samples;
  DWORD dwChannelMask;
  GUID SubFormat;
};
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
#pragma pack(pop)
constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// The format block of an interleaved DV stream.
struct DVINFO {
  DWORD dwDVAAuxSrc;
  DWORD dwDVAAuxCtl;
  DWORD dwDVAAuxSrc1;
  DWORD dwDVAAuxCtl1;
  DWORD dwDVVAuxSrc;
  DWORD dwDVVAuxCtl;
  DWORD dwDVReserved[2];
};
static_assert(sizeof(DVINFO) == 32);

// A media type. The format block (pbFormat, cbFormat bytes) is allocated
// with CoTaskMemAlloc; pUnk is not used and stays null.
struct AM_MEDIA_TYPE {
  // A plain assignment of this structure copies the pbFormat pointer and not the block, which
  // leaves two owners of one allocation. A real copy allocates its own block of cbFormat bytes.
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;
};

enum PIN_DIRECTION : INT { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// A filter passes through State_Paused on its way between stopped and running, in both directions.
enum FILTER_STATE : INT { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
// Counts characters with the terminator, so a name has at most 127 characters and longer ones must
// be cut.
constexpr size_t MAX_PIN_NAME = 128;
constexpr size_t MAX_FILTER_NAME = 128;

struct IBaseFilter;
struct IFilterGraph;

// pFilter carries a reference that the caller releases.
struct PIN_INFO {
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

// pGraph carries a reference when set.
struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;
};

// DVFilters.cpp fills this by position, as in {4, kPalFrame, 16, 0}: four buffers of one PAL
// frame, aligned to 16 bytes, no prefix. Reordering the members would silently change such
// requests.
struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// Properties of a sample as a whole (IMediaSample2).
struct AM_SAMPLE2_PROPERTIES {
  // Tells how many bytes of the structure the caller provides, so that a reader or writer of the
  // properties stays within them.
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
};
constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x1;
constexpr DWORD AM_SAMPLE_PREROLL = 0x2;
constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x4;
constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x8;
// Start and stop have separate bits: with AM_SAMPLE_TIMEVALID alone just tStart is meaningful, and
// tStop needs AM_SAMPLE_STOPVALID as well.
constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
constexpr DWORD AM_SAMPLE_TIMEDISCONTINUITY = 0x40;
constexpr DWORD AM_SAMPLE_FLUSH_ON_PAUSE = 0x80;
constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
constexpr DWORD AM_SAMPLE_ENDOFSTREAM = 0x200;
constexpr DWORD AM_STREAM_MEDIA = 0;
constexpr DWORD AM_STREAM_CONTROL = 0x80000000u;

// IMemAllocator::GetBuffer flags.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
constexpr DWORD AM_GBF_NOWAIT = 4;

// IMediaSeeking capabilities and positioning flags.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
constexpr DWORD AM_SEEKING_Source = 0x100;
// The positioning values 0 to 3 are a number in the low two bits, not flags: Incremental (3) is
// not Absolute combined with Relative. Extract them with AM_SEEKING_PositioningBitsMask before
// comparing; the values from 0x4 up are flags that are added to them.
constexpr DWORD AM_SEEKING_NoPositioning = 0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
constexpr DWORD AM_SEEKING_RelativePositioning = 2;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 3;
constexpr DWORD AM_SEEKING_PositioningBitsMask = 3;
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
constexpr DWORD AM_SEEKING_Segment = 0x10;
constexpr DWORD AM_SEEKING_NoFlush = 0x20;

// IAMFilterMiscFlags.
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 2;

// IFileSinkFilter2 modes.
constexpr DWORD AM_FILE_OVERWRITE = 1;

// IConfigInterleaving modes.
enum InterleavingMode : INT {
  INTERLEAVE_NONE = 0,
  INTERLEAVE_CAPTURE = 1,
  INTERLEAVE_FULL = 2,
  INTERLEAVE_NONE_BUFFERED = 3
};

// IIPDVDec display resolutions.
constexpr INT DVRESOLUTION_FULL = 1000;
constexpr INT DVRESOLUTION_HALF = 1001;
constexpr INT DVRESOLUTION_QUARTER = 1002;
constexpr INT DVRESOLUTION_DC = 1003;

// Physical connector types of a crossbar pin.
enum PhysicalConnectorType : LONG {
  // In this list the audio connectors start at 0x1000, so a value below that is a video connector.
  PhysConn_Video_Tuner = 1,
  PhysConn_Video_Composite = 2,
  PhysConn_Video_SVideo = 3,
  PhysConn_Video_RGB = 4,
  PhysConn_Video_YRYBY = 5,
  PhysConn_Video_SerialDigital = 6,
  PhysConn_Video_1394 = 10,
  PhysConn_Video_USB = 11,
  PhysConn_Video_VideoDecoder = 12,
  PhysConn_Video_VideoEncoder = 13,
  PhysConn_Audio_Tuner = 0x1000,
  PhysConn_Audio_Line = 0x1001,
  PhysConn_Audio_Mic = 0x1002,
  PhysConn_Audio_AESDigital = 0x1003,
  PhysConn_Audio_SPDIFDigital = 0x1004,
  PhysConn_Audio_1394 = 0x1007,
  PhysConn_Audio_USB = 0x1008,
  PhysConn_Audio_AudioDecoder = 0x1009
};

// External device capabilities and transport modes.
constexpr LONG ED_DEVCAP_DEVICE_TYPE = 4106;
constexpr LONG ED_DEVTYPE_VCR = 4104;
constexpr LONG ED_DEVTYPE_CAMERA = 4996;
constexpr LONG ED_MODE_PLAY = 4296;
constexpr LONG ED_MODE_STOP = 4297;
constexpr LONG ED_MODE_FREEZE = 4298;
constexpr LONG ED_MODE_FF = 4300;
constexpr LONG ED_MODE_REW = 4301;
constexpr LONG ED_MODE_RECORD = 4302;
constexpr LONG ED_MODE_STEP_FWD = 4304;
constexpr LONG ED_MODE_RECORD_FREEZE = 4904;
constexpr LONG ED_MODE_STEP_REV = 4905;
constexpr LONG ED_MODE_PLAY_FASTEST_FWD = 5029;
constexpr LONG ED_MODE_PLAY_FASTEST_REV = 5031;

struct TIMECODE {
  WORD wFrameRate;
  WORD wFrameFract;
  DWORD dwFrames;
};
struct TIMECODE_SAMPLE {
  LONGLONG qwTick;
  TIMECODE timecode;
  DWORD dwUser;
  DWORD dwFlags;
};

// A counted GUID array that is handed to the caller, who frees pElems with CoTaskMemFree.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

// ------------------------------------------------------- result codes ----
constexpr HRESULT VFW_S_NO_MORE_ITEMS = MakeHResult(0x00040103);
// Codes that begin with 0x0004 are successes: SUCCEEDED is true for them although they are not
// S_OK. An enumeration that tests with SUCCEEDED would run past VFW_S_NO_MORE_ITEMS, so compare
// with S_OK where the difference matters.
constexpr HRESULT VFW_S_NO_STOP_TIME = MakeHResult(0x00040270);
constexpr HRESULT VFW_S_DUPLICATE_NAME = MakeHResult(0x0004022D);
constexpr HRESULT VFW_S_STATE_INTERMEDIATE = MakeHResult(0x00040237);
constexpr HRESULT VFW_S_PARTIAL_RENDER = MakeHResult(0x00040242);
constexpr HRESULT VFW_S_CANT_CUE = MakeHResult(0x00040268);
constexpr HRESULT VFW_S_NOPREVIEWPIN = MakeHResult(0x0004027E);
// Not the same code as VFW_E_INVALID_MEDIA_TYPE (0x80040248) further down; the names differ by
// underscores alone.
constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHResult(0x80040200);
constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeHResult(0x80040201);
constexpr HRESULT VFW_E_NEED_OWNER = MakeHResult(0x80040202);
constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeHResult(0x80040203);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHResult(0x80040204);
constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHResult(0x80040205);
constexpr HRESULT VFW_E_NO_TYPES = MakeHResult(0x80040206);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHResult(0x80040207);
constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHResult(0x80040208);
constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHResult(0x80040209);
constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHResult(0x8004020A);
constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHResult(0x8004020B);
constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHResult(0x8004020C);
constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHResult(0x8004020D);
constexpr HRESULT VFW_E_BADALIGN = MakeHResult(0x8004020E);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHResult(0x8004020F);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHResult(0x80040210);
constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHResult(0x80040211);
constexpr HRESULT VFW_E_SIZENOTSET = MakeHResult(0x80040212);
constexpr HRESULT VFW_E_NO_CLOCK = MakeHResult(0x80040213);
constexpr HRESULT VFW_E_NO_SINK = MakeHResult(0x80040214);
constexpr HRESULT VFW_E_NO_INTERFACE = MakeHResult(0x80040215);
constexpr HRESULT VFW_E_NOT_FOUND = MakeHResult(0x80040216);
constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHResult(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHResult(0x80040218);
constexpr HRESULT VFW_E_CHANGING_FORMAT = MakeHResult(0x80040219);
constexpr HRESULT VFW_E_STATE_CHANGED = MakeHResult(0x80040223);
constexpr HRESULT VFW_E_NOT_STOPPED = MakeHResult(0x80040224);
constexpr HRESULT VFW_E_NOT_PAUSED = MakeHResult(0x80040225);
constexpr HRESULT VFW_E_NOT_RUNNING = MakeHResult(0x80040226);
constexpr HRESULT VFW_E_WRONG_STATE = MakeHResult(0x80040227);
constexpr HRESULT VFW_E_START_TIME_AFTER_END = MakeHResult(0x80040228);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHResult(0x8004022A);
constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHResult(0x8004022B);
constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHResult(0x8004022C);
// Shares its low word, 0x022D, with VFW_S_DUPLICATE_NAME. The top bit separates the failure from
// the success, so never compare just the low 16 bits.
constexpr HRESULT VFW_E_DUPLICATE_NAME = MakeHResult(0x8004022D);
constexpr HRESULT VFW_E_TIMEOUT = MakeHResult(0x8004022E);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = MakeHResult(0x8004022F);
constexpr HRESULT VFW_E_ENUM_OUT_OF_RANGE = MakeHResult(0x80040230);
constexpr HRESULT VFW_E_CIRCULAR_GRAPH = MakeHResult(0x80040231);
constexpr HRESULT VFW_E_TIME_ALREADY_PASSED = MakeHResult(0x80040233);
constexpr HRESULT VFW_E_NO_ADVISE_SET = MakeHResult(0x80040239);
constexpr HRESULT VFW_E_UNKNOWN_FILE_TYPE = MakeHResult(0x80040240);
constexpr HRESULT VFW_E_CANNOT_LOAD_SOURCE_FILTER = MakeHResult(0x80040241);
constexpr HRESULT VFW_E_FILE_TOO_SHORT = MakeHResult(0x80040243);
constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = MakeHResult(0x80040248);
constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHResult(0x80040249);
constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHResult(0x80040251);
constexpr HRESULT VFW_E_NO_TIME_FORMAT_SET = MakeHResult(0x80040252);
constexpr HRESULT VFW_E_NO_DECOMPRESSOR = MakeHResult(0x80040255);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHResult(0x8004025F);
constexpr HRESULT VFW_E_NO_TIME_FORMAT = MakeHResult(0x80040261);
constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = MakeHResult(0x80040265);

// ------------------------------------------------------- event codes ----
constexpr LONG EC_COMPLETE = 0x01;
// System events use numbers below 0x8000, where the range for application-defined events begins.
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;
constexpr LONG EC_TIME = 0x04;
constexpr LONG EC_REPAINT = 0x05;
constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;
constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
constexpr LONG EC_QUALITY_CHANGE = 0x0B;
constexpr LONG EC_SHUTTING_DOWN = 0x0C;
constexpr LONG EC_CLOCK_CHANGED = 0x0D;
constexpr LONG EC_PAUSED = 0x0E;
constexpr LONG EC_STARVATION = 0x17;
constexpr LONG EC_END_OF_SEGMENT = 0x1C;
constexpr LONG EC_SEGMENT_STARTED = 0x1D;
constexpr LONG EC_LENGTH_CHANGED = 0x1E;
constexpr LONG EC_DEVICE_LOST = 0x1F;
