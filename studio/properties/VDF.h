// The VDF store: one process-wide property set named "VDF" collecting the
// descriptive data of the presentation being produced. Components add child
// sets under names of their own; the standard part ("VdfStandard") holds the
// common media metadata behind typed accessors.
//
// Lifecycle: the store is made through the class registry (CLSID_QBVDF,
// IID_IQBVDF); every request while one lives hands out the same instance,
// and the last Release destroys it, so a later request makes a new one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Stream.h"
#include "platform/com/Unknown.h"
#include "studio/properties/PropertySet.h"

struct ImageBuffer;

// {8F9C7B9C-AC61-4FC7-BD3A-AB23C376A524}
inline constexpr IID IID_IQBVDF = {0x8F9C7B9C, 0xAC61, 0x4FC7, {0xBD, 0x3A, 0xAB, 0x23, 0xC3, 0x76, 0xA5, 0x24}};
// {57D865C9-BCE3-4014-87F5-0290F6D06CB9}
inline constexpr IID IID_IQBVDFStandard = {
    0x57D865C9, 0xBCE3, 0x4014, {0x87, 0xF5, 0x02, 0x90, 0xF6, 0xD0, 0x6C, 0xB9}};
// {977E736A-965F-4B7D-ADD6-D5D9A2E16E95}
inline constexpr CLSID CLSID_QBVDF = {0x977E736A, 0x965F, 0x4B7D, {0xAD, 0xD6, 0xD5, 0xD9, 0xA2, 0xE1, 0x6E, 0x95}};

// The standard fields with plain accessors, in the interface's order: those
// before the aspect ratio and thumbnail operations, and those after them.
#define QBVDF_LEADING_FIELDS(X)                                                                         \
  X(WEBURL, std::u16string) X(URL, std::u16string) X(Title, std::u16string) X(Author, std::u16string)  \
  X(Copyright, std::u16string) X(Description, std::u16string) X(VideoFormat, std::u16string)           \
  X(VideoCodec, std::u16string) X(AudioCodec, std::u16string) X(Size, uint64_t) X(Duration, uint64_t)  \
  X(Width, uint16_t) X(Height, uint16_t) X(VideoFrameRate, uint16_t) X(VideoBitrate, uint32_t)         \
  X(AudioFrameRate, uint16_t) X(AudioBitrate, uint32_t)
#define QBVDF_TRAILING_FIELDS(X)                                                                      \
  X(Keywords, std::u16string) X(ClosedCaption, std::u16string) X(RSSFeedInfo, std::u16string)        \
  X(Comments, std::u16string) X(ID3Tag, std::u16string) X(HashID, std::u16string)                    \
  X(Category, std::u16string) X(CreationTime, std::u16string) X(Application, std::u16string)

// The standard part. Getters copy the value out, setters take a pointer to
// it; both return 0. Setters write the standard child set and notify.
struct IQBVDFStandard : IUnknown {
  virtual HRESULT Reserved() = 0;  // E_NOTIMPL
  // Texts empty, numbers 0, AspectRatio "1:1", THUMBNAIL removed.
  virtual HRESULT Clear() = 0;
  virtual HRESULT GetPropertySet(IQBPropertySet** set) = 0;
#define QBVDF_ACCESSORS(Name, Type)             \
  virtual HRESULT Get##Name(Type* value) = 0; \
  virtual HRESULT Set##Name(const Type* value) = 0;
  QBVDF_LEADING_FIELDS(QBVDF_ACCESSORS)
  // The AspectRatio text split at its first ':'; E_FAIL without one.
  virtual HRESULT GetAspectRatio(int16_t* x, int16_t* y) = 0;
  // AspectRatio becomes "x:y".
  virtual HRESULT SetAspectRatio(const uint16_t* x, const uint16_t* y) = 0;
  // The THUMBNAIL entry (a JPEG file) read into / written from the image.
  virtual HRESULT GetThumbnail(ImageBuffer* image) = 0;
  virtual HRESULT SetThumbnail(const ImageBuffer* image) = 0;
  QBVDF_TRAILING_FIELDS(QBVDF_ACCESSORS)
#undef QBVDF_ACCESSORS

 protected:
  ~IQBVDFStandard() = default;
};

struct IQBVDF : IUnknown {
  // A fresh standard part attached to the root under "VdfStandard".
  virtual HRESULT CreateStandard() = 0;
  virtual HRESULT GetRootSet(IQBPropertySet** set) = 0;
  // The property-set file forms: XML for a name ending in ".xml" (any case),
  // binary otherwise.
  virtual HRESULT Load(const WCHAR* path) = 0;
  virtual HRESULT Save(const WCHAR* path) = 0;
  virtual HRESULT Reserved() = 0;  // E_NOTIMPL
  // A new empty child set of the root under the name (replacing one), counted.
  virtual HRESULT CreateNamedSet(const char* name, IQBPropertySet** set) = 0;
  virtual HRESULT RemoveNamedSet(const char* name) = 0;

 protected:
  ~IQBVDF() = default;
};

// How the thumbnail reaches the image modules, which live above the property
// sets: the image-module subsystem installs these at load time. Without them
// the thumbnail operations answer REGDB_E_CLASSNOTREG.
struct VdfPictureCodec {
  HRESULT (*read)(IStream* stream, ImageBuffer* image);
  HRESULT (*writeJpeg)(IStream* stream, const ImageBuffer* image);
};
void SetVdfPictureCodec(const VdfPictureCodec& codec);

// The store's factory in the class registry (once).
void RegisterVdfFactory();
