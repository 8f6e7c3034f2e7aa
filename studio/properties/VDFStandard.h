// CQBVDFStandard: the standard part of the VDF store. Its "VdfStandard"
// member holds the standard child set; 27 typed members mirror the entries
// of that set. Made by CQBVDF::CreateStandard, counted, destroyed with its
// last reference (members unbind in reverse order, then the set goes).
#pragma once

#include <string>

#include "studio/core/RefCounted.h"
#include "studio/properties/Property.h"
#include "studio/properties/VDF.h"

class CQBVDFStandard final : public IQBVDFStandard, public RefCounted {
 public:
  CQBVDFStandard();

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return static_cast<ULONG>(RefCounted::AddRef()); }
  ULONG Release() override { return static_cast<ULONG>(RefCounted::Release()); }
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT Clear() override;
  HRESULT GetPropertySet(IQBPropertySet** set) override;
#define QBVDF_ACCESSORS(Name, Type)                       \
  HRESULT Get##Name(Type* value) override {               \
    *value = m_##Name;                                    \
    return 0;                                             \
  }                                                       \
  HRESULT Set##Name(const Type* value) override {         \
    m_##Name = *value;                                    \
    return 0;                                             \
  }
#define QBVDF_FIELDS(X)                                                                                 \
  X(WEBURL, std::u16string) X(URL, std::u16string) X(Title, std::u16string) X(Author, std::u16string)  \
  X(Copyright, std::u16string) X(Description, std::u16string) X(VideoFormat, std::u16string)           \
  X(VideoCodec, std::u16string) X(AudioCodec, std::u16string) X(Size, uint64_t) X(Duration, uint64_t)  \
  X(Width, uint16_t) X(Height, uint16_t) X(VideoFrameRate, uint16_t) X(VideoBitrate, uint32_t)         \
  X(AudioFrameRate, uint16_t) X(AudioBitrate, uint32_t) X(AspectRatio, std::u16string)                 \
  X(Keywords, std::u16string) X(ClosedCaption, std::u16string) X(RSSFeedInfo, std::u16string)          \
  X(Comments, std::u16string) X(ID3Tag, std::u16string) X(HashID, std::u16string)                      \
  X(Category, std::u16string) X(CreationTime, std::u16string) X(Application, std::u16string)
  QBVDF_ACCESSORS(WEBURL, std::u16string)
  QBVDF_ACCESSORS(URL, std::u16string)
  QBVDF_ACCESSORS(Title, std::u16string)
  QBVDF_ACCESSORS(Author, std::u16string)
  QBVDF_ACCESSORS(Copyright, std::u16string)
  QBVDF_ACCESSORS(Description, std::u16string)
  QBVDF_ACCESSORS(VideoFormat, std::u16string)
  QBVDF_ACCESSORS(VideoCodec, std::u16string)
  QBVDF_ACCESSORS(AudioCodec, std::u16string)
  QBVDF_ACCESSORS(Size, uint64_t)
  QBVDF_ACCESSORS(Duration, uint64_t)
  QBVDF_ACCESSORS(Width, uint16_t)
  QBVDF_ACCESSORS(Height, uint16_t)
  QBVDF_ACCESSORS(VideoFrameRate, uint16_t)
  QBVDF_ACCESSORS(VideoBitrate, uint32_t)
  QBVDF_ACCESSORS(AudioFrameRate, uint16_t)
  QBVDF_ACCESSORS(AudioBitrate, uint32_t)
  HRESULT GetAspectRatio(int16_t* x, int16_t* y) override;
  HRESULT SetAspectRatio(const uint16_t* x, const uint16_t* y) override;
  HRESULT GetThumbnail(ImageBuffer* image) override;
  HRESULT SetThumbnail(const ImageBuffer* image) override;
  QBVDF_ACCESSORS(Keywords, std::u16string)
  QBVDF_ACCESSORS(ClosedCaption, std::u16string)
  QBVDF_ACCESSORS(RSSFeedInfo, std::u16string)
  QBVDF_ACCESSORS(Comments, std::u16string)
  QBVDF_ACCESSORS(ID3Tag, std::u16string)
  QBVDF_ACCESSORS(HashID, std::u16string)
  QBVDF_ACCESSORS(Category, std::u16string)
  QBVDF_ACCESSORS(CreationTime, std::u16string)
  QBVDF_ACCESSORS(Application, std::u16string)
#undef QBVDF_ACCESSORS

  // Attaches the standard child set to the root under "VdfStandard" (the
  // root's own child set wins when it has one) and binds the 27 members to
  // whichever set the root then holds, taking its values or writing defaults.
  HRESULT AttachTo(IQBPropertySet* root);
  IQBPropertySet* Set() const { return m_set.Value(); }

 private:
  ~CQBVDFStandard() override;
  HRESULT BindMembers(IQBPropertySet* set);

  Property<IQBPropertySet*> m_set;
#define QBVDF_MEMBER(Name, Type) Property<Type> m_##Name;
  QBVDF_FIELDS(QBVDF_MEMBER)
#undef QBVDF_MEMBER
};
