// The frame codec interface: a reference-counted object that turns one
// picture into a self-contained block of bytes and back. Created by class id
// through the class registry, initialised once (Init), then used for any
// number of pictures by one thread at a time.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/win32/ResultCodes.h"
#include "studio/imaging/ImageBuffer.h"

struct IQBPropertySet;

// {5328DDC4-E9BA-453B-BAA8-83CBAAA14A26}
inline constexpr IID IID_IQBCodec = {0x5328DDC4, 0xE9BA, 0x453B, {0xBA, 0xA8, 0x83, 0xCB, 0xAA, 0xA1, 0x4A, 0x26}};

// {016617FB-C793-4230-9A25-78956C99117E}
inline constexpr CLSID CLSID_QBCodec_RAW = {0x016617FB, 0xC793, 0x4230, {0x9A, 0x25, 0x78, 0x95, 0x6C, 0x99, 0x11, 0x7E}};
// {B0FCD985-5EC1-4AD5-832A-7CBCB71AC347}
inline constexpr CLSID CLSID_QBCodec_JPEG_RGBA = {
    0xB0FCD985, 0x5EC1, 0x4AD5, {0x83, 0x2A, 0x7C, 0xBC, 0xB7, 0x1A, 0xC3, 0x47}};
// {E3773A74-2B9B-4221-8143-0C91A3C79396}
inline constexpr CLSID CLSID_QBCodec_JPEG_YUVA = {
    0xE3773A74, 0x2B9B, 0x4221, {0x81, 0x43, 0x0C, 0x91, 0xA3, 0xC7, 0x93, 0x96}};
// {7EE16913-49E7-4075-BCA7-3A6EC3A6252A}
inline constexpr CLSID CLSID_QBCodec_JPEG_YUV = {
    0x7EE16913, 0x49E7, 0x4075, {0xBC, 0xA7, 0x3A, 0x6E, 0xC3, 0xA6, 0x25, 0x2A}};

// Results of the uncompressed codec.
constexpr HRESULT QBCODEC_E_SIZE = MakeHResult(0xC6730002);    // destination too small or source too short
constexpr HRESULT QBCODEC_E_FORMAT = MakeHResult(0xC6730003);  // picture not A8R8G8B8

struct IQBCodec : IUnknown {
  // Reads QUALITY from the set (may be null) and builds the tables.
  virtual HRESULT Init(IQBPropertySet* parameters) = 0;
  // An upper bound of what Compress writes for the picture.
  virtual HRESULT GetMaxCompressedSize(const ImageBuffer* picture, uint32_t* size) = 0;
  // *size goes in as the destination's capacity and comes back as the bytes written.
  virtual HRESULT Compress(const ImageBuffer* picture, uint8_t* destination, uint32_t* size,
                           IQBPropertySet* parameters) = 0;
  // May set the picture's format before Decompress; the caller then allocates the pixels.
  virtual HRESULT PrepareOutput(ImageBuffer* picture) = 0;
  // Fills the picture, whose size, format, stride and pixels the caller has set.
  virtual HRESULT Decompress(ImageBuffer* picture, const uint8_t* source, uint32_t size,
                             IQBPropertySet* parameters) = 0;

 protected:
  ~IQBCodec() = default;
};

// Operation numbers of IQBCodec (the JPEG classes add 8 to 15).
enum IQBCodecOperation : int32_t {
  kCodecQueryInterface, kCodecAddRef, kCodecRelease, kCodecInit, kCodecGetMaxCompressedSize, kCodecCompress,
  kCodecPrepareOutput, kCodecDecompress, kCodecCheckFormat, kCodecEncodeMCU, kCodecDecodeMCU, kCodecDecodeMCU1,
  kCodecDecodeMCU2, kCodecDecodeMCUHalf, kCodecDecodeMCUHalf1, kCodecDecodeMCUHalf2,
};

// True for the class ids of the four frame codecs: the only codecs a movie may name.
bool IsFrameCodecClass(REFCLSID clsid);
// Creates a frame codec by class id; any other class id is REGDB_E_CLASSNOTREG
// without reaching the class registry.
HRESULT CreateFrameCodec(REFCLSID clsid, IQBCodec** codec);
// Registers the four codec factories (idempotent).
void RegisterFrameCodecFactories();
