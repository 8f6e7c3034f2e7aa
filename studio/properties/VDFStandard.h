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
// All 27 members in binding order.
#define QBVDF_FIELDS(X) QBVDF_LEADING_FIELDS(X) X(AspectRatio, std::u16string) QBVDF_TRAILING_FIELDS(X)
  QBVDF_LEADING_FIELDS(QBVDF_ACCESSORS)
  HRESULT GetAspectRatio(int16_t* x, int16_t* y) override;
  HRESULT SetAspectRatio(const uint16_t* x, const uint16_t* y) override;
  HRESULT GetThumbnail(ImageBuffer* image) override;
  HRESULT SetThumbnail(const ImageBuffer* image) override;
  QBVDF_TRAILING_FIELDS(QBVDF_ACCESSORS)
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
