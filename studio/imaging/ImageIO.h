// The image module interface: a reference-counted object attached to one
// stream that reads the stream into an ImageBuffer or writes a buffer to it.
#pragma once

#include "platform/com/Stream.h"
#include "platform/com/Unknown.h"
#include "studio/imaging/ImageBuffer.h"

struct IQBPropertySet;

// {D91F5787-8A17-4C71-9486-A108321103B2}
inline constexpr IID IID_IQBImageIO = {0xD91F5787, 0x8A17, 0x4C71, {0x94, 0x86, 0xA1, 0x08, 0x32, 0x11, 0x03, 0xB2}};

struct IQBImageIO : IUnknown {
  // Keeps the stream (a reference added). Null: 0xC6710007; a second
  // attach: 0xC671000B. `options` serves the modules that take options.
  virtual HRESULT Attach(IStream* stream, IQBPropertySet* options) = 0;
  // Size, format, bytes per pixel and aspect without pixels, where the module can.
  virtual HRESULT ReadInfo(ImageBuffer* buffer, IQBPropertySet* set) = 0;
  // Decodes the picture into the buffer (a new pixel block it owns).
  virtual HRESULT Read(ImageBuffer* buffer, IQBPropertySet* set) = 0;
  // Encodes the buffer to the stream, options taken from the set.
  virtual HRESULT Write(const ImageBuffer* buffer, IQBPropertySet* set) = 0;
  // Copies the MIME name with at most `length` bytes (0 means 64), as strncpy does.
  virtual HRESULT GetMimeType(char* buffer, uint32_t length) = 0;
  // 0 when the bytes start a file of this format, 0x86710008 when not.
  virtual HRESULT Probe(const uint8_t* bytes, uint32_t count) = 0;
  // The index-th file-name extension without the dot, null past the last.
  virtual const char* GetExtension(uint32_t index) = 0;
  virtual uint32_t GetFormatFlag() = 0;
  // 0 when a buffer of the format can be written, 1 when not.
  virtual HRESULT CanWrite(uint32_t format) = 0;

 protected:
  ~IQBImageIO() = default;
};

// Operation numbers of IQBImageIO.
enum IQBImageIOOperation : int32_t {
  kIoQueryInterface, kIoAddRef, kIoRelease, kIoAttach, kIoReadInfo, kIoRead, kIoWrite,
  kIoGetMimeType, kIoProbe, kIoGetExtension, kIoGetFormatFlag, kIoCanWrite,
};

// Class ids of the image modules.
// {F3F98495-B136-4B2F-854E-93C414CE3F90}
inline constexpr CLSID CLSID_QBImageIO_JPEG = {0xF3F98495, 0xB136, 0x4B2F, {0x85, 0x4E, 0x93, 0xC4, 0x14, 0xCE, 0x3F, 0x90}};
// {2DF5C302-817E-4048-819F-A4846C40A536}
inline constexpr CLSID CLSID_QBImageIO_PNG = {0x2DF5C302, 0x817E, 0x4048, {0x81, 0x9F, 0xA4, 0x84, 0x6C, 0x40, 0xA5, 0x36}};
// {55E80A55-76BC-4DF6-B4DA-78842B4C6A4D}
inline constexpr CLSID CLSID_QBImageIO_BMP = {0x55E80A55, 0x76BC, 0x4DF6, {0xB4, 0xDA, 0x78, 0x84, 0x2B, 0x4C, 0x6A, 0x4D}};
// {58B538AD-D50E-4522-AAFE-757A4160F7C2}
inline constexpr CLSID CLSID_QBImageIO_TGA = {0x58B538AD, 0xD50E, 0x4522, {0xAA, 0xFE, 0x75, 0x7A, 0x41, 0x60, 0xF7, 0xC2}};
// {DAAA4977-306B-4724-BDCD-D491A89BA5F1}
inline constexpr CLSID CLSID_QBImageIO_GIF = {0xDAAA4977, 0x306B, 0x4724, {0xBD, 0xCD, 0xD4, 0x91, 0xA8, 0x9B, 0xA5, 0xF1}};
// {F04293F9-C2F5-40AF-B3A3-A0E6C8CE5D46}
inline constexpr CLSID CLSID_QBImageIO_WMF = {0xF04293F9, 0xC2F5, 0x40AF, {0xB3, 0xA3, 0xA0, 0xE6, 0xC8, 0xCE, 0x5D, 0x46}};
// {B4BCC023-1CDB-41AA-8842-1A2DB0811A3F}
inline constexpr CLSID CLSID_QBImageIO_EMF = {0xB4BCC023, 0x1CDB, 0x41AA, {0x88, 0x42, 0x1A, 0x2D, 0xB0, 0x81, 0x1A, 0x3F}};
// {0CF992AC-12DB-4188-AA61-48092542AEC3}
inline constexpr CLSID CLSID_QBImageIO_Folder = {0x0CF992AC, 0x12DB, 0x4188, {0xAA, 0x61, 0x48, 0x09, 0x25, 0x42, 0xAE, 0xC3}};
// {EECC9732-54FA-49A8-B981-49E612352264}
inline constexpr CLSID CLSID_QBImageIO_QBV = {0xEECC9732, 0x54FA, 0x49A8, {0xB9, 0x81, 0x49, 0xE6, 0x12, 0x35, 0x22, 0x64}};
// {D28B2517-FC45-4789-8C4C-C43A4CE7CFED}
inline constexpr CLSID CLSID_QBImageIO_RAW = {0xD28B2517, 0xFC45, 0x4789, {0x8C, 0x4C, 0xC4, 0x3A, 0x4C, 0xE7, 0xCF, 0xED}};
// {FD081668-AE98-4E3E-9B59-7581463DE48C}
inline constexpr CLSID CLSID_QBImageIO_TIFF = {0xFD081668, 0xAE98, 0x4E3E, {0x9B, 0x59, 0x75, 0x81, 0x46, 0x3D, 0xE4, 0x8C}};
// {CEFA3C94-0970-46D9-BEAE-13A41CC6AF6B}
inline constexpr CLSID CLSID_QBImageIO_PPM = {0xCEFA3C94, 0x0970, 0x46D9, {0xBE, 0xAE, 0x13, 0xA4, 0x1C, 0xC6, 0xAF, 0x6B}};
// {1A04CE01-90F8-4CF0-9E77-1D759C6BCF3E}
inline constexpr CLSID CLSID_QBImageIO_PSD = {0x1A04CE01, 0x90F8, 0x4CF0, {0x9E, 0x77, 0x1D, 0x75, 0x9C, 0x6B, 0xCF, 0x3E}};
